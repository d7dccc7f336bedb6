/*
 * Decides which page origins count as trusted and which URLs they may hand to the system. The
 * public checks lowercase the scheme and share one rule: http and https pass with a loopback host,
 * four named schemes are refused, and other non-empty schemes pass whatever their host. The checks
 * keep no state, so they can be called in any order.
 */
#include "TovelRuntimeCore/PageBridges/TrustedOrigins.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <string>

#include "Platform/Text/Ascii.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/SecurityOrigin.hpp"

namespace tovel {
namespace {

// A dotted-quad IPv4 literal: four decimal parts of at most three digits,
// each at most 255.
std::optional<std::array<int, 4>> ipv4Literal(std::string_view text) {
  std::array<int, 4> parts{};
  std::size_t index = 0;
  const char* cursor = text.data();
  const char* const end = text.data() + text.size();
  while (true) {
    // Stops a fifth part and a missing one: "1.2.3.4.5" arrives here with index 4, "127.0.0." with
    // nothing left to read.
    if (index == parts.size() || cursor == end) return std::nullopt;
    const char* const start = cursor;
    int value = 0;
    const auto [next, error] = std::from_chars(cursor, end, value);
    if (error != std::errc() || next == start || next - start > 3 || value > 255 || *start == '+') return std::nullopt;
    parts[index++] = value;
    cursor = next;
    if (cursor == end) break;
    if (*cursor != '.') return std::nullopt;
    ++cursor;
  }
  // Short forms end the loop early and are refused here: "127.1" fills two parts.
  if (index != parts.size()) return std::nullopt;
  return parts;
}

bool isTrustedScheme(const std::string& scheme, const std::optional<std::string>& host) {
  if (scheme.empty()) return false;
  if (scheme == "http" || scheme == "https") return host.has_value() && !host->empty() && isLoopbackHost(*host);
  if (scheme == "about" || scheme == "blob" || scheme == "data" || scheme == "javascript") return false;
  return true;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  const std::string lowered = platform::asciiLowercased(host);
  if (lowered == "localhost" || lowered == "::1" || lowered == "0.0.0.0") return true;
  const auto address = ipv4Literal(lowered);
  return address.has_value() && (*address)[0] == 127;
}

bool isTrustedOriginURL(const platform::URL& url) {
  return isTrustedScheme(platform::asciiLowercased(url.scheme()), url.host());
}

bool isTrustedOrigin(const platform::SecurityOrigin& origin) {
  // An opaque origin is refused before its protocol and host are looked at.
  if (origin.opaque) return false;
  return isTrustedScheme(platform::asciiLowercased(origin.protocol), origin.host);
}

bool mayOpenWithSystem(const platform::SecurityOrigin& origin, const platform::URL& url) {
  if (isTrustedOrigin(origin)) return true;
  const std::string scheme = platform::asciiLowercased(url.scheme());
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace tovel
