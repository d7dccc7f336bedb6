/*
 * Checks how process pools are built, how WebKit features are listed and switched, and how
 * experimental features are set by key, with a headless engine in place of the real one. The
 * fixture installs that engine as the current runtime. Tests then remove classes or methods from
 * it, or pass in their own function lookup, to reach the failure paths. Outcomes are read back
 * from the headless pool and preferences objects, so a test that needs a different engine must
 * install it before the call under test.
 */
#include "PelmoraMacOSUtils/WebKit/WKConfigurationPrivate.hpp"

#include <gtest/gtest.h>

#include <map>

#include "Platform/Frameworks/RuntimeObjectValue.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "TestSupport.hpp"
#include "WebKit/ExperimentalFeatureFunctions.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using webkit_private::ExperimentalFeatureFunctions;

// Turns the outcome of a call into text that can be compared. Only errors of the DesktopUtils
// domain are caught; an exception of another type escapes and fails the test.
template <class Operation>
std::string failureReason(Operation operation) {
  try {
    operation();
  } catch (const CommonError<Log::Domains::DesktopUtils>& error) {
    return error.what();
  }
  return "no error";
}

// The engine and view members are ready before the constructor body installs the engine, and the
// destructor body removes it while both still exist.
class ConfigurationPrivateTest : public ::testing::Test {
 protected:
  ConfigurationPrivateTest() { platform::WebKitRuntime::install(engine); }
  ~ConfigurationPrivateTest() override { platform::WebKitRuntime::install(nullptr); }

  // The downcast is unchecked and holds only because the view comes from the headless engine.
  platform::HeadlessWebPreferences& preferences() {
    return static_cast<platform::HeadlessWebPreferences&>(*webView->configuration()->preferences());
  }

  testing::LogCapture log;
  std::shared_ptr<platform::HeadlessWebKit> engine = std::make_shared<platform::HeadlessWebKit>();
  // Must stay below the engine, which has to exist before it can make the view.
  std::shared_ptr<platform::HeadlessWebView> webView = engine->makeWebView();
};

TEST_F(ConfigurationPrivateTest, ProcessPoolsCarryTheSingleProcessChoice) {
  auto& configuration = *webView->configuration();
  EXPECT_EQ(WKWebViewConfiguration::processPool(configuration), nullptr);
  for (bool single : {true, false}) {
    auto pool = std::dynamic_pointer_cast<platform::HeadlessProcessPool>(WKWebViewConfiguration::makeProcessPool(single));
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(pool->isInitialized());
    EXPECT_EQ(pool->usesSingleWebProcess(), single);
    // The second pass overwrites the pool of the first, so the comparison below must see the
    // latest one and not a remembered one.
    configuration.setValue(platform::runtimeObjectValue(pool), "processPool");
    EXPECT_EQ(WKWebViewConfiguration::processPool(configuration), pool);
  }
}

TEST_F(ConfigurationPrivateTest, AProcessPoolNeedsTheEnginesClassesAndInitialisers) {
  // Each row gives a class, a method and the expected text. An empty method name means that the
  // whole class is removed.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases{
      {{"_WKProcessPoolConfiguration", ""}, "Failed to locate _WKProcessPoolConfiguration"},
      {{"WKProcessPool", ""}, "Failed to locate WKProcessPool"},
      {{"_WKProcessPoolConfiguration", "alloc"}, "_WKProcessPoolConfiguration does not respond to 'alloc'"},
      {{"_WKProcessPoolConfiguration", "init"}, "_WKProcessPoolConfiguration does not respond to 'init'"},
      {{"WKProcessPool", "_initWithConfiguration:"}, "WKProcessPool does not respond to 'initWithConfiguration:'"},
      {{"WKProcessPool", "alloc"}, "WKProcessPool does not respond to 'alloc'"},
  };
  for (const auto& [missing, reason] : cases) {
    // A fresh engine for each row keeps removals from adding up, which would let an earlier gap
    // hide the one being tested.
    auto limited = std::make_shared<platform::HeadlessWebKit>();
    if (missing.second.empty()) {
      limited->removeClass(missing.first);
    } else {
      limited->removeMethod(missing.first, missing.second);
    }
    platform::WebKitRuntime::install(limited);
    EXPECT_EQ(failureReason([] { WKWebViewConfiguration::makeProcessPool(true); }), reason);
  }
}

