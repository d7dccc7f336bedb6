/*
 * Exercises the headless engine where callers reach WebKit by name: exported functions, selectors
 * and key-value keys. Tests add or remove such names on the engine and look at how its views
 * answer afterwards. Blocks and page loads finish on later turns of the main loop, so the tests
 * wait for a condition or drain the main actor before they check. One test installs its engine as
 * the runtime behind the free makeWebView function and has to take it out again at the end.
 */
#include "Platform/WebKit/HeadlessWebKit.hpp"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Frameworks/RuntimeObjectValue.hpp"
#include "Platform/Windowing/Window.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/WebViewEventOverrides.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

TEST(HeadlessWebKitTest, TheExportedTextsAreMadeAndGivenBack) {
  HeadlessWebKit engine;
  // Functions are looked up by name and come without their type, so the cast has to name the
  // matching signature.
  auto create = reinterpret_cast<WKStringCreateWithUTF8CStringFunction>(engine.functionNamed("WKStringCreateWithUTF8CString"));
  auto release = reinterpret_cast<WKReleaseFunction>(engine.functionNamed("WKRelease"));
  // The count is static and shared by the whole process, so the test compares with the value found
  // here and not with zero.
  const std::size_t before = HeadlessWebKit::liveStringCount();
  WKStringRef text = create("Key");
  EXPECT_EQ(HeadlessWebKit::liveStringCount(), before + 1);
  release(text);
  EXPECT_EQ(HeadlessWebKit::liveStringCount(), before);
  // A death test runs its statement in a child process, so the second release leaves this process
  // and its count as they are.
  EXPECT_DEATH(release(text), "did not make");  // given back twice
  engine.removeFunction("WKRelease");
  EXPECT_EQ(engine.functionNamed("WKRelease"), nullptr);
}

TEST(HeadlessWebKitTest, UpdatesComeOnTheMainActorsNextTurnUnlessHeldBack) {
  HeadlessWebKit engine;
  auto view = engine.makeWebView();
  int presented = 0;
  // Declared as std::function so that the std::any below holds exactly that type; with auto it
  // would hold the lambda's own type.
  std::function<void()> block = [&presented] { ++presented; };
  view->perform("_doAfterNextPresentationUpdate:", {std::any(block)});
  EXPECT_EQ(presented, 0);
  MainRunLoop::runUntil([&] { return presented == 1; }, std::chrono::milliseconds(1000));
  EXPECT_EQ(presented, 1);

  view->setUpdatesAutomatically(false);
  view->perform("_doAfterActivityStateUpdate:", {std::any(block)});
  // With automatic updates off, even a drained main actor leaves the block waiting.
  // updateActivityState then runs it and returns 1 for the one block, which takes presented from 1
  // to 2.
  platform::testing::drainMainActor();
  EXPECT_EQ(view->pendingActivityStateUpdates(), 1u);
  EXPECT_EQ(view->updateActivityState(), 1u);
  EXPECT_EQ(presented, 2);
}

TEST(HeadlessWebKitTest, PrivatePropertiesExistWhileTheirGettersDo) {
  HeadlessWebKit engine;
  auto view = engine.makeWebView();
  EXPECT_NE(view->valueForKey("inspector"), nullptr);
  EXPECT_EQ(view->valueForKey("drawsBackground"), CFTypeRef(kCFBooleanTrue()));
  // The key "inspector" depends on the _inspector getter, so without that method the lookup throws
  // instead of giving null.
  engine.removeMethod("WKWebView", "_inspector");
  EXPECT_ANY_THROW(view->valueForKey("inspector"));
}

