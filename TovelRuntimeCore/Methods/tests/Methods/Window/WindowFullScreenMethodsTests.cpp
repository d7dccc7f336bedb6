/*
 * Checks the methods that enter, leave and query native full screen, simple full screen and kiosk.
 * Tests send JSON parameters through a method registry, then compare the reply with the window's
 * frame and level, the table of simple full-screen states and the application's presentation
 * options. Kiosk builds on the simple kind, so the two share that table, while native full screen
 * is a state of the window itself. The presentation options belong to the shared application, and
 * the fixture resets them after each test.
 */
#include <gtest/gtest.h>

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

using Presentation = platform::ApplicationPresentationOptions;

// Runs one method and returns its reply. A new registry for each call is enough, because what must
// last from call to call sits in the windows, the window manager and the application. The lambda
// may capture by reference since the locals live until the main actor has delivered the result. A
// null caller stands for a call that comes from no page.
boost::json::value callFullScreenMethod(const std::string& method, boost::json::object params,
                                        platform::Window* caller = nullptr) {
  NativeMethodRegistry registry;
  registerWindowMethods(registry);
  return platform::testing::runOnMainActor([&]() -> platform::Async<boost::json::value> {
    auto running = registry.execute(method, &params, caller);
    co_return co_await std::move(running);
  });
}

boost::json::value answer(const char* key, bool value) { return boost::json::object{{key, value}}; }

class WindowFullScreenMethodsTest : public ::testing::Test {
 protected:
  // The options outlive a test, so one that stops in kiosk would pass them on to the next. This
  // body runs before the sandbox member is destroyed.
  ~WindowFullScreenMethodsTest() override {
    platform::Application::shared()->setPresentationOptions(Presentation::defaultOptions);
  }
  testing::WindowTestSandbox sandbox;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WindowFullScreenMethodsTest, EveryMethodChecksItsParametersAndAnswersForManagedAndMissingWindows) {
  sandbox.addWindow("w");
  const std::string needsId = "Invalid parameters: id is required";
  // A case holds the method, its parameters (nullopt for none at all), the expected reply and,
  // where the call must fail, the error text; the reply is then left empty.
  std::vector<testing::WindowMethodCase> cases;
  const std::vector<std::pair<std::string, std::string>> setters = {
      {"window.setFullScreen", "fullscreen"}, {"window.setSimpleFullScreen", "fullscreen"}, {"window.setKiosk", "kiosk"}};
  // The three setters share their rules and differ only in the name of the flag, which also
  // appears in the error text.
  for (const auto& [method, key] : setters) {
    const std::string error = "Invalid parameters: id and " + key + " are required";
    cases.push_back({method, std::nullopt, "", error});
    cases.push_back({method, "{}", "", error});
    cases.push_back({method, R"({"id":"w"})", "", error});
    cases.push_back({method, R"({")" + key + R"(":true})", "", error});
    cases.push_back({method, R"({"id":["w"],")" + key + R"(":true})", "", error});
    // The flag has to be a real boolean: 0 and null are refused, not read as false.
    cases.push_back({method, R"({"id":"w",")" + key + R"(":0})", "", error});
    cases.push_back({method, R"({"id":"w",")" + key + R"(":null})", "", error});
    // An identifier that names no window is no error for a setter: it answers success for either
    // value of the flag.
    cases.push_back({method, R"({"id":"nope",")" + key + R"(":true})", R"({"success":true})"});
    cases.push_back({method, R"({"id":"nope",")" + key + R"(":false})", R"({"success":true})"});
  }
  for (const char* getter : {"window.isFullScreen", "window.isSimpleFullScreen", "window.isKiosk"}) {
    cases.push_back({getter, std::nullopt, "", needsId});
    cases.push_back({getter, "{}", "", needsId});
    cases.push_back({getter, R"({"id":false})", "", needsId});
  }
  // These replies form a sequence in which each query on "w" reads what the setter before it left.
  // Entering native full screen must not show up as the simple kind, nor the simple kind as native
  // or kiosk. Moving a line changes what the later ones should expect.
  const std::vector<testing::WindowMethodCase> replies = {
      {"window.isFullScreen", R"({"id":"nope"})", R"({"fullscreen":false})"},
      {"window.isSimpleFullScreen", R"({"id":"nope"})", R"({"fullscreen":false})"},
      {"window.isKiosk", R"({"id":"nope"})", R"({"kiosk":false})"},
      {"window.setFullScreen", R"({"id":"w","fullscreen":true})", R"({"success":true})"},
      {"window.isFullScreen", R"({"id":"w"})", R"({"fullscreen":true})"},
      {"window.isSimpleFullScreen", R"({"id":"w"})", R"({"fullscreen":false})"},
      {"window.setFullScreen", R"({"id":"w","fullscreen":false})", R"({"success":true})"},
      {"window.isFullScreen", R"({"id":"w"})", R"({"fullscreen":false})"},
      {"window.setSimpleFullScreen", R"({"id":"w","fullscreen":true})", R"({"success":true})"},
      {"window.isSimpleFullScreen", R"({"id":"w"})", R"({"fullscreen":true})"},
      {"window.isFullScreen", R"({"id":"w"})", R"({"fullscreen":false})"},
      {"window.isKiosk", R"({"id":"w"})", R"({"kiosk":false})"},
      {"window.setSimpleFullScreen", R"({"id":"w","fullscreen":false})", R"({"success":true})"},
      {"window.setKiosk", R"({"id":"w","kiosk":true})", R"({"success":true})"},
      {"window.isKiosk", R"({"id":"w"})", R"({"kiosk":true})"},
      {"window.setKiosk", R"({"id":"w","kiosk":false})", R"({"success":true})"},
      {"window.isKiosk", R"({"id":"w"})", R"({"kiosk":false})"},
  };
  // Placed last, after the cases that are refused or name no window. "w" still has to be in its
  // starting state when the sequence begins.
  cases.insert(cases.end(), replies.begin(), replies.end());
  testing::expectWindowMethodCases(cases);
  // A missing window leaves the application's presentation alone.
  EXPECT_EQ(platform::Application::shared()->presentationOptions(), Presentation::defaultOptions);
}

