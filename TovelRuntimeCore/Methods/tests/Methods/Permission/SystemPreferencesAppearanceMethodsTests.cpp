/*
 * Drives the systemPreferences appearance methods through a registry, as a JSON caller would:
 * colours, accent, effective appearance, scroller style, animation and accessibility settings, and
 * the accessibility trust check. The fixture installs its own system appearance, permission
 * provider and user defaults, all of them process-wide, and its destructor puts them back, so a
 * test that changes other global state has to extend that destructor. Each test sets the state,
 * calls a method with JSON text and compares the JSON answer. A failed call answers with a string
 * that begins with "error: ", so success and failure are compared in the same way.
 */
#include "TovelRuntimeCore/Methods/Permission/SystemPreferencesAppearanceMethods.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Color/Color.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Events/HeadlessAppearance.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/Views/Scroller.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "../EarlierEventsSent.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

// The co_return makes the inner lambda a coroutine, which is what runOnMainActor takes. It holds
// work by reference, and callers read the result on their next line, so both rely on the work
// being finished when this returns.
void onMainActor(const std::function<void()>& work) {
  platform::testing::runOnMainActor([&work]() -> platform::Async<void> {
    work();
    co_return;
  });
}

/// A registry with the appearance methods, a store app whose package.json
/// the test writes, the user defaults in a folder of the test's own, a
/// system appearance and a permission provider the test switches.
class SystemPreferencesAppearanceTest : public ::testing::Test {
 protected:
  // The folders are redirected before the standard defaults are reset, so that the defaults used
  // from here on belong to the test's folder and not to the user.
  SystemPreferencesAppearanceTest() {
    environment_.setDesktopFolders(folder_.path());
    platform::UserDefaults::resetStandardUserDefaults();
    platform::SystemAppearance::install(system_);
    platform::PermissionProvider::install(provider_);
    registerSystemPreferencesAppearanceMethods(registry_);
  }
  // Members are destroyed only after this body has run, so the temporary folder, the bundle and
  // the registry still exist while the global state is put back.
  ~SystemPreferencesAppearanceTest() override {
    setOwnAppearance("");
    auto& workspace = platform::Workspace::shared();
    workspace.setAccessibilityDisplayShouldReduceMotion(false);
    workspace.setAccessibilityDisplayShouldReduceTransparency(false);
    platform::Scroller::setPreferredScrollerStyle(platform::ScrollerStyle::overlay);
    platform::PermissionProvider::install(nullptr);
    platform::SystemAppearance::install(nullptr);
    // An empty dictionary clears what setGlobal wrote; the reset that follows then drops the
    // defaults object itself.
    platform::UserDefaults::standard()->setPersistentDomain(platform::CFDictionary::create(),
                                                           platform::UserDefaults::globalDomain);
    platform::UserDefaults::resetStandardUserDefaults();
  }

  // The params are JSON text, and the default "null" stands for a call without parameters.
  json::value call(const std::string& method, std::string_view params = "null") {
    return testing::callNativeMethodJSON(registry_, method, params);
  }
  json::value color(const std::string& method, const std::string& name) {
    return call(method, json::serialize(json::object{{"color", name}}));
  }
  // An empty name removes the app's own appearance, and the system's then decides. The lambda
  // copies only the view, so the characters behind it must last until the call returns.
  static void setOwnAppearance(std::string_view name) {
    onMainActor([name] {
      platform::Application::shared()->setAppearance(name.empty() ? nullptr : platform::Appearance::named(name));
    });
  }
  // Replaces the whole global domain and merges nothing: a key set by an earlier call is gone
  // unless it is passed again. The scrolling test depends on this.
  static void setGlobal(std::initializer_list<std::pair<std::string_view, platform::CFTypeRef>> values) {
    platform::UserDefaults::standard()->setPersistentDomain(platform::CFDictionary::create(values),
                                                           platform::UserDefaults::globalDomain);
  }
  // The argument is pasted in as raw JSON, so {"camera": {}} gives {"tovel": {"capabilities":
  // {"camera": {}}}}. Calling it again overwrites the file, and the next method call goes by the
  // new content.
  void declare(const std::string& capabilities) {
    testing::writeFile(bundle_.resources() / "tovel-runtime" / "package.json",
                       R"({"tovel": {"capabilities": )" + capabilities + "}}");
  }

  // Earlier tests' events, sent with no backend connected, would
  // log here.
  testing::EarlierEventsSent earlierEvents_;
  // Must stay above bundle_, whose initializer uses this folder's path. Members are built in the
  // order of declaration and destroyed in reverse, so the folder also outlives the bundle.
  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  testing::ScopedMainBundle bundle_{folder_.path() / "store", "app.tovel.macos.store.sample"};
  // The test keeps a share of the installed object so that it can switch the system appearance
  // after the constructor has run.
  std::shared_ptr<platform::HeadlessSystemAppearance> system_ = std::make_shared<platform::HeadlessSystemAppearance>();
  std::shared_ptr<platform::HeadlessPermissionProvider> provider_ =
      std::make_shared<platform::HeadlessPermissionProvider>();
  NativeMethodRegistry registry_;
};

