#include "Platform/WebKit/HeadlessWebsiteDataStore.hpp"

#include "Platform/Text/Ascii.hpp"

#include <algorithm>
#include <cctype>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/WebKit/UserContentController.hpp"

namespace platform {

namespace {

/// Calls `completion` on the main thread's next turn, as the engine answers.
template <class... Args>
void complete(std::function<void(Args...)> completion, std::decay_t<Args>... arguments) {
  if (!completion) return;
  DispatchQueue::main().async([completion = std::move(completion), ... arguments = std::move(arguments)]() mutable {
    completion(std::move(arguments)...);
  });
}

bool hasExpired(const HTTPCookie& cookie, Date now) { return cookie.expiresDate && *cookie.expiresDate <= now; }

}  // namespace

// ---------------------------------------------------------------- cookie store

std::string HeadlessHTTPCookieStore::siteOf(const HTTPCookie& cookie) {
  std::string_view domain = cookie.domain;
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return asciiLowercased(domain);
}

void HeadlessHTTPCookieStore::getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion) {
  complete(std::move(completion), cookies());
}

void HeadlessHTTPCookieStore::setCookie(HTTPCookie cookie, std::function<void()> completion) {
  const Date now = Date::now();
  {
    std::lock_guard lock(mutex_);
    auto same = std::find_if(cookies_.begin(), cookies_.end(),
                             [&](const Stored& stored) { return stored.cookie.isSameCookie(cookie); });
    if (hasExpired(cookie, now)) {
      if (same != cookies_.end()) cookies_.erase(same);
    } else if (same != cookies_.end()) {
      *same = Stored{std::move(cookie), now};
    } else {
      cookies_.push_back(Stored{std::move(cookie), now});
    }
  }
  complete(std::move(completion));
  announceChange();
}

void HeadlessHTTPCookieStore::deleteCookie(const HTTPCookie& cookie, std::function<void()> completion) {
  bool deleted = false;
  {
    std::lock_guard lock(mutex_);
    deleted = std::erase_if(cookies_, [&](const Stored& stored) { return stored.cookie.isSameCookie(cookie); }) != 0;
  }
  complete(std::move(completion));
  if (deleted) announceChange();
}

void HeadlessHTTPCookieStore::addObserver(const std::shared_ptr<HTTPCookieStoreObserver>& observer) {
  if (!observer) return;
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : observers_) {
    if (weak.lock() == observer) return;
  }
  observers_.push_back(observer);
}

void HeadlessHTTPCookieStore::removeObserver(const std::shared_ptr<HTTPCookieStoreObserver>& observer) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const auto& weak) { return weak.expired() || weak.lock() == observer; });
}

std::vector<HTTPCookie> HeadlessHTTPCookieStore::cookies() const {
  const Date now = Date::now();
  std::lock_guard lock(mutex_);
  std::vector<HTTPCookie> result;
  for (const Stored& stored : cookies_) {
    if (!hasExpired(stored.cookie, now)) result.push_back(stored.cookie);
  }
  return result;
}

std::vector<std::pair<std::string, Date>> HeadlessHTTPCookieStore::sites() const {
  const Date now = Date::now();
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, Date>> result;
  for (const Stored& stored : cookies_) {
    if (!hasExpired(stored.cookie, now)) result.emplace_back(siteOf(stored.cookie), stored.lastSet);
  }
  return result;
}

void HeadlessHTTPCookieStore::removeCookies(const std::function<bool(const std::string& site, Date lastSet)>& matches) {
  bool deleted = false;
  {
    std::lock_guard lock(mutex_);
    deleted = std::erase_if(cookies_, [&](const Stored& stored) { return matches(siteOf(stored.cookie), stored.lastSet); }) != 0;
  }
  if (deleted) announceChange();
}

void HeadlessHTTPCookieStore::announceChange() {
  std::weak_ptr<HeadlessHTTPCookieStore> weak = weak_from_this();
  DispatchQueue::main().async([weak] {
    auto store = weak.lock();
    if (!store) return;
    std::vector<std::shared_ptr<HTTPCookieStoreObserver>> observers;
    {
      std::lock_guard lock(store->mutex_);
      for (const auto& observer : store->observers_) {
        if (auto alive = observer.lock()) observers.push_back(std::move(alive));
      }
    }
    for (const auto& observer : observers) {
      // One removed by an earlier observer's call is not told any more.
      bool registered = false;
      {
        std::lock_guard lock(store->mutex_);
        registered = std::any_of(store->observers_.begin(), store->observers_.end(),
                                 [&](const auto& weakObserver) { return weakObserver.lock() == observer; });
      }
      if (registered) observer->cookiesDidChange(*store);
    }
  });
}

