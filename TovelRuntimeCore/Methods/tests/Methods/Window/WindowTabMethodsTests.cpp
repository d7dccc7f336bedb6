/*
 * Sends JSON parameter text to the window methods for tabs, stacking order, reload and
 * destruction, then compares the reply or error text and the state the windows are left in. The
 * sandbox creates windows under string ids, and the parameters name them by those ids. The first
 * test collects its calls as a table and runs them in one go, so the windows must be set up before
 * that run and their action records read after it. The later tests call one method at a time, and
 * each step builds on the tab group or stacking order left by the step before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "Methods/Window/WindowMethodTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using testing::callWindowMethod;
using testing::windowMethodFailure;

// The id is pasted in without JSON escaping, so it must hold no quote or backslash.
// `idParams("w")` gives {"id":"w"}.
std::string idParams(const std::string& id) { return R"({"id":")" + id + R"("})"; }

/// The position of `window` among the visible windows, front first.
std::ptrdiff_t stackIndex(const platform::Window& window) {
  const auto ordered = platform::WindowSystem::shared().orderedWindows();
  const auto at = std::find_if(ordered.begin(), ordered.end(), [&](const auto& each) { return each.get() == &window; });
  // A window that is not in the ordered list gives -1, which is less than the front window's 0.
  // Comparing two indexes therefore says something about stacking only when both windows are
  // visible.
  return at == ordered.end() ? -1 : at - ordered.begin();
}

// The tabs in group order, as raw pointers for comparing by identity. They own nothing, so the
// caller must keep the windows alive; a window outside any group gives an empty list.
std::vector<platform::Window*> tabsOf(const platform::Window& window) {
  std::vector<platform::Window*> tabs;
  for (const auto& tab : window.tabbedWindows()) tabs.push_back(tab.get());
  return tabs;
}

class WindowTabMethodsTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so no test shares its sandbox with another.
  testing::WindowTestSandbox sandbox;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WindowTabMethodsTest, EveryMethodChecksItsParametersAndAnswersForManagedAndMissingWindows) {
  const auto window = sandbox.addWindow("w");
  const auto other = sandbox.addWindow("other");
  other->orderFront();
  const std::string needsId = "Invalid parameters: id is required";
  const std::string mediaSourceId = "window:" + std::to_string(other->windowNumber()) + ":0";
  // A case holds the method, its parameter text (nullopt for no parameters at all), the expected
  // reply and the expected error. Whichever of the last two does not apply stays empty.
  std::vector<testing::WindowMethodCase> cases;
  // Every method needs "id"; all but the handles answer success for a
  // missing window.
  for (const char* method : {"window.selectPreviousTab", "window.selectNextTab", "window.showAllTabs",
                             "window.mergeAllWindows", "window.moveTabToNewWindow", "window.toggleTabBar",
                             "window.moveTop", "window.showInactive", "window.reload", "window.unmaximize",
                             "window.destroy", "window.getMediaSourceId", "window.getNativeWindowHandle"}) {
    cases.push_back({method, std::nullopt, "", needsId});
    cases.push_back({method, "{}", "", needsId});
    // A number or null under "id" is treated like a missing key and gets the same text.
    cases.push_back({method, R"({"id":12})", "", needsId});
    cases.push_back({method, R"({"id":null})", "", needsId});
    // The prefix picks out the two handle getters, which answer a missing window with an error.
    // Another "window.get..." method added to this list would fall under the same expectation.
    const bool fails = std::string(method).starts_with("window.get");
    cases.push_back({method, idParams("nope"), fails ? "" : R"({"success":true})",
                     fails ? "Execution failed: Window not found: nope" : ""});
  }
  for (const auto& [method, key] : std::vector<std::pair<std::string, std::string>>{
           {"window.addTabbedWindow", "windowId"}, {"window.moveAbove", "mediaSourceId"}}) {
    // For "window.moveAbove" this reads "Invalid parameters: id and mediaSourceId are required".
    // The text names both keys whichever one is missing or mistyped.
    const std::string error = "Invalid parameters: id and " + key + " are required";
    cases.push_back({method, std::nullopt, "", error});
    cases.push_back({method, "{}", "", error});
    cases.push_back({method, R"({"id":"w"})", "", error});
    cases.push_back({method, R"({")" + key + R"(":"other"})", "", error});
    cases.push_back({method, R"({"id":"w",")" + key + R"(":4711})", "", error});
    cases.push_back({method, R"({"id":3,")" + key + R"(":"x"})", "", error});
  }
  // The native handle is the content view's address in decimal. Adding a tab succeeds quietly when
  // either window is missing, but a window named twice is refused. In `moveAbove` the window is
  // looked up before the media source id is read: "screen:1" is no valid source, yet the error is
  // about the window "nope".
  const std::vector<testing::WindowMethodCase> replies = {
      {"window.getMediaSourceId", idParams("w"),
       R"({"mediaSourceId":"window:)" + std::to_string(window->windowNumber()) + R"(:0"})"},
      {"window.getNativeWindowHandle", idParams("w"),
       R"({"nativeWindowHandle":")" +
           std::to_string(reinterpret_cast<std::uintptr_t>(window->contentView().get())) + R"("})"},
      {"window.addTabbedWindow", R"({"id":"w","windowId":"nope"})", R"({"success":true})"},
      {"window.addTabbedWindow", R"({"id":"nope","windowId":"w"})", R"({"success":true})"},
      {"window.addTabbedWindow", R"({"id":"w","windowId":"w"})", "",
       "Invalid parameters: AddTabbedWindow cannot be called by a window on itself."},
      {"window.moveAbove", R"({"id":"nope","mediaSourceId":"screen:1"})", "", "Execution failed: Window not found: nope"},
      {"window.moveAbove", R"({"id":"w","mediaSourceId":")" + mediaSourceId + R"("})", R"({"success":true})"},
  };
  cases.insert(cases.end(), replies.begin(), replies.end());
  // Without a content view the handle is "0", never empty.
  const auto bare = sandbox.addWindow("bare");
  bare->setContentView(nullptr);
  cases.push_back({"window.getNativeWindowHandle", idParams("bare"), R"({"nativeWindowHandle":"0"})"});
  // Each tab action reaches a window without tabs too.
  for (const char* method : {"window.selectPreviousTab", "window.selectNextTab", "window.showAllTabs",
                             "window.mergeAllWindows", "window.moveTabToNewWindow", "window.toggleTabBar"}) {
    cases.push_back({method, idParams("w"), R"({"success":true})"});
  }
  // Nothing has been called until here. The cases see the windows as they are now, with "bare"
  // already stripped of its content view.
  testing::expectWindowMethodCases(cases);
  // The `addTabbedWindow` cases with a missing partner, or with "w" as its own partner, must not
  // have left a tab group behind.
  EXPECT_TRUE(window->tabbedWindows().empty());
  // Just the six calls on "w" with valid parameters are recorded, in loop order; the refused calls
  // and those for "nope" leave no trace. `showAllTabs` shows up under the name
  // "toggleTabOverview:".
  EXPECT_EQ(window->performedTabActions(),
            (std::vector<std::string>{"selectPreviousTab:", "selectNextTab:", "toggleTabOverview:", "mergeAllWindows:",
                                      "moveTabToNewWindow:", "toggleTabBar:"}));
}

TEST_F(WindowTabMethodsTest, MoveAboveNamesAWindowServerWindowByItsNumberAndRefusesOtherTexts) {
  const auto window = sandbox.addWindow("w");
  const auto other = sandbox.addWindow("other");
  window->orderFront();
  other->orderFront();
  const std::string number = std::to_string(other->windowNumber());
  // Empty parts between colons are skipped, so "window::7:0" and "window:7::0:" both read as
  // window, 7 and 0. The third part has to be there, but its text is free.
  for (const std::string& accepted : {"window:" + number + ":0", "window:" + number + ":anything",
                                      "window::" + number + ":0", "window:" + number + "::0:"}) {
    SCOPED_TRACE(accepted);
    // The previous round left "w" above `other`. Without this the next call would find the order
    // already right and prove nothing.
    other->orderFront();
    ASSERT_LT(stackIndex(*other), stackIndex(*window));
    EXPECT_EQ(callWindowMethod("window.moveAbove", R"({"id":"w","mediaSourceId":")" + accepted + R"("})"),
              windowparams::success());
    // Indexes count from the front, so directly above means one less: 0 for "w" and 1 for `other`.
    EXPECT_EQ(stackIndex(*window) + 1, stackIndex(*other));
  }
  // Refused are two parts or four, another or differently cased first word, and a number that is
  // not all digits or does not fit 32 unsigned bits; 4294967296 is the first one too large.
  for (const std::string& refused : std::vector<std::string>{
           "window:" + number, "screen:" + number + ":0", "window:" + number + ":0:1", "window:12a:0", "window:-1:0",
        "window:4294967296:0", "window:99999999999999999999999:0", "Window:" + number + ":0", std::string()}) {
    EXPECT_EQ(windowMethodFailure("window.moveAbove", R"({"id":"w","mediaSourceId":")" + refused + R"("})"),
              "Invalid parameters: Invalid media source id")
        << refused;
  }
  // The largest 32-bit number still reads as valid, so the failure comes from the window lookup
  // and is an execution error, not a parameter error.
  EXPECT_EQ(windowMethodFailure("window.moveAbove", R"({"id":"w","mediaSourceId":"window:4294967295:0"})"),
            "Execution failed: Window not found for media source id: window:4294967295:0");
}

TEST_F(WindowTabMethodsTest, TabActionsReachTheWindowAndActOnItsTabGroup) {
  const auto first = sandbox.addWindow("a");
  const auto second = sandbox.addWindow("b");
  const auto third = sandbox.addWindow("c");
  const auto untabbed = sandbox.addWindow("d");  // made without a tabbing identifier: never merged
  for (const auto& window : {first, second, third}) window->setTabbingMode(platform::WindowTabbingMode::preferred);
  for (const auto& window : {first, second, third, untabbed}) window->orderFront();

  EXPECT_EQ(callWindowMethod("window.addTabbedWindow", R"({"id":"a","windowId":"b"})"), windowparams::success());
  EXPECT_EQ(tabsOf(*first), (std::vector<platform::Window*>{first.get(), second.get()}));
  EXPECT_TRUE(first->isTabBarVisible());

  callWindowMethod("window.selectNextTab", idParams("a"));
  EXPECT_TRUE(second->isKeyWindow());
  callWindowMethod("window.selectNextTab", idParams("b"));  // wraps round
  EXPECT_TRUE(first->isKeyWindow());
  // "a" is the first of two tabs, so a step back wraps round to the last, "b".
  callWindowMethod("window.selectPreviousTab", idParams("a"));
  EXPECT_TRUE(second->isKeyWindow());

  // "c" joins at the end of the group. "d" is visible as well but stays out.
  callWindowMethod("window.mergeAllWindows", idParams("a"));
  EXPECT_EQ(tabsOf(*first), (std::vector<platform::Window*>{first.get(), second.get(), third.get()}));

  // The remaining tabs close up to "a" and "c", while "b" reports no tabs at all, not a group of
  // itself.
  callWindowMethod("window.moveTabToNewWindow", idParams("b"));
  EXPECT_TRUE(second->tabbedWindows().empty());
  EXPECT_EQ(tabsOf(*first), (std::vector<platform::Window*>{first.get(), third.get()}));
  EXPECT_TRUE(second->isVisible());

  callWindowMethod("window.showAllTabs", idParams("a"));
  EXPECT_TRUE(first->isTabOverviewVisible());
  // The same method closes the overview again, so it is a toggle despite its name.
  callWindowMethod("window.showAllTabs", idParams("a"));
  EXPECT_FALSE(first->isTabOverviewVisible());
  callWindowMethod("window.toggleTabBar", idParams("b"));  // a lone window shows its bar on request
  EXPECT_TRUE(second->isTabBarVisible());

  // An action is recorded on the window whose id was given, not on the tab that gets selected.
  // `addTabbedWindow` does not appear among the actions.
  EXPECT_EQ(first->performedTabActions(),
            (std::vector<std::string>{"selectNextTab:", "selectPreviousTab:", "mergeAllWindows:", "toggleTabOverview:",
                                      "toggleTabOverview:"}));
  EXPECT_EQ(second->performedTabActions(),
            (std::vector<std::string>{"selectNextTab:", "moveTabToNewWindow:", "toggleTabBar:"}));
}

TEST_F(WindowTabMethodsTest, OrderingWithoutActivationAndTheWindowActions) {
  const auto window = sandbox.addWindow("w");
  const auto other = sandbox.addWindow("other");
  other->makeKeyAndOrderFront();

  // Shown in front without becoming key; a hidden application comes back
  // without being activated.
  auto application = platform::Application::shared();
  // The application object is shared by the process, so its active state is noted here and
  // restored below once the hiding part is done.
  const bool wasActive = application->isActive();
  application->hide();
  // Without a hidden application to begin with, the check after `showInactive` would pass even if
  // the method did nothing.
  ASSERT_TRUE(application->isHidden());
  callWindowMethod("window.showInactive", idParams("w"));
  EXPECT_FALSE(application->isHidden());
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isKeyWindow());
  EXPECT_EQ(stackIndex(*window), 0);
  if (wasActive) application->activateIgnoringOtherApps(true);

  // Puts `other` in front again, so that `moveTop` has a window to pass.
  other->orderFront();
  callWindowMethod("window.moveTop", idParams("w"));
  EXPECT_EQ(stackIndex(*window), 0);
  EXPECT_FALSE(window->isKeyWindow());

  // Not maximised: no zoom.
  const platform::CGRect frame = window->frame();
  callWindowMethod("window.unmaximize", idParams("w"));
  EXPECT_EQ(window->frame(), frame);
  EXPECT_FALSE(window->dynamicWindowState().pendingZoomEventName);

  // Destroyed: closed at once, and the backend still hears of it.
  callWindowMethod("window.destroy", idParams("w"));
  // The test's own shared pointer keeps the window object alive, so its state can still be read
  // after the destruction.
  const auto& state = window->dynamicWindowState();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(state.suppressCloseEvent);
  EXPECT_TRUE(state.isDestroyingWithoutCloseHandlers && state.allowNextClose);
}

}  // namespace tovel