// The names getColor is expected to know. The loop that uses them checks only what is listed here,
// so a name added to the method needs adding here too.
const std::vector<std::string> interfaceColours{
    "control-background", "control", "control-text", "disabled-control-text", "find-highlight", "grid",
    "header-text", "highlight", "keyboard-focus-indicator", "label", "link", "placeholder-text", "quaternary-label",
    "scrubber-textured-background", "secondary-label", "selected-content-background", "selected-control",
    "selected-control-text", "selected-menu-item-text", "selected-text-background", "selected-text", "separator",
    "shadow", "tertiary-label", "text-background", "text", "under-page-background",
    "unemphasized-selected-content-background", "unemphasized-selected-text-background",
    "unemphasized-selected-text", "window-background", "window-frame-text"};
// The names of getSystemColor, a separate table: "blue" is unknown to getColor, and "label" is
// unknown to getSystemColor.
const std::vector<std::string> standardColours{"blue",   "brown",  "gray", "green", "orange",
                                               "pink",   "purple", "red",  "yellow"};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// Checks in two layers: the form of the answer for each listed name, then exact values for a few
// names in both appearances.
TEST_F(SystemPreferencesAppearanceTest, EveryColourNameAnswersAPlainColourOfTheAppsAppearance) {
  // Lower-case digits, with the alpha pair present even for opaque colours. regex_match has to
  // match the whole string, so no anchors are needed.
  const std::regex hex("#[0-9a-f]{8}");
  // The empty name leaves the choice to the system appearance; the second pass gives the app a
  // dark one of its own.
  for (const std::string appearance : {"", "NSAppearanceNameDarkAqua"}) {
    setOwnAppearance(appearance);
    // The first element spells out std::pair so that the list's type can be deduced; the second is
    // then converted to that type.
    for (const auto& [method, names] :
         {std::pair{"systemPreferences.getColor", interfaceColours}, {"systemPreferences.getSystemColor", standardColours}}) {
      for (const auto& name : names) {
        const json::value answer = color(method, name);
        // An error is a string too, so this only guards as_string; the pattern on the next line is
        // what catches an error text.
        ASSERT_TRUE(answer.is_string()) << name << " " << answer;
        EXPECT_TRUE(std::regex_match(std::string(answer.as_string()), hex)) << name << " " << answer;
      }
    }
  }
  struct Case {
    std::string method;
    std::string name;
    std::string light;
    std::string dark;
  };
  // The last two digits are alpha. The label's d9 is 217, which is what 0.85 × 255 = 216.75 rounds
  // to, and the secondary label's 80 is 128, from 0.5 × 255 = 127.5.
  const std::vector<Case> cases{
      {"systemPreferences.getColor", "text", "#000000ff", "#ffffffff"},
      {"systemPreferences.getColor", "text-background", "#ffffffff", "#1e1e1eff"},
      {"systemPreferences.getColor", "label", "#000000d9", "#ffffffd9"},
      {"systemPreferences.getColor", "secondary-label", "#00000080", "#ffffff80"},
      {"systemPreferences.getColor", "scrubber-textured-background", "#9a9a9aff", "#3a3a3aff"},
      {"systemPreferences.getColor", "window-background", "#ecececff", "#323232ff"},
      {"systemPreferences.getSystemColor", "blue", "#1275f2ff", "#298cffff"},
      {"systemPreferences.getSystemColor", "red", "#eb4236ff", "#f5544aff"},
  };
  // The app's own appearance wins over the system's.
  system_->setAppearance(platform::NSAppearanceNameDarkAqua);
  // The system is dark at this point, so the light values can only come from the app's own
  // appearance.
  setOwnAppearance(platform::NSAppearanceNameAqua);
  for (const auto& c : cases) EXPECT_EQ(color(c.method, c.name), json::value(c.light)) << c.name;
  // With the app's own appearance removed, the system's dark one applies, and the same names give
  // the dark column.
  setOwnAppearance("");
  for (const auto& c : cases) EXPECT_EQ(color(c.method, c.name), json::value(c.dark)) << c.name;
}