// ---------------------------------------------------------------- data store

HeadlessWebsiteDataStore::HeadlessWebsiteDataStore(bool persistent, std::optional<UUID> identifier)
    : persistent_(persistent), identifier_(identifier) {}

std::vector<ProxyConfiguration> HeadlessWebsiteDataStore::proxyConfigurations() const {
  std::lock_guard lock(mutex_);
  return proxies_;
}

void HeadlessWebsiteDataStore::setProxyConfigurations(std::vector<ProxyConfiguration> configurations) {
  for (const ProxyConfiguration& configuration : configurations) {
    if (configuration.host.empty() || configuration.port == 0) {
      throw WebKitError("NSInvalidArgumentException", "A proxy configuration needs a host and a port from 1 to 65535");
    }
  }
  std::lock_guard lock(mutex_);
  proxies_ = std::move(configurations);
}

std::vector<WebsiteDataRecord> HeadlessWebsiteDataStore::collect(const WebsiteDataTypes* types) const {
  auto wanted = [types](std::string_view type) { return types == nullptr || types->count(type) != 0; };
  std::map<std::string, WebsiteDataTypes, std::less<>> bySite;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [site, data] : sites_) {
      for (const auto& entry : data) {
        if (wanted(entry.first)) bySite[site].insert(entry.first);
      }
    }
  }
  if (wanted(WebsiteDataType::cookies)) {
    for (const auto& site : cookieStore_->sites()) bySite[site.first].insert(std::string(WebsiteDataType::cookies));
  }
  std::vector<WebsiteDataRecord> records;
  for (auto& [site, kinds] : bySite) records.push_back(WebsiteDataRecord{site, std::move(kinds)});
  return records;
}

void HeadlessWebsiteDataStore::fetchDataRecordsOfTypes(WebsiteDataTypes types,
                                                       std::function<void(std::vector<WebsiteDataRecord>)> completion) {
  complete(std::move(completion), collect(&types));
}

void HeadlessWebsiteDataStore::removeDataOfTypes(WebsiteDataTypes types, Date since, std::function<void()> completion) {
  {
    std::lock_guard lock(mutex_);
    for (auto site = sites_.begin(); site != sites_.end();) {
      std::erase_if(site->second,
                    [&](const auto& entry) { return types.count(entry.first) != 0 && entry.second >= since; });
      site = site->second.empty() ? sites_.erase(site) : std::next(site);
    }
  }
  if (types.count(WebsiteDataType::cookies) != 0) {
    cookieStore_->removeCookies([since](const std::string&, Date lastSet) { return lastSet >= since; });
  }
  complete(std::move(completion));
}

void HeadlessWebsiteDataStore::removeDataOfTypes(WebsiteDataTypes types, std::vector<WebsiteDataRecord> records,
                                                 std::function<void()> completion) {
  std::set<std::string, std::less<>> named;
  for (const WebsiteDataRecord& record : records) named.insert(record.displayName);
  {
    std::lock_guard lock(mutex_);
    for (const std::string& name : named) {
      auto site = sites_.find(name);
      if (site == sites_.end()) continue;
      std::erase_if(site->second, [&](const auto& entry) { return types.count(entry.first) != 0; });
      if (site->second.empty()) sites_.erase(site);
    }
  }
  if (types.count(WebsiteDataType::cookies) != 0) {
    cookieStore_->removeCookies([&named](const std::string& site, Date) { return named.count(site) != 0; });
  }
  complete(std::move(completion));
}

void HeadlessWebsiteDataStore::addData(const std::string& displayName, std::string_view type, Date modified) {
  std::lock_guard lock(mutex_);
  auto& data = sites_[displayName];
  auto [entry, added] = data.emplace(std::string(type), modified);
  if (!added && entry->second < modified) entry->second = modified;
}

std::vector<WebsiteDataRecord> HeadlessWebsiteDataStore::records() const { return collect(nullptr); }

}  // namespace platform