TEST_F(WindowFullScreenMethodsTest, SimpleFullScreenCoversTheScreenAboveTheMenuBarAndGivesBackFrameAndLevel) {
  const auto window = sandbox.addWindow("w");
  // Taken before the first entry, as this is the frame the exit has to bring back.
  const platform::CGRect before = window->frame();
  callFullScreenMethod("window.setSimpleFullScreen", {{"id", "w"}, {"fullscreen", true}});
  const platform::CGRect covered = window->frame();
  EXPECT_EQ(covered, platform::Screen::main()->frame());
  EXPECT_EQ(window->level(), 25);
  // While the window covers the screen, its earlier frame is kept as the normal frame.
  EXPECT_EQ(window->dynamicWindowState().normalFrame, before);
  // A second entry changes nothing: one exit restores the first frame.
  callFullScreenMethod("window.setSimpleFullScreen", {{"id", "w"}, {"fullscreen", true}});
  // A second entry that recorded again would store the covering frame and level 25, and this exit
  // would then restore those.
  callFullScreenMethod("window.setSimpleFullScreen", {{"id", "w"}, {"fullscreen", false}});
  EXPECT_EQ(window->frame(), before);
  EXPECT_EQ(window->level(), 0);
  // Leaving when not in it changes nothing.
  callFullScreenMethod("window.setSimpleFullScreen", {{"id", "w"}, {"fullscreen", false}});
  EXPECT_EQ(window->frame(), before);

  // A window above the menu bar already keeps its level.
  const auto saver = sandbox.addWindow("saver");
  // 1000 is already above the 25 that entering sets, so the level is raised where needed but not
  // lowered.
  saver->setLevel(1000);
  callFullScreenMethod("window.setSimpleFullScreen", {{"id", "saver"}, {"fullscreen", true}});
  EXPECT_EQ(saver->level(), 1000);
  // The query reads the table alone, whether or not a window is managed.
  DynamicWindowManager::simpleFullscreenStates["gone"] = {platform::CGRect(0, 0, 10, 10), 0};
  // No window "gone" was added, only a table entry, and the answer is still true.
  EXPECT_EQ(callFullScreenMethod("window.isSimpleFullScreen", {{"id", "gone"}}), answer("fullscreen", true));
}