TEST(HeadlessWebKitTest, ADetachedInspectorIsAWindowOfItsOwnNamingItsView) {
  HeadlessWebKit engine;
  auto view = std::dynamic_pointer_cast<HeadlessWebView>(engine.makeWebView());
  auto inspector = std::any_cast<std::shared_ptr<RuntimeObject>>(view->perform("_inspector"));
  // Reads the window list anew at each call and keeps visible inspector windows only, so one that
  // is hidden but still listed does not count.
  const auto inspectorWindows = [] {
    std::vector<std::shared_ptr<Window>> found;
    for (const auto& window : WindowSystem::shared().windows()) {
      if (window->className() == "_WKInspectorWindow" && window->isVisible()) found.push_back(window);
    }
    return found;
  };
  // Asking the view for its inspector opens no window yet.
  EXPECT_TRUE(inspectorWindows().empty());

  inspector->perform("show");
  inspector->perform("attach");
  EXPECT_TRUE(inspectorWindows().empty());  // inside the view's window
  inspector->perform("detach");
  ASSERT_EQ(inspectorWindows().size(), 1u);
  const auto window = inspectorWindows().front();
  // The view has loaded nothing, and the title ends right after the dash.
  EXPECT_EQ(window->title(), "Web Inspector — ");
  // The cast brings the view to the type that the value is bridged to, so the comparison is
  // between two pointers to the same object.
  EXPECT_EQ(bridgedValue<std::shared_ptr<RuntimeObject>>(window->valueForKey("inspectedWebView")),
            std::static_pointer_cast<RuntimeObject>(view));
  inspector->perform("detach");  // still the one window
  EXPECT_EQ(inspectorWindows(), std::vector<std::shared_ptr<Window>>{window});
  inspector->perform("close");
  EXPECT_TRUE(inspectorWindows().empty());

  // The view going takes its inspector's window with it.
  inspector->perform("show");
  inspector->perform("detach");
  EXPECT_EQ(inspectorWindows().size(), 1u);
  // The test still holds the inspector itself, so the window goes because the view does and not
  // because the inspector was released.
  view.reset();
  EXPECT_TRUE(inspectorWindows().empty());
}

TEST(HeadlessWebKitTest, TheWebContentProcessEndsByThePublicMessageOrPrivateOnesATestAdds) {
  HeadlessWebKit engine;
  auto view = std::dynamic_pointer_cast<HeadlessWebView>(engine.makeWebView());
  view->loadRequest(URLRequest(*URL::fromString("about:blank")));
  // A view that has not begun to load is not loading either, so the wait asks for a URL as well.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return view->url().has_value() && !view->isLoading(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(view->isWebContentProcessRunning());
  EXPECT_FALSE(view->respondsToSelector("_terminateWebContentProcess"));
  EXPECT_FALSE(view->respondsToSelector("_killWebContentProcess"));
  ASSERT_TRUE(view->respondsToSelector("terminateWebContentProcess"));
  view->perform("terminateWebContentProcess");
  EXPECT_FALSE(view->isWebContentProcessRunning());
  EXPECT_EQ(view->webContentProcessTerminations(), 1);

  // The method is added to the class after the view was made, and the existing view answers to it.
  engine.addMethod("WKWebView", "_killWebContentProcess");
  ASSERT_TRUE(view->respondsToSelector("_killWebContentProcess"));
  // The first message ended the process, so a reload brings it back before the second; the count
  // then goes from 1 to 2.
  view->reload();
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return view->isWebContentProcessRunning(); }, std::chrono::seconds(10)));
  view->perform("_killWebContentProcess");
  EXPECT_EQ(view->webContentProcessTerminations(), 2);
}

