/*
 * Checks how a stored theme source, the system's appearance, an accent choice and accessibility
 * options combine into the theme information, and when a change of it is sent to a node backend.
 * The fixture gives a test its own registry, defaults folder and switchable appearance, and clears
 * the stored choices on both sides of the test. Most tests set a state, then read it through
 * theme.getInfo. The last two replace the appearance with one fed by a fake settings portal on a
 * private bus; they first bring the process-wide observer up to date, then change the portal and
 * read the events from the node process's log.
 */
#include "TovelRuntimeCore/Methods/Theme/ThemeMethods.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Events/HeadlessAppearance.hpp"
#include "Platform/Events/PortalAppearance.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelTesting/FakeSettingsPortal.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

/// A registry with the theme family, the user defaults in a folder of the
/// test's own and a system appearance the test switches.
class ThemeMethodsTest : public ::testing::Test {
 protected:
  ThemeMethodsTest() {
    // The folders have to be redirected before the standard defaults are reset, so that the
    // defaults used from here on are the test's own.
    environment.setDesktopFolders(folders.path());
    platform::UserDefaults::resetStandardUserDefaults();
    registerThemeMethods(registry);
    // Installed before the test body runs, so the methods see this object and a test can switch it
    // through the same pointer.
    platform::SystemAppearance::install(system);
    forgetChoices();
  }
  ~ThemeMethodsTest() override {
    // The destructor's body runs before the members go away, so the choices are cleared while the
    // test's folders and environment are still in place.
    forgetChoices();
    testing::onMain([]() -> platform::Async<void> {
      // The application object outlives the fixture. Without this, a source of "dark" or "light"
      // would carry its look into the next test.
      platform::Application::shared()->setAppearance(nullptr);
      co_return;
    });
    platform::SystemAppearance::install(nullptr);
    // Drops the defaults that belong to this test's folder before the folder itself is destroyed.
    platform::UserDefaults::resetStandardUserDefaults();
  }

  // The choices live in two places: the theme source under its own key, and the accent colour in
  // the global domain, which is replaced here by an empty dictionary.
  static void forgetChoices() {
    const auto defaults = platform::UserDefaults::standard();
    defaults->removeObjectForKey(themeSourceDefaultsKey);
    defaults->setPersistentDomain(platform::CFDictionary::create(), platform::UserDefaults::globalDomain);
  }
  // Writes past theme.setSource and its checks, which is how a test stores a value the method
  // would refuse.
  static void storeSource(platform::CFTypeRef value) {
    platform::UserDefaults::standard()->setObject(value, themeSourceDefaultsKey);
  }
  // Replaces the whole global domain, so the accent number is then its single entry.
  static void chooseAccent(std::int64_t number) {
    platform::UserDefaults::standard()->setPersistentDomain(
        platform::CFDictionary::create({{"AppleAccentColor", platform::CFNumber::create(number)}}),
        platform::UserDefaults::globalDomain);
  }
  // The default text "null" stands for a call without parameters. A failed call comes back as text
  // starting with "error: ".
  json::value call(const std::string& method, std::string_view params = "null") {
    return testing::callNativeMethodJSON(registry, method, params);
  }
  json::object info() { return call("theme.getInfo").as_object(); }
  // A null result means that the application has no look of its own and follows the system.
  std::shared_ptr<const platform::Appearance> ownAppearance() {
    return testing::onMain([]() -> platform::Async<std::shared_ptr<const platform::Appearance>> {
      co_return platform::Application::shared()->appearance();
    });
  }

  platform::testing::TemporaryDirectory folders;
  platform::testing::ScopedEnvironment environment;
  NativeMethodRegistry registry;
  std::shared_ptr<platform::HeadlessSystemAppearance> system = std::make_shared<platform::HeadlessSystemAppearance>();
};

TEST_F(ThemeMethodsTest, ASourceMustBeOneOfTheThreeWordsExactlyAndABadOneChangesNothing) {
  const std::string required = "error: Invalid parameters: source is required (system, light, or dark)";
  const std::string invalid = "error: Invalid parameters: source must be system, light, or dark";
  // A value that is not a string counts as missing, while a string must match exactly. "Dark",
  // "dark " and even the empty string are therefore invalid rather than missing.
  testing::runNativeMethodSteps(registry, {
                                              {"theme.setSource", "null", required},
                                              {"theme.setSource", "{}", required},
                                              {"theme.setSource", R"({"source": 1})", required},
                                              {"theme.setSource", R"({"source": null})", required},
                                              {"theme.setSource", R"({"source": ["dark"]})", required},
                                              {"theme.setSource", R"({"source": "Dark"})", invalid},
                                              {"theme.setSource", R"({"source": "dark "})", invalid},
                                              {"theme.setSource", R"({"source": ""})", invalid},
                                              {"theme.setSource", R"({"source": "auto"})", invalid},
                                          });
  // Neither the stored choice nor the application's look may change on a refusal, so both are
  // checked.
  EXPECT_FALSE(platform::UserDefaults::standard()->objectForKey(themeSourceDefaultsKey));
  EXPECT_EQ(ownAppearance(), nullptr);
}

