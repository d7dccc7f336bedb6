/*
 * Runs the session methods by name through a registry and compares both their replies and what is
 * left in a headless data store. A sandbox comes first in each test that makes such calls, because
 * it installs the engine the calls use and resets the stores handed out before. The test then asks
 * the sandbox for a store with the same partition parameters as the call, so both work on one
 * store and effects can be read directly. The last test calls the matching helpers without a
 * registry, which explains why some filters clear nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "Platform/WebKit/URLCredentialStorage.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionCookies.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionStorage.hpp"
#include "SessionTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using testing::callSessionMethod;

/// "site:Kind,Kind" for every record of the store (kinds without the
/// engine's "WKWebsiteDataType" prefix), and the names of its cookies.
std::vector<std::string> storedData(platform::HeadlessWebsiteDataStore& store) {
  // Rows keep the order in which the store lists its records, so the expected lists must be
  // written in that order too.
  std::vector<std::string> rows;
  for (const auto& record : store.records()) {
    std::string row = record.displayName + ":";
    for (const auto& type : record.dataTypes) {
      // The row ends in ':' only before its first kind, so commas fall between kinds:
      // "a.example.com:" becomes "a.example.com:Cookies" and then
      // "a.example.com:Cookies,LocalStorage".
      if (row.back() != ':') row += ",";
      // Cuts by length without comparing the prefix; substr throws std::out_of_range for a type
      // name shorter than the prefix.
      row += std::string_view(type).substr(std::string_view("WKWebsiteDataType").size());
    }
    rows.push_back(row);
  }
  return rows;
}

// Sorting makes the result independent of the order in which the cookie store keeps its cookies.
// The cast is unchecked, so the store must hand out a headless cookie store.
std::vector<std::string> cookieNames(platform::HeadlessWebsiteDataStore& store) {
  std::vector<std::string> names;
  for (const auto& cookie : std::static_pointer_cast<platform::HeadlessHTTPCookieStore>(store.httpCookieStore())->cookies()) {
    names.push_back(cookie.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SessionMethods, EveryMethodIsRegisteredAndAnswersACallWithoutParameters) {
  testing::SessionSandbox sandbox;
  // A non-empty error decides that the call must fail; reply is then left empty and must not be
  // parsed, since empty text is not valid JSON.
  struct Case {
    std::string method;
    std::string reply;
    std::string error;
  };
  const std::string success = R"({"success":true})";
  const std::vector<Case> cases = {
      {"session.cookies.get", R"({"cookies":[]})", ""},
      {"session.cookies.set", "", "Invalid parameters: details are required"},
      {"session.cookies.remove", "", "Invalid parameters: url and name are required"},
      {"session.cookies.flushStore", success, ""},
      {"session.cookies.startObserving", "", "Invalid parameters: id is required"},
      {"session.cookies.stopObserving", "", "Invalid parameters: id is required"},
      {"session.clearCache", success, ""},
      {"session.getCacheSize", R"({"size":0})", ""},
      {"session.setProxy", success, ""},
      {"session.clearAuthCache", success, ""},
      {"session.clearStorageData", success, ""},
      {"session.flushStorageData", success, ""},
  };
  NativeMethodRegistry registry;
  registerSessionMethods(registry);
  // Equal sizes together with the lookup of each distinct name below prove that the registry holds
  // exactly these methods. A newly registered method therefore needs a row in the table.
  EXPECT_EQ(registry.methods.size(), cases.size());
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.method);
    // Stops here on a missing name, because at() on the next line would throw.
    ASSERT_TRUE(registry.methods.contains(testCase.method));
    EXPECT_EQ(registry.methods.at(testCase.method)->name(), testCase.method);
    if (!testCase.error.empty()) {
      EXPECT_EQ(testing::sessionMethodFailure(testCase.method, std::nullopt), testCase.error);
    } else {
      EXPECT_EQ(callSessionMethod(testCase.method), json::parse(testCase.reply));
    }
  }
  // An id of the wrong type gets the same answer as no id at all.
  EXPECT_EQ(testing::sessionMethodFailure("session.cookies.startObserving", R"({"id":7})"),
            "Invalid parameters: id is required");
}

TEST(SessionStorageMethods, ClearStorageDataClearsTheChosenKindsOfTheChosenSites) {
  // cookiesLeft is compared with sorted names and dataLeft with rows in record order, so both must
  // be written that way.
  struct Case {
    std::string params;
    std::vector<std::string> cookiesLeft;
    std::vector<std::string> dataLeft;
  };
  // The "apex" cookie is set from a.example.com but with the domain example.com, so it counts for
  // the example.com record. The record of sub.a.example.com exists only through its cookie and
  // disappears once that is cleared.
  const std::vector<std::string> allCookies{"apex", "host", "other", "sub"};
  const std::vector<std::string> allData{"a.example.com:Cookies,LocalStorage", "example.com:Cookies,IndexedDBDatabases",
                                         "other.test:Cookies,LocalStorage", "sub.a.example.com:Cookies"};
  // A filter that is given but yields nothing usable clears nothing: an empty origins list, an
  // origin without a host, or only unknown kinds such as "Cookies" with a capital. An empty
  // storages list, or one holding a non-string such as 3, counts as no choice and clears every
  // kind. In the third row the origin becomes a.example.com, which also reaches its parent
  // example.com and its child sub.a.example.com, so only the cookie "other" stays. In the last row
  // origins is not a list, so origin decides.
  const std::vector<Case> cases = {
      {R"({})", {}, {}},
      {R"({"options":"all"})", {}, {}},
      {R"({"options":{"storages":["cookies"],"origins":["https://A.example.com:8443/x"]}})",
       {"other"},
       {"a.example.com:LocalStorage", "example.com:IndexedDBDatabases", "other.test:Cookies,LocalStorage"}},
      {R"({"options":{"origins":[]}})", allCookies, allData},
      {R"({"options":{"origin":"not a url"}})", allCookies, allData},
      {R"({"options":{"origin":"mailto:x@example.com"}})", allCookies, allData},
      {R"({"options":{"storages":["localstorage"],"excludeOrigins":[]}})",
       allCookies,
       {"a.example.com:Cookies", "example.com:Cookies,IndexedDBDatabases", "other.test:Cookies",
        "sub.a.example.com:Cookies"}},
      {R"({"options":{"storages":["cookies","localstorage"],"excludeOrigins":["https://other.test"]}})",
       {"other"},
       {"example.com:IndexedDBDatabases", "other.test:Cookies,LocalStorage"}},
      {R"({"options":{"storages":["Cookies"]}})", allCookies, allData},
      {R"({"options":{"storages":["indexeddb"],"origin":"https://example.com"}})", allCookies, allData},
      {R"({"options":{"storages":[],"origin":"https://example.com"}})", {"other"}, {"other.test:Cookies,LocalStorage"}},
      {R"({"options":{"storages":["indexdb",3],"origin":"https://example.com"}})", {"other"},
       {"other.test:Cookies,LocalStorage"}},
      {R"({"options":{"origins":"https://other.test","origin":"https://sub.a.example.com"}})",
       {"other"},
       {"other.test:Cookies,LocalStorage"}},
  };
  for (const auto& testCase : cases) {
    // Each row needs a fresh sandbox and seed, since the call before it may have emptied the
    // store.
    testing::SessionSandbox sandbox;
    auto store = sandbox.store();
    const auto now = platform::Date::now();
    store->addData("a.example.com", platform::WebsiteDataType::localStorage, now);
    store->addData("example.com", platform::WebsiteDataType::indexedDBDatabases, now);
    store->addData("other.test", platform::WebsiteDataType::localStorage, now);
    for (const char* details : {R"({"url":"https://a.example.com/","name":"host"})",
                                R"({"url":"https://a.example.com/","name":"apex","domain":"example.com"})",
                                R"({"url":"https://sub.a.example.com/","name":"sub"})",
                                R"({"url":"https://other.test/","name":"other"})"}) {
      callSessionMethod("session.cookies.set", std::string(R"({"details":)") + details + "}");
    }
    // Checks the seed first; otherwise a row that expects nothing to be cleared, or everything,
    // could be judged against the wrong starting data.
    ASSERT_EQ(storedData(*store), allData);
    EXPECT_EQ(callSessionMethod("session.clearStorageData", testCase.params), json::parse(R"({"success":true})"))
        << testCase.params;
    EXPECT_EQ(cookieNames(*store), testCase.cookiesLeft) << testCase.params;
    EXPECT_EQ(storedData(*store), testCase.dataLeft) << testCase.params;
  }
}

TEST(SessionStorageMethods, CacheMethodsEmptyTheHTTPCacheAndReportNoSize) {
  testing::SessionSandbox sandbox;
  // The partition separates this store from the default one and from "other", which lets the first
  // clearCache call below show that it stays within its own partition.
  auto store = sandbox.store(R"({"partition":"tab"})");
  const auto now = platform::Date::now();
  for (const auto type : {platform::WebsiteDataType::diskCache, platform::WebsiteDataType::memoryCache,
                          platform::WebsiteDataType::fetchCache, platform::WebsiteDataType::localStorage}) {
    store->addData("example.com", type, now);
  }
  const json::value success = json::parse(R"({"success":true})");
  EXPECT_EQ(callSessionMethod("session.clearCache", R"({"partition":"other"})"), success);
  EXPECT_EQ(storedData(*store).front(), "example.com:DiskCache,FetchCache,LocalStorage,MemoryCache");
  EXPECT_EQ(callSessionMethod("session.clearCache", R"({"partition":"tab"})"), success);
  // The three cache kinds go while LocalStorage of the same site stays, so clearing the cache must
  // not drop whole records.
  EXPECT_EQ(storedData(*store), (std::vector<std::string>{"example.com:LocalStorage"}));

  for (const char* params : {"{}", R"({"partition":"tab"})"}) {
    EXPECT_EQ(callSessionMethod("session.getCacheSize", params), json::parse(R"({"size":0})"));
    EXPECT_EQ(callSessionMethod("session.flushStorageData", params), success);
  }
  // Here the method receives a null parameter pointer, unlike the "{}" above, which arrives as an
  // empty object.
  EXPECT_EQ(callSessionMethod("session.getCacheSize"), json::parse(R"({"size":0})"));
}

TEST(SessionStorageMethods, SetProxyAlwaysReplacesThePartitionsProxies) {
  testing::SessionSandbox sandbox;
  auto store = sandbox.store(R"({"partition":"p"})");
  const json::value success = json::parse(R"({"success":true})");
  // The mode is a number, not a string, yet the rules still apply. They give one configuration per
  // scheme, in the order written: "a" for http, which may fail over, and then the one for https,
  // which may not.
  EXPECT_EQ(callSessionMethod("session.setProxy",
                              R"({"partition":"p","proxyConfig":{"proxyRules":"http=a:1;https=b:2","mode":7}})"),
            success);
  // Must stop on another size, because the lines below index both entries.
  ASSERT_EQ(store->proxyConfigurations().size(), 2u);
  EXPECT_EQ(store->proxyConfigurations()[0].host, "a");
  EXPECT_TRUE(store->proxyConfigurations()[0].allowFailover);
  EXPECT_FALSE(store->proxyConfigurations()[1].allowFailover);
  EXPECT_EQ(callSessionMethod("session.setProxy", R"({"partition":"p"})"), success);
  EXPECT_TRUE(store->proxyConfigurations().empty());
  // Puts a proxy back so that the direct mode in the next call has something to remove; that mode
  // wins over the rules given beside it.
  callSessionMethod("session.setProxy", R"({"partition":"p","proxyConfig":{"proxyRules":"a:1"}})");
  EXPECT_EQ(callSessionMethod("session.setProxy", R"({"partition":"p","proxyConfig":{"mode":"direct","proxyRules":"a:1"}})"),
            success);
  EXPECT_TRUE(store->proxyConfigurations().empty());
  // The default store was never named in a call, so the proxies of "p" must not have reached it.
  EXPECT_TRUE(sandbox.store()->proxyConfigurations().empty());
}

TEST(SessionStorageMethods, ClearAuthCacheForgetsEveryLoginAndEndsTheNetworkProcessOnlyWhereOffered) {
  testing::SessionSandbox sandbox;
  // The logins live in one shared storage, not in a partition's store, which is why clearing
  // through "persist:a" removes all of them.
  auto& credentials = platform::URLCredentialStorage::shared();
  platform::ProtectionSpace first;
  first.host = "a.test";
  first.port = 443;
  first.protocol = "https";
  // Copies the first space and changes host and realm, so the two logins are kept under different
  // keys. One lasts for the session and the other is permanent, and both must go.
  platform::ProtectionSpace second = first;
  second.host = "b.test";
  second.realm = "other";
  credentials.setCredential(platform::Credential::withUser("ann", "secret", platform::URLCredentialPersistence::forSession),
                            first);
  credentials.setCredential(platform::Credential::withUser("bob", "secret", platform::URLCredentialPersistence::permanent),
                            second);
  auto store = std::dynamic_pointer_cast<platform::HeadlessWebsiteDataStore>(sandbox.store(R"({"partition":"persist:a"})"));
  ASSERT_NE(store, nullptr);

  // The engine's stores answer no private message by default: nothing is
  // sent, and the logins of every partition go all the same.
  EXPECT_EQ(callSessionMethod("session.clearAuthCache", R"({"partition":"persist:a"})"),
            json::parse(R"({"success":true})"));
  // A space may stay listed as long as it has no users left; an empty list passes as well.
  for (const auto& [space, users] : credentials.allCredentials()) EXPECT_TRUE(users.empty()) << space.host;
  EXPECT_EQ(store->networkProcessTerminationCount(), 0);

  // From here the engine offers the private message, so the same call now ends the network
  // process. The count of 1 belongs to the second call alone.
  sandbox.engine->addMethod("WKWebsiteDataStore", "_terminateNetworkProcess");
  EXPECT_EQ(callSessionMethod("session.clearAuthCache", R"({"partition":"persist:a"})"),
            json::parse(R"({"success":true})"));
  EXPECT_EQ(store->networkProcessTerminationCount(), 1);
}

TEST(SessionStorageMethods, OriginsAndDomainsMatchTheirSubdomainsAndParents) {
  // Hosts come out in lower case without port or path. Text that is no URL and a file URL without
  // a host are dropped instead of failing the whole list.
  EXPECT_EQ(sessionstorage::originHosts({"https://A.Example.com:1/x", "not a url", "file:///tmp", "http://b.test"}),
            (std::set<std::string, std::less<>>{"a.example.com", "b.test"}));
  struct Case {
    const char* domain;
    const char* host;
    bool matches;
  };
  // Matching works in both directions but only at a dot: "badexample.com" ends in "example.com"
  // without being its subdomain. A bare "com" therefore matches every host below it.
  for (const auto& [domain, host, matches] : std::vector<Case>{{"example.com", "example.com", true},
                                                               {"a.example.com", "example.com", true},
                                                               {"example.com", "a.example.com", true},
                                                               {"badexample.com", "example.com", false},
                                                               {"example.com", "badexample.com", false},
                                                               {"com", "example.com", true}}) {
    EXPECT_EQ(sessionstorage::domainMatches(domain, host), matches) << domain << " " << host;
  }
  EXPECT_EQ(sessionstorage::storageDataType("cachestorage"), platform::WebsiteDataType::fetchCache);
  EXPECT_EQ(sessionstorage::storageDataType("indexdb"), platform::WebsiteDataType::indexedDBDatabases);
  // The accepted spelling is "indexdb"; "indexeddb" maps to no kind, which is why the row using it
  // above leaves all data in place.
  EXPECT_EQ(sessionstorage::storageDataType("indexeddb"), std::nullopt);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
