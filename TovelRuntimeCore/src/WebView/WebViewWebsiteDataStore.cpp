/*
 * Chooses the website data store for a web view's preferences and sets the proxies it should use.
 * The partition and path decide between the default store, a persistent store found by a hashed
 * identifier, and an in-memory store shared by partition name. Proxy rules are then parsed from
 * text and set on the chosen store, so they affect the other web views that use it too.
 */
#include "TovelRuntimeCore/WebView/WebViewWebsiteDataStore.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "PelmoraFoundation/Numbers/DataDigests.hpp"
#include "Platform/Values/UUID.hpp"

namespace tovel {
namespace websitedatastore {

/// The identifier of a partition's persistent store: derived from its name,
/// so the same partition finds the same store in every run.
platform::UUID persistentStoreIdentifier(const std::string& partition) {
  // The prefix is part of the hashed text: changing it gives every partition a new identifier, and
  // the data stored under the old one is no longer found.
  const std::string digest = pelmora::sha256(platform::Data::fromString("tovel.partition:" + partition));
  // Cuts the first 32 characters of the digest into groups of 8, 4, 4, 4 and 12, the text form of
  // a UUID.
  const std::string text = digest.substr(0, 8) + "-" + digest.substr(8, 4) + "-" + digest.substr(12, 4) + "-" +
                           digest.substr(16, 4) + "-" + digest.substr(20, 12);
  return *platform::UUID::fromString(text);
}

// Splits at semicolons and commas, trims spaces and tabs, and drops empty parts: "a:1; ,b:2" gives
// "a:1" and "b:2". The parts are views into `text`, which must outlive them.
std::vector<std::string_view> splitProxyList(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character, so the end of the text closes the final part like a
  // separator.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ';' || text[i] == ',') {
      std::string_view part = text.substr(start, i - start);
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      if (!part.empty()) parts.push_back(part);
      start = i + 1;
    }
  }
  return parts;
}

/// One proxy rule ("[scheme=][socks5://|http://]host:port"), or none when it
/// names no usable host and port.
std::optional<platform::ProxyConfiguration> proxyRule(std::string_view rule) {
  if (const auto equals = rule.find('='); equals != std::string_view::npos) rule.remove_prefix(equals + 1);
  auto kind = platform::ProxyConfiguration::Kind::httpConnect;
  if (const auto separator = rule.find("://"); separator != std::string_view::npos) {
    const std::string_view scheme = rule.substr(0, separator);
    if (scheme.starts_with("socks")) kind = platform::ProxyConfiguration::Kind::socksV5;
    rule.remove_prefix(separator + 3);
  }
  // Searches for the last colon, so that colons within an IPv6 host stay in the host.
  const auto colon = rule.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string host(rule.substr(0, colon));
  int port = 0;
  for (const char c : rule.substr(colon + 1)) {
    // Checking the range before multiplying keeps `port` from overflowing on long digit strings:
    // it is at most 65535 when multiplied by ten. The value 70000 passes the loop and is refused
    // by the check below, as is the 0 left by an empty port.
    if (c < '0' || c > '9' || port > 65535) return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return kind == platform::ProxyConfiguration::Kind::socksV5
             ? platform::ProxyConfiguration::socksv5Proxy(host, static_cast<std::uint16_t>(port))
             : platform::ProxyConfiguration::httpCONNECTProxy(host, static_cast<std::uint16_t>(port));
}

/// The store's proxies for a proxy configuration: "direct" and "system"
/// modes and a configuration without rules connect directly; otherwise each
/// usable rule of "proxyRules", reaching the hosts of "proxyBypassRules"
/// directly.
std::vector<platform::ProxyConfiguration> proxyConfigurations(const WebViewProxyConfig& config) {
  const auto mode = config.find("mode");
  if (mode != config.end() && (mode->second == "direct" || mode->second == "system")) return {};
  const auto rules = config.find("proxyRules");
  if (rules == config.end()) return {};
  std::vector<std::string> bypass;
  if (const auto found = config.find("proxyBypassRules"); found != config.end()) {
    for (const auto domain : splitProxyList(found->second)) bypass.emplace_back(domain);
  }
  std::vector<platform::ProxyConfiguration> configurations;
  for (const auto rule : splitProxyList(rules->second)) {
    // An unusable rule is skipped without affecting the others, and the usable ones keep their
    // order.
    if (auto configuration = proxyRule(rule)) {
      configuration->excludedDomains = bypass;
      configuration->allowFailover = true;
      configurations.push_back(std::move(*configuration));
    }
  }
  return configurations;
}

}  // namespace websitedatastore

std::shared_ptr<platform::WebsiteDataStore> websiteDataStore(const WebViewPreferences& preferences) {
  auto store = selectedWebsiteDataStore(preferences);
  // A session's own proxy configuration replaces the outer one completely; the two are not merged.
  const auto& proxy = preferences.session && preferences.session->proxyConfig ? preferences.session->proxyConfig
                                                                              : preferences.proxyConfig;
  // A "direct" configuration sets an empty list, whereas having no configuration leaves the
  // store's proxies untouched.
  if (proxy) store->setProxyConfigurations(websitedatastore::proxyConfigurations(*proxy));
  return store;
}

std::shared_ptr<platform::WebsiteDataStore> selectedWebsiteDataStore(const WebViewPreferences& preferences) {
  const auto& session = preferences.session;
  std::optional<std::string> partition = session && session->partition ? session->partition : preferences.partition;
  const bool hasPath = session && session->path && !session->path->empty();
  if (!partition || partition->empty()) {
    if (!hasPath) return platform::WebsiteDataStore::defaultDataStore();
    // A path without a partition becomes a persistent partition name: "/data/a" gives
    // "persist:/data/a", so the same path leads to the same store again.
    partition = "persist:" + *session->path;
  }
  // A path makes the store persistent even if the partition's name lacks the "persist:" prefix.
  if (hasPath || partition->starts_with("persist:")) {
    return platform::WebsiteDataStore::dataStoreForIdentifier(websitedatastore::persistentStoreIdentifier(*partition));
  }
  // Kept for the life of the process, so web views naming the same partition share one in-memory
  // store, and its data lasts until the process ends.
  static std::map<std::string, std::shared_ptr<platform::WebsiteDataStore>> ephemeralStores;
  auto& store = ephemeralStores[*partition];
  if (!store) store = platform::WebsiteDataStore::nonPersistentDataStore();
  return store;
}

}  // namespace tovel