TEST_F(ThemeMethodsTest, TheStoredSourceDecidesTheLookAndSystemFollowsTheSystemAgain) {
  EXPECT_EQ(call("theme.setSource", R"({"source": "dark"})"), json::value(true));
  EXPECT_EQ(storedThemeSource(), "dark");
  // The system is still light here, yet the value for system-integrated UI is true: it follows the
  // application's look. With no accent chosen the key is present and null.
  EXPECT_EQ(info(), json::parse(R"({"shouldUseDarkColors": true, "themeSource": "dark", "accentColor": null,
      "shouldUseHighContrastColors": false, "shouldUseDarkColorsForSystemIntegratedUI": true,
      "shouldUseInvertedColorScheme": false, "inForcedColorsMode": false, "prefersReducedTransparency": false,
      "shouldDifferentiateWithoutColor": false})"));

  // "system" hands the look back: the system's light, then its dark.
  EXPECT_EQ(call("theme.setSource", R"({"source": "system"})"), json::value(true));
  EXPECT_EQ(ownAppearance(), nullptr);
  auto now = info();
  EXPECT_EQ(now.at("themeSource"), "system");
  EXPECT_EQ(now.at("shouldUseDarkColors"), false);
  // The system changes without another call to setSource, so with "system" the answer has to come
  // from the current appearance and not from a remembered one.
  system->setAppearance(platform::NSAppearanceNameDarkAqua);
  now = info();
  EXPECT_EQ(now.at("shouldUseDarkColors"), true);
  EXPECT_EQ(now.at("shouldUseDarkColorsForSystemIntegratedUI"), true);

  // Light wins over the dark system.
  EXPECT_EQ(call("theme.setSource", R"({"source": "light"})"), json::value(true));
  EXPECT_EQ(info().at("shouldUseDarkColors"), false);
}

TEST_F(ThemeMethodsTest, AnyOtherStoredValueIsReadAndAppliedAsSystem) {
  // Starting from dark gives the first stored value something to undo; a test that began in the
  // light look could pass without anything being applied.
  ASSERT_EQ(call("theme.setSource", R"({"source": "dark"})"), json::value(true));
  for (const platform::CFTypeRef& stored :
       std::vector<platform::CFTypeRef>{platform::CFString::create("Dark"), platform::CFString::create("sepia"),
                                        platform::CFNumber::create(2), platform::CFBoolean::get(true)}) {
    // The first value differs from a valid word by one capital letter, and the last two are not
    // strings.
    storeSource(stored);
    const auto now = info();
    EXPECT_EQ(now.at("themeSource"), "system") << stored->description();
    EXPECT_EQ(now.at("shouldUseDarkColors"), false) << stored->description();
    // This is checked after info() has returned, by which time the application must have no look
    // of its own, in agreement with the source it reported.
    EXPECT_EQ(ownAppearance(), nullptr) << stored->description();
  }
}

