#pragma once
// A website data store of the WebKitGTK engine: one `WebKitWebContext` with
// its own `WebKitWebsiteDataManager` (ephemeral for a non-persistent store),
// whose cookie manager is the store's cookie store (CookieStore.hpp).
//
// Proxies: WebKitGTK takes one proxy (a URI) with a list of hosts reached
// directly, so a store's first configuration is the proxy and its excluded
// domains the hosts; later configurations (the failover chain) are not
// used, which is logged. An empty list connects directly; a store whose
// list was never set uses the system's proxy settings.
//
// Data kinds: those WebKitGTK has (`allWebsiteDataTypes`); the file-system
// kind is not one of them and is ignored when asked for. Records and
// removals go through the data manager; removal "since" a date removes the
// data modified from that date to now.
//
// Main thread only. Private to the WebKitGTK engine and its tests.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/WebKit/WebsiteDataStore.hpp"

namespace platform::webkitgtk {

class GtkHTTPCookieStore;

/// The WebKitGTK kinds of `types`.
WebKitWebsiteDataTypes webKitDataTypes(const WebsiteDataTypes& types);
/// The kinds named by the WebKitGTK kinds `types` (those without a name
/// left out).
WebsiteDataTypes dataTypesOfWebKit(WebKitWebsiteDataTypes types);
/// Every kind WebKitGTK keeps that has a name.
WebsiteDataTypes webKitGtkDataTypes();

/// What a store's proxy configurations become in WebKitGTK.
struct NetworkProxyPlan {
  WebKitNetworkProxyMode mode = WEBKIT_NETWORK_PROXY_MODE_NO_PROXY;
  /// The proxy ("http://host:port" or "socks5://host:port"); empty without.
  std::string uri;
  std::vector<std::string> ignoreHosts;
  /// Configurations after the first, which WebKitGTK cannot take.
  std::size_t unused = 0;
};
NetworkProxyPlan networkProxyPlan(const std::vector<ProxyConfiguration>& configurations);

class GtkWebsiteDataStore final : public WebsiteDataStore {
 public:
  /// Holds a reference to `context`.
  GtkWebsiteDataStore(WebKitWebContext* context, bool persistent, std::optional<UUID> identifier);
  ~GtkWebsiteDataStore() override;
  GtkWebsiteDataStore(const GtkWebsiteDataStore&) = delete;
  GtkWebsiteDataStore& operator=(const GtkWebsiteDataStore&) = delete;

  WebKitWebContext* context() const { return context_; }
  WebKitWebsiteDataManager* dataManager() const;
  /// The cookie store itself (`httpCookieStore` gives the same object).
  const std::shared_ptr<GtkHTTPCookieStore>& cookieStore() const { return cookieStore_; }

  bool isPersistent() const override { return persistent_; }
  std::optional<UUID> identifier() const override { return identifier_; }
  std::shared_ptr<HTTPCookieStore> httpCookieStore() const override;
  std::vector<ProxyConfiguration> proxyConfigurations() const override { return proxies_; }
  void setProxyConfigurations(std::vector<ProxyConfiguration> configurations) override;
  void fetchDataRecordsOfTypes(WebsiteDataTypes types,
                               std::function<void(std::vector<WebsiteDataRecord>)> completion) override;
  void removeDataOfTypes(WebsiteDataTypes types, Date since, std::function<void()> completion) override;
  void removeDataOfTypes(WebsiteDataTypes types, std::vector<WebsiteDataRecord> records,
                         std::function<void()> completion) override;

 private:
  WebKitWebContext* context_;
  const bool persistent_;
  const std::optional<UUID> identifier_;
  std::shared_ptr<GtkHTTPCookieStore> cookieStore_;
  std::vector<ProxyConfiguration> proxies_;
};

}  // namespace platform::webkitgtk
