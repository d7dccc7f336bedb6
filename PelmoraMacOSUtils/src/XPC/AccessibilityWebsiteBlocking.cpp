/*
 * Encodes a website blocking mode as a keyed record and reads it back. The kind decides which
 * fields belong to the record: both lists carry hosts, but only a whitelist carries
 * `allowAllOnEmpty`.
 */
#include "PelmoraMacOSUtils/XPC/AccessibilityWebsiteBlocking.hpp"

#include "Platform/Coding/Codable.hpp"

namespace pelmora::XPC::Accessibility::Request {

namespace AccessibilityWebsiteBlockingFile {
// These strings are the record's format, so both sides of the connection must agree on them.
const platform::AnyCodingKey kindKey("kind");
const platform::AnyCodingKey hostsKey("hosts");
const platform::AnyCodingKey allowAllOnEmptyKey("allowAllOnEmpty");
}  // namespace AccessibilityWebsiteBlockingFile

void StartWebsiteBlocking::Configuration::Mode::encode(platform::Encoder& encoder) const {
  using namespace AccessibilityWebsiteBlockingFile;
  auto container = encoder.container<platform::AnyCodingKey>();
  if (const auto* blacklist = std::get_if<Blacklist>(&value)) {
    container.encode(Kind::blacklist, kindKey);
    container.encode(blacklist->hosts, hostsKey);
  } else {
    // `std::get` throws if the variant holds neither list, so a third alternative needs its own
    // branch.
    const auto& whitelist = std::get<Whitelist>(value);
    container.encode(Kind::whitelist, kindKey);
    container.encode(whitelist.hosts, hostsKey);
    container.encode(whitelist.allowAllOnEmpty, allowAllOnEmptyKey);
  }
}

auto StartWebsiteBlocking::Configuration::Mode::decode(platform::Decoder& decoder) -> Mode {
  using namespace AccessibilityWebsiteBlockingFile;
  auto container = decoder.container<platform::AnyCodingKey>();
  const auto kind = container.decode<Kind>(kindKey);
  auto hosts = container.decode<std::vector<std::string>>(hostsKey);
  // Return before the last key is read, since `encode` doesn't write it for a blacklist.
  if (kind == Kind::blacklist) return Mode{Blacklist{std::move(hosts)}};
  const bool allowAllOnEmpty = container.decode<bool>(allowAllOnEmptyKey);
  return Mode{Whitelist{std::move(hosts), allowAllOnEmpty}};
}

}  // namespace pelmora::XPC::Accessibility::Request