TEST(HeadlessWebKitTest, TheInstalledEngineMakesWebViewsWithTheGivenConfigurationAndBehavior) {
  auto engine = std::make_shared<HeadlessWebKit>();
  // From here on the free makeWebView function uses this engine, until the last line of the test
  // installs null.
  WebKitRuntime::install(engine);
  auto configuration = engine->makeWebViewConfiguration();
  auto replaced = std::make_shared<UserContentController>();
  configuration->setUserContentController(replaced);
  configuration->setUserContentController(nullptr);  // ignored
  EXPECT_EQ(configuration->userContentController(), replaced);

  // No behavior is passed, so the checks below read the defaults, which refuse both the first
  // mouse click and first responder.
  auto plain = makeWebView(CGRect(0, 0, 40, 30), configuration);
  ASSERT_NE(std::dynamic_pointer_cast<HeadlessWebView>(plain), nullptr);
  EXPECT_EQ(plain->configuration(), configuration);  // the object itself, not a copy
  EXPECT_EQ(plain->frame(), CGRect(0, 0, 40, 30));
  EXPECT_FALSE(plain->acceptsFirstMouse(nullptr));
  EXPECT_FALSE(plain->acceptsFirstResponder());
  EXPECT_EQ(plain->valueForKey("drawsBackground"), CFTypeRef(kCFBooleanTrue()));

  WebViewBehavior behavior;
  behavior.acceptsFirstMouse = true;
  behavior.acceptsFirstResponder = true;
  auto clicked = makeWebView(CGRect::zero(), configuration, behavior);
  EXPECT_TRUE(clicked->acceptsFirstMouse(nullptr));
  EXPECT_TRUE(clicked->acceptsFirstResponder());

  // A view it makes for a window-open request passes the engine's check and loads.
  struct Opener final : UIDelegate {
    // The view has to be made with the configuration handed in here; with another one the
    // window-open request throws.
    std::shared_ptr<WebView> createWebView(WebView&, const std::shared_ptr<WebViewConfiguration>& configuration,
                                           const NavigationAction&, const WindowFeatures&) override {
      return makeWebView(CGRect::zero(), configuration);
    }
  };
  auto opener = std::make_shared<Opener>();
  auto parent = engine->makeWebView();
  parent->setUIDelegate(opener);
  HeadlessPageDriver page(parent);
  auto opened = page.requestWindowOpen(page.mainFrame().frameID, "about:blank?feature=x");
  ASSERT_NE(opened, nullptr);
  EXPECT_NE(opened->configuration(), parent->configuration());
  WebKitRuntime::install(nullptr);
}

TEST(HeadlessWebKitTest, TheEightEditingActionsArePerformedAndRecordedAndTheOverridesComeFirst) {
  HeadlessWebKit engine;
  auto view = std::dynamic_pointer_cast<HeadlessWebView>(engine.makeWebView());
  ASSERT_NE(view, nullptr);
  const std::vector<std::string> actions{"undo:",  "redo:",             "cut:",    "copy:",
                                         "paste:", "pasteAsPlainText:", "delete:", "selectAll:"};
  for (const auto& action : actions) EXPECT_TRUE(view->tryToPerform(action, {})) << action;
  EXPECT_EQ(view->performedEditingActions(), actions);
  // Not the view's: the callers fall back to their own ways.
  for (const auto* action : {"centerSelectionInVisibleArea:", "showDefinitionForSelection:", "Copy:", "copy"}) {
    EXPECT_FALSE(view->tryToPerform(action, {})) << action;
  }
  // The refused names have left no record.
  EXPECT_EQ(view->performedEditingActions().size(), actions.size());

  // The runtime's overrides take an action before the engine does.
  struct CopyOverrides final : WebViewEventOverrides {
    int copies = 0;
    // Claiming "copy:" alone shows both paths: "copy:" raises the counter here, while "paste:" is
    // declined and goes on to the engine's record.
    bool respondsToAction(std::string_view action) const override { return action == "copy:"; }
    void performAction(WebView&, std::string_view, const std::any&) override { ++copies; }
  };
  auto overrides = std::make_shared<CopyOverrides>();
  WebViewBehavior behavior;
  behavior.eventOverrides = overrides;
  view->setBehavior(behavior);
  EXPECT_TRUE(view->tryToPerform("copy:", {}));
  EXPECT_TRUE(view->tryToPerform("paste:", {}));
  EXPECT_EQ(overrides->copies, 1);
  EXPECT_EQ(view->performedEditingActions().back(), "paste:");
}

}  // namespace
}  // namespace platform
