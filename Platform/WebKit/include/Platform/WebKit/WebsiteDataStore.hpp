#pragma once
// Where a web view's pages keep their cookies, caches and site data: the
// engine's default store, stores that keep nothing beyond the process
// (non-persistent), and persistent stores named by an identifier. There is
// one object per identifier in an engine, and one default store.
//
// Data comes in kinds named by the engine's texts (`WebsiteDataType`), and
// in records, one per site (its domain as display name) with the kinds it
// holds. Completions run on the main thread after the call has returned,
// with the operation's effect already in place; a store may be released
// before its completions have run.
//
// Cookies are data too: a site's cookies count as its data of the kind
// `WebsiteDataType::cookies` (the site of a cookie is its domain without a
// leading "."), and removing that kind deletes them from the cookie store.
//
// A store's proxy configurations send its pages' connections through HTTP
// CONNECT or SOCKS5 proxies; an empty list connects directly.
//
// Persistent stores keep their files under `websiteDataStoresFolder()`, each
// in the folder `websiteDataStoreFolderName` names; what an engine writes
// there is its own affair.
//
// Stores are used on the main thread.

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/Date.hpp"
#include "Platform/Values/UUID.hpp"

namespace platform {

class HTTPCookieStore;

/// Kinds of website data (the engine's texts).
namespace WebsiteDataType {
inline constexpr std::string_view diskCache = "WKWebsiteDataTypeDiskCache";
inline constexpr std::string_view memoryCache = "WKWebsiteDataTypeMemoryCache";
inline constexpr std::string_view offlineWebApplicationCache = "WKWebsiteDataTypeOfflineWebApplicationCache";
inline constexpr std::string_view fetchCache = "WKWebsiteDataTypeFetchCache";
inline constexpr std::string_view cookies = "WKWebsiteDataTypeCookies";
inline constexpr std::string_view sessionStorage = "WKWebsiteDataTypeSessionStorage";
inline constexpr std::string_view localStorage = "WKWebsiteDataTypeLocalStorage";
inline constexpr std::string_view webSQLDatabases = "WKWebsiteDataTypeWebSQLDatabases";
inline constexpr std::string_view indexedDBDatabases = "WKWebsiteDataTypeIndexedDBDatabases";
inline constexpr std::string_view serviceWorkerRegistrations = "WKWebsiteDataTypeServiceWorkerRegistrations";
inline constexpr std::string_view fileSystem = "WKWebsiteDataTypeFileSystem";
}  // namespace WebsiteDataType

using WebsiteDataTypes = std::set<std::string, std::less<>>;

/// The data one site keeps in a store.
struct WebsiteDataRecord {
  /// The site's domain ("example.com").
  std::string displayName;
  WebsiteDataTypes dataTypes;

  friend bool operator==(const WebsiteDataRecord&, const WebsiteDataRecord&) = default;
};

/// A proxy a store's connections go through.
struct ProxyConfiguration {
  enum class Kind { httpConnect, socksV5 };

  Kind kind = Kind::httpConnect;
  std::string host;
  /// 1 to 65535.
  std::uint16_t port = 0;
  /// Domains reached directly, without the proxy.
  std::vector<std::string> excludedDomains;
  /// Whether a connection may go on to the next configuration in the list
  /// when this proxy cannot be reached.
  bool allowFailover = false;

  static ProxyConfiguration httpCONNECTProxy(std::string host, std::uint16_t port);
  static ProxyConfiguration socksv5Proxy(std::string host, std::uint16_t port);

  friend bool operator==(const ProxyConfiguration&, const ProxyConfiguration&) = default;
};

/// Where the persistent stores keep their files:
/// "<base>/<bundle identifier>/WebsiteDataStore", the base being
/// $XDG_DATA_HOME, or $XDG_CACHE_HOME for `caches` (the bundle identifier is
/// the main bundle's when it can name a folder, else the program's name).
std::filesystem::path websiteDataStoresFolder(bool caches = false);
/// The folder of one persistent store in it: "Default" for the default
/// store, else the identifier's text in upper case.
std::string websiteDataStoreFolderName(const std::optional<UUID>& identifier);

class WebsiteDataStore {
 public:
  virtual ~WebsiteDataStore() = default;

  /// The engine's private messages of a store, by selector name: none unless
  /// the engine says otherwise.
  virtual bool respondsToSelector(std::string_view selector) const;
  /// A selector the store does not answer stops the process, as an
  /// unrecognized message does.
  virtual std::any perform(std::string_view selector, std::vector<std::any> arguments = {});

  // The installed engine's stores.
  static std::shared_ptr<WebsiteDataStore> defaultDataStore();
  /// A new store whose data lives only as long as the store.
  static std::shared_ptr<WebsiteDataStore> nonPersistentDataStore();
  /// The persistent store named `identifier`; the same object on every call
  /// with that identifier.
  static std::shared_ptr<WebsiteDataStore> dataStoreForIdentifier(const UUID& identifier);
  /// Every kind of data the engine keeps.
  static WebsiteDataTypes allWebsiteDataTypes();

  /// Whether its data outlives the process (the default store and the
  /// stores named by an identifier).
  virtual bool isPersistent() const = 0;
  /// The identifier it was asked for by; none for the default and the
  /// non-persistent stores.
  virtual std::optional<UUID> identifier() const = 0;

  /// Its cookies (HTTPCookieStore.hpp): the store's data of the kind
  /// `WebsiteDataType::cookies`; one object for the store's life.
  virtual std::shared_ptr<HTTPCookieStore> httpCookieStore() const = 0;

  virtual std::vector<ProxyConfiguration> proxyConfigurations() const = 0;
  /// Replaces the list. A configuration without a host or with port 0
  /// raises `WebKitError` ("NSInvalidArgumentException") and changes
  /// nothing.
  virtual void setProxyConfigurations(std::vector<ProxyConfiguration> configurations) = 0;

  /// The records holding data of any of `types`, each with only those of
  /// its kinds that are in `types`, ordered by display name.
  virtual void fetchDataRecordsOfTypes(WebsiteDataTypes types,
                                       std::function<void(std::vector<WebsiteDataRecord>)> completion) = 0;
  /// Removes the data of `types` modified at or after `since`
  /// (`Date::distantPast()`: all of it).
  virtual void removeDataOfTypes(WebsiteDataTypes types, Date since, std::function<void()> completion) = 0;
  /// Removes the data of `types` of the sites of `records` (matched by
  /// display name).
  virtual void removeDataOfTypes(WebsiteDataTypes types, std::vector<WebsiteDataRecord> records,
                                 std::function<void()> completion) = 0;
};

}  // namespace platform
