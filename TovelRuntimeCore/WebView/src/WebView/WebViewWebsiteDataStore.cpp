/*
 * Chooses the WebKit data store for a web view or for a session named in JSON parameters, and
 * applies its proxy and cache options. Both inputs are reduced to a SessionStoreSelection, which
 * resolve() turns into the default store, a persistent one or an in-memory one. Identifiers of
 * persistent stores are kept in the user defaults, so the same partition or path finds its data
 * again in a later run, while the manager's maps keep opened stores for this one. Proxy rules are
 * parsed into ordered routes first and into WebKit's configurations after that.
 */
#include "TovelRuntimeCore/WebView/WebViewWebsiteDataStore.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Text/Ascii.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Values/UUID.hpp"

namespace tovel {

namespace {

constexpr std::string_view fixedServersMode = "fixed_servers";
constexpr std::string_view persistentPrefix = "persist:";
/// The engine's name of its network cache, where it lists one.
constexpr std::string_view networkCacheType = "WKWebsiteDataTypeNetworkCache";

// The result points into the caller's characters, so it is valid only as long as they are.
std::string_view trimmedProxyText(std::string_view text) {
  while (!text.empty() && platform::isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && platform::isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

/// The pieces of `text` between `separator`s, empty pieces dropped.
std::vector<std::string_view> splitProxyText(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // After the last piece `start` is size() + 1, which ends the loop. For "a,,b" the pieces start
  // at 0, 2 and 3; the middle one has end equal to start and is dropped.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

/// The length of a leading "scheme://" (a letter, then letters, digits, "+",
/// "-" or "."), or 0 when `text` has none. Expects lower-case text.
std::size_t schemePrefixLength(std::string_view text) {
  if (text.empty() || !platform::isAsciiLower(text.front())) return 0;
  std::size_t i = 1;
  while (i < text.size() && (platform::isAsciiLower(text[i]) || platform::isAsciiDigit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  return text.substr(i).starts_with("://") ? i + 3 : 0;
}

// Entries that can't be parsed are left out without failing the list; the others keep their order,
// which is the order in which the proxies are configured.
std::vector<NativeProxyRoute> entryListRoutes(std::string_view list) {
  std::vector<NativeProxyRoute> routes;
  for (const std::string_view piece : splitProxyText(list, ',')) {
    if (auto route = sessionproxy::parseProxyRoute(trimmedProxyText(piece))) routes.push_back(std::move(*route));
  }
  return routes;
}

// The pointer refers into `config` and must not outlive it; null means the key is missing.
const std::string* proxyConfigValue(const WebViewProxyConfig& config, const char* key) {
  const auto found = config.find(key);
  return found != config.end() ? &found->second : nullptr;
}

// A value of another type is treated like a missing one.
std::optional<std::string> sessionStringParam(const boost::json::object* params, std::string_view key) {
  if (params == nullptr) return std::nullopt;
  const auto* value = params->if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

/// The identifier map in the user defaults: its string entries, and whether
/// every entry was a string (only then are its identifiers used).
struct StoredIdentifiers {
  platform::CFDictionaryRef strings = platform::CFDictionary::create();
  bool usable = false;
};

// A missing map, or a value that isn't a dictionary, gives an empty and unusable result, which
// makes the caller create a new identifier.
StoredIdentifiers readStoredIdentifiers(platform::UserDefaults& defaults) {
  StoredIdentifiers stored;
  const auto map = platform::cfCast<platform::CFDictionary>(
      defaults.objectForKey(SessionWebsiteDataStoreManager::defaultsKey));
  if (!map) return stored;
  stored.usable = true;
  for (const auto& entry : *map) {
    if (platform::cfCast<platform::CFString>(entry.key) && platform::cfCast<platform::CFString>(entry.value)) {
      stored.strings->set(entry.key, entry.value);
    } else {
      // The loop goes on after a bad entry, so that the remaining string entries are still
      // collected for writing back.
      stored.usable = false;
    }
  }
  return stored;
}

}  // namespace

// ---------------------------------------------------------------- proxies

namespace sessionproxy {

std::vector<platform::ProxyConfiguration> proxyConfigurations(const std::optional<WebViewProxyConfig>& config) {
  if (!config) return {};
  const std::string* mode = proxyConfigValue(*config, "mode");
  // Rules count only in the fixed-servers mode, or when neither a mode nor a PAC script is given.
  // An empty result isn't an error: resolve() hands it to the store, which then has no proxy
  // configurations.
  if (mode != nullptr && *mode != fixedServersMode) return {};
  if (mode == nullptr && proxyConfigValue(*config, "pacScript") != nullptr) return {};

  const std::string* rules = proxyConfigValue(*config, "proxyRules");
  const std::string* bypass = proxyConfigValue(*config, "proxyBypassRules");
  const auto routes = parseProxyRules(rules ? std::optional<std::string>(*rules) : std::nullopt);
  const auto excluded = parseBypassRules(bypass ? std::optional<std::string>(*bypass) : std::nullopt);

  std::vector<platform::ProxyConfiguration> configurations;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const NativeProxyRoute& route = routes[i];
    // A direct route has no configuration of its own; it matters only through the failover flag of
    // a route before it.
    if (route.kind == NativeProxyRoute::Kind::direct) continue;
    auto configuration = route.kind == NativeProxyRoute::Kind::socksV5
                             ? platform::ProxyConfiguration::socksv5Proxy(route.host, route.port)
                             : platform::ProxyConfiguration::httpCONNECTProxy(route.host, route.port);
    configuration.excludedDomains = excluded;
    // The index counts direct routes too. "a:1,direct" has two routes and gives one configuration
    // that may fail over, while "a:1" alone gives one that may not.
    configuration.allowFailover = i + 1 < routes.size();
    configurations.push_back(std::move(configuration));
  }
  return configurations;
}

// Entries for http and https win over a plain entry, and a plain one over socks.
// "http=a:1;https=b:2;c:3" gives a:1 and b:2 and ignores c:3; which scheme an entry was meant for
// isn't kept in the route.
std::vector<NativeProxyRoute> parseProxyRules(const std::optional<std::string>& rules) {
  if (!rules || trimmedProxyText(*rules).empty()) return {};
  std::vector<NativeProxyRoute> schemeRoutes;
  std::optional<std::string_view> defaultRule;
  std::optional<std::string_view> socksRule;
  for (const std::string_view rawPiece : splitProxyText(*rules, ';')) {
    const std::string_view piece = trimmedProxyText(rawPiece);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) {
      // A later plain entry replaces an earlier one, as a later socks entry does, whereas http and
      // https entries add up.
      defaultRule = piece;
      continue;
    }
    const std::string scheme = platform::asciiLowercased(trimmedProxyText(piece.substr(0, equals)));
    const std::string_view value = trimmedProxyText(piece.substr(equals + 1));
    if (scheme == "http" || scheme == "https") {
      auto routes = entryListRoutes(value);
      schemeRoutes.insert(schemeRoutes.end(), std::make_move_iterator(routes.begin()),
                          std::make_move_iterator(routes.end()));
    } else if (scheme == "socks") {
      socksRule = value;
    }
  }
  // The choice depends on parsed routes, so an http entry with nothing readable in it falls
  // through to the plain rule. Once a plain rule exists, socks isn't consulted, even if the plain
  // rule yields no route.
  if (!schemeRoutes.empty()) return schemeRoutes;
  if (defaultRule) return entryListRoutes(*defaultRule);
  if (socksRule) return entryListRoutes(*socksRule);
  return {};
}

std::optional<NativeProxyRoute> parseProxyRoute(std::string_view entry) {
  if (entry.empty()) return std::nullopt;
  const std::string lower = platform::asciiLowercased(entry);
  // This relies on a default-made route being of the direct kind.
  if (lower == "direct://" || lower == "direct") return NativeProxyRoute{};
  const std::string text = schemePrefixLength(lower) == 0 ? "http://" + std::string(entry) : std::string(entry);
  const auto url = platform::URL::fromString(text);
  if (!url) return std::nullopt;
  const auto host = url->host();
  if (!host || host->empty()) return std::nullopt;
  std::string scheme = platform::asciiLowercased(url->scheme());
  if (scheme.empty()) scheme = "http";
  const bool socks = scheme == "socks" || scheme == "socks5";
  int port = 0;
  if (const auto given = url->port()) {
    // The range check also keeps the narrowing to 16 bits below from changing the number.
    if (*given < 1 || *given > 65535) return std::nullopt;
    port = *given;
  } else {
    port = socks || scheme == "socks4" ? 1080 : 80;
  }
  // SOCKS 4 yields no route, whatever its port; a scheme that isn't a SOCKS one is treated as an
  // HTTP CONNECT proxy.
  if (scheme == "socks4") return std::nullopt;
  return NativeProxyRoute{socks ? NativeProxyRoute::Kind::socksV5 : NativeProxyRoute::Kind::httpConnect, *host,
                          static_cast<std::uint16_t>(port)};
}

std::vector<std::string> parseBypassRules(const std::optional<std::string>& rules) {
  if (!rules) return {};
  std::vector<std::string> domains;
  for (const std::string_view piece : splitProxyText(*rules, ',')) {
    std::string rule = platform::asciiLowercased(trimmedProxyText(piece));
    if (rule.empty() || rule == "<-loopback>") continue;
    if (rule == "<local>") {
      domains.emplace_back("localhost");
      continue;
    }
    std::string_view rest = rule;
    rest.remove_prefix(schemePrefixLength(rest));
    if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) rest = rest.substr(0, colon);
    if (rest.starts_with("*.")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with(".")) {
      rest.remove_prefix(1);
    }
    // A wildcard left after the prefix was removed, as in "a*.example.com" or a lone "*", has no
    // plain domain form, so the rule is skipped.
    if (rest.empty() || rest.find('*') != std::string_view::npos) continue;
    domains.emplace_back(rest);
  }
  return domains;
}

}  // namespace sessionproxy

// ---------------------------------------------------------------- stores

SessionWebsiteDataStoreManager& SessionWebsiteDataStoreManager::shared() {
  // The manager is allocated once and never deleted, so references to it stay valid even while
  // static objects are destroyed at exit.
  static auto* manager = new SessionWebsiteDataStoreManager();
  return *manager;
}

// The prefixes keep a path and a partition of the same name apart: "path:x" and "partition:x". For
// persistent stores this key is also saved in the user defaults, so changing its form would cut
// existing sessions off from their identifiers.
std::string SessionWebsiteDataStoreManager::dataStoreKey(const std::optional<std::string>& partition,
                                                         const std::optional<std::string>& path) {
  if (path && !path->empty()) return "path:" + *path;
  return "partition:" + partition.value_or("");
}

SessionStoreSelection SessionWebsiteDataStoreManager::selection(const WebViewPreferences& preferences) {
  SessionStoreSelection selection;
  if (const auto& session = preferences.session) {
    // Partition and proxy fall back to the view's own preferences when the session has none, but
    // path and cache are taken from the session alone.
    selection.partition = session->partition ? session->partition : preferences.partition;
    selection.path = session->path;
    selection.cache = session->cache;
    selection.proxy = session->proxyConfig ? session->proxyConfig : preferences.proxyConfig;
  } else {
    selection.partition = preferences.partition;
    selection.cache = preferences.cache;
    selection.proxy = preferences.proxyConfig;
  }
  // Without any proxy setting, the proxies already on the store are left as they are.
  selection.appliesProxy = selection.proxy.has_value();
  return selection;
}

SessionStoreSelection SessionWebsiteDataStoreManager::selection(const boost::json::object* params) {
  SessionStoreSelection selection;
  selection.partition = sessionStringParam(params, "partition");
  selection.path = sessionStringParam(params, "path");
  if (params != nullptr) {
    if (const auto* cache = params->if_contains("cache"); cache != nullptr && cache->is_bool()) {
      selection.cache = cache->get_bool();
    }
    if (const auto* proxy = params->if_contains("proxyConfig")) {
      // The key's presence is enough. A null, or an object without usable strings, leaves `proxy`
      // empty but still applies it, which removes the store's proxies.
      selection.appliesProxy = true;
      if (const auto* object = proxy->if_object()) {
        WebViewProxyConfig reduced;
        for (const char* key : {"mode", "pacScript", "proxyRules", "proxyBypassRules"}) {
          if (auto value = sessionStringParam(object, key)) reduced.emplace(key, std::move(*value));
        }
        if (!reduced.empty()) selection.proxy = std::move(reduced);
      }
    }
  }
  return selection;
}

std::shared_ptr<platform::WebsiteDataStore> SessionWebsiteDataStoreManager::websiteDataStore(
    const WebViewPreferences& preferences) {
  return resolve(selection(preferences));
}

std::shared_ptr<platform::WebsiteDataStore> SessionWebsiteDataStoreManager::websiteDataStore(
    const boost::json::object* params) {
  return resolve(selection(params));
}

std::shared_ptr<platform::WebsiteDataStore> SessionWebsiteDataStoreManager::resolve(
    const SessionStoreSelection& selection) {
  const std::string key = dataStoreKey(selection.partition, selection.path);
  std::shared_ptr<platform::WebsiteDataStore> store;
  // A path wins over a partition. After that, no partition means the default store, "persist:a" a
  // persistent one under the key "partition:persist:a", and "a" an in-memory one shared by all
  // selections naming it.
  if (selection.path && !selection.path->empty()) {
    store = persistentDataStore(key);
  } else if (!selection.partition || selection.partition->empty()) {
    store = platform::WebsiteDataStore::defaultDataStore();
  } else if (selection.partition->starts_with(persistentPrefix)) {
    store = persistentDataStore(key);
  } else {
    auto& ephemeral = ephemeralStores_[*selection.partition];
    if (!ephemeral) ephemeral = platform::WebsiteDataStore::nonPersistentDataStore();
    store = ephemeral;
  }
  // Stores are shared between selections with the same key, so this changes the proxies for
  // earlier users of the store as well.
  if (selection.appliesProxy) store->setProxyConfigurations(sessionproxy::proxyConfigurations(selection.proxy));
  // The insertion succeeds only the first time a key comes with the cache off, so the cached data
  // is removed once per key and not on every lookup.
  if (!selection.cache && cacheDisabledStoreKeys_.insert(key).second) {
    // The removal is queued and runs later on the main queue; the captured pointer keeps the store
    // alive until then. Starting from the distant past covers data of any age.
    platform::DispatchQueue::main().async([store] {
      store->removeDataOfTypes(cacheDataTypes(), platform::Date::distantPast(), {});
    });
  }
  return store;
}

std::shared_ptr<platform::WebsiteDataStore> SessionWebsiteDataStoreManager::persistentDataStore(
    const std::string& key) {
  // Once opened, a store is reused without looking at the user defaults again.
  if (const auto found = persistentStores_.find(key); found != persistentStores_.end()) return found->second;
  auto defaults = platform::UserDefaults::standard();
  StoredIdentifiers stored = readStoredIdentifiers(*defaults);
  std::optional<platform::UUID> identifier;
  if (stored.usable) {
    if (const auto text = platform::cfCast<platform::CFString>(stored.strings->get(key))) {
      // Text that isn't a UUID leaves the identifier empty, and a new one then replaces it.
      identifier = platform::UUID::fromString(text->view());
    }
  }
  if (!identifier) {
    // The map is written back with the string entries it held, so a broken
    // entry elsewhere costs no other partition its identifier.
    identifier = platform::UUID();
    stored.strings->set(key, platform::CFString::create(identifier->uuidString()));
    defaults->setObject(stored.strings, defaultsKey);
  }
  auto store = platform::WebsiteDataStore::dataStoreForIdentifier(*identifier);
  persistentStores_.emplace(key, store);
  return store;
}

platform::WebsiteDataTypes SessionWebsiteDataStoreManager::cacheDataTypes() {
  platform::WebsiteDataTypes types{std::string(platform::WebsiteDataType::diskCache),
                                   std::string(platform::WebsiteDataType::memoryCache),
                                   std::string(platform::WebsiteDataType::fetchCache)};
  const auto all = platform::WebsiteDataStore::allWebsiteDataTypes();
  // The network cache is added only where the engine lists that type, so its name isn't passed to
  // one that doesn't know it.
  if (all.find(networkCacheType) != all.end()) types.emplace(networkCacheType);
  return types;
}

// Only the state in memory is forgotten. Identifiers in the user defaults stay, so a persistent
// key resolves to the same identifier afterwards.
void SessionWebsiteDataStoreManager::resetForTesting() {
  persistentStores_.clear();
  ephemeralStores_.clear();
  cacheDisabledStoreKeys_.clear();
  observers.clear();
}

std::shared_ptr<platform::WebsiteDataStore> websiteDataStore(const WebViewPreferences& preferences) {
  return SessionWebsiteDataStoreManager::shared().websiteDataStore(preferences);
}

}  // namespace tovel