// A missing, null or non-string colour counts as not given. A string is looked up without trimming
// or folding case, and the message repeats it unchanged, trailing space included.
TEST_F(SystemPreferencesAppearanceTest, AColourNameIsRequiredAndMatchedExactlyInItsOwnTable) {
  testing::runNativeMethodSteps(
      registry_,
      {
          {"systemPreferences.getColor", "null", "error: Invalid parameters: color is required"},
          {"systemPreferences.getColor", R"({"color": 1})", "error: Invalid parameters: color is required"},
          {"systemPreferences.getSystemColor", R"({"color": null})", "error: Invalid parameters: color is required"},
          {"systemPreferences.getColor", R"({"color": "Label"})", "error: Invalid parameters: Unknown macOS system color: Label"},
          {"systemPreferences.getColor", R"({"color": "label "})", "error: Invalid parameters: Unknown macOS system color: label "},
          {"systemPreferences.getColor", R"({"color": "blue"})", "error: Invalid parameters: Unknown macOS system color: blue"},
          {"systemPreferences.getColor", R"({"color": "labelColor"})", "error: Invalid parameters: Unknown macOS system color: labelColor"},
          {"systemPreferences.getSystemColor", R"({"color": "label"})",
           "error: Invalid parameters: Unknown macOS standard system color: label"},
          {"systemPreferences.getSystemColor", R"({"color": "mint"})",
           "error: Invalid parameters: Unknown macOS standard system color: mint"},
      });
}

// Calls the conversion directly, because the named colours give no way to pass in components
// outside 0 to 1.
TEST_F(SystemPreferencesAppearanceTest, ComponentsAreRoundedHalfAwayFromZeroAndHeldToTheByte) {
  struct Case {
    platform::Color color;
    bool withHash;
    std::string expected;
  };
  // Alpha 0 leaves the colour digits alone, hence ffffff00. In the last row 1.2 is held to ff and
  // -0.1 to 00, while 0.0019 × 255 = 0.48 rounds down to 00.
  const std::vector<Case> cases{
      // 2.5 rounds up to 3 (not to the even 2); 127.5 to 128; 216.75 to 217.
      {platform::Color::sRGB(2.5 / 255, 0.5, 0.85, 1), true, "#0380d9ff"},
      {platform::Color::sRGB(1, 1, 1, 0), false, "ffffff00"},
      {platform::Color::sRGB(1.2, -0.1, 0.0019, 1), false, "ff0000ff"},
  };
  onMainActor([&] {
    for (const auto& c : cases) EXPECT_EQ(systemPreferencesHexColor(c.color, c.withHash), c.expected) << c.expected;
  });
}

// Without a stored choice the answer is the light standard blue. The stored number 0 selects red,
// and the answer then follows the appearance: eb4236ff in light, f5544aff in dark.
TEST_F(SystemPreferencesAppearanceTest, TheAccentColourIsTheUsersChoiceWithoutHashAndBlueWithoutOne) {
  EXPECT_EQ(call("systemPreferences.getAccentColor"), json::value("1275f2ff"));
  setGlobal({{"AppleAccentColor", platform::CFNumber::create(0)}});
  EXPECT_EQ(call("systemPreferences.getAccentColor"), json::value("eb4236ff"));
  setOwnAppearance(platform::NSAppearanceNameDarkAqua);
  // The colour parameter has no effect here: the user's red is returned although blue is passed.
  EXPECT_EQ(call("systemPreferences.getAccentColor", R"({"color": "blue"})"), json::value("f5544aff"));
}

TEST_F(SystemPreferencesAppearanceTest, TheEffectiveAppearanceIsTheAppsOwnElseTheSystems) {
  EXPECT_EQ(call("systemPreferences.getEffectiveAppearance"), json::value("light"));
  system_->setAppearance(platform::NSAppearanceNameDarkAqua);
  EXPECT_EQ(call("systemPreferences.getEffectiveAppearance"), json::value("dark"));
  // The system stays dark, so "light" shows that the app's own appearance is looked at first.
  setOwnAppearance(platform::NSAppearanceNameAqua);
  EXPECT_EQ(call("systemPreferences.getEffectiveAppearance"), json::value("light"));
}