TEST_F(ConfigurationPrivateTest, FeaturesTakeTheProtocolAndTypedKeys) {
  struct Classless final : platform::RuntimeObject {
    // Claims every selector, so that it is the protocol and not a missing method that keeps this
    // object out of the list.
    bool respondsToSelector(std::string_view) const override { return true; }
    std::any perform(std::string_view, std::vector<std::any>) override { return std::string("Classless"); }
    bool conformsToProtocol(std::string_view) const override { return false; }
  };
  engine->addFeature(std::make_shared<Classless>());  // its class cannot take the protocol

  auto features = WKPreferences::features();
  // The engine now holds one object more than its known keys, so equal sizes show that the extra
  // one was left out.
  ASSERT_EQ(features.size(), platform::HeadlessWebKit::knownFeatureKeys().size());
  EXPECT_EQ(features[0].key(), WKPreferences::WKFeatureKey::preferPagerenderingUpdatesNear60FPSEnabled);
  EXPECT_EQ(features[1].key(), WKPreferences::WKFeatureKey::asyncOverflowScrollingEnabled);
  EXPECT_EQ(features[2].keyString(), "RequestIdleCallbackEnabled");
  // A feature without a typed key stays in the list and can still be identified by its string.
  EXPECT_EQ(features[2].key(), std::nullopt);
  EXPECT_TRUE(features[0].object()->conformsToProtocol(WKPreferences::featureProtocol));
  // The constant's own spelling is not a raw key; the engine's spelling starts with "PreferPageR",
  // as in the check further down.
  EXPECT_EQ(WKPreferences::featureKeyFromRaw("preferPagerenderingUpdatesNear60FPSEnabled"), std::nullopt);

  // Opposite values go through the two entry points, so a setter that ignored its argument would
  // fail one of the checks.
  WKPreferences::setEnabled(preferences(), true, features[0]);
  WKPreferences::setEnabledForFeature(preferences(), false, features[1]);
  EXPECT_EQ(preferences().isFeatureEnabled("PreferPageRenderingUpdatesNear60FPSEnabled"), true);
  EXPECT_EQ(preferences().isFeatureEnabled("AsyncOverflowScrollingEnabled"), false);

  engine->removeMethod("WKPreferences", "_setEnabled:forFeature:");
  EXPECT_EQ(failureReason([&] { WKPreferences::setEnabled(preferences(), true, features[0]); }),
            "WKPreferences does not respond to '_setEnabled:forFeature:'");
  // A missing list method gives an empty list, whereas the missing setter above is an error.
  engine->removeMethod("WKPreferences", "_features");
  EXPECT_TRUE(WKPreferences::features().empty());
}

TEST_F(ConfigurationPrivateTest, ExperimentalFeaturesGoThroughTheExportedFunctions) {
  // Taken as a baseline, so the check at the end counts only strings that these calls leave
  // behind.
  const std::size_t strings = platform::HeadlessWebKit::liveStringCount();
  WKPreferences::setRequestIdleCallbackEnabled(preferences(), true);
  EXPECT_EQ(preferences().isFeatureEnabled("RequestIdleCallbackEnabled"), true);
  // The 13 characters take 17 bytes, because the two umlaut-range letters need two bytes each and
  // the tick three.
  const std::string unusual = "Gr\u00fc\u00dfe\u2713Enabled";  // passed on as its UTF-8 bytes
  WKPreferences::setExperimentalFeatureEnabled(preferences(), false, unusual);
  // Comparing with false also shows that the key was set, since an untouched one reads as nullopt.
  EXPECT_EQ(preferences().isFeatureEnabled(unusual), false);
  EXPECT_EQ(platform::HeadlessWebKit::liveStringCount(), strings);  // every text given back
}

TEST_F(ConfigurationPrivateTest, MissingFunctionsAreLookedUpOnceAndNamedInOrder) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"WKPreferencesSetExperimentalFeatureForKey", "Failed to locate WKPreferencesSetExperimentalFeatureForKey"},
      {"WKStringCreateWithUTF8CString", "Failed to locate WKStringCreateWithUTF8CString"},
      {"WKRelease", "Failed to locate WKRelease"},
  };
  for (const auto& [missing, reason] : cases) {
    std::map<std::string, int> lookups;
    // Counts each lookup by name. The init-capture copies the name because a structured binding
    // cannot be captured directly before C++20.
    ExperimentalFeatureFunctions functions([&, missing = missing](std::string_view name) -> platform::WebKitFunction {
      ++lookups[std::string(name)];
      return name == missing ? nullptr : engine->functionNamed(name);
    });
    // Both calls share one function table. The second must fail with the same text without a new
    // lookup, so a failed lookup has to be remembered as well.
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(failureReason([&] {
                  webkit_private::setExperimentalFeatureEnabled(preferences(), true, "Key", functions);
                }),
                reason);
    }
    EXPECT_EQ(lookups[missing], 1) << missing;
  }
}

// Has the same signature as the function it replaces, because it is called through a pointer that
// was cast to a general type and back.
platform::WKStringRef refuseString(const char*) { return nullptr; }

TEST_F(ConfigurationPrivateTest, AKeyTheEngineCannotTakeIsAnError) {
  ExperimentalFeatureFunctions functions([&](std::string_view name) -> platform::WebKitFunction {
    if (name == "WKStringCreateWithUTF8CString") return reinterpret_cast<platform::WebKitFunction>(&refuseString);
    return engine->functionNamed(name);
  });
  EXPECT_EQ(failureReason([&] { webkit_private::setExperimentalFeatureEnabled(preferences(), true, "Odd", functions); }),
            "Failed to create WKString for feature key 'Odd'");
  // Reading nullopt, and not true, shows that the setter was not reached after the string failed.
  EXPECT_EQ(preferences().isFeatureEnabled("Odd"), std::nullopt);
}

}  // namespace
}  // namespace pelmora
