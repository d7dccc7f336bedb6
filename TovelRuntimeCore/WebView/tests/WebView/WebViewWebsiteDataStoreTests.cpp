/*
 * Checks how proxy rule text becomes an ordered list of proxy configurations, and how partition,
 * path, cache and proxy parameters choose and set up a website data store. The proxy tests compare
 * returned values and need no engine. The store tests run in a fixture that installs a headless
 * engine over a temporary folder and goes through the shared manager, either with JSON text or
 * with web view preferences. Manager, user defaults and installed engine are global to the
 * process, so the fixture resets them around each test, and a simulated relaunch replaces them
 * while keeping the folder.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Text/Ascii.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/HeadlessWebsiteDataStore.hpp"
#include "TovelRuntimeCore/WebView/WebViewWebsiteDataStore.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::ProxyConfiguration;
using platform::WebsiteDataStore;

// ---------------------------------------------------------------- proxies

ProxyConfiguration http(std::string host, std::uint16_t port, bool failover,
                        std::vector<std::string> excluded = {}) {
  // An expected value written without the fourth argument stands for a proxy that excludes no
  // domains.
  auto configuration = ProxyConfiguration::httpCONNECTProxy(std::move(host), port);
  configuration.allowFailover = failover;
  configuration.excludedDomains = std::move(excluded);
  return configuration;
}

ProxyConfiguration socks(std::string host, std::uint16_t port, bool failover) {
  auto configuration = ProxyConfiguration::socksv5Proxy(std::move(host), port);
  configuration.allowFailover = failover;
  return configuration;
}

// An empty `expected` means the configuration must yield no proxy at all, as for a refused port or
// another mode.
struct ProxyCase {
  WebViewProxyConfig config;
  std::vector<ProxyConfiguration> expected;
};

TEST(SessionProxyConfiguration, RulesBecomeOrderedProxiesWithFailoverToWhatFollows) {
  // Scheme rules win over a plain list: "http=a:1;b:2" gives only a:1. A rule for ftp does not
  // count, so "ftp=c:3;b:2" falls back to b:2. Of several plain lists the last one stands, as in
  // "a:1;b:2". A missing or empty port becomes 80, or 1080 for SOCKS, while 0 and 70000 drop the
  // entry. Without a mode, even an empty "pacScript" turns the rules off; "fixed_servers", matched
  // exactly, uses them despite a script.
  const std::vector<ProxyCase> cases = {
      {{{"proxyRules", "http=a:1;https=b:2"}}, {http("a", 1, true), http("b", 2, false)}},
      {{{"proxyRules", "socks5://h"}}, {socks("h", 1080, false)}},
      {{{"proxyRules", "socks://h:9"}}, {socks("h", 9, false)}},
      {{{"proxyRules", "https://h"}}, {http("h", 80, false)}},
      {{{"proxyRules", "h:0"}}, {}},
      {{{"proxyRules", "h:70000"}}, {}},
      {{{"proxyRules", "h:"}}, {http("h", 80, false)}},
      {{{"proxyRules", "socks4://h:1"}}, {}},
      {{{"proxyRules", "socks4://a:1, socks4://b"}}, {}},
      {{{"proxyRules", "direct://"}}, {}},
      {{{"proxyRules", "a:1,direct://"}}, {http("a", 1, true)}},
      {{{"proxyRules", "DIRECT,a:1"}}, {http("a", 1, false)}},
      // An entry without a scheme is an http URL, also in the SOCKS rule.
      {{{"proxyRules", "socks=h:1080"}}, {http("h", 1080, false)}},
      {{{"proxyRules", "socks=socks5://s;socks=socks5://t"}}, {socks("t", 1080, false)}},
      {{{"proxyRules", "http=a:1;b:2"}}, {http("a", 1, false)}},
      {{{"proxyRules", "ftp=c:3;b:2"}}, {http("b", 2, false)}},
      {{{"proxyRules", "a:1;b:2"}}, {http("b", 2, false)}},
      {{{"proxyRules", "b:2;socks=socks5://s"}}, {http("b", 2, false)}},
      {{{"proxyRules", " HTTP = a:1 , ,b:2 ; ;\n https=c:3 "}}, {http("a", 1, true), http("b", 2, true), http("c", 3, false)}},
      {{{"proxyRules", "Proxy.Example:3128"}}, {http("Proxy.Example", 3128, false)}},
      {{{"proxyRules", "http://user@h:8"}}, {http("h", 8, false)}},
      {{{"proxyRules", "h h:1"}}, {}},
      {{{"proxyRules", "://h"}}, {}},
      {{{"proxyRules", " \n "}}, {}},
      {{{"proxyRules", ";;,"}}, {}},
      {{}, {}},
      {{{"mode", "fixed_servers"}, {"proxyRules", "a:1"}, {"pacScript", "x"}}, {http("a", 1, false)}},
      {{{"mode", "direct"}, {"proxyRules", "a:1"}}, {}},
      {{{"mode", "system"}, {"proxyRules", "a:1"}}, {}},
      {{{"mode", "pac_script"}, {"proxyRules", "a:1"}}, {}},
      {{{"mode", "Fixed_Servers"}, {"proxyRules", "a:1"}}, {}},
      {{{"pacScript", ""}, {"proxyRules", "a:1"}}, {}},
  };
  for (const auto& [config, expected] : cases) {
    // The label is only for failure messages. One case has no "proxyRules" member, so its presence
    // is tested before `at` is called.
    const std::string rules = config.count("proxyRules") != 0 ? config.at("proxyRules") : "(none)";
    // Comparing whole vectors checks the number and order of proxies as well as their fields.
    EXPECT_EQ(sessionproxy::proxyConfigurations(config), expected) << rules;
  }
  EXPECT_TRUE(sessionproxy::proxyConfigurations(std::nullopt).empty());
}

// Bypass rules are parsed on their own first, then through a full configuration to show that the
// same list lands on every proxy.
TEST(SessionProxyConfiguration, BypassRulesBecomeLowerCaseDomainsOnEveryProxy) {
  EXPECT_EQ(sessionproxy::parseBypassRules("<local>, *.intra.test, .corp, socks5://gate:1080, a*b, <-loopback>"),
            (std::vector<std::string>{"localhost", "intra.test", "corp", "gate"}));
  // Names are trimmed and lower-cased. Empty entries, "*." and ":80" have no host left and are
  // skipped rather than stored as empty domains.
  EXPECT_EQ(sessionproxy::parseBypassRules(" Example.COM ,,*. , :80, HTTP://Up.Test/"),
            (std::vector<std::string>{"example.com", "up.test/"}));
  EXPECT_TRUE(sessionproxy::parseBypassRules(std::nullopt).empty());

  const WebViewProxyConfig config{{"proxyRules", "a:1,socks5://b"}, {"proxyBypassRules", "<local>,.corp"}};
  const auto configurations = sessionproxy::proxyConfigurations(config);
  // Stops here on a wrong size, because the loop below would pass without checking anything if the
  // list were empty.
  ASSERT_EQ(configurations.size(), 2u);
  for (const auto& configuration : configurations) {
    EXPECT_EQ(configuration.excludedDomains, (std::vector<std::string>{"localhost", "corp"}));
  }
}

// Large inputs must keep every entry and its position. Repeated http rules add up here, unlike
// repeated socks rules, where the table above expects only the last.
TEST(SessionProxyConfiguration, TenThousandRulesEntriesAndBypassRulesAreReadInOrder) {
  std::string schemeRules;
  std::string entries;
  std::string bypass;
  for (int i = 0; i < 10000; ++i) {
    // The port stays within 1 to 65535, since port 0 would drop the entry: i = 0 gives 1 and i =
    // 9999 gives 10000.
    schemeRules += "http=h" + std::to_string(i) + ":" + std::to_string(i % 65535 + 1) + ";";
    entries += "e" + std::to_string(i) + ",";
    bypass += "*.d" + std::to_string(i) + ",";
  }
  const auto byScheme = sessionproxy::proxyConfigurations(
      WebViewProxyConfig{{"proxyRules", schemeRules}, {"proxyBypassRules", "<local>,.corp"}});
  ASSERT_EQ(byScheme.size(), 10000u);
  // Only the last proxy lacks failover, so the first and last entries together show both ends of
  // the chain.
  EXPECT_EQ(byScheme.front(), http("h0", 1, true, {"localhost", "corp"}));
  EXPECT_EQ(byScheme.back(), http("h9999", 10000, false, {"localhost", "corp"}));

  // The ten thousand empty rules after the list must not replace it, although a later plain list
  // with entries would. The comma at the end of the list adds no entry either.
  const auto byList =
      sessionproxy::proxyConfigurations(WebViewProxyConfig{{"proxyRules", entries + ";" + std::string(10000, ';')}});
  ASSERT_EQ(byList.size(), 10000u);
  // An entry from the middle shows that order holds inside the list and not only at its ends.
  EXPECT_EQ(byList[4321].host, "e4321");

  const auto bypassing =
      sessionproxy::proxyConfigurations(WebViewProxyConfig{{"proxyRules", "a:1"}, {"proxyBypassRules", bypass}});
  ASSERT_EQ(bypassing.size(), 1u);
  EXPECT_EQ(bypassing[0].excludedDomains.size(), 10000u);
  EXPECT_EQ(bypassing[0].excludedDomains.back(), "d9999");

  auto store = std::make_shared<platform::HeadlessWebsiteDataStore>(false, std::nullopt);
  store->setProxyConfigurations(byScheme);
  EXPECT_EQ(store->proxyConfigurations().size(), 10000u);
}

// ---------------------------------------------------------------- stores

/// A fresh engine, manager and user defaults, as in a new process.
class SessionStores : public ::testing::Test {
 protected:
  // The folder redirect comes first because the engine is built with the path
  // `websiteDataStoresFolder()` returns at that moment. The manager outlives each test, so it is
  // reset last to drop the stores of the test before.
  void SetUp() override {
    environment.setDesktopFolders(folder.path());
    platform::UserDefaults::resetStandardUserDefaults();
    engine = std::make_shared<platform::HeadlessWebKit>(platform::websiteDataStoresFolder());
    platform::WebKitRuntime::install(engine);
    manager().resetForTesting();
  }
  void TearDown() override {
    // Queued main actor work runs while the engine is still installed; only then are the manager,
    // engine and defaults taken down.
    platform::testing::drainMainActor(2);
    manager().resetForTesting();
    platform::WebKitRuntime::install(nullptr);
    platform::UserDefaults::resetStandardUserDefaults();
  }

  static SessionWebsiteDataStoreManager& manager() { return SessionWebsiteDataStoreManager::shared(); }

  /// A new process over the same defaults and store folders.
  void relaunch() {
    // Work still queued belongs to the old process and must finish before its objects are
    // replaced. The folder redirect is left alone, so the new defaults and engine find what was
    // written before.
    platform::testing::drainMainActor(2);
    manager().resetForTesting();
    platform::UserDefaults::resetStandardUserDefaults();
    engine = std::make_shared<platform::HeadlessWebKit>(platform::websiteDataStoresFolder());
    platform::WebKitRuntime::install(engine);
  }

  static std::shared_ptr<WebsiteDataStore> call(const std::string& paramsText) {
    // Text that is not a JSON object throws here and fails the test. The object is local, so the
    // pointer passed on is valid only during the call.
    const json::object params = json::parse(paramsText).as_object();
    return manager().websiteDataStore(&params);
  }

  // Null both when nothing is stored under the key and when the stored value is not a dictionary.
  static platform::CFDictionaryRef identifiers() {
    return platform::cfCast<platform::CFDictionary>(
        platform::UserDefaults::standard()->objectForKey(SessionWebsiteDataStoreManager::defaultsKey));
  }
  // None when the map, the entry or its string type is missing, so a number stored under `key`
  // reads as no identifier.
  static std::optional<std::string> identifierText(std::string_view key) {
    const auto map = identifiers();
    if (!map) return std::nullopt;
    const auto text = platform::cfCast<platform::CFString>(map->get(key));
    if (!text) return std::nullopt;
    return text->string();
  }

  // Members are destroyed in reverse order, so the engine and the environment go before the
  // directory they were set up with.
  platform::testing::TemporaryDirectory folder;
  platform::testing::ScopedEnvironment environment;
  std::shared_ptr<platform::HeadlessWebKit> engine;
};

// A non-empty path decides the store before any partition does. Without either, the default store
// is used; otherwise the exact prefix "persist:" separates persistent from in-memory stores.
TEST_F(SessionStores, PartitionsAndPathsNameTheDefaultPersistentAndInMemoryStores) {
  EXPECT_EQ(SessionWebsiteDataStoreManager::dataStoreKey("persist:main", std::nullopt), "partition:persist:main");
  EXPECT_EQ(SessionWebsiteDataStoreManager::dataStoreKey("tab-1", ""), "partition:tab-1");
  // The partition does not appear in the key once a path is given, so different partitions with
  // one path share a store.
  EXPECT_EQ(SessionWebsiteDataStoreManager::dataStoreKey("persist:b", "/tmp/x"), "path:/tmp/x");
  EXPECT_EQ(SessionWebsiteDataStoreManager::dataStoreKey(std::nullopt, std::nullopt), "partition:");

  const auto defaultStore = WebsiteDataStore::defaultDataStore();
  EXPECT_EQ(call("{}"), defaultStore);
  EXPECT_EQ(manager().websiteDataStore(nullptr), defaultStore);
  EXPECT_EQ(call(R"({"partition":""})"), defaultStore);
  // A partition that is not a string and an empty path both count as absent.
  EXPECT_EQ(call(R"({"partition":7,"path":""})"), defaultStore);

  // The prefix alone, with no name after it, is still a persistent store of its own with a stored
  // identifier.
  const auto bare = call(R"({"partition":"persist:"})");
  EXPECT_TRUE(bare->isPersistent());
  EXPECT_NE(bare, defaultStore);
  EXPECT_TRUE(identifierText("partition:persist:"));

  // The prefix is case-sensitive: "Persist:a" is an ordinary in-memory name.
  const auto memory = call(R"({"partition":"Persist:a"})");
  EXPECT_FALSE(memory->isPersistent());
  EXPECT_EQ(call(R"({"partition":"Persist:a"})"), memory);
  EXPECT_NE(call(R"({"partition":"Persist:b"})"), memory);

  const auto byPath = call(R"({"partition":"persist:b","path":"/a"})");
  EXPECT_TRUE(byPath->isPersistent());
  EXPECT_TRUE(identifierText("path:/a"));
  // This has to come before the next lines, which open "persist:b" without a path and so create
  // that identifier.
  EXPECT_FALSE(identifierText("partition:persist:b"));
  EXPECT_EQ(call(R"({"partition":"persist:b","path":""})"), call(R"({"partition":"persist:b"})"));
  EXPECT_NE(byPath, call(R"({"partition":"persist:b"})"));
  // The path serves as a key only; no folder is made at that place.
  EXPECT_FALSE(std::filesystem::exists("/a"));

  // Web views and calls naming one partition share its store.
  WebViewPreferences window;
  window.partition = "Persist:a";
  EXPECT_EQ(websiteDataStore(window), memory);
  window.partition = "persist:b";
  // The session's path wins over the outer partition. Once it is cleared below, the outer
  // partition applies again, until the session names a partition itself.
  window.session = WebViewSessionPreferences{std::nullopt, "/a", true, std::nullopt};
  EXPECT_EQ(websiteDataStore(window), byPath);
  window.session->path = std::nullopt;
  EXPECT_EQ(websiteDataStore(window), call(R"({"partition":"persist:b"})"));
  window.session->partition = "Persist:a";
  EXPECT_EQ(websiteDataStore(window), memory);
}

TEST_F(SessionStores, PersistentIdentifiersAreUpperCaseUUIDsKeptAcrossLaunches) {
  const auto first = call(R"({"partition":"persist:main"})");
  // Opening the same partition again adds no identifier, and neither does the in-memory "temp".
  // That leaves two: one for "persist:main" and one for the path.
  call(R"({"partition":"persist:main"})");
  call(R"({"path":"/data/p"})");
  call(R"({"partition":"temp"})");
  ASSERT_TRUE(identifiers());
  EXPECT_EQ(identifiers()->count(), 2u);
  const auto text = identifierText("partition:persist:main");
  ASSERT_TRUE(text);
  // A UUID in text form has 32 hex digits and 4 hyphens.
  EXPECT_EQ(text->size(), 36u);
  EXPECT_EQ(*text, platform::asciiUppercased(*text));
  EXPECT_EQ(first->identifier(), platform::UUID::fromString(*text));

  relaunch();
  const auto again = call(R"({"partition":"persist:main"})");
  // `first` is still owned here, so the new store cannot reuse its address and the comparison is
  // reliable. Only the identifier links the two.
  EXPECT_NE(again, first);
  EXPECT_EQ(again->identifier(), first->identifier());
  EXPECT_EQ(identifiers()->count(), 2u);
}

// A damaged entry is replaced by a new UUID while valid neighbours survive. A value that is no
// dictionary is replaced as a whole.
TEST_F(SessionStores, ABrokenIdentifierMapNeverFailsAndKeepsItsStringEntries) {
  const std::string kept = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";
  struct Case {
    const char* name;
    platform::CFTypeRef stored;
    bool keepsOtherIdentifier;
  };
  const std::vector<Case> cases = {
      {"a number among strings",
       platform::CFDictionary::create({{"partition:persist:other", platform::CFString::create(kept)},
                                       {"partition:persist:main", platform::CFNumber::create(7)}}),
       true},
      {"a path-like text",
       platform::CFDictionary::create({{"partition:persist:other", platform::CFString::create(kept)},
                                       {"partition:persist:main", platform::CFString::create("../x")}}),
       true},
      {"not a dictionary", platform::CFString::create("../x"), false},
  };
  for (const auto& testCase : cases) {
    platform::UserDefaults::standard()->setObject(testCase.stored, SessionWebsiteDataStoreManager::defaultsKey);
    // Reset after the write, so the store found in the previous round is not returned without
    // reading the new value.
    manager().resetForTesting();
    const auto store = call(R"({"partition":"persist:main"})");
    const auto text = identifierText("partition:persist:main");
    ASSERT_TRUE(text) << testCase.name;
    // "../x" is a string but no UUID, so finding any text is not enough; it must parse.
    ASSERT_TRUE(platform::UUID::fromString(*text)) << testCase.name;
    EXPECT_EQ(store->identifier(), platform::UUID::fromString(*text)) << testCase.name;
    EXPECT_EQ(identifierText("partition:persist:other"),
              testCase.keepsOtherIdentifier ? std::optional<std::string>(kept) : std::nullopt)
        << testCase.name;
    // Two entries are the kept one and the renewed "persist:main"; with no usable dictionary only
    // the latter is there.
    EXPECT_EQ(identifiers()->count(), testCase.keepsOtherIdentifier ? 2u : 1u) << testCase.name;
  }

  // A lower-case identifier is read as the same UUID and left as it was.
  const std::string lower = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  platform::UserDefaults::standard()->setObject(
      platform::CFDictionary::create({{"partition:persist:main", platform::CFString::create(lower)}}),
      SessionWebsiteDataStoreManager::defaultsKey);
  manager().resetForTesting();
  // `kept` is the same UUID in upper case, so this shows that letter case does not matter when
  // reading.
  EXPECT_EQ(call(R"({"partition":"persist:main"})")->identifier(), platform::UUID::fromString(kept));
  EXPECT_EQ(identifierText("partition:persist:main"), lower);
}

// Only the boolean false empties the cache, and only the first time for a given store. Local
// storage is not touched.
TEST_F(SessionStores, AFalseCacheFlagEmptiesTheHTTPCacheOncePerStore) {
  auto memory = std::dynamic_pointer_cast<platform::HeadlessWebsiteDataStore>(call(R"({"partition":"tab"})"));
  ASSERT_TRUE(memory);
  // Captures by reference, so after `memory` is reassigned further down, both lambdas work on the
  // new store.
  const auto cached = [&] {
    memory->addData("example.com", platform::WebsiteDataType::diskCache, platform::Date::now());
    memory->addData("example.com", platform::WebsiteDataType::fetchCache, platform::Date::now());
    memory->addData("example.com", platform::WebsiteDataType::localStorage, platform::Date::now());
  };
  const auto kinds = [&] {
    // The removal is finished by main actor work, so the queue is drained before the records are
    // read.
    platform::testing::drainMainActor(2);
    const auto records = memory->records();
    // All data is added for one host, so the first record holds every type there is.
    return records.empty() ? platform::WebsiteDataTypes{} : records.front().dataTypes;
  };
  const platform::WebsiteDataTypes all{std::string(platform::WebsiteDataType::diskCache),
                                       std::string(platform::WebsiteDataType::fetchCache),
                                       std::string(platform::WebsiteDataType::localStorage)};
  const platform::WebsiteDataTypes withoutCache{std::string(platform::WebsiteDataType::localStorage)};

  cached();
  // The string "false" is not a boolean and leaves all three types in place.
  call(R"({"partition":"tab","cache":"false"})");
  EXPECT_EQ(kinds(), all);
  call(R"({"partition":"tab","cache":false})");
  EXPECT_EQ(kinds(), withoutCache);
  cached();
  // The store has already been emptied once, so the refilled cache stays.
  call(R"({"partition":"tab","cache":false})");
  EXPECT_EQ(kinds(), all);

  // A web view's session flag replaces the outer one.
  WebViewPreferences window;
  window.partition = "view";
  window.cache = true;
  window.session = WebViewSessionPreferences{std::nullopt, std::nullopt, false, std::nullopt};
  memory = std::dynamic_pointer_cast<platform::HeadlessWebsiteDataStore>(websiteDataStore(window));
  // The data is added after the store was requested and is still removed: the emptying waits in
  // the main actor queue until `kinds` drains it.
  cached();
  EXPECT_EQ(kinds(), withoutCache);
  EXPECT_EQ(memory, call(R"({"partition":"view"})"));
}

// Leaving out "proxyConfig" keeps the current proxies, while naming it with any value replaces
// them, even with none.
TEST_F(SessionStores, ACallReplacesTheProxiesOnlyWhenItNamesProxyConfig) {
  const auto store = call(R"({"partition":"p","proxyConfig":{"proxyRules":"a:1","proxyBypassRules":"<local>"}})");
  EXPECT_EQ(store->proxyConfigurations(), (std::vector<ProxyConfiguration>{http("a", 1, false, {"localhost"})}));
  call(R"({"partition":"p"})");
  EXPECT_EQ(store->proxyConfigurations().size(), 1u);
  // Each value names the key but holds no usable rules: null, a bare string, an empty object, and
  // an object whose rules are a number.
  for (const char* cleared : {R"(null)", R"("a:1")", R"({})", R"({"proxyRules":5,"other":"a:1"})"}) {
    // Sets a proxy again in every round, so an empty list afterwards can only come from the call
    // being tested.
    call(R"({"partition":"p","proxyConfig":{"proxyRules":"b:2"}})");
    ASSERT_EQ(store->proxyConfigurations().size(), 1u);
    // The value is inserted as raw JSON, which is why the string case carries its own quotes.
    call(std::string(R"({"partition":"p","proxyConfig":)") + cleared + "}");
    EXPECT_TRUE(store->proxyConfigurations().empty()) << cleared;
  }

  // A web view's session proxy, else the outer one; an empty one clears.
  WebViewPreferences window;
  window.partition = "p";
  window.proxyConfig = WebViewProxyConfig{{"proxyRules", "outer:1"}};
  window.session = WebViewSessionPreferences{std::nullopt, std::nullopt, true, std::nullopt};
  EXPECT_EQ(websiteDataStore(window)->proxyConfigurations(), (std::vector<ProxyConfiguration>{http("outer", 1, false)}));
  window.session->proxyConfig = WebViewProxyConfig{{"proxyRules", "inner:2"}};
  EXPECT_EQ(websiteDataStore(window)->proxyConfigurations(), (std::vector<ProxyConfiguration>{http("inner", 2, false)}));
  // An empty session configuration is still present, so it does not fall back to the outer proxy
  // and clears the list.
  window.session->proxyConfig = WebViewProxyConfig{};
  EXPECT_TRUE(websiteDataStore(window)->proxyConfigurations().empty());
  // With neither configuration given, asking for the store through preferences must leave the
  // proxy set by the next call alone.
  window.session.reset();
  window.proxyConfig.reset();
  call(R"({"partition":"p","proxyConfig":{"proxyRules":"kept:3"}})");
  EXPECT_EQ(websiteDataStore(window)->proxyConfigurations().size(), 1u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
