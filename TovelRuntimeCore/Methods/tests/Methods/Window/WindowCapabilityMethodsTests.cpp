/*
 * Runs the "window." calls that switch a window's capabilities, and the getters that read them
 * back, through a method registry as a page or the backend would. Builder functions turn a method
 * name and a key into table rows holding parameters and either an expected reply or an expected
 * error, and the first test joins these rows and hands them to a shared checker. The later tests
 * mostly make single calls and then inspect the window, the shared manager, the pointer or the
 * captured logs. Log counts add up over a test, so an expected count depends on the calls made
 * before it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Events/Cursor.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Methods/Window/WindowMethodTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CGRect;
using platform::OSLogType;
using platform::WindowStyleMask;
using testing::WindowMethodCase;

// Kept as JSON text because the tables compare against text; single calls build the same reply as
// a json::object. Setters also give this reply for an identifier that names no window.
constexpr const char* capabilitySucceeded = R"({"success": true})";

/// A "window." call from a page of `caller` (null: from the backend).
json::value capabilityCallFrom(platform::Window* caller, const std::string& method, const std::string& params) {
  // A fresh registry per call means that whatever carries over between two calls lives in the
  // windows and the shared manager, not in the registry.
  NativeMethodRegistry registry;
  registerWindowMethods(registry);
  // The text must be a JSON object, since parse throws on malformed input and as_object throws on
  // another kind. A call without parameters cannot be expressed here; the tables use std::nullopt
  // for that.
  const json::object parsed = json::parse(params).as_object();
  // As a coroutine, the lambda keeps its captures in the closure object and not in the coroutine
  // frame. &parsed therefore points into the closure, which has to stay alive, like the registry
  // captured by reference, until the awaited call has finished.
  return platform::testing::runOnMainActor([&registry, method, parsed, caller]() -> platform::Async<json::value> {
    auto running = registry.execute(method, &parsed, caller);
    co_return co_await std::move(running);
  });
}

// Without a caller there is no page window to stand for "main", so the fallback methods turn to
// the application's main window instead.
json::value capabilityCall(const std::string& method, const std::string& params) { return capabilityCallFrom(nullptr, method, params); }

/// A setter's rows: every way of leaving out or mistyping "id" or its
/// Boolean `key`, then an identifier of no window (changes nothing).
std::vector<WindowMethodCase> capabilitySetterCases(const std::string& method, const std::string& key) {
  // The message names both parameters whichever one is at fault: for the key "movable" it reads
  // "Invalid parameters: id and movable are required".
  const std::string error = "Invalid parameters: id and " + key + " are required";
  // Carries its own quotes so that it can be spliced between raw string pieces. With the key
  // "movable", the row ending in ": 1}" becomes {"id": "w", "movable": 1}.
  const std::string value = "\"" + key + "\"";
  // A row expects either a reply in its third field or an error in its fourth, with the third left
  // empty. The string "true", the number 1 and null are refused alike, so values are not coerced
  // to a Boolean.
  return {
      {method, std::nullopt, "", error},
      {method, "{}", "", error},
      {method, R"({"id": "w"})", "", error},
      {method, "{" + value + ": true}", "", error},
      {method, R"({"id": 3, )" + value + ": true}", "", error},
      {method, R"({"id": "w", )" + value + R"(: "true"})", "", error},
      {method, R"({"id": "w", )" + value + ": 1}", "", error},
      {method, R"({"id": "w", )" + value + ": null}", "", error},
      {method, R"({"id": "nobody", )" + value + ": false}", capabilitySucceeded},
  };
}

/// A getter's rows: each way of leaving out "id", then the answer `missing`
/// for an identifier of no window.
std::vector<WindowMethodCase> capabilityGetterCases(const std::string& method, const std::string& missing) {
  const std::string error = "Invalid parameters: id is required";
  // The unknown identifier is an ordinary answer and not an error. Its text is passed in because
  // the methods disagree: isFocusable answers true for a missing window where the other getters
  // here answer false.
  return {
      {method, std::nullopt, "", error},
      {method, "{}", "", error},
      {method, R"({"id": false})", "", error},
      {method, R"({"id": "nobody"})", missing},
  };
}

/// Switching `setter` off and on again on "w", read back by `getter`
/// under `key`.
std::vector<WindowMethodCase> capabilityRoundTrip(const std::string& setter, const std::string& getter, const std::string& key,
                                        const std::string& replyKey) {
  const std::string value = "\"" + key + "\"";
  // The reply may use another word than the parameter: "exclude" is sent, but "excluded" comes
  // back.
  const std::string reply = "\"" + replyKey + "\"";
  // These rows depend on their order, as each getter reads what the setter just before it left on
  // "w". Reading both values means that a setter without effect, or a getter with a fixed answer,
  // fails one of the two reads whatever the window started with.
  return {
      {setter, R"({"id": "w", )" + value + ": false}", capabilitySucceeded},
      {getter, R"({"id": "w"})", "{" + reply + ": false}"},
      {setter, R"({"id": "w", )" + value + ": true}", capabilitySucceeded},
      {getter, R"({"id": "w"})", "{" + reply + ": true}"},
  };
}

// Gives the tests managed windows and captured logs through one sandbox, with two shorthands for
// counting log lines by level.
class WindowCapabilityMethodsTest : public ::testing::Test {
 protected:
  std::size_t infoLines(const std::string& text) const { return sandbox.logs.count(OSLogType::info, text); }
  // Warnings are recorded under the default log type. The text may be just part of a line: "Could
  // not find main window" also counts lines that begin with a method name.
  std::size_t warnings(const std::string& text) const { return sandbox.logs.count(OSLogType::default_, text); }

  testing::WindowTestSandbox sandbox;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WindowCapabilityMethodsTest, EveryMethodChecksItsParametersAndAnswersForManagedAndMissingWindows) {
  // Must exist before the table runs, because the round trips name "w" and expect to read back
  // what they set. The pointer is kept for the checks after the table.
  auto window = sandbox.addWindow("w");
  std::vector<WindowMethodCase> cases;
  const auto add = [&](std::vector<WindowMethodCase> more) { cases.insert(cases.end(), more.begin(), more.end()); };
  // Pairs a setter with its Boolean parameter, which cannot be derived from the method name:
  // setEnabled and setContentProtection both take "enable", while setIgnoreMouseEvents takes
  // "ignore".
  const std::vector<std::pair<std::string, std::string>> setters = {
      {"window.setResizable", "resizable"},   {"window.setMovable", "movable"},
      {"window.setMinimizable", "minimizable"}, {"window.setMaximizable", "maximizable"},
      {"window.setClosable", "closable"},     {"window.setFocusable", "focusable"},
      {"window.setEnabled", "enable"},        {"window.setContentProtection", "enable"},
      {"window.setIgnoreMouseEvents", "ignore"}, {"window.setAutoHideCursor", "autoHide"},
      {"window.setExcludedFromShownWindowsMenu", "exclude"},
  };
  for (const auto& [method, key] : setters) add(capabilitySetterCases(method, key));
  add(capabilityGetterCases("window.isResizable", R"({"resizable": false})"));
  add(capabilityGetterCases("window.isMovable", R"({"movable": false})"));
  add(capabilityGetterCases("window.isMinimizable", R"({"minimizable": false})"));
  add(capabilityGetterCases("window.isMaximizable", R"({"maximizable": false})"));
  add(capabilityGetterCases("window.isClosable", R"({"closable": false})"));
  // The one getter here whose answer for a missing window is true.
  add(capabilityGetterCases("window.isFocusable", R"({"focusable": true})"));
  add(capabilityGetterCases("window.isExcludedFromShownWindowsMenu", R"({"excluded": false})"));
  add(capabilityRoundTrip("window.setResizable", "window.isResizable", "resizable", "resizable"));
  add(capabilityRoundTrip("window.setMovable", "window.isMovable", "movable", "movable"));
  add(capabilityRoundTrip("window.setMinimizable", "window.isMinimizable", "minimizable", "minimizable"));
  add(capabilityRoundTrip("window.setMaximizable", "window.isMaximizable", "maximizable", "maximizable"));
  add(capabilityRoundTrip("window.setClosable", "window.isClosable", "closable", "closable"));
  add(capabilityRoundTrip("window.setFocusable", "window.isFocusable", "focusable", "focusable"));
  add(capabilityRoundTrip("window.setExcludedFromShownWindowsMenu", "window.isExcludedFromShownWindowsMenu", "exclude",
                "excluded"));
  // These setters have no getter in the table, so their effect is checked on the window itself
  // further down. setEnabled is left to its own test, which follows the sheet it attaches.
  add({
      {"window.setContentProtection", R"({"id": "w", "enable": true})", capabilitySucceeded},
      {"window.setIgnoreMouseEvents", R"({"id": "w", "ignore": true})", capabilitySucceeded},
      {"window.setAutoHideCursor", R"({"id": "w", "autoHide": false})", capabilitySucceeded},
  });
  // Runs the rows in one go on the same "w", so the state checked below is what the last accepted
  // row for a setting left behind.
  testing::expectWindowMethodCases(cases);

  // What the getters cannot show landed on the window.
  EXPECT_EQ(window->sharingType(), platform::WindowSharingType::none);
  EXPECT_TRUE(window->ignoresMouseEvents());
  EXPECT_FALSE(window->dynamicWindowState().autoHideCursor);
  // "nobody" never became a window, and no warning names it.
  EXPECT_FALSE(DynamicWindowManager::shared().window("nobody"));
  // Eleven setter rows and seven getter rows named "nobody", so this covers eighteen calls that
  // found no window and logged no warning about it.
  EXPECT_EQ(warnings("nobody"), 0u);
}

TEST_F(WindowCapabilityMethodsTest, MainStandsForTheCallersWindowOnlyInTheThreeFallbackMethods) {
  // No managed "main", no caller, no main window: refused with the
  // resolver's warning (and the getter answers false).
  testing::expectWindowMethodCases({
      {"window.setResizable", R"({"id": "main", "resizable": false})", R"({"success": false})"},
      {"window.setMaximizable", R"({"id": "main", "maximizable": false})", R"({"success": false})"},
      {"window.isMaximizable", R"({"id": "main"})", R"({"maximizable": false})"},
      // No fallback here: "main" is simply no managed window.
      {"window.isResizable", R"({"id": "main"})", R"({"resizable": false})"},
      {"window.setMinimizable", R"({"id": "main", "minimizable": false})", capabilitySucceeded},
  });
  // The warning starts with the method's name, so one line can be tied to one call. The total of
  // three below then shows that isResizable and setMinimizable added none.
  EXPECT_EQ(warnings("setResizable: Could not find main window"), 1u);
  EXPECT_EQ(warnings("setMaximizable: Could not find main window"), 1u);
  EXPECT_EQ(warnings("isMaximizable: Could not find main window"), 1u);
  EXPECT_EQ(warnings("Could not find main window"), 3u);

  // From a page: its window, which the manager does not hold.
  auto page = std::make_shared<platform::Window>(
      CGRect(0, 0, 300, 200), WindowStyleMask::titled | WindowStyleMask::closable | WindowStyleMask::resizable);
  // The reply is the same as for a managed window, so the change has to be looked for on the
  // page's own window.
  EXPECT_EQ(capabilityCallFrom(page.get(), "window.setResizable", R"({"id": "main", "resizable": false})"),
            (json::object{{"success", true}}));
  EXPECT_EQ(page->styleMask(), WindowStyleMask::titled | WindowStyleMask::closable);
  EXPECT_EQ(infoLines("setResizable for main window: false"), 1u);
  // The log prints the raw mask. Titled and closable together make 3, and resizable adds 8, so
  // switching it back on below gives 11.
  EXPECT_EQ(infoLines("styleMask after change: 3"), 1u);
  EXPECT_EQ(capabilityCallFrom(page.get(), "window.setResizable", R"({"id": "main", "resizable": true})"),
            (json::object{{"success", true}}));
  EXPECT_EQ(infoLines("setResizable for main window: true"), 1u);
  EXPECT_EQ(infoLines("styleMask after change: 11"), 1u);

  EXPECT_EQ(capabilityCallFrom(page.get(), "window.isMaximizable", R"({"id": "main"})"), (json::object{{"maximizable", true}}));
  EXPECT_EQ(capabilityCallFrom(page.get(), "window.setMaximizable", R"({"id": "main", "maximizable": false})"),
            (json::object{{"success", true}}));
  // For a titled window the setting shows up as the enabled state of the zoom button, which the
  // getter call below reports as false.
  EXPECT_FALSE(page->standardWindowButton(platform::WindowButton::zoom)->isEnabled());
  EXPECT_EQ(capabilityCallFrom(page.get(), "window.isMaximizable", R"({"id": "main"})"),
            (json::object{{"maximizable", false}}));

  // From the backend: the application's main window; one without a zoom
  // button reads as not maximizable and ignores the setter.
  auto bare = std::make_shared<platform::Window>(CGRect(0, 0, 100, 100), WindowStyleMask::resizable);
  bare->makeKeyAndOrderFront();
  // The backend's fallback is the application's main window, so the window has to be made main
  // first. The assertion stops the test if that failed, as the calls below would then reach no
  // window or another one.
  bare->makeMainWindow();
  ASSERT_EQ(platform::Application::shared()->mainWindow(), bare);
  EXPECT_EQ(capabilityCall("window.isMaximizable", R"({"id": "main"})"), (json::object{{"maximizable", false}}));
  EXPECT_EQ(capabilityCall("window.setMaximizable", R"({"id": "main", "maximizable": true})"),
            (json::object{{"success", true}}));
  EXPECT_EQ(capabilityCall("window.setResizable", R"({"id": "main", "resizable": false})"), (json::object{{"success", true}}));
  // Resizable was the sole bit in this mask, so clearing it leaves 0, the borderless style.
  EXPECT_EQ(bare->styleMask(), WindowStyleMask::borderless);
  EXPECT_EQ(infoLines("styleMask after change: 0"), 1u);

  // A managed window called "main" is used as any other, without the logs.
  auto managed = sandbox.addWindow("main");
  // The caller is still the page, yet the managed window wins: an identifier held by the manager
  // is looked up before the fallback applies. The two mask checks below show which window was
  // changed.
  EXPECT_EQ(capabilityCallFrom(page.get(), "window.setResizable", R"({"id": "main", "resizable": false})"),
            (json::object{{"success", true}}));
  EXPECT_FALSE(platform::contains(managed->styleMask(), WindowStyleMask::resizable));
  EXPECT_TRUE(platform::contains(page->styleMask(), WindowStyleMask::resizable));
  // The three lines come from the page's two setResizable calls and the one on the bare window;
  // the managed call added none.
  EXPECT_EQ(infoLines("for main window"), 3u);
  // The bare window was made the application's main window earlier, so this checks the same
  // precedence for the backend.
  EXPECT_EQ(capabilityCall("window.setMaximizable", R"({"id": "main", "maximizable": false})"),
            (json::object{{"success", true}}));
  EXPECT_EQ(capabilityCall("window.isMaximizable", R"({"id": "main"})"), (json::object{{"maximizable", false}}));
  EXPECT_FALSE(managed->standardWindowButton(platform::WindowButton::zoom)->isEnabled());
  EXPECT_EQ(warnings("Could not find main window"), 3u);
}

TEST_F(WindowCapabilityMethodsTest, AModalChildStaysUnmovableUntilItLeavesItsParent) {
  sandbox.addWindow("parent");
  auto child = sandbox.addWindow("child");
  auto& manager = DynamicWindowManager::shared();
  // Being modal and having a parent are set separately, and the window becomes a modal child
  // through the two together.
  manager.setModalConfigured(true, *child);
  manager.setParentWindow("child", std::string("parent"));

  // The setter reports success although the window stays unmovable, because the request is stored
  // in requestedIsMovable and waits there.
  EXPECT_EQ(capabilityCall("window.setMovable", R"({"id": "child", "movable": true})"), (json::object{{"success", true}}));
  EXPECT_EQ(capabilityCall("window.isMovable", R"({"id": "child"})"), (json::object{{"movable", false}}));
  EXPECT_TRUE(child->dynamicWindowState().requestedIsMovable);

  // The request holds once the window is a modal child no more.
  manager.setParentWindow("child", std::nullopt);
  EXPECT_EQ(capabilityCall("window.isMovable", R"({"id": "child"})"), (json::object{{"movable", true}}));
  // The opposite request, made while the window is free, must outlive a spell as a modal child.
  // Detaching restores the stored false and does not simply make the window movable.
  EXPECT_EQ(capabilityCall("window.setMovable", R"({"id": "child", "movable": false})"), (json::object{{"success", true}}));
  manager.setParentWindow("child", std::string("parent"));
  manager.setParentWindow("child", std::nullopt);
  EXPECT_EQ(capabilityCall("window.isMovable", R"({"id": "child"})"), (json::object{{"movable", false}}));
}

TEST_F(WindowCapabilityMethodsTest, DisablingCoversTheWindowWithOneHalfTransparentSheet) {
  auto window = sandbox.addWindow("w", WindowStyleMask::titled | WindowStyleMask::closable, CGRect(40, 50, 500, 300));
  window->orderFront();
  // A reference to the manager's own map, so the size checks below see each change without
  // fetching it again.
  auto& sheets = DynamicWindowManager::shared().disabledSheets;

  EXPECT_EQ(capabilityCall("window.setEnabled", R"({"id": "w", "enable": false})"), (json::object{{"success", true}}));
  ASSERT_EQ(sheets.size(), 1u);
  // Copied out of the map because it is used after the entry is gone, to check that the sheet
  // itself is no longer visible.
  const auto sheet = sheets.at("w");
  // Disabling twice must keep the first sheet; a second one would replace the entry that enabling
  // later uses to remove it.
  EXPECT_EQ(capabilityCall("window.setEnabled", R"({"id": "w", "enable": false})"), (json::object{{"success", true}}));
  EXPECT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets.at("w"), sheet);
  EXPECT_EQ(window->attachedSheet(), sheet);
  EXPECT_EQ(sheet->alphaValue(), 0.5);
  EXPECT_FALSE(sheet->isReleasedWhenClosed());
  // The sheet is titled, so its frame is converted to a content rectangle first. That content area
  // is as large as the window's whole frame, 500 by 300, and so spans the window's title bar too.
  EXPECT_EQ(sheet->contentRectForFrameRect(sheet->frame()).size, window->frame().size);
  EXPECT_TRUE(platform::contains(sheet->styleMask(), WindowStyleMask::titled));

  EXPECT_EQ(capabilityCall("window.setEnabled", R"({"id": "w", "enable": true})"), (json::object{{"success", true}}));
  EXPECT_TRUE(sheets.empty());
  EXPECT_FALSE(window->attachedSheet());
  EXPECT_FALSE(sheet->isVisible());
  // Enabling a window that has no sheet is accepted and changes nothing.
  EXPECT_EQ(capabilityCall("window.setEnabled", R"({"id": "w", "enable": true})"), (json::object{{"success", true}}));
  EXPECT_TRUE(sheets.empty());
}

TEST_F(WindowCapabilityMethodsTest, SharingPointerAndMenuFlagsReachTheWindow) {
  auto window = sandbox.addWindow("w");
  // Unprotected is read-only, never read-write.
  window->setSharingType(platform::WindowSharingType::readWrite);
  // Starting from readWrite tells setting apart from restoring: the value goes from readWrite to
  // none and then to readOnly, not back to where it began.
  capabilityCall("window.setContentProtection", R"({"id": "w", "enable": true})");
  EXPECT_EQ(window->sharingType(), platform::WindowSharingType::none);
  capabilityCall("window.setContentProtection", R"({"id": "w", "enable": false})");
  EXPECT_EQ(window->sharingType(), platform::WindowSharingType::readOnly);

  capabilityCall("window.setIgnoreMouseEvents", R"({"id": "w", "ignore": true})");
  EXPECT_TRUE(window->ignoresMouseEvents());
  capabilityCall("window.setIgnoreMouseEvents", R"({"id": "w", "ignore": false})");
  EXPECT_FALSE(window->ignoresMouseEvents());

  capabilityCall("window.setExcludedFromShownWindowsMenu", R"({"id": "w", "exclude": true})");
  EXPECT_TRUE(window->isExcludedFromWindowsMenu());

  // Turning the auto-hiding off shows the pointer at once, but only for a
  // window that exists.
  platform::Cursor::setHiddenUntilMouseMoves(true);
  // The hidden state belongs to the pointer and not to a window, so a call for an unknown
  // identifier could disturb it if the window were not looked up first.
  capabilityCall("window.setAutoHideCursor", R"({"id": "nobody", "autoHide": false})");
  EXPECT_TRUE(platform::Cursor::isHiddenUntilMouseMoves());
  // Turning auto-hiding on records the flag and leaves the pointer as it is; just the step to
  // false below reveals it.
  capabilityCall("window.setAutoHideCursor", R"({"id": "w", "autoHide": true})");
  EXPECT_TRUE(platform::Cursor::isHiddenUntilMouseMoves());
  EXPECT_TRUE(window->dynamicWindowState().autoHideCursor);
  capabilityCall("window.setAutoHideCursor", R"({"id": "w", "autoHide": false})");
  EXPECT_FALSE(platform::Cursor::isHiddenUntilMouseMoves());
  EXPECT_FALSE(window->dynamicWindowState().autoHideCursor);

  // A window that may not take focus cannot become key.
  capabilityCall("window.setFocusable", R"({"id": "w", "focusable": false})");
  // The same call is made with focus forbidden and then allowed, so the flag alone accounts for
  // the different outcome.
  window->makeKeyAndOrderFront();
  EXPECT_FALSE(window->isKeyWindow());
  capabilityCall("window.setFocusable", R"({"id": "w", "focusable": true})");
  window->makeKeyAndOrderFront();
  EXPECT_TRUE(window->isKeyWindow());
}

}  // namespace tovel