TEST_F(ThemeMethodsTest, TheAccentColourIsHexOfTheChosenColourInTheAppsLookAndTheOptionsAreTheWorkspaces) {
  EXPECT_TRUE(info().at("accentColor").is_null());
  struct Case {
    std::int64_t number;
    const char* light;
    const char* dark;
  };
  // One number stands for two colours. Number 1 gives #ff9400 in the light look and #ff9e0a in the
  // dark one.
  for (const Case& c : {Case{1, "#ff9400", "#ff9e0a"}, Case{3, "#29bf42", "#33d159"}, Case{6, "#ff2e54", "#ff385e"}}) {
    chooseAccent(c.number);
    // The system's appearance stays the same throughout, so the source alone selects the variant.
    ASSERT_EQ(call("theme.setSource", R"({"source": "light"})"), json::value(true));
    EXPECT_EQ(info().at("accentColor"), c.light) << c.number;
    ASSERT_EQ(call("theme.setSource", R"({"source": "dark"})"), json::value(true));
    EXPECT_EQ(info().at("accentColor"), c.dark) << c.number;
  }

  auto& workspace = platform::Workspace::shared();
  // The workspace is shared by the process, so the options are switched on, read once through
  // info(), and switched off again before the checks.
  workspace.setAccessibilityDisplayShouldIncreaseContrast(true);
  workspace.setAccessibilityDisplayShouldReduceTransparency(true);
  auto now = info();
  workspace.setAccessibilityDisplayShouldIncreaseContrast(false);
  workspace.setAccessibilityDisplayShouldReduceTransparency(false);
  EXPECT_EQ(now.at("shouldUseHighContrastColors"), true);
  EXPECT_EQ(now.at("prefersReducedTransparency"), true);
  EXPECT_EQ(now.at("shouldUseInvertedColorScheme"), false);
  // The other two options are tested apart from the first pair. A value wired to the wrong option
  // would then be true in one round where it is expected to be false.
  workspace.setAccessibilityDisplayShouldInvertColors(true);
  workspace.setAccessibilityDisplayShouldDifferentiateWithoutColor(true);
  now = info();
  workspace.setAccessibilityDisplayShouldInvertColors(false);
  workspace.setAccessibilityDisplayShouldDifferentiateWithoutColor(false);
  EXPECT_EQ(now.at("shouldUseInvertedColorScheme"), true);
  EXPECT_EQ(now.at("shouldDifferentiateWithoutColor"), true);
  EXPECT_EQ(now.at("shouldUseHighContrastColors"), false);
  EXPECT_EQ(now.at("inForcedColorsMode"), false);
}

TEST_F(ThemeMethodsTest, TheFamilyRegistersBothMethods) {
  const auto* methods = &registry.methods;
  // The cast checks the concrete type behind the name, so two methods registered under each
  // other's names would fail.
  EXPECT_TRUE(std::dynamic_pointer_cast<GetThemeInfoMethod>(methods->at("theme.getInfo")));
  EXPECT_TRUE(std::dynamic_pointer_cast<SetThemeSourceMethod>(methods->at("theme.setSource")));
}

/// The theme events a real node backend heard, as parsed params.
std::vector<json::object> themeEvents(const testing::NodeBackend& node) {
  // The whole log is read again on each call, so the list grows with the log and can be polled
  // while waiting.
  std::vector<json::object> events;
  for (const auto& line : node.logLines()) {
    // The trailing space belongs to the prefix, so what remains of the line is the JSON text
    // alone.
    constexpr std::string_view prefix = "notify:nativeTheme:updated ";
    if (line.starts_with(prefix)) events.push_back(json::parse(line.substr(prefix.size())).as_object());
  }
  return events;
}

