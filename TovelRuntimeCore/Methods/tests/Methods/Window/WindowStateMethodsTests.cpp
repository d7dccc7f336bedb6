/*
 * Drives the window-state methods (minimize, focus, parent and child windows, modality, the parity
 * hook) by name and compares replies, errors and reported events. Plain rules are rows in a table
 * run in order, where a row may depend on the parent set by an earlier one; longer sequences call
 * stateCall and look at the window between steps. Tests about events use a second fixture: they
 * empty the event record with events_.next before acting, so that the next read holds only what
 * the tested calls caused. The hook answers only while the parity variable is set, so tests set or
 * unset it first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "Windows/WindowEventsTestSupport.hpp"
#include "Methods/Window/WindowMethodTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CGRect;
using testing::WindowMethodCase;

// Only the presence of this variable opens the parity hook: one test sets it to an empty string,
// another to a scenario name, and both get through.
constexpr const char* stateParityVariable = "TOVEL_AUTOTEST_PARITY_SCENARIO";
// Kept as text because table rows hold replies as JSON text. Both sides are compared as parsed
// values, so spacing does not matter.
constexpr const char* stateSuccess = R"({"success": true})";
constexpr const char* stateIdRequired = "Invalid parameters: id is required";

/// A "window." call as the backend makes it; "" for no parameters.
json::value stateCall(const std::string& method, const std::string& params = "") {
  // An empty string cannot be parsed as JSON, so it stands for a call with no parameters.
  return testing::callWindowMethod(method, params.empty() ? std::nullopt : std::optional<std::string>(params));
}

/// The rows every method taking only "id" shares: each way of leaving out
/// the identifier, then `missing` for an identifier of no window.
std::vector<WindowMethodCase> stateIdCases(const std::string& method, const std::string& missing) {
  // Five refused rows and one answered row. An identifier of 5 or null is refused with the same
  // text as an absent one, and an unknown key such as "window" does not help.
  return {
      {method, std::nullopt, "", stateIdRequired},
      {method, "{}", "", stateIdRequired},
      {method, R"({"id": 5})", "", stateIdRequired},
      {method, R"({"id": null})", "", stateIdRequired},
      {method, R"({"window": "w"})", "", stateIdRequired},
      {method, R"({"id": "nobody"})", missing},
  };
}

class WindowStateMethodsTest : public ::testing::Test {
 protected:
  testing::WindowTestSandbox sandbox;
};

// Supplies events_ and environment_ to the tests that follow reported events.
class WindowStateEventsTest : public testing::WindowEventsSandbox {};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// The first table runs with the parity hook closed, the second with it open. Windows "w" and "p"
// are both needed, since the parent rows link one to the other.
TEST_F(WindowStateMethodsTest, EveryMethodChecksItsParametersAndAnswersForManagedAndMissingWindows) {
  auto window = sandbox.addWindow("w");
  sandbox.addWindow("p");
  // Clears any value already present; with the variable set, the rows that expect the hook to
  // refuse would fail.
  sandbox.environment.unset(stateParityVariable);

  std::vector<WindowMethodCase> cases;
  // Appends in call order, which is also the order in which the rows run.
  const auto add = [&](std::vector<WindowMethodCase> more) { cases.insert(cases.end(), more.begin(), more.end()); };
  // These five answer success even for "nobody", unlike window.setParentWindow below, which fails
  // for a window it cannot find.
  for (const char* method : {"window.minimize", "window.maximize", "window.restore", "window.focus", "window.blur"}) {
    add(stateIdCases(method, stateSuccess));
  }
  // A missing window yields only these six members, with isOccluded true and the others false. An
  // existing window has three more, which the next test lists.
  add(stateIdCases("window.getState", R"({"isVisible": false, "isOccluded": true, "isFocused": false,
                                     "isMinimized": false, "isMaximized": false, "isFullScreen": false})"));
  add(stateIdCases("window.isModal", R"({"modal": false})"));
  add(stateIdCases("window.getParentWindow", R"({"parentId": null})"));
  add(stateIdCases("window.getChildWindows", R"({"windowIds": []})"));
  // The rows show the order of checks: identifier first, then the window, then the parent. They
  // also carry state: "w" gets parent "p", the getters see the link from both ends, and then
  // parentId false removes it. A parentId that is not a string, such as 7, false or null, means no
  // parent.
  add({
      {"window.setParentWindow", std::nullopt, "", stateIdRequired},
      {"window.setParentWindow", R"({"parentId": "p"})", "", stateIdRequired},
      {"window.setParentWindow", R"({"id": 1.5, "parentId": "p"})", "", stateIdRequired},
      {"window.setParentWindow", R"({"id": "nobody"})", "", "Execution failed: Window not found: nobody"},
      {"window.setParentWindow", R"({"id": "nobody", "parentId": "p"})", "", "Execution failed: Window not found: nobody"},
      {"window.setParentWindow", R"({"id": "w", "parentId": "w"})", "", "Execution failed: Window cannot be its own parent"},
      {"window.setParentWindow", R"({"id": "w", "parentId": "ghost"})", "",
       "Execution failed: Parent window not found: ghost"},
      // No parent asked for, on a window without one: nothing to do.
      {"window.setParentWindow", R"({"id": "w"})", stateSuccess},
      {"window.setParentWindow", R"({"id": "w", "parentId": null})", stateSuccess},
      {"window.setParentWindow", R"({"id": "w", "parentId": 7})", stateSuccess},
      {"window.getParentWindow", R"({"id": "w"})", R"({"parentId": null})"},
      {"window.setParentWindow", R"({"id": "w", "parentId": "p"})", stateSuccess},
      {"window.getParentWindow", R"({"id": "w"})", R"({"parentId": "p"})"},
      {"window.getChildWindows", R"({"id": "p"})", R"({"windowIds": ["w"]})"},
      {"window.isModal", R"({"id": "w"})", R"({"modal": false})"},
      {"window.setParentWindow", R"({"id": "w", "parentId": false})", stateSuccess},
      {"window.getParentWindow", R"({"id": "w"})", R"({"parentId": null})"},
      // Two windows hosting web views exist and nothing is key.
      {"window.hasWindows", std::nullopt, R"({"hasWindows": true})"},
      {"window.hasWindows", R"({"id": 5})", R"({"hasWindows": true})"},
      {"window.getFocused", std::nullopt, R"({"windowId": null})"},
      // Outside a parity test run even a call without an identifier is refused.
      {"window.autotestEmitManualWindowEvents", std::nullopt, "",
       "Execution failed: window.autotestEmitManualWindowEvents is only available during parity autotests"},
      {"window.autotestEmitManualWindowEvents", R"({"id": "w"})", "",
       "Execution failed: window.autotestEmitManualWindowEvents is only available during parity autotests"},
  });
  testing::expectWindowMethodCases(cases);

  // In a parity run (whatever the variable says) the hook reads its
  // parameters; the window is 640 by 480.
  sandbox.environment.set(stateParityVariable, "");
  // Saved so that the successful hook calls below can be shown to leave the window's real frame
  // alone.
  const CGRect before = window->frame();
  // Sizes are rounded to the nearest integer with halves going away from zero: 800.5 gives 801,
  // -2.5 gives -3 and 99.49 gives 99. The limits are uneven: 9223372036854775807 has no exact
  // double and becomes 2^63, one past the 64-bit maximum, so it is refused, while
  // -9223372036854775808 is exactly representable and passes.
  testing::expectWindowMethodCases({
      {"window.autotestEmitManualWindowEvents", std::nullopt, "", stateIdRequired},
      {"window.autotestEmitManualWindowEvents", R"({"id": ["w"]})", "", stateIdRequired},
      {"window.autotestEmitManualWindowEvents", R"({"id": "nobody"})", "", "Execution failed: Window not found: nobody"},
      {"window.autotestEmitManualWindowEvents", R"({"id": "w"})", R"({"width": 640, "height": 480})"},
      {"window.autotestEmitManualWindowEvents", R"({"id": "w", "width": 800.5})", R"({"width": 801, "height": 480})"},
      {"window.autotestEmitManualWindowEvents", R"({"id": "w", "width": -2.5, "height": 99.49})",
       R"({"width": -3, "height": 99})"},
      // A mistyped size falls back to the frame's.
      {"window.autotestEmitManualWindowEvents", R"({"id": "w", "width": "800", "height": true})",
       R"({"width": 640, "height": 480})"},
      {"window.autotestEmitManualWindowEvents", R"({"id": "w", "width": 9223372036854775807})", "",
       "Execution failed: width does not round to a 64-bit integer"},
      {"window.autotestEmitManualWindowEvents", R"({"id": "w", "width": 1, "height": -1e300})", "",
       "Execution failed: height does not round to a 64-bit integer"},
      {"window.autotestEmitManualWindowEvents", R"({"id": "w", "width": -9223372036854775808})",
       R"({"width": -9223372036854775808, "height": 480})"},
  });
  EXPECT_EQ(window->frame(), before);
}

// Follows one window through focus, activation, blur, minimizing and restoring, reading
// window.getState and window.getFocused after the changes.
TEST_F(WindowStateMethodsTest, TheStateDictionaryDescribesTheWindowInNineKeys) {
  auto window = sandbox.addWindow("s");
  window->makeKeyAndOrderFront();
  const json::object state = stateCall("window.getState", R"({"id": "s"})").as_object();
  // Boost.JSON objects iterate in insertion order, so comparing the collected keys as a vector
  // fixes their order as well as their names.
  std::vector<std::string> keys;
  for (const auto& member : state) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"isVisible", "isOccluded", "isFocused", "isMinimized", "isMaximized",
                                            "isFullScreen", "mediaSourceId", "nativeWindowHandle",
                                            "webContentsOSProcessId"}));
  EXPECT_EQ(state.at("isVisible"), true);
  EXPECT_EQ(state.at("isFocused"), true);
  EXPECT_EQ(state.at("isMinimized"), false);
  // For a window numbered 12 the identifier would be "window:12:0".
  EXPECT_EQ(state.at("mediaSourceId"), json::value("window:" + std::to_string(window->windowNumber()) + ":0"));
  // The handle is the address of the content view written as decimal text, so the reply holds a
  // string and not a number.
  EXPECT_EQ(state.at("nativeWindowHandle"),
            json::value(std::to_string(reinterpret_cast<std::uintptr_t>(window->contentView().get()))));
  // Only the type is checked, since the test has no expected process identifier to compare with.
  EXPECT_TRUE(state.at("webContentsOSProcessId").is_int64());

  EXPECT_EQ(stateCall("window.getFocused"), (json::object{{"windowId", "s"}}));
  // While another application is active no window has focus; the key window
  // comes back with the activation.
  const auto application = platform::Application::shared();
  // The application is made active first, so that activating the other one below is a real change
  // of the active application.
  application->activateIgnoringOtherApps(true);
  platform::Workspace::shared().activate(std::make_shared<platform::RunningApplication>("com.example.other", 4244));
  EXPECT_EQ(stateCall("window.getFocused"), (json::object{{"windowId", nullptr}}));
  EXPECT_EQ(stateCall("window.getState", R"({"id": "s"})").at("isFocused"), false);
  // Only the application is activated again. The window is not ordered front a second time, so the
  // focus answer must come back from the key window it still has.
  application->activateIgnoringOtherApps(true);
  EXPECT_EQ(stateCall("window.getFocused"), (json::object{{"windowId", "s"}}));
  // Unlike deactivation, blur takes the key status from the window itself, so the application
  // being active no longer gives "s" the focus.
  EXPECT_EQ(stateCall("window.blur", R"({"id": "s"})"), (json::object{{"success", true}}));
  EXPECT_FALSE(window->isKeyWindow());
  EXPECT_EQ(stateCall("window.getFocused"), (json::object{{"windowId", nullptr}}));

  EXPECT_EQ(stateCall("window.minimize", R"({"id": "s"})"), (json::object{{"success", true}}));
  EXPECT_TRUE(window->isMiniaturized());
  EXPECT_EQ(stateCall("window.getState", R"({"id": "s"})").at("isMinimized"), true);
  EXPECT_EQ(stateCall("window.restore", R"({"id": "s"})"), (json::object{{"success", true}}));
  EXPECT_FALSE(window->isMiniaturized());
  EXPECT_EQ(stateCall("window.getState", R"({"id": "s"})").at("isMinimized"), false);

  // A window outside the manager's table may hold focus; no identifier names it.
  auto loose = std::make_shared<platform::Window>(CGRect(0, 0, 100, 100), platform::WindowStyleMask::titled);
  loose->makeKeyAndOrderFront();
  // A null answer is also what an application without a key window gives, so the reply below means
  // something only if this window really is key.
  ASSERT_TRUE(loose->isKeyWindow());
  EXPECT_EQ(stateCall("window.getFocused"), (json::object{{"windowId", nullptr}}));
}

// Builds one parent with three children, then tries a loop, and finally detaches the child that
// was made modal.
TEST_F(WindowStateMethodsTest, ChildrenComeBackSortedAndAModalChildIsReported) {
  sandbox.addWindow("p");
  auto b = sandbox.addWindow("b");
  sandbox.addWindow("a");
  sandbox.addWindow("c");
  // The children are attached as b, a, c. The expected a, b, c therefore cannot come from the
  // order of attachment.
  for (const char* child : {"b", "a", "c"}) {
    EXPECT_EQ(stateCall("window.setParentWindow", std::string(R"({"id": ")") + child + R"(", "parentId": "p"})"),
              (json::object{{"success", true}}));
  }
  EXPECT_EQ(stateCall("window.getChildWindows", R"({"id": "p"})"), json::parse(R"({"windowIds": ["a", "b", "c"]})"));

  // The parent under one of its children would close a loop: refused, and
  // nothing changed.
  testing::expectWindowMethodCases({
      {"window.setParentWindow", R"({"id": "p", "parentId": "b"})", "",
       "Execution failed: Parent window cannot create a cycle"},
      {"window.getParentWindow", R"({"id": "p"})", R"({"parentId": null})"},
      {"window.getParentWindow", R"({"id": "b"})", R"({"parentId": "p"})"},
  });

  // Modality is set directly on the manager, on a child that already has a parent.
  DynamicWindowManager::shared().setModalConfigured(true, *b);
  EXPECT_EQ(stateCall("window.isModal", R"({"id": "b"})"), (json::object{{"modal", true}}));
  // Leaving out parentId detaches the child, and with the parent gone the window is no longer
  // reported as modal. The other two children stay attached.
  EXPECT_EQ(stateCall("window.setParentWindow", R"({"id": "b"})"), (json::object{{"success", true}}));
  EXPECT_EQ(stateCall("window.isModal", R"({"id": "b"})"), (json::object{{"modal", false}}));
  EXPECT_EQ(stateCall("window.getChildWindows", R"({"id": "p"})"), json::parse(R"({"windowIds": ["a", "c"]})"));
}

TEST_F(WindowStateMethodsTest, AnyWindowHostingAWebViewCountsEvenOneTheManagerDoesNotHold) {
  // Only a plain window: no web view anywhere (once windows of earlier
  // tests that finish closing on the main queue are gone).
  auto plain = std::make_shared<platform::Window>(CGRect(0, 0, 100, 100), platform::WindowStyleMask::titled);
  // The plain window stays alive through the wait, so reaching false also shows that a window
  // without a web view does not count.
  platform::testing::runMainUntil([] { return stateCall("window.hasWindows").at("hasWindows") == false; });

  DynamicWindowConfiguration configuration;
  configuration.id = "unmanaged";
  configuration.frame = CGRect(0, 0, 200, 200);
  configuration.styleMask = platform::WindowStyleMask::titled;
  auto unmanaged = DynamicWindow::make(configuration);  // hidden and not registered
  // With the manager's table empty, a true answer can only come from the application's own
  // windows, not from the managed ones.
  ASSERT_TRUE(DynamicWindowManager::shared().windows.empty());
  EXPECT_EQ(stateCall("window.hasWindows"), (json::object{{"hasWindows", true}}));

  // Gives up the test's ownership of the window. Its disappearance may need work on the main
  // queue, hence the wait before the final check.
  unmanaged.reset();
  // The window leaves the list once its last owner lets it go.
  platform::testing::runMainUntil([] { return stateCall("window.hasWindows").at("hasWindows") == false; });
  EXPECT_EQ(stateCall("window.hasWindows"), (json::object{{"hasWindows", false}}));
}

// Makes two maximize calls and two restore calls, and expects only the first of each pair to
// change anything.
TEST_F(WindowStateEventsTest, MaximizeZoomsOnceAndRestoreZoomsBack) {
  auto managed = testing::makeDelegatedTestWindow("z");
  managed.window->orderFront();
  // Takes the events caused by opening the window and drops them, so they do not mix with those
  // checked at the end.
  events_.next(*managed.window);
  // A reference into the window's own state, so the checks below see each change without fetching
  // it again.
  const auto& state = managed.window->dynamicWindowState();

  EXPECT_EQ(stateCall("window.maximize", R"({"id": "z"})"), (json::object{{"success", true}}));
  EXPECT_TRUE(state.isMaximizedState);
  // Zooming is a toggle on the platform, so a second zoom would undo the first. The event count
  // below would reveal it.
  EXPECT_EQ(stateCall("window.maximize", R"({"id": "z"})"), (json::object{{"success", true}}));
  EXPECT_EQ(stateCall("window.restore", R"({"id": "z"})"), (json::object{{"success", true}}));
  EXPECT_FALSE(state.isMaximizedState);
  // Neither miniaturized nor maximized: nothing happens.
  EXPECT_EQ(stateCall("window.restore", R"({"id": "z"})"), (json::object{{"success", true}}));

  // Four calls must leave two events. The filter also lets "unmaximize" through, so that event
  // arriving as an extra, or in place of "restore", makes the test fail.
  const auto zooms = testing::eventsNamed(events_.next(*managed.window), {"maximize", "unmaximize", "restore"});
  // Stops the test on a wrong count, because the lines below index both elements.
  ASSERT_EQ(zooms.size(), 2u);
  EXPECT_TRUE(zooms[0].starts_with(R"(window:event:maximize {"windowId":"z")")) << zooms[0];
  EXPECT_TRUE(zooms[1].starts_with(R"(window:event:restore {"windowId":"z")")) << zooms[1];
}

// The hook only reports events, so the test compares the event texts in full and checks that the
// frame stays as it was.
TEST_F(WindowStateEventsTest, TheParityHookReportsAResizeAndAMoveWithoutTouchingTheWindow) {
  environment_.environment.set(stateParityVariable, "scenario-7");
  auto managed = testing::makeDelegatedTestWindow("hooked", CGRect(100, 200, 800, 600));
  managed.window->orderFront();
  events_.next(*managed.window);
  const CGRect before = managed.window->frame();

  // Half a point wider: the width moved more, so the right edge.
  EXPECT_EQ(stateCall("window.autotestEmitManualWindowEvents", R"({"id": "hooked", "width": 800.5})"),
            json::parse(R"({"width": 801, "height": 600})"));
  EXPECT_EQ(managed.window->frame(), before);
  const std::string frame = testing::frameMembers(before, *managed.window);
  // The will-resize event carries the proposed size unrounded, 800.5, at the unchanged origin,
  // although the reply to the same call says 801.
  const std::string proposed =
      testing::frameMembers(CGRect(before.origin.x, before.origin.y, 800.5, 600), *managed.window);
  const std::string content = testing::contentMembers("hooked");
  // Comparing the whole vector fixes both the order and the number of events. Only the first one
  // has the proposed frame; the three move events repeat the window's real frame, since it never
  // moved.
  EXPECT_EQ(events_.next(*managed.window),
            (std::vector<std::string>{
                R"(window:event:will-resize {"windowId":"hooked",)" + proposed + R"(,"edge":"right"})",
                R"(window:event:will-move {"windowId":"hooked",)" + frame + "}",
                R"(window:event:move {"windowId":"hooked",)" + frame + "," + content + "}",
                R"(window:event:moved {"windowId":"hooked",)" + frame + "," + content + "}",
            }));

  // The frame's own size changes nothing, so the edge is "bottom"; a size
  // the reply cannot carry is refused before anything is reported.
  EXPECT_EQ(stateCall("window.autotestEmitManualWindowEvents", R"({"id": "hooked"})"),
            json::parse(R"({"width": 800, "height": 600})"));
  // Without a requested size the frame's own 800 by 600 is proposed, so the event holds the real
  // frame.
  EXPECT_EQ(testing::eventsNamed(events_.next(*managed.window), {"will-resize"}),
            (std::vector<std::string>{R"(window:event:will-resize {"windowId":"hooked",)" + frame +
                                      R"(,"edge":"bottom"})"}));
  // 1e19 is above the 64-bit maximum of about 9.22e18, so the call fails.
  EXPECT_EQ(testing::windowMethodFailure("window.autotestEmitManualWindowEvents",
                                         R"({"id": "hooked", "width": 1e19})"),
            "Execution failed: width does not round to a 64-bit integer");
  // The previous read emptied the record, so anything found here would have come from the refused
  // call.
  EXPECT_TRUE(events_.next(*managed.window).empty());
}

}  // namespace tovel
