#pragma once
// A website data store where no desktop backend runs: it holds its sites'
// data in memory, and tests give it data as pages would have left it
// (`addData`). Persistent stores keep their data as long as the engine that
// made them, not across processes.

#include <map>
#include <mutex>

#include "Platform/WebKit/HTTPCookieStore.hpp"
#include "Platform/WebKit/WebsiteDataStore.hpp"

namespace platform {

class HeadlessHTTPCookieStore final : public HTTPCookieStore,
                                      public std::enable_shared_from_this<HeadlessHTTPCookieStore> {
 public:
  void getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion) override;
  void setCookie(HTTPCookie cookie, std::function<void()> completion) override;
  void deleteCookie(const HTTPCookie& cookie, std::function<void()> completion) override;
  void addObserver(const std::shared_ptr<HTTPCookieStoreObserver>& observer) override;
  void removeObserver(const std::shared_ptr<HTTPCookieStoreObserver>& observer) override;

  /// The cookies whose expiry has not passed, at once.
  std::vector<HTTPCookie> cookies() const;

  // For the data store that holds it.

  /// The site of every cookie with the time it was last set, in order.
  std::vector<std::pair<std::string, Date>> sites() const;
  /// Deletes the cookies of sites for which `matches(site, lastSet)` holds.
  void removeCookies(const std::function<bool(const std::string& site, Date lastSet)>& matches);

  /// The site a cookie belongs to.
  static std::string siteOf(const HTTPCookie& cookie);

 private:
  struct Stored {
    HTTPCookie cookie;
    Date lastSet;
  };

  /// Tells the observers of a change on the main thread's next turn.
  void announceChange();

  mutable std::mutex mutex_;
  std::vector<Stored> cookies_;
  std::vector<std::weak_ptr<HTTPCookieStoreObserver>> observers_;
};

class HeadlessWebsiteDataStore final : public WebsiteDataStore {
 public:
  HeadlessWebsiteDataStore(bool persistent, std::optional<UUID> identifier);

  bool isPersistent() const override { return persistent_; }
  std::optional<UUID> identifier() const override { return identifier_; }
  std::shared_ptr<HTTPCookieStore> httpCookieStore() const override { return cookieStore_; }
  std::vector<ProxyConfiguration> proxyConfigurations() const override;
  void setProxyConfigurations(std::vector<ProxyConfiguration> configurations) override;
  void fetchDataRecordsOfTypes(WebsiteDataTypes types,
                               std::function<void(std::vector<WebsiteDataRecord>)> completion) override;
  void removeDataOfTypes(WebsiteDataTypes types, Date since, std::function<void()> completion) override;
  void removeDataOfTypes(WebsiteDataTypes types, std::vector<WebsiteDataRecord> records,
                         std::function<void()> completion) override;

  /// Records that the site `displayName` holds data of `type`, changed at
  /// `modified` (a later change of the same kind moves the date on).
  void addData(const std::string& displayName, std::string_view type, Date modified);
  /// Every site with every kind of data it holds, ordered by display name.
  std::vector<WebsiteDataRecord> records() const;

 private:
  /// The records of `types` (all kinds when null), cookies included.
  std::vector<WebsiteDataRecord> collect(const WebsiteDataTypes* types) const;

  /// The time each kind of a site's data was last changed.
  using SiteData = std::map<std::string, Date, std::less<>>;

  const bool persistent_;
  const std::optional<UUID> identifier_;
  const std::shared_ptr<HeadlessHTTPCookieStore> cookieStore_ = std::make_shared<HeadlessHTTPCookieStore>();
  mutable std::mutex mutex_;
  std::vector<ProxyConfiguration> proxies_;
  std::map<std::string, SiteData, std::less<>> sites_;
};

}  // namespace platform