TEST_F(WindowFullScreenMethodsTest, KioskHidesTheDockAndLeavingItLeavesNativeFullScreenToo) {
  const auto window = sandbox.addWindow("w");
  auto application = platform::Application::shared();
  callFullScreenMethod("window.setKiosk", {{"id", "w"}, {"kiosk", true}});
  // The whole set of options is compared as one integer, so one option more or less fails the
  // test.
  EXPECT_EQ(static_cast<std::uint64_t>(application->presentationOptions()), 506u);
  // Entering kiosk also enters simple full screen: the table has an entry for "w" and the level
  // goes to 25.
  EXPECT_TRUE(DynamicWindowManager::isSimpleFullScreen("w"));
  EXPECT_EQ(window->level(), 25);

  // Options changed elsewhere so that the Dock shows: no longer kiosk.
  application->setPresentationOptions(Presentation::hideMenuBar);
  // The window is still in simple full screen here, so that state alone does not make it kiosk;
  // the Dock must be hidden as well.
  EXPECT_EQ(callFullScreenMethod("window.isKiosk", {{"id", "w"}}), answer("kiosk", false));
  application->setPresentationOptions(Presentation::hideDock);
  EXPECT_EQ(callFullScreenMethod("window.isKiosk", {{"id", "w"}}), answer("kiosk", true));

  // Out of kiosk while also in native full screen: both end.
  window->toggleFullScreen();
  ASSERT_TRUE(window->isInFullScreen());
  // This one call has four things to undo, each checked below: the presentation options, native
  // full screen, the simple full-screen entry and the raised level.
  callFullScreenMethod("window.setKiosk", {{"id", "w"}, {"kiosk", false}});
  EXPECT_EQ(application->presentationOptions(), Presentation::defaultOptions);
  EXPECT_FALSE(window->isInFullScreen());
  EXPECT_FALSE(DynamicWindowManager::isSimpleFullScreen("w"));
  EXPECT_EQ(window->level(), 0);
}

TEST_F(WindowFullScreenMethodsTest, NativeFullScreenKeepsTheNormalFrameAndTogglesOnlyOnAChange) {
  const auto window = sandbox.addWindow("w");
  const platform::CGRect before = window->frame();
  callFullScreenMethod("window.setFullScreen", {{"id", "w"}, {"fullscreen", true}});
  // Asserted, because the repeated request below proves nothing unless the window is in full
  // screen by now.
  ASSERT_TRUE(window->isInFullScreen());
  EXPECT_EQ(window->dynamicWindowState().normalFrame, before);
  // Asked again while in full screen: no second toggle (which would leave it).
  callFullScreenMethod("window.setFullScreen", {{"id", "w"}, {"fullscreen", true}});
  EXPECT_TRUE(window->isInFullScreen());
  callFullScreenMethod("window.setFullScreen", {{"id", "w"}, {"fullscreen", false}});
  EXPECT_FALSE(window->isInFullScreen());
}

TEST_F(WindowFullScreenMethodsTest, MainWithoutAManagedMainWindowTogglesTheCallersWindowOrAnswersFalse) {
  // Created outside the sandbox and under no identifier, so the methods can reach this window only
  // through the caller argument.
  auto page = std::make_shared<platform::Window>(platform::CGRect(0, 0, 300, 200),
                                                 platform::WindowStyleMask::titled | platform::WindowStyleMask::resizable);
  EXPECT_EQ(callFullScreenMethod("window.setFullScreen", {{"id", "main"}, {"fullscreen", true}}, page.get()),
            windowparams::success());
  EXPECT_TRUE(page->isInFullScreen());
  EXPECT_EQ(callFullScreenMethod("window.isFullScreen", {{"id", "main"}}, page.get()), answer("fullscreen", true));
  // Already there: nothing toggles.
  callFullScreenMethod("window.setFullScreen", {{"id", "main"}, {"fullscreen", true}}, page.get());
  EXPECT_TRUE(page->isInFullScreen());
  callFullScreenMethod("window.setFullScreen", {{"id", "main"}, {"fullscreen", false}}, page.get());
  EXPECT_FALSE(page->isInFullScreen());

  // The answers below depend on there being neither a caller nor an application main window to
  // fall back on.
  ASSERT_EQ(platform::Application::shared()->mainWindow(), nullptr);
  EXPECT_EQ(callFullScreenMethod("window.setFullScreen", {{"id", "main"}, {"fullscreen", true}}),
            windowparams::success(false));
  EXPECT_EQ(callFullScreenMethod("window.isFullScreen", {{"id", "main"}}), answer("fullscreen", false));
  // The calls made with the page as caller found a window and logged nothing, so one line for each
  // method is left.
  EXPECT_EQ(sandbox.logs.count(platform::OSLogType::default_, "setFullScreen: Could not find main window"), 1u);
  EXPECT_EQ(sandbox.logs.count(platform::OSLogType::default_, "isFullScreen: Could not find main window"), 1u);

  // The simple kind and kiosk take no fallback: "main" is just an identifier.
  EXPECT_EQ(callFullScreenMethod("window.setSimpleFullScreen", {{"id", "main"}, {"fullscreen", true}}, page.get()),
            windowparams::success());
  // The reply is success, as for any unknown identifier, but the calling page's window was not
  // used and no entry was made.
  EXPECT_FALSE(DynamicWindowManager::isSimpleFullScreen("main"));
}

}  // namespace tovel
