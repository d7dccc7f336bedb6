/*
 * Clears caches, site data and credentials for the store that a call's parameters select, and
 * answers the size and flush requests with fixed results. A storage request is first turned into
 * data types and, if it names origins, into a set of hosts. Without hosts the types are wiped from
 * the whole store; with them clearSiteData picks out cookies one by one and other data by record.
 * The store reports completion through callbacks, which the small coroutines at the top turn into
 * awaitable calls, so a method answers only after its removals have finished.
 */
#include "TovelRuntimeCore/Methods/Session/SessionStorage.hpp"

#include <memory>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Text/Ascii.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionCookies.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionMethods.hpp"
#include "Platform/WebKit/URLCredentialStorage.hpp"
#include "TovelRuntimeCore/WebView/WebViewWebsiteDataStore.hpp"


namespace tovel {

namespace {

using platform::WebsiteDataStore;
using SessionHostSet = std::set<std::string, std::less<>>;

// The distant past as start date makes the removal cover data of any age. The lambda takes types
// by reference and moves from it, which works because a coroutine parameter lives in the frame
// until the wait is over.
platform::Async<void> removeStoreData(std::shared_ptr<WebsiteDataStore> store, platform::WebsiteDataTypes types) {
  auto wait = platform::withCheckedContinuation<void>([store, &types](platform::CheckedContinuation<void> continuation) {
    store->removeDataOfTypes(std::move(types), platform::Date::distantPast(), [continuation] { continuation.resume(); });
  });
  co_await wait;
}

platform::Async<void> removeStoreRecords(std::shared_ptr<WebsiteDataStore> store, platform::WebsiteDataTypes types,
                                         std::vector<platform::WebsiteDataRecord> records) {
  auto wait = platform::withCheckedContinuation<void>(
      [store, &types, &records](platform::CheckedContinuation<void> continuation) {
        store->removeDataOfTypes(std::move(types), std::move(records), [continuation] { continuation.resume(); });
      });
  co_await wait;
}

platform::Async<std::vector<platform::WebsiteDataRecord>> fetchStoreRecords(std::shared_ptr<WebsiteDataStore> store,
                                                                            platform::WebsiteDataTypes types) {
  using Records = std::vector<platform::WebsiteDataRecord>;
  auto wait = platform::withCheckedContinuation<Records>([store, &types](platform::CheckedContinuation<Records> continuation) {
    store->fetchDataRecordsOfTypes(std::move(types), [continuation](Records records) { continuation.resume(std::move(records)); });
  });
  Records records = co_await wait;
  co_return records;
}

// An empty set matches nothing. clearSiteData relies on this: with no hosts it removes nothing, or
// everything when excluding.
bool matchesAnyHost(std::string_view domain, const SessionHostSet& hosts) {
  for (const auto& host : hosts) {
    if (sessionstorage::domainMatches(domain, host)) return true;
  }
  return false;
}

/// Clears `types` of the sites matching `hosts` (or, `excluding`, of every
/// other site), each removal awaited before the next.
platform::Async<void> clearSiteData(std::shared_ptr<WebsiteDataStore> store, platform::WebsiteDataTypes types,
                                    SessionHostSet hosts, bool excluding) {
  // Cookies leave the set here so that the record removal further down does not take them by whole
  // site. Each one is judged by its own domain instead.
  if (const auto cookies = types.find(platform::WebsiteDataType::cookies); cookies != types.end()) {
    types.erase(cookies);
    auto cookieStore = store->httpCookieStore();
    auto reading = sessioncookies::allCookies(cookieStore);
    std::vector<platform::HTTPCookie> all = co_await std::move(reading);
    for (auto& cookie : all) {
      // Domain cookies may carry a leading dot. Left in place, ".example.com" would not match the
      // host "app.example.com", because domainMatches would find "p" where it expects the
      // separating dot. The view points into the cookie, so it must not be used once the cookie is
      // moved into deleteCookie.
      std::string_view site = cookie.domain;
      while (!site.empty() && site.front() == '.') site.remove_prefix(1);
      while (!site.empty() && site.back() == '.') site.remove_suffix(1);
      // Skips a cookie outside the hosts in the normal case and one inside them when excluding.
      // For the host "example.com", a cookie of "other.org" is skipped normally and deleted when
      // excluding.
      if (matchesAnyHost(platform::asciiLowercased(site), hosts) == excluding) continue;
      auto deleting = sessioncookies::deleteCookie(cookieStore, std::move(cookie));
      co_await std::move(deleting);
    }
  }
  if (types.empty()) co_return;
  // With no site to spare there is no need to list records, so the types are removed from the
  // whole store in one call.
  if (excluding && hosts.empty()) {
    auto removing = removeStoreData(store, std::move(types));
    co_await std::move(removing);
    co_return;
  }
  // Passes types as a copy, because the same set is needed again for the removal.
  auto fetching = fetchStoreRecords(store, types);
  std::vector<platform::WebsiteDataRecord> records = co_await std::move(fetching);
  // Gathers the records that are handed to the removal below; those not gathered stay in the
  // store.
  std::vector<platform::WebsiteDataRecord> kept;
  for (auto& record : records) {
    // Uses the opposite test to the cookie loop, since this one selects and that one skips. A
    // record goes as a whole: the host "app.example.com" also matches a record named
    // "example.com", so all its data of these types is removed.
    if (matchesAnyHost(platform::asciiLowercased(record.displayName), hosts) != excluding) kept.push_back(std::move(record));
  }
  auto removing = removeStoreRecords(store, std::move(types), std::move(kept));
  co_await std::move(removing);
}

// Clears the types the manager counts as cache, for the whole selected store; "options" and
// origins are not read here.
class SessionClearCacheMethod final : public SessionMethod {
 public:
  using SessionMethod::SessionMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override {
    auto store = SessionWebsiteDataStoreManager::shared().websiteDataStore(params);
    auto removing = removeStoreData(store, SessionWebsiteDataStoreManager::cacheDataTypes());
    co_await std::move(removing);
    co_return sessionSuccess();
  }
};

/// The engine does not say how large a cache is.
class SessionGetCacheSizeMethod final : public SessionMethod {
 public:
  using SessionMethod::SessionMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object*) override {
    co_return boost::json::object{{"size", 0}};
  }
};

// Drops the credentials first and then has the store end its network process if it can. The
// outcome of that second step is not reported, so the answer is success either way.
class SessionClearAuthCacheMethod final : public SessionMethod {
 public:
  using SessionMethod::SessionMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override {
    auto store = SessionWebsiteDataStoreManager::shared().websiteDataStore(params);
    // Credentials are kept per process, not per partition.
    sessionstorage::removeAllSharedCredentials();
    sessionstorage::terminateNetworkProcessIfAnswered(*store);
    co_return sessionSuccess();
  }
};

class SessionClearStorageDataMethod final : public SessionMethod {
 public:
  using SessionMethod::SessionMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override {
    const auto options = appparams::dictionary(params, "options");
    // Points into options, which therefore has to stay alive for as long as given is used.
    const boost::json::object* given = options ? &*options : nullptr;
    auto store = SessionWebsiteDataStoreManager::shared().websiteDataStore(params);
    platform::WebsiteDataTypes types = sessionstorage::storageDataTypes(given);

    // No value and an empty set mean different things: without a value the whole store is cleared,
    // while an empty set still goes through clearSiteData.
    std::optional<SessionHostSet> hosts;
    bool excluding = false;
    // The first key present wins and the others are ignored: "origins", then "origin", then
    // "excludeOrigins". If "origins" holds no usable URL, hosts is empty and nothing is removed,
    // rather than everything. If "excludeOrigins" holds none, no site is spared.
    if (const auto origins = appparams::stringArray(given, "origins")) {
      hosts = sessionstorage::originHosts(*origins);
    } else if (const auto origin = appparams::string(given, "origin")) {
      hosts = sessionstorage::originHosts({*origin});
    } else if (const auto excluded = appparams::stringArray(given, "excludeOrigins")) {
      hosts = sessionstorage::originHosts(*excluded);
      excluding = true;
    }
    if (hosts) {
      auto clearing = clearSiteData(store, std::move(types), std::move(*hosts), excluding);
      co_await std::move(clearing);
    } else {
      auto removing = removeStoreData(store, std::move(types));
      co_await std::move(removing);
    }
    co_return sessionSuccess();
  }
};

/// The store writes its data by itself.
class SessionFlushStorageDataMethod final : public SessionMethod {
 public:
  using SessionMethod::SessionMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object*) override { co_return sessionSuccess(); }
};

}  // namespace