// Signals that change nothing are sent before one that does, and waiting for the real event then
// shows whether the earlier ones produced any. The exact count at the end is what proves their
// silence.
TEST_F(ThemeMethodsTest, EachRealChangeOfThePortalsSchemeSendsOneEventAndNothingElseDoes) {
  platform::testing::PrivateSessionBus bus;
  platform::testing::FakeSettingsPortal portal(bus.address(), platform::SettingsPortalReader::prefersLight);
  // The address has to be set before the portal appearance is made, since that is what connects to
  // the fake portal.
  environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  platform::SystemAppearance::install(platform::PortalSystemAppearance::make());
  // Waits for the portal's starting value to be read, so that it is part of the observer's first
  // look and not taken for a change.
  testing::runMainUntil([&] { return portal.reads() >= 1; });
  testing::onMain([]() -> platform::Async<void> {
    // The observer outlives the tests: it starts from this test's look.
    ThemeObserver::shared().updateLastInfo(ThemeInfo::current());
    co_return;
  });
  testing::NodeBackend node(TovelIPC::nodeStdio(), "event-backend.js");
  // Posts the notification that colours changed without changing a colour, so the observer has to
  // compare before it sends.
  const auto postUnchanged = [] {
    testing::onMain([]() -> platform::Async<void> {
      platform::NotificationCenter::defaultCenter()->post(
          platform::NotificationName(platform::NSSystemColorsDidChangeNotification));
      co_return;
    });
  };

  postUnchanged();
  // A scheme given as text and a signal without a value are both ignored; the properly typed dark
  // value after them is the first real change.
  portal.emitTextScheme("prefer-dark");
  portal.emitWithoutValue();
  portal.setScheme(platform::SettingsPortalReader::prefersDark);
  testing::runMainUntil([&] { return !themeEvents(node).empty(); });

  // Setting the source sends nothing and leaves the last information: the
  // next notification finds the new source.
  ASSERT_EQ(call("theme.setSource", R"({"source": "dark"})"), json::value(true));
  // The look was already dark, so the source is the one thing that differs from the last
  // information, and this post produces the second event.
  postUnchanged();
  ASSERT_EQ(call("theme.setSource", R"({"source": "system"})"), json::value(true));
  // The portal repeats the value it already had. Had that reached the observer, an event with
  // source "system" and a dark look would have come before the light one, making four events.
  portal.setScheme(platform::SettingsPortalReader::prefersDark);
  portal.setScheme(platform::SettingsPortalReader::prefersLight);
  testing::runMainUntil([&] {
    const auto events = themeEvents(node);
    return !events.empty() && events.back().at("shouldUseDarkColors") == false;
  });
  // The connection is closed before the log is read for the final count.
  testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });

  const auto events = themeEvents(node);
  // The three events are the change to dark, the new source found by the posted notification, and
  // the change to light. Later lines index the list, so a wrong count must stop the test.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], json::parse(R"({"shouldUseDarkColors": true, "themeSource": "system",
      "shouldUseHighContrastColors": false, "shouldUseDarkColorsForSystemIntegratedUI": true,
      "shouldUseInvertedColorScheme": false, "inForcedColorsMode": false, "prefersReducedTransparency": false,
      "shouldDifferentiateWithoutColor": false})"));
  std::vector<std::string> keys;
  // Comparing JSON objects ignores key order, so the order is checked separately. The list also
  // shows that an event leaves out "accentColor" when there is none, where theme.getInfo reports
  // null.
  for (const auto& member : events[0]) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"shouldUseDarkColors", "themeSource", "shouldUseHighContrastColors",
                                            "shouldUseDarkColorsForSystemIntegratedUI", "shouldUseInvertedColorScheme",
                                            "inForcedColorsMode", "prefersReducedTransparency",
                                            "shouldDifferentiateWithoutColor"}));
  EXPECT_EQ(events[1].at("themeSource"), "dark");
  EXPECT_EQ(events[1].at("shouldUseDarkColors"), true);
  EXPECT_EQ(events[2].at("themeSource"), "system");
  EXPECT_EQ(events[2].at("shouldUseDarkColorsForSystemIntegratedUI"), false);
  EXPECT_EQ(portal.emitFailures(), 0);
}

TEST_F(ThemeMethodsTest, TheDesktopsAccentColorComesFromThePortalAndEachChangeSendsAnEvent) {
  platform::testing::PrivateSessionBus bus;
  platform::testing::FakeSettingsPortal portal(bus.address(), platform::SettingsPortalReader::prefersLight);
  portal.setAccentColor({0.2, 0.4, 0.6});
  environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // The user defaults' choice gives way to the desktop's.
  chooseAccent(0);
  // Kept in a variable of its own type because the wait below asks it directly whether the
  // portal's accent colour has arrived.
  const auto source = platform::PortalSystemAppearance::make();
  platform::SystemAppearance::install(source);
  testing::runMainUntil([&] { return source->accentColor().has_value(); });
  // The components are scaled to 255 and written in hex: 0.2 gives 51 or 33, 0.4 gives 102 or 66,
  // and 0.6 gives 153 or 99.
  EXPECT_EQ(info().at("accentColor"), "#336699");
  testing::onMain([]() -> platform::Async<void> {
    // The observer starts from #336699, so the first event can come just from a later change.
    ThemeObserver::shared().updateLastInfo(ThemeInfo::current());
    co_return;
  });
  testing::NodeBackend node(TovelIPC::nodeStdio(), "event-backend.js");

  portal.setAccentColor({1.0, 0.5, 0.0});
  testing::runMainUntil([&] { return !themeEvents(node).empty(); });
  // 0.5 times 255 is 127.5, which is rounded up to 128, or 80 in hex.
  EXPECT_EQ(info().at("accentColor"), "#ff8000");
  // A component out of range is no colour: the user defaults' choice is back.
  portal.setAccentColor({1.5, 0.0, 0.0});
  testing::runMainUntil([&] { return themeEvents(node).size() >= 2; });
  // The choice is cleared after the second event has arrived, because that event must still carry
  // its colour. With the portal's colour unusable and the choice gone, the value is null.
  forgetChoices();
  EXPECT_EQ(info().at("accentColor"), nullptr);
  testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });

  const auto events = themeEvents(node);
  // Two changes, two events: the new portal colour and the fall back to the user defaults.
  // Clearing the choice afterwards adds none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("accentColor"), "#ff8000");
  EXPECT_EQ(events[1].at("accentColor"), "#eb4236") << "the red of the user defaults' choice";
  EXPECT_EQ(portal.emitFailures(), 0);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
