#pragma once
// Which website data store a web view or a "session." method works on.
//
// A partition names a store: none or an empty one is the engine's default
// store; one beginning with "persist:" (case-sensitive) a persistent store
// that keeps its data across launches; any other an in-memory store shared
// by everything that names it while the process runs. A non-empty store path
// also names a persistent store, whatever the partition; it is a name only,
// nothing is made at that path. Persistent stores are found through the
// store key ("path:<path>", else "partition:<partition>") in the map of
// store keys to store identifiers kept in the user defaults under
// "TovelSessionPersistentPartitionIdentifiers" (upper-case UUID texts).
//
// A store resolved with its cache flag false has its HTTP cache emptied, once
// per store key and process, in a main-actor job started after the store is
// handed out. A proxy configuration, when one is applied, replaces the
// store's proxies: the last writer wins for every web view of the partition.
//
// The proxy dictionary ("mode", "pacScript", "proxyRules",
// "proxyBypassRules") becomes the store's list of proxies: only the mode
// "fixed_servers" (also meant when "mode" is absent and "pacScript" is not
// given) configures any. "proxyRules" are rules separated by ";": a rule
// "http=…" or "https=…" gives routes for that URL scheme, "socks=…" a SOCKS
// rule, a rule without "=" the default rule (a later default or SOCKS rule
// replaces an earlier one); routes of the scheme rules win, else those of
// the default rule, else those of the SOCKS rule. A rule's value is a
// comma-separated list of "direct", "direct://" or proxy URLs
// ("[scheme://]host[:port]"; no scheme means "http"): "socks" and "socks5"
// are SOCKS5 proxies (port 1080 by default), "socks4" is not supported, any
// other scheme is an HTTP CONNECT proxy (port 80 by default). Each proxy may
// fail over to the next when any route follows it. "proxyBypassRules" lists
// hosts reached directly ("<local>" is "localhost"; schemes, ports and a
// leading "*." or "." are dropped; "<-loopback>" and patterns with "*" are
// ignored). Nothing connects through these proxies in the headless engine:
// they are recorded on the store.
//
// Main actor only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/WebKit/WebsiteDataStore.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewPreferences.hpp"

namespace tovel {

/// One step of a proxy list: straight to the server, or through a proxy.
struct NativeProxyRoute {
  enum class Kind { direct, httpConnect, socksV5 };

  Kind kind = Kind::direct;
  /// Empty for `direct`.
  std::string host;
  /// 0 for `direct`.
  std::uint16_t port = 0;

  friend bool operator==(const NativeProxyRoute&, const NativeProxyRoute&) = default;
};

namespace sessionproxy {

/// The store's proxies for a proxy dictionary; none for no dictionary.
std::vector<platform::ProxyConfiguration> proxyConfigurations(const std::optional<WebViewProxyConfig>& config);
/// The routes of a "proxyRules" text.
std::vector<NativeProxyRoute> parseProxyRules(const std::optional<std::string>& rules);
/// One entry of a rule's list, or none when it names no usable route.
std::optional<NativeProxyRoute> parseProxyRoute(std::string_view entry);
/// The domains of a "proxyBypassRules" text, in order.
std::vector<std::string> parseBypassRules(const std::optional<std::string>& rules);

}  // namespace sessionproxy

class CookieStoreObserver;

/// What names a store, with what resolving it does besides.
struct SessionStoreSelection {
  std::optional<std::string> partition;
  std::optional<std::string> path;
  /// False asks for the store's HTTP cache to be emptied (once).
  bool cache = true;
  /// Whether the store's proxies are replaced, by the list made from
  /// `proxy` (no dictionary: none, the store connects directly).
  bool appliesProxy = false;
  std::optional<WebViewProxyConfig> proxy;
};

class SessionWebsiteDataStoreManager final {
 public:
  static constexpr std::string_view defaultsKey = "TovelSessionPersistentPartitionIdentifiers";

  /// The one manager, made on first use and never released.
  static SessionWebsiteDataStoreManager& shared();

  /// "path:" and the path when it is non-empty, else "partition:" and the
  /// partition (nothing after the colon without one).
  static std::string dataStoreKey(const std::optional<std::string>& partition, const std::optional<std::string>& path);

  /// The selection a web view's preferences make: the session's partition
  /// (else the outer one), path and cache flag, and its proxy dictionary
  /// (else the outer one), applied whenever there is one.
  static SessionStoreSelection selection(const WebViewPreferences& preferences);
  /// The selection of a "session." call's "partition", "path", "cache" and
  /// "proxyConfig" (each of another JSON type counts as absent). The proxy
  /// is applied when "proxyConfig" is there at all; only its string
  /// "mode", "pacScript", "proxyRules" and "proxyBypassRules" count, and
  /// none of them (or no object) means no proxies.
  static SessionStoreSelection selection(const boost::json::object* params);

  std::shared_ptr<platform::WebsiteDataStore> websiteDataStore(const WebViewPreferences& preferences);
  std::shared_ptr<platform::WebsiteDataStore> websiteDataStore(const boost::json::object* params);
  std::shared_ptr<platform::WebsiteDataStore> resolve(const SessionStoreSelection& selection);
  /// The persistent store of a store key, its identifier made and recorded
  /// in the user defaults when there is none yet.
  std::shared_ptr<platform::WebsiteDataStore> persistentDataStore(const std::string& key);

  /// The kinds of data that make up the HTTP cache.
  static platform::WebsiteDataTypes cacheDataTypes();

  /// Cookie observations by their identifier (SessionCookieObserver.hpp).
  std::map<std::string, std::shared_ptr<CookieStoreObserver>, std::less<>> observers;

  /// Forgets every store and observation, as in a new process.
  void resetForTesting();

 private:
  SessionWebsiteDataStoreManager() = default;

  std::map<std::string, std::shared_ptr<platform::WebsiteDataStore>, std::less<>> persistentStores_;
  std::map<std::string, std::shared_ptr<platform::WebsiteDataStore>, std::less<>> ephemeralStores_;
  std::set<std::string, std::less<>> cacheDisabledStoreKeys_;
};

/// The store of a new web view (`SessionWebsiteDataStoreManager`).
std::shared_ptr<platform::WebsiteDataStore> websiteDataStore(const WebViewPreferences& preferences);

}  // namespace tovel
