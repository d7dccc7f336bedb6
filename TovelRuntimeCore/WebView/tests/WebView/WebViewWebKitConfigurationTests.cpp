/*
 * Checks how a web view's WebKit configuration is built: the shared process pool, the private
 * preference switches and the background. The tests run on EngineSandbox, which installs a
 * headless engine, a feature level and a recording crash client process-wide, builds controllers
 * through make and closes them in TearDown. To provoke a failure, a test removes a class or method
 * from the engine, or lets an observer refuse a key. It then checks the state the view is left in
 * and, through submitted, the reports that were sent.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppModel/AppModelFixtures.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/CrashReporting/RecordingClient.hpp"
#include "Platform/Foundation/HeadlessSystemFeatureLevel.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Objects/Exception.hpp"
#include "Platform/Views/Layer.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/WebView/WebViewWebKitConfiguration.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WebViewTestSandbox.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::OSLogType;

/// A colour as "r,g,b,a" (none: "-").
std::string describeColor(const std::optional<platform::Color>& color) {
  if (!color) return "-";
  const auto components = color->usingType(platform::Color::Type::componentBased);
  // A colour without a component form reads "?", so it is not mistaken for a missing one.
  if (!components) return "?";
  std::string text;
  // The cast drops fractions, which is enough for the components compared here: opaque white reads
  // "1,1,1,1" and a fully clear colour "0,0,0,0".
  for (const auto value : components->components()) text += (text.empty() ? "" : ",") + std::to_string(static_cast<int>(value));
  return text;
}

/// What the view and its preferences draw.
std::string describeBackground(platform::WebView& view) {
  // A null result prints as "no" further down, just like a stored false.
  const auto draws = platform::cfCast<platform::CFBoolean>(view.valueForKey("drawsBackground"));
  const auto appearance =
      platform::cfCast<platform::CFBoolean>(view.configuration()->preferences()->valueForKey("useSystemAppearance"));
  std::optional<platform::Color> layer;
  // A view without a layer prints "-", the same as a layer without a colour.
  if (view.layer()) layer = view.layer()->backgroundColor();
  return std::string("draws=") + (draws && draws->value() ? "yes" : "no") +
         " under=" + describeColor(view.underPageBackgroundColor()) + " layer=" + describeColor(layer) +
         " appearance=" + (appearance && appearance->value() ? "yes" : "no");
}

/// A fresh engine and feature level, private desktop folders, crash
/// reporting recorded.
class EngineSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.setDesktopFolders(folder_.path());
    bundle_.emplace(folder_.path() / "app.tovel.macos.store.sample", "app.tovel.macos.store.sample");
    testing::writeFile(bundle_->resources() / "tovel-runtime" / "build" / "main-window.html", "<html></html>");
    // The engine, the level and the crash client have to be in place before a test calls make,
    // because a view is configured against whatever is installed at that time.
    platform::WebKitRuntime::install(engine_);
    platform::SystemFeatureLevel::install(level_);
    platform::crashreporting::setClient(crash_);
    pelmora::Log::setSentryLogs(pelmora::Log::SentrySettings("https://key@example.invalid/1", "user-1", "1.0", "test",
                                                             std::nullopt, std::nullopt, false, 1.0, 1.0, true, false,
                                                             {}, false, false));
  }
  void TearDown() override {
    // The controllers are closed while the engine, the level and the crash client are still
    // installed. Only then are the process-wide settings cleared, so nothing carries over into the
    // next test.
    for (auto& controller : controllers_) controller->prepareForClose();
    pelmora::Log::setSentryLogs(std::nullopt);
    platform::crashreporting::setClient(nullptr);
    platform::SystemFeatureLevel::install(nullptr);
    platform::WebKitRuntime::install(nullptr);
  }

  std::shared_ptr<WebViewController> make(WebViewIdentifier id, WebViewPreferences preferences = {},
                                          bool transparent = false) {
    auto controller = WebViewController::make(std::move(id), std::nullopt, {}, std::move(preferences), true, transparent);
    // The result is dropped on purpose: the call makes sure the view exists and is configured with
    // the engine and level as they stand now, before the test changes them again.
    controller->webView();
    // Held until the end of the test, so that TearDown can close each controller made here.
    controllers_.push_back(controller);
    return controller;
  }

  static platform::HeadlessWebPreferences& preferencesOf(WebViewController& controller) {
    // A cast to a reference throws std::bad_cast on a mismatch instead of giving null. It holds as
    // long as the headless engine is the one installed.
    return dynamic_cast<platform::HeadlessWebPreferences&>(*controller.webView()->configuration()->preferences());
  }

  std::vector<std::string> submitted() const {
    std::vector<std::string> result;
    for (const auto& event : crash_->snapshot().events) {
      // Each event becomes its message followed by its fingerprint parts, so a message "m" with
      // the parts "a" and "b" reads "m #a #b". A missing message or fingerprint adds nothing.
      std::string line = event.message.value_or("");
      for (const auto& id : event.fingerprint.value_or(std::vector<std::string>{})) line += " #" + id;
      result.push_back(line);
    }
    return result;
  }

  // Members are destroyed in reverse order, so the bundle goes before the folder it lies in.
  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  std::optional<testing::ScopedMainBundle> bundle_;
  std::shared_ptr<platform::HeadlessWebKit> engine_ = std::make_shared<platform::HeadlessWebKit>();
  std::shared_ptr<platform::HeadlessSystemFeatureLevel> level_ = std::make_shared<platform::HeadlessSystemFeatureLevel>();
  std::shared_ptr<platform::crashreporting::RecordingClient> crash_ =
      std::make_shared<platform::crashreporting::RecordingClient>();
  std::vector<std::shared_ptr<WebViewController>> controllers_;
  // Takes effect when the fixture is constructed, so the flavor and the main identifier are
  // already set when SetUp runs.
  testing::ScopedDevelopmentApp developmentApp_;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(EngineSandbox, EveryWebViewUsesTheOneSharedProcessPool) {
  auto custom = make(WebViewIdentifier::custom("w1"));
  auto main = make(WebViewIdentifier::main());
  const auto pool = custom->webView()->configuration()->processPool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(main->webView()->configuration()->processPool(), pool);
  EXPECT_EQ(sharedWebViewProcessPool(), pool);
  // Made once, with the default's absence meaning one web process.
  EXPECT_TRUE(pool->usesSingleWebProcess());
  EXPECT_FALSE(makeProcessPool(false)->usesSingleWebProcess());

  // The shared pool exists by now, so the loss of the class only affects new pools:
  // makeProcessPool gives null, while sharedWebViewProcessPool still gives the earlier one.
  engine_->removeClass("WKProcessPool");
  EXPECT_EQ(makeProcessPool(true), nullptr);
  EXPECT_EQ(sharedWebViewProcessPool(), pool);
  // The single report comes from makeProcessPool(true). Asking for the shared pool again adds
  // none.
  EXPECT_EQ(submitted(), std::vector<std::string>{"Failed to initialize WebView process pool for single-process mode "
                                                  "#macos-app #webview #configuration #process-pool"});
  // A view still loads in the engine's default pool after such a failure.
  auto later = make(WebViewIdentifier::custom("w2"));
  EXPECT_NE(later->webView(), nullptr);
}

TEST_F(EngineSandbox, PrivatePreferencesSwitchOnIdleCallbacksAndTheRenderingRate) {
  auto plain = make(WebViewIdentifier::custom("w1"));
  EXPECT_EQ(preferencesOf(*plain).isFeatureEnabled("RequestIdleCallbackEnabled"), true);
  EXPECT_EQ(preferencesOf(*plain).isFeatureEnabled("PreferPageRenderingUpdatesNear60FPSEnabled"), true);
  // No value means the switch was left alone, which is not the same as false. A feature the
  // configuration does not ask for has to stay that way.
  EXPECT_EQ(preferencesOf(*plain).isFeatureEnabled("AsyncOverflowScrollingEnabled"), std::nullopt);
  EXPECT_TRUE(submitted().empty());

  // An engine that cannot switch features: the rate stays the engine's, the
  // idle callbacks are still on.
  engine_->removeMethod("WKPreferences", "_setEnabled:forFeature:");
  auto refused = make(WebViewIdentifier::custom("w2"));
  EXPECT_EQ(preferencesOf(*refused).isFeatureEnabled("PreferPageRenderingUpdatesNear60FPSEnabled"), std::nullopt);
  // Still on although the feature setter is gone, so the idle callbacks do not depend on that
  // method as the rendering rate does.
  EXPECT_EQ(preferencesOf(*refused).isFeatureEnabled("RequestIdleCallbackEnabled"), true);
  EXPECT_EQ(submitted(), std::vector<std::string>{"Failed to configure WebKit rendering update rate #macos-app #webview "
                                                  "#configuration #rendering #60-fps"});

  // An engine that lists no features: nothing to switch, nothing logged.
  engine_->removeMethod("WKPreferences", "_features");
  auto unlisted = make(WebViewIdentifier::custom("w3"));
  EXPECT_EQ(preferencesOf(*unlisted).isFeatureEnabled("PreferPageRenderingUpdatesNear60FPSEnabled"), std::nullopt);
  // Still the one report from the step before. The setter is missing here too, so an attempt to
  // switch the rate without a feature list would have added a second.
  EXPECT_EQ(submitted().size(), 1u);
}

TEST_F(EngineSandbox, TheBackgroundFollowsTheWindowAndTheFeatureLevel) {
  struct Case {
    bool rendersTransparent;
    std::optional<bool> transparent;
    int level;
    const char* expected;
  };
  // The three outcomes for a window that is not rendered transparent. An unset or true preference
  // gives the standard look at level 15 and the system appearance at 26, while false gives opaque
  // white at both.
  const char* standard = "draws=yes under=- layer=- appearance=no";
  const char* system = "draws=no under=- layer=- appearance=yes";
  const char* white = "draws=yes under=1,1,1,1 layer=1,1,1,1 appearance=no";
  // A transparent window overrides the preference: even with false, the background is clear and
  // not white. The level then decides only the appearance, "no" at 15 and "yes" at 26.
  for (const Case& c : {Case{true, std::nullopt, 15, "draws=no under=0,0,0,0 layer=0,0,0,0 appearance=no"},
                        Case{true, false, 26, "draws=no under=0,0,0,0 layer=0,0,0,0 appearance=yes"},
                        Case{false, std::nullopt, 15, standard}, Case{false, true, 15, standard},
                        Case{false, std::nullopt, 26, system}, Case{false, true, 26, system},
                        Case{false, false, 15, white}, Case{false, false, 26, white}}) {
    // Set before make, because the background is chosen from the level while the view is
    // configured.
    level_->setFeatureLevel({c.level, 0, 0});
    WebViewPreferences preferences;
    preferences.transparent = c.transparent;
    auto controller = make(WebViewIdentifier::custom("w1"), preferences, c.rendersTransparent);
    EXPECT_EQ(describeBackground(*controller->webView()), c.expected)
        << c.rendersTransparent << " " << c.transparent.value_or(-1) << " " << c.level;
  }
  EXPECT_TRUE(submitted().empty());
}

TEST_F(EngineSandbox, AnAppearanceKeyThatCannotBeSetIsLoggedOnceAndStopsThere) {
  level_->setFeatureLevel({26, 0, 0});
  // Made directly by the engine and not through make, so the observer can be attached before the
  // background is configured.
  auto view = engine_->makeWebView();
  auto refuse = view->observe("drawsBackground", platform::NSKeyValueObservingOptionNew,
                              [](platform::KeyValueObject&, const platform::KeyValueChange&) {
                                // Observers run after the new value is stored, so the exception
                                // reaches the code that set the key although the change itself has
                                // happened.
                                platform::Exception::raise("NSInternalInconsistencyException", "refused");
                              });
  configureStandardBackground(*view, false);
  // drawsBackground therefore reads "no" despite the refusal. The appearance stays "no" because
  // the exception ends the configuration before that key is set.
  EXPECT_EQ(describeBackground(*view), "draws=no under=- layer=- appearance=no");
  refuse->invalidate();

  auto transparent = engine_->makeWebView();
  auto refuseAppearance = transparent->configuration()->preferences()->observe(
      "useSystemAppearance", platform::NSKeyValueObservingOptionNew,
      [](platform::KeyValueObject&, const platform::KeyValueChange&) {
        platform::Exception::raise("NSInternalInconsistencyException", "refused");
      });
  configureTransparentBackground(*transparent);
  // Only the first eight characters are compared, which is exactly "draws=no". The colours and the
  // appearance value are left out of this check.
  EXPECT_EQ(describeBackground(*transparent).substr(0, 8), "draws=no");
  refuseAppearance->invalidate();
  // One report for each of the two views, with the same message and fingerprint whichever key was
  // refused.
  EXPECT_EQ(submitted(), (std::vector<std::string>{
                             "Failed to configure WebView appearance #macos-app #webview #configuration #system #appearance",
                             "Failed to configure WebView appearance #macos-app #webview #configuration #system #appearance"}));
}

}  // namespace tovel
