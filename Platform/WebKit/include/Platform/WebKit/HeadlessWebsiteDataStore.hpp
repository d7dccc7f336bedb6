#pragma once
// A website data store where no desktop backend runs: it holds its sites'
// data in memory, and tests give it data as pages would have left it
// (`addData`, or a page driver's `setDocumentCookie` and `storeSiteData`).
//
// A persistent store given a folder keeps its cookies that have an expiry
// (never session cookies) in "cookies.json" and its site-data records in
// "records.json" there, reading them when it is made and writing each file
// again, whole and atomically (mode 0600), on the main thread's turn after a
// change and when the store goes; the folder is made with mode 0700. A
// folder that cannot be made or written is logged and the store goes on in
// memory; an unreadable file is logged and read as empty. The memory cache
// and session storage are not kept. Without a folder a persistent store
// keeps its data as long as the engine that made it.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>

#include "Platform/WebKit/HTTPCookieStore.hpp"
#include "Platform/WebKit/WebKit.hpp"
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

  /// A cookie with the time it was last set.
  struct StoredCookie {
    HTTPCookie cookie;
    Date lastSet;
  };
  /// The cookies whose expiry has not passed, with the time each was set.
  std::vector<StoredCookie> storedCookies() const;
  /// Adds cookies read back from a file (acceptable, unexpired ones),
  /// telling nobody.
  void restore(std::vector<StoredCookie> cookies);
  /// Called on the main thread inside every call that changes the cookies
  /// (expiry included).
  void setChangeHandler(std::function<void()> handler);

  /// The site of every cookie with the time it was last set, in order.
  std::vector<std::pair<std::string, Date>> sites() const;
  /// Deletes the cookies of sites for which `matches(site, lastSet)` holds.
  void removeCookies(const std::function<bool(const std::string& site, Date lastSet)>& matches);

  /// The site a cookie belongs to.
  static std::string siteOf(const HTTPCookie& cookie);

 private:
  /// Tells the change handler, now.
  void tellChangeHandler();
  /// Tells the observers of a change on the main thread's next turn.
  void announceChange();
  /// Wakes at `expiry` (else at the earliest expiry of a stored cookie)
  /// unless a wake at or before it is due already.
  void scheduleExpiry(std::optional<Date> expiry = std::nullopt);
  /// The wake at `due`: removes the cookies whose expiry has passed.
  void expireCookies(Date due);

  mutable std::mutex mutex_;
  std::vector<StoredCookie> cookies_;
  std::vector<std::weak_ptr<HTTPCookieStoreObserver>> observers_;
  std::function<void()> changeHandler_;
  /// When the next expiry wake is due; none while no wake is pending.
  std::optional<Date> expiryWake_;
};

class HeadlessWebsiteDataStore final : public WebsiteDataStore,
                                       public std::enable_shared_from_this<HeadlessWebsiteDataStore> {
 public:
  /// `type`: the engine's store class, whose instance selectors the store
  /// answers (none without); `folder`: where a persistent store keeps its
  /// data (see the top of the file), ignored for a non-persistent one.
  HeadlessWebsiteDataStore(bool persistent, std::optional<UUID> identifier, std::shared_ptr<WebKitClass> type = nullptr,
                           std::optional<std::filesystem::path> folder = std::nullopt);
  ~HeadlessWebsiteDataStore() override;
  HeadlessWebsiteDataStore(const HeadlessWebsiteDataStore&) = delete;
  HeadlessWebsiteDataStore& operator=(const HeadlessWebsiteDataStore&) = delete;

  /// "_terminateNetworkProcess" when the class lists it: the store's network
  /// process ends (counted; nothing else is kept there headless).
  bool respondsToSelector(std::string_view selector) const override;
  std::any perform(std::string_view selector, std::vector<std::any> arguments = {}) override;
  std::size_t networkProcessTerminationCount() const;

  /// The folder it keeps its data in, when it does.
  const std::optional<std::filesystem::path>& folder() const { return folder_; }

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

  /// Reads the folder's files (making the folder first).
  void load();
  /// Writes the files on the main thread's next turn (once for a burst of
  /// changes).
  void scheduleSave();
  /// Writes the files now when something changed since the last write.
  void saveIfChanged();

  /// The time each kind of a site's data was last changed.
  using SiteData = std::map<std::string, Date, std::less<>>;

  const bool persistent_;
  const std::optional<UUID> identifier_;
  const std::shared_ptr<WebKitClass> type_;
  const std::optional<std::filesystem::path> folder_;
  const std::shared_ptr<HeadlessHTTPCookieStore> cookieStore_ = std::make_shared<HeadlessHTTPCookieStore>();
  mutable std::mutex mutex_;
  std::vector<ProxyConfiguration> proxies_;
  std::map<std::string, SiteData, std::less<>> sites_;
  std::size_t networkProcessTerminations_ = 0;
  /// Changed since the last write; a write is pending.
  bool unsaved_ = false;
  bool saveScheduled_ = false;
  /// The last write failed (logged once until one succeeds).
  bool saveFailed_ = false;
};

}  // namespace platform
