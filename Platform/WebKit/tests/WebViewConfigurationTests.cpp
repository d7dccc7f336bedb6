/*
 * Checks a web view's configuration and the objects it holds, from preferences and scheme handlers
 * to process pools and data stores, against a headless engine. The fixture gives each test its own
 * engine and configuration. Many of the tests write through a typed setter and read by key, or the
 * other way round, then offer values that must be refused and look for the earlier state. A
 * refusal arrives as an exception, which a helper turns into its name for comparison. Data store
 * queries answer through the main run loop, so the test that waits for them has to turn that loop
 * itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Frameworks/RuntimeObjectValue.hpp"
#include "Platform/Objects/Exception.hpp"
#include "Platform/Objects/ObjectBridging.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/URLSchemeHandler.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

// Default member initialisers run before the constructor body, so both objects exist by the time
// the engine is installed. Test bodies start after that and can rely on the installed engine.
class ConfigurationTest : public ::testing::Test {
 protected:
  ConfigurationTest() { WebKitRuntime::install(engine); }
  // Installing null also takes away an engine that a test body put in place of this one, as the
  // data store test does.
  ~ConfigurationTest() override { WebKitRuntime::install(nullptr); }

  std::shared_ptr<HeadlessWebKit> engine = std::make_shared<HeadlessWebKit>();
  std::shared_ptr<WebViewConfiguration> configuration = WebViewConfiguration::make();
};

// Ignores its tasks, because these tests load nothing: they compare handlers by address and watch
// how long they live.
class NoHandler final : public URLSchemeHandler {
 public:
  void startURLSchemeTask(WebView&, std::shared_ptr<URLSchemeTask>) override {}
  void stopURLSchemeTask(WebView&, std::shared_ptr<URLSchemeTask>) override {}
};

/// The name of the platform exception `operation` raises.
std::string raised(const std::function<void()>& operation) {
  // An exception of neither type passes through to the caller. "none" cannot be mistaken for an
  // exception name the tests expect, so a missing refusal shows up as a plain mismatch.
  try {
    operation();
  } catch (const Exception& exception) {
    return exception.name();
  } catch (const WebKitError& error) {
    return error.name();
  }
  return "none";
}

TEST_F(ConfigurationTest, PreferencesAreTypedAndByKeyAlike) {
  auto preferences = configuration->preferences();
  EXPECT_TRUE(preferences->javaScriptEnabled());
  EXPECT_TRUE(preferences->textInteractionEnabled());
  EXPECT_FALSE(preferences->elementFullscreenEnabled());
  EXPECT_EQ(preferences->inactiveSchedulingPolicy(), InactiveSchedulingPolicy::throttle);

  std::vector<CFTypeRef> seen;
  // The observer is tied to the key, not to one setter. The typed write and the write by key below
  // must therefore both reach it, which gives two entries.
  auto observation = preferences->observe("developerExtrasEnabled", NSKeyValueObservingOptionNew,
                                          [&](KeyValueObject&, const KeyValueChange& change) {
                                            seen.push_back(change.newValue);
                                          });
  preferences->setDeveloperExtrasEnabled(true);
  preferences->setValue(CFNumber::create(0), "developerExtrasEnabled");  // a number stands for a flag
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(bridgedValue<bool>(seen[0]), true);
  EXPECT_FALSE(preferences->developerExtrasEnabled());

  preferences->setTabFocusesLinks(true);
  preferences->setInactiveSchedulingPolicy(InactiveSchedulingPolicy::none);
  EXPECT_EQ(bridgedValue<bool>(preferences->valueForKey("tabFocusesLinks")), true);
  // By key the policy reads as its number, here 2 for `none`. The refusal test below relies on 3
  // being outside the range.
  EXPECT_EQ(bridgedValue<int>(preferences->valueForKey("inactiveSchedulingPolicy")), 2);
  preferences->setValue(CFBoolean::get(true), "useSystemAppearance");
  preferences->setValue(CFBoolean::get(false), "allowFileAccessFromFileURLs");
  EXPECT_EQ(bridgedValue<bool>(preferences->valueForKey("useSystemAppearance")), true);
}

TEST_F(ConfigurationTest, PreferencesRefuseValuesOfAnotherKind) {
  auto preferences = configuration->preferences();
  // The rows cover a missing value, the null object, text where a flag or number belongs, a policy
  // number past the last one, a fractional policy number and an unknown key. Text is not parsed:
  // "12" is refused although it looks like a number.
  const std::vector<std::pair<std::string, CFTypeRef>> refused{
      {"javaScriptEnabled", nullptr},
      {"javaScriptEnabled", kCFNull()},
      {"javaScriptEnabled", CFString::create("false")},
      {"minimumFontSize", CFString::create("12")},
      {"inactiveSchedulingPolicy", CFNumber::create(3)},
      {"inactiveSchedulingPolicy", CFNumber::create(1.5)},
      {"noSuchPreference", CFBoolean::get(true)},
  };
  for (const auto& [key, value] : refused) {
    // Reading an unknown key may raise by itself, outside `raised`, so that row reads a known key
    // instead and skips the comparison afterwards.
    const CFTypeRef before = preferences->valueForKey(key == "noSuchPreference" ? "javaScriptEnabled" : key);
    // The init-captures give the lambda ordinary references, since structured bindings could not
    // be captured directly before C++20.
    EXPECT_NE(raised([&, &key = key, &value = value] { preferences->setValue(value, key); }), "none") << key;
    if (key != "noSuchPreference") {
      EXPECT_TRUE(CFEqual(preferences->valueForKey(key), before)) << key;
    }
  }
  EXPECT_EQ(raised([&] { preferences->setValue(nullptr, "javaScriptEnabled"); }), "NSInvalidArgumentException");
  // The key is looked up before the value is judged: null under an unknown key reports the key,
  // while null under a known one reports the argument.
  EXPECT_EQ(raised([&] { preferences->setValue(nullptr, "noSuchPreference"); }), "NSUnknownKeyException");

  // The typed setter raises nothing for a bad size but stores 0. With NaN the comparison also
  // proves the replacement, because a stored NaN would not equal anything, itself included.
  for (auto [size, expected] : std::vector<std::pair<double, double>>{
           {12.5, 12.5}, {-3, 0}, {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 0}}) {
    preferences->setMinimumFontSize(size);
    EXPECT_EQ(preferences->minimumFontSize(), expected) << size;
  }
}

TEST_F(ConfigurationTest, URLSchemesAreRegisteredOnceAndNeverForTheEnginesOwn) {
  auto handler = std::make_shared<NoHandler>();
  std::weak_ptr<NoHandler> weak = handler;
  // Registered in mixed case and looked up in lower case below, so letter case must not matter to
  // the lookup.
  configuration->setURLSchemeHandler(handler, "Tovel-Core");
  handler.reset();
  EXPECT_FALSE(weak.expired());  // held by the configuration
  EXPECT_EQ(configuration->urlSchemeHandlerForURLScheme("tovel-core"), weak.lock());
  // Looking up an unregistered or malformed scheme gives null, whereas registering a malformed one
  // raises.
  EXPECT_EQ(configuration->urlSchemeHandlerForURLScheme("local"), nullptr);
  EXPECT_EQ(configuration->urlSchemeHandlerForURLScheme("not a scheme"), nullptr);

  // After the two duplicates come schemes the engine handles itself, then malformed names: empty,
  // starting with a digit, and holding a space. The last row has a good name, so its null handler
  // alone must cause the refusal.
  const std::vector<std::pair<std::string, std::shared_ptr<URLSchemeHandler>>> refused{
      {"tovel-core", std::make_shared<NoHandler>()},  // already registered, in any letter case
      {"TOVEL-CORE", std::make_shared<NoHandler>()},
      {"https", std::make_shared<NoHandler>()},
      {"File", std::make_shared<NoHandler>()},
      {"about", std::make_shared<NoHandler>()},
      {"blob", std::make_shared<NoHandler>()},
      {"data", std::make_shared<NoHandler>()},
      {"http", std::make_shared<NoHandler>()},
      {"", std::make_shared<NoHandler>()},
      {"1ipc", std::make_shared<NoHandler>()},
      {"ip c", std::make_shared<NoHandler>()},
      {"ipc", nullptr},
  };
  for (const auto& [scheme, refusedHandler] : refused) {
    EXPECT_EQ(raised([&, &scheme = scheme, &refusedHandler = refusedHandler] {
                configuration->setURLSchemeHandler(refusedHandler, scheme);
              }),
              "NSInvalidArgumentException")
        << scheme;
  }
  // A refused duplicate must not replace the first handler, and the refused null must not leave an
  // entry for "ipc".
  EXPECT_EQ(configuration->urlSchemeHandlerForURLScheme("tovel-core"), weak.lock());
  EXPECT_EQ(configuration->urlSchemeHandlerForURLScheme("ipc"), nullptr);
  // A static question about the engine's own schemes, so the registration made above does not
  // change the answer for "tovel-core".
  EXPECT_TRUE(WebViewConfiguration::handlesURLScheme("HTTPS"));
  EXPECT_FALSE(WebViewConfiguration::handlesURLScheme("tovel-core"));
}

TEST_F(ConfigurationTest, TheProcessPoolIsTypedAndByKeyAlike) {
  EXPECT_EQ(configuration->processPool(), nullptr);  // the engine's default pool
  auto pool = ProcessPool::make();
  ASSERT_NE(pool, nullptr);
  // The cast has no run-time check. It relies on the fixture's headless engine having made the
  // pool.
  EXPECT_TRUE(std::static_pointer_cast<HeadlessProcessPool>(pool)->isInitialized());
  EXPECT_FALSE(pool->usesSingleWebProcess());
  configuration->setProcessPool(pool);
  // The value read by key comes back as the base object type, so the pool is cast up before the
  // two pointers are compared.
  EXPECT_EQ(bridgedValue<std::shared_ptr<RuntimeObject>>(configuration->valueForKey("processPool")),
            std::static_pointer_cast<RuntimeObject>(pool));

  // Pools made by name are pools too.
  auto poolClass = engine->classNamed("WKProcessPool");
  // Goes the way of the runtime: `alloc` and then `init`, sent by name, with each result cast back
  // to an object before its next use.
  auto named = RuntimeObject::cast(RuntimeObject::cast(poolClass->perform("alloc"))->perform("init"));
  configuration->setValue(runtimeObjectValue(named), "processPool");
  EXPECT_EQ(std::static_pointer_cast<RuntimeObject>(configuration->processPool()), named);

  auto preferencesObject = std::static_pointer_cast<RuntimeObject>(configuration->preferences());
  // An engine object of the wrong class and a plain string are both refused, and the pool set
  // before them stays.
  EXPECT_EQ(raised([&] { configuration->setValue(runtimeObjectValue(preferencesObject), "processPool"); }),
            "NSInvalidArgumentException");
  EXPECT_EQ(raised([&] { configuration->setValue(CFString::create("pool"), "processPool"); }),
            "NSInvalidArgumentException");
  EXPECT_EQ(std::static_pointer_cast<RuntimeObject>(configuration->processPool()), named);
  // Here the null object clears the value and brings back the default, unlike the preferences,
  // which refuse it.
  configuration->setValue(kCFNull(), "processPool");
  EXPECT_EQ(configuration->processPool(), nullptr);
}

TEST_F(ConfigurationTest, ACopySharesTheObjectsAndTakesTheValues) {
  auto handler = std::make_shared<NoHandler>();
  auto store = WebsiteDataStore::nonPersistentDataStore();
  auto pool = ProcessPool::make();
  configuration->setURLSchemeHandler(handler, "local");
  configuration->setWebsiteDataStore(store);
  configuration->setProcessPool(pool);
  configuration->setDefaultWebpagePreferences({.allowsContentJavaScript = false});
  configuration->setMediaTypesRequiringUserActionForPlayback(AudiovisualMediaTypes::none());
  configuration->setApplicationNameForUserAgent("Tovel/1.0");
  // Set by key and read back by key from the copy, so values without a typed call in this test are
  // copied too.
  configuration->setValue(CFString::create("App Web Content"), "processDisplayName");

  auto copied = configuration->copy();
  ASSERT_NE(copied, configuration);
  // These comparisons are by address: the copy must point at the very same objects, not at equal
  // ones.
  EXPECT_EQ(copied->preferences(), configuration->preferences());
  EXPECT_EQ(copied->userContentController(), configuration->userContentController());
  EXPECT_EQ(copied->processPool(), pool);
  EXPECT_EQ(copied->websiteDataStore(), store);
  EXPECT_EQ(copied->urlSchemeHandlerForURLScheme("local"), handler);
  EXPECT_FALSE(copied->defaultWebpagePreferences().allowsContentJavaScript);
  EXPECT_EQ(copied->mediaTypesRequiringUserActionForPlayback(), AudiovisualMediaTypes::none());
  EXPECT_EQ(copied->applicationNameForUserAgent(), "Tovel/1.0");
  EXPECT_EQ(bridgedValue<std::string>(copied->valueForKey("processDisplayName")), "App Web Content");

  // Later changes of the original's own values stay with it; the shared objects are one.
  configuration->setURLSchemeHandler(std::make_shared<NoHandler>(), "ipc");
  configuration->setApplicationNameForUserAgent(std::nullopt);
  configuration->setProcessPool(nullptr);
  // Preferences are shared, so this write through the original must show in the copy, unlike the
  // three changes before it.
  configuration->preferences()->setJavaScriptEnabled(false);
  EXPECT_EQ(copied->urlSchemeHandlerForURLScheme("ipc"), nullptr);
  EXPECT_EQ(copied->applicationNameForUserAgent(), "Tovel/1.0");
  EXPECT_EQ(copied->processPool(), pool);
  EXPECT_FALSE(copied->preferences()->javaScriptEnabled());
  // Had the copy shared the handler table, "ipc" would count as registered already and this call
  // would raise.
  EXPECT_NO_THROW(copied->setURLSchemeHandler(std::make_shared<NoHandler>(), "ipc"));
}

TEST_F(ConfigurationTest, DataStoresAreOnePerIdentifier) {
  EXPECT_EQ(configuration->websiteDataStore(), WebsiteDataStore::defaultDataStore());
  EXPECT_TRUE(configuration->websiteDataStore()->isPersistent());
  EXPECT_EQ(configuration->websiteDataStore()->identifier(), std::nullopt);
  EXPECT_EQ(raised([&] { configuration->setWebsiteDataStore(nullptr); }), "NSInvalidArgumentException");

  // The inequality below needs these two default-made identifiers to differ.
  const UUID first, second;
  auto store = WebsiteDataStore::dataStoreForIdentifier(first);
  EXPECT_EQ(WebsiteDataStore::dataStoreForIdentifier(first), store);
  EXPECT_NE(WebsiteDataStore::dataStoreForIdentifier(second), store);
  EXPECT_TRUE(store->isPersistent());
  EXPECT_EQ(store->identifier(), first);

  auto ephemeral = WebsiteDataStore::nonPersistentDataStore();
  // Each call makes a new store. `ephemeral` is still held, so the second one cannot reuse its
  // address.
  EXPECT_NE(WebsiteDataStore::nonPersistentDataStore(), ephemeral);
  EXPECT_FALSE(ephemeral->isPersistent());
  EXPECT_EQ(ephemeral->identifier(), std::nullopt);

  // Another engine has stores of its own.
  WebKitRuntime::install(std::make_shared<HeadlessWebKit>());
  // `store` keeps the first engine's object alive, so a different address here really means a
  // different store.
  EXPECT_NE(WebsiteDataStore::dataStoreForIdentifier(first), store);
  EXPECT_NE(WebsiteDataStore::defaultDataStore(), configuration->websiteDataStore());
}

TEST_F(ConfigurationTest, ProxyConfigurationsNeedAHostAndAPort) {
  auto store = WebsiteDataStore::nonPersistentDataStore();
  auto http = ProxyConfiguration::httpCONNECTProxy("proxy.test", 8080);
  http.allowFailover = true;
  auto socks = ProxyConfiguration::socksv5Proxy("gate", 1080);
  socks.excludedDomains = {"localhost", "intra.test"};
  store->setProxyConfigurations({http, socks});
  ASSERT_EQ(store->proxyConfigurations().size(), 2u);
  EXPECT_EQ(store->proxyConfigurations()[1], socks);

  // The bad proxy comes second, after a good one, so the whole list has to be checked before it is
  // taken. Keeping just the good entry would leave a count of 1.
  for (const auto& bad : {ProxyConfiguration::httpCONNECTProxy("", 80), ProxyConfiguration::socksv5Proxy("h", 0)}) {
    EXPECT_EQ(raised([&] { store->setProxyConfigurations({http, bad}); }), "NSInvalidArgumentException");
  }
  EXPECT_EQ(store->proxyConfigurations().size(), 2u);  // unchanged
  store->setProxyConfigurations({});
  EXPECT_TRUE(store->proxyConfigurations().empty());
}

TEST_F(ConfigurationTest, DataIsRemovedByKindAndDateOrBySite) {
  // The cast reaches `addData` and `records`, which the test uses to fill the store and to read it
  // without waiting.
  auto store = std::static_pointer_cast<HeadlessWebsiteDataStore>(WebsiteDataStore::nonPersistentDataStore());
  const Date early = Date::fromTimeIntervalSince1970(1000), late = Date::fromTimeIntervalSince1970(2000);
  const std::string disk(WebsiteDataType::diskCache), memory(WebsiteDataType::memoryCache),
      cookies(WebsiteDataType::cookies), local(WebsiteDataType::localStorage);
  store->addData("b.test", disk, early);
  store->addData("b.test", cookies, early);
  store->addData("a.test", disk, late);
  store->addData("a.test", local, early);
  store->addData("c.test", memory, late);

  std::optional<std::vector<WebsiteDataRecord>> fetched;
  // The unknown type is ignored rather than refused. b.test was added first but comes second in
  // the answer, c.test drops out because it has no disk data, and each record lists just the types
  // asked for.
  store->fetchDataRecordsOfTypes({disk, "NoSuchType"}, [&](std::vector<WebsiteDataRecord> records) { fetched = records; });
  EXPECT_FALSE(fetched);  // answered on the main thread's next turn
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return fetched.has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(*fetched, (std::vector<WebsiteDataRecord>{{"a.test", {disk}}, {"b.test", {disk}}}));

  bool removed = false;
  // The date is an inclusive lower bound: entries dated 2000 go, while b.test's disk data from
  // 1000 stays. c.test loses its last entry and disappears. The records are read before the loop
  // turns, so the removal happens inside the call.
  store->removeDataOfTypes({disk, memory}, late, [&] { removed = true; });
  EXPECT_EQ(store->records(), (std::vector<WebsiteDataRecord>{{"a.test", {local}}, {"b.test", {cookies, disk}}}));
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return removed; }, std::chrono::seconds(10)));

  // In this form the first argument names the kinds and the records name the sites, so an empty
  // set in a record does not limit anything. An unknown site is skipped, and a.test keeps its
  // local storage although that kind is listed.
  store->removeDataOfTypes({cookies, disk, local}, std::vector<WebsiteDataRecord>{{"b.test", {}}, {"gone.test", {}}},
                           nullptr);
  EXPECT_EQ(store->records(), (std::vector<WebsiteDataRecord>{{"a.test", {local}}}));
  // A start in the distant past covers every date, so the entry from 1000 goes as well.
  store->removeDataOfTypes(WebsiteDataStore::allWebsiteDataTypes(), Date::distantPast(), nullptr);
  EXPECT_TRUE(store->records().empty());
  EXPECT_EQ(WebsiteDataStore::allWebsiteDataTypes().count(WebsiteDataType::fetchCache), 1u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