TEST_F(SystemPreferencesAppearanceTest, ScrollingAndAccessibilitySettingsAreReadAsTheyStand) {
  EXPECT_EQ(call("systemPreferences.getPreferredScrollerStyle"), json::value("overlay"));
  platform::Scroller::setPreferredScrollerStyle(platform::ScrollerStyle::legacy);
  EXPECT_EQ(call("systemPreferences.getPreferredScrollerStyle"), json::value("legacy"));

  // Builds the whole expected object, so an extra or missing field fails the comparison as well as
  // a wrong value.
  const auto animation = [](bool rich, bool scroll, bool reduced) {
    return json::value{{"shouldRenderRichAnimation", rich},
                       {"scrollAnimationsEnabledBySystem", scroll},
                       {"prefersReducedMotion", reduced}};
  };
  // Nothing is stored yet: an absent scroll animation setting and an absent swipe setting both
  // count as on.
  EXPECT_EQ(call("systemPreferences.getAnimationSettings"), animation(true, true, false));
  EXPECT_EQ(call("systemPreferences.getAccessibilityDisplayShouldReduceTransparency"), json::value(false));
  EXPECT_EQ(call("systemPreferences.isSwipeTrackingFromScrollEventsEnabled"), json::value(true));

  auto& workspace = platform::Workspace::shared();
  workspace.setAccessibilityDisplayShouldReduceMotion(true);
  workspace.setAccessibilityDisplayShouldReduceTransparency(true);
  // Set only in the global domain.
  setGlobal({{"AppleEnableSwipeNavigateWithScrolls", platform::CFBoolean::get(false)},
             {"NSScrollAnimationEnabled", platform::CFBoolean::get(false)}});
  EXPECT_EQ(call("systemPreferences.getAnimationSettings"), animation(false, false, true));
  EXPECT_EQ(call("systemPreferences.getAccessibilityDisplayShouldReduceTransparency"), json::value(true));
  EXPECT_EQ(call("systemPreferences.isSwipeTrackingFromScrollEventsEnabled"), json::value(false));

  // The app's own Boolean comes first; a value of another type counts as none.
  const auto defaults = platform::UserDefaults::standard();
  // The global domain still says false, so the answer true must come from the app's own value.
  defaults->setObject(platform::CFBoolean::get(true), "AppleEnableSwipeNavigateWithScrolls");
  EXPECT_EQ(call("systemPreferences.isSwipeTrackingFromScrollEventsEnabled"), json::value(true));
  // This drops the global swipe setting as well, leaving only the string "NO". With the number 0
  // stored for the app, neither setting has a Boolean anywhere, and both fall back to true.
  setGlobal({{"NSScrollAnimationEnabled", platform::CFString::create("NO")}});
  defaults->setObject(platform::CFNumber::create(0), "AppleEnableSwipeNavigateWithScrolls");
  EXPECT_EQ(call("systemPreferences.isSwipeTrackingFromScrollEventsEnabled"), json::value(true));
  // Reduced motion is still on from above. Rich animation stays off although scroll animation is
  // back on, so it follows the motion setting and not the scroll setting.
  EXPECT_EQ(call("systemPreferences.getAnimationSettings"), animation(false, true, true));
}

// Shows the order of the checks: the prompt parameter first, then the declared capability, and
// only then the permission provider.
TEST_F(SystemPreferencesAppearanceTest, AccessibilityTrustNeedsABooleanPromptThenTheCapability) {
  const std::string promptRequired = "error: Invalid parameters: prompt is required";
  const std::string notDeclared =
      "error: Execution failed: [TOVEL_CAPABILITY_NOT_DECLARED] Capability \"accessibility\" must be declared in "
      "tovel.capabilities in " + (bundle_.resources() / "tovel-runtime" / "package.json").string() + ".";
  // Declares another capability, so the manifest exists but lacks "accessibility". The calls below
  // still report the prompt, which proves that the parameter is checked first.
  declare(R"({"camera": {}})");
  testing::runNativeMethodSteps(registry_, {
                                               {"systemPreferences.isTrustedAccessibilityClient", "null", promptRequired},
                                               {"systemPreferences.isTrustedAccessibilityClient", R"({"prompt": "yes"})", promptRequired},
                                               {"systemPreferences.isTrustedAccessibilityClient", R"({"prompt": 1})", promptRequired},
                                           });
  // Refused parameters leave no log line, while the undeclared capability below leaves exactly
  // one.
  EXPECT_TRUE(logs_.texts().empty());
  EXPECT_EQ(call("systemPreferences.isTrustedAccessibilityClient", R"({"prompt": true})"), json::value(notDeclared));
  EXPECT_EQ(logs_.texts().size(), 1u);
  // The call asked for a prompt, yet the missing capability stopped it before the provider was
  // asked to show one.
  EXPECT_EQ(provider_->trustPrompts(), 0);

  declare(R"({"accessibility": {}})");
  // With prompt false the trust state is answered without a prompt; with true the provider counts
  // one, and the answer is still the present state, false.
  EXPECT_EQ(call("systemPreferences.isTrustedAccessibilityClient", R"({"prompt": false})"), json::value(false));
  EXPECT_EQ(provider_->trustPrompts(), 0);
  EXPECT_EQ(call("systemPreferences.isTrustedAccessibilityClient", R"({"prompt": true})"), json::value(false));
  EXPECT_EQ(provider_->trustPrompts(), 1);
  provider_->setTrusted(true);
  EXPECT_EQ(call("systemPreferences.isTrustedAccessibilityClient", R"({"prompt": true})"), json::value(true));
}

}  // namespace tovel