namespace sessionstorage {

// Compares names exactly, so "Cookies" with a capital finds nothing. The caller decides what an
// unknown name means.
std::optional<std::string_view> storageDataType(std::string_view name) {
  namespace kind = platform::WebsiteDataType;
  static constexpr std::pair<std::string_view, std::string_view> names[] = {
      {"cookies", kind::cookies},
      {"localstorage", kind::localStorage},
      {"sessionstorage", kind::sessionStorage},
      {"indexdb", kind::indexedDBDatabases},
      {"websql", kind::webSQLDatabases},
      {"filesystem", kind::fileSystem},
      {"serviceworkers", kind::serviceWorkerRegistrations},
      {"cachestorage", kind::fetchCache},
  };
  for (const auto& [known, type] : names) {
    if (known == name) return type;
  }
  return std::nullopt;
}

// A missing or empty "storages" selects every type, whereas a list of only unknown names gives an
// empty set. For example, ["cookies", "other"] selects cookies alone.
platform::WebsiteDataTypes storageDataTypes(const boost::json::object* options) {
  const auto storages = appparams::stringArray(options, "storages");
  if (!storages || storages->empty()) return WebsiteDataStore::allWebsiteDataTypes();
  platform::WebsiteDataTypes types;
  for (const auto& name : *storages) {
    if (const auto type = storageDataType(name)) types.emplace(*type);
  }
  return types;
}

std::set<std::string, std::less<>> originHosts(const std::vector<std::string>& origins) {
  std::set<std::string, std::less<>> hosts;
  for (const auto& origin : origins) {
    const auto url = platform::URL::fromString(origin);
    if (!url) continue;
    const auto host = url->host();
    if (host && !host->empty()) hosts.insert(platform::asciiLowercased(*host));
  }
  return hosts;
}

// Matches equal names and a parent with its subdomain, in either direction, but not two siblings
// such as "a.example.com" and "b.example.com". The dot test keeps "notexample.com" from matching
// "example.com": the character at index 14 - 11 - 1 = 2 is "t". Case is not folded here, so
// callers pass lowercase names.
bool domainMatches(std::string_view domain, std::string_view host) {
  const auto below = [](std::string_view lower, std::string_view upper) {
    return lower.size() > upper.size() && lower.ends_with(upper) && lower[lower.size() - upper.size() - 1] == '.';
  };
  return domain == host || below(domain, host) || below(host, domain);
}

// Credentials are grouped by protection space and then by user, and the storage removes one per
// call, hence the two loops.
void removeAllSharedCredentials() {
  auto& storage = platform::URLCredentialStorage::shared();
  for (const auto& [space, credentials] : storage.allCredentials()) {
    for (const auto& [user, credential] : credentials) storage.removeCredential(credential, space);
  }
}

// Asks before sending, because a store need not implement the selector. False means that nothing
// was sent.
bool terminateNetworkProcessIfAnswered(platform::WebsiteDataStore& store) {
  if (!store.respondsToSelector(terminateNetworkProcessSelector)) return false;
  store.perform(terminateNetworkProcessSelector);
  return true;
}

}  // namespace sessionstorage

// The registered objects keep no state of a call in members of their own; anything a request needs
// lives in the locals of perform.
void registerSessionStorageMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<SessionClearCacheMethod>("session.clearCache"));
  registry.registerMethod(std::make_shared<SessionGetCacheSizeMethod>("session.getCacheSize"));
  registry.registerMethod(std::make_shared<SessionClearAuthCacheMethod>("session.clearAuthCache"));
  registry.registerMethod(std::make_shared<SessionClearStorageDataMethod>("session.clearStorageData"));
  registry.registerMethod(std::make_shared<SessionFlushStorageDataMethod>("session.flushStorageData"));
}

}  // namespace tovel
