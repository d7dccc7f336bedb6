/*
 * Exercises the "webContents" methods that open, close, toggle, query and title the inspector, and
 * the View menu's toggle, which is called directly and answers with a bool. JSON requests go to a
 * window named "w", and the effects are read from its headless view: the inspector window, the
 * messages the inspector received and the two inspection switches. The build flavor and the
 * engine's `_inspector` method are shared state that tests change between calls. Order within a
 * test matters, because an opened inspector stays open for the calls that follow.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "WebContentsMethodsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using testing::WebContentsCase;

// Searched for as part of a log record, so the logged text may hold more than this.
constexpr std::string_view refusedWarning = "DevTools APIs are only available in development builds";
constexpr std::string_view unavailableWarning = "DevTools inspector not available";

class WebContentsDevToolsMethodsTest : public ::testing::Test {
 protected:
  WebContentsDevToolsMethodsTest() {
    window = sandbox.addWindow("w");
    view = testing::headlessView(*window);
  }

  // The flavor is one value for the whole process: set it before the call it should govern, and it
  // holds until it is set again.
  void setFlavor(pelmora::BuildFlavor flavor) { pelmora::BuildFlavor::unsafeCurrent = flavor; }

  // Null stands for a closed inspector throughout these tests.
  std::shared_ptr<platform::Window> inspector() const { return inspectorWindow(*view); }
  // One of the two switches that opening turns on; the other is the view's own isInspectable.
  bool extrasEnabled() const { return view->configuration()->preferences()->developerExtrasEnabled(); }
  // Looks through the records gathered so far, so a warning from an earlier step also counts. It
  // can't tell which call logged the text.
  bool warned(std::string_view text) const {
    for (const auto& record : sandbox.logs.records()) {
      if (record.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  boost::json::value call(const std::string& method, const std::string& params) {
    return testing::callWebContentsMethod(method, params);
  }

  testing::WindowTestSandbox sandbox;
  std::shared_ptr<DynamicWindow> window;
  std::shared_ptr<platform::HeadlessWebView> view;
};

// Compared as whole values, so an answer with further members would not match.
const boost::json::value devToolsSuccess = boost::json::parse(R"({"success":true})");
const boost::json::value devToolsRefusal = boost::json::parse(R"({"success":false})");

// The lambda owns the window pointer, which keeps the window alive while the toggle is suspended.
// A null pointer is a valid argument and one of the tested cases.
bool viewMenuToggle(std::shared_ptr<platform::Window> window) {
  return platform::testing::runOnMainActor([window]() -> platform::Async<bool> {
    auto toggling = webContentsToggleDevToolsFromViewMenu(window);
    co_return co_await std::move(toggling);
  });
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WebContentsDevToolsMethodsTest, ParametersComeFirstThenTheBuildThenTheWindow) {
  const std::string idRequired = "Invalid parameters: id is required";
  const std::string notFound = "Execution failed: Window not found: gone";
  // These answers are the same in the four flavors, so bad parameters are reported even where
  // opening is refused. The list is run once per flavor: its last row sets a title, and the next
  // pass still expects "" when reading it, so a title set without an inspector is not kept.
  const std::vector<WebContentsCase> everyBuild = {
      {"webContents.openDevTools", std::nullopt, "", idRequired},
      {"webContents.openDevTools", R"({"id":7})", "", idRequired},
      {"webContents.closeDevTools", R"({})", "", idRequired},
      {"webContents.toggleDevTools", R"({"id":null})", "", idRequired},
      {"webContents.inspectElement", R"({"id":"w","x":"1","y":2})", "", "Invalid parameters: id, x, and y are required"},
      {"webContents.inspectElement", R"({"id":"w","x":1})", "", "Invalid parameters: id, x, and y are required"},
      {"webContents.isDevToolsOpened", R"({})", "", idRequired},
      {"webContents.isDevToolsFocused", R"({"id":1})", "", idRequired},
      {"webContents.getDevToolsTitle", std::nullopt, "", idRequired},
      {"webContents.setDevToolsTitle", R"({"id":"w"})", "", "Invalid parameters: id and title are required"},
      {"webContents.setDevToolsTitle", R"({"id":"w","title":3})", "", "Invalid parameters: id and title are required"},
      {"webContents.isDevToolsOpened", R"({"id":"gone"})", "", notFound},
      {"webContents.isDevToolsFocused", R"({"id":"gone"})", "", notFound},
      {"webContents.getDevToolsTitle", R"({"id":"gone"})", "", notFound},
      {"webContents.setDevToolsTitle", R"({"id":"gone","title":"t"})", "", notFound},
      {"webContents.isDevToolsOpened", R"({"id":"w"})", R"({"open":false})"},
      {"webContents.isDevToolsFocused", R"({"id":"w"})", R"({"focused":false})"},
      {"webContents.getDevToolsTitle", R"({"id":"w"})", R"({"title":""})"},
      {"webContents.setDevToolsTitle", R"({"id":"w","title":"t"})", R"({"success":true})"},
  };
  // The opening and closing methods refuse outside development builds,
  // before they look for the window.
  const std::vector<WebContentsCase> refusedOutsideDevelopment = {
      {"webContents.openDevTools", R"({"id":"gone"})", R"({"success":false})"},
      {"webContents.inspectElement", R"({"id":"gone","x":1,"y":2})", R"({"success":false})"},
      {"webContents.closeDevTools", R"({"id":"w"})", R"({"success":false})"},
      {"webContents.toggleDevTools", R"({"id":"w"})", R"({"success":false})"},
  };
  for (const auto flavor : {pelmora::BuildFlavor::internal, pelmora::BuildFlavor::staging,
                            pelmora::BuildFlavor::production}) {
    SCOPED_TRACE(std::string(flavor.rawValue()));
    setFlavor(flavor);
    testing::expectWebContentsCases(everyBuild);
    // The id "gone" gets a refusal here and not "Window not found", which shows that the build is
    // checked before the window.
    testing::expectWebContentsCases(refusedOutsideDevelopment);
    EXPECT_EQ(inspector(), nullptr);
    EXPECT_FALSE(view->inspector()->isShown());
  }
  EXPECT_TRUE(warned(refusedWarning));

  // With the build check passed, the id "gone" now reaches the window lookup and fails there.
  // Coordinates as large as 1e308 are still numbers, so they pass the parameter check.
  setFlavor(pelmora::BuildFlavor::development);
  testing::expectWebContentsCases(everyBuild);
  testing::expectWebContentsCases({
      {"webContents.openDevTools", R"({"id":"gone"})", "", notFound},
      {"webContents.inspectElement", R"({"id":"gone","x":1e308,"y":-1e308})", "", notFound},
      {"webContents.closeDevTools", R"({"id":"gone"})", "", notFound},
      {"webContents.toggleDevTools", R"({"id":"gone"})", "", notFound},
  });
}

TEST_F(WebContentsDevToolsMethodsTest, OpeningShowsTheInspectorDetachedAndClosingRestoresTheSwitches) {
  // Read before anything changes; closing is expected to bring both switches to this value.
  const bool allowed = isInspectionAllowed(*view);
  // Switched off first, so that the true seen after opening must come from opening. Closing is
  // then compared with `allowed`, not with this false.
  view->setInspectable(false);
  EXPECT_EQ(call("webContents.openDevTools", R"({"id":"w","options":{"title":"Tools"}})"), devToolsSuccess);
  ASSERT_NE(inspector(), nullptr);
  EXPECT_FALSE(view->inspector()->isAttached());
  // The order is part of the contract: the inspector is shown first and detached afterwards, with
  // no further message.
  EXPECT_EQ(view->inspector()->messages(), (std::vector<std::string>{"show", "detach"}));
  EXPECT_TRUE(view->isInspectable());
  EXPECT_TRUE(extrasEnabled());
  // The rows depend on their order: the title given in the options is read first, then replaced
  // and read again.
  testing::expectWebContentsCases({
      {"webContents.isDevToolsOpened", R"({"id":"w"})", R"({"open":true})"},
      {"webContents.getDevToolsTitle", R"({"id":"w"})", R"({"title":"Tools"})"},
      {"webContents.setDevToolsTitle", R"({"id":"w","title":"Other"})", R"({"success":true})"},
      {"webContents.getDevToolsTitle", R"({"id":"w"})", R"({"title":"Other"})"},
      {"webContents.isDevToolsFocused", R"({"id":"w"})", R"({"focused":true})"},
  });
  // The page's window key again: the inspector is not focused.
  window->makeKeyAndOrderFront();
  EXPECT_EQ(call("webContents.isDevToolsFocused", R"({"id":"w"})"), boost::json::parse(R"({"focused":false})"));

  EXPECT_EQ(call("webContents.closeDevTools", R"({"id":"w"})"), devToolsSuccess);
  EXPECT_EQ(inspector(), nullptr);
  EXPECT_EQ(view->isInspectable(), allowed);
  EXPECT_EQ(extrasEnabled(), allowed);
  // Closing a closed inspector still succeeds and leaves the switches alone.
  EXPECT_EQ(call("webContents.closeDevTools", R"({"id":"w"})"), devToolsSuccess);
  EXPECT_EQ(view->isInspectable(), allowed);
  // Success here does not mean that a title was stored: with no inspector open, the next read
  // gives the empty string.
  EXPECT_EQ(call("webContents.setDevToolsTitle", R"({"id":"w","title":"x"})"), devToolsSuccess);
  EXPECT_EQ(call("webContents.getDevToolsTitle", R"({"id":"w"})"), boost::json::parse(R"({"title":""})"));
}

TEST_F(WebContentsDevToolsMethodsTest, TogglingOpensThenClosesAndInspectingOpensAsOpeningDoes) {
  EXPECT_EQ(call("webContents.toggleDevTools", R"({"id":"w"})"), devToolsSuccess);
  EXPECT_NE(inspector(), nullptr);
  EXPECT_EQ(call("webContents.toggleDevTools", R"({"id":"w"})"), devToolsSuccess);
  EXPECT_EQ(inspector(), nullptr);
  // The messages add up over both toggles: "show" and "detach" come from the first, "close" from
  // the second.
  EXPECT_EQ(view->inspector()->messages(), (std::vector<std::string>{"show", "detach", "close"}));

  // Fractional and negative coordinates are accepted. What is checked is that the inspector opens,
  // not which element gets selected.
  EXPECT_EQ(call("webContents.inspectElement", R"({"id":"w","x":10.5,"y":-3})"), devToolsSuccess);
  EXPECT_NE(inspector(), nullptr);
  EXPECT_TRUE(extrasEnabled());
}

TEST_F(WebContentsDevToolsMethodsTest, ActivationFollowsTheOptions) {
  // `options` is a JSON fragment spliced in before the closing brace, so it brings its own comma.
  // The first row becomes {"id":"w","options":{"activate":false}} and the last one {"id":"w"}.
  struct Row {
    std::string options;
    bool activates;
  };
  // Among these rows, the boolean false alone suppresses activation; the string "false" or options
  // of the wrong type act as if nothing were given.
  const std::vector<Row> rows = {
      {R"(,"options":{"activate":false})", false},
      {R"(,"options":"no")", true},
      {R"(,"options":{"activate":"false"})", true},
      {"", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    // Leaves the application inactive before opening. Otherwise activation left over from the
    // preceding row could pass for this row's own.
    platform::Workspace::shared().activate(nullptr);
    ASSERT_FALSE(platform::Application::shared()->isActive());
    EXPECT_EQ(call("webContents.openDevTools", R"({"id":"w")" + row.options + "}"), devToolsSuccess);
    EXPECT_EQ(platform::Application::shared()->isActive(), row.activates);
    EXPECT_NE(inspector(), nullptr);  // shown either way
    // The next row must open a closed inspector, not meet one that is already showing.
    EXPECT_EQ(call("webContents.closeDevTools", R"({"id":"w"})"), devToolsSuccess);
  }
}

TEST_F(WebContentsDevToolsMethodsTest, AMissingInspectorIsAnsweredOrThrownAsEachOperationSays) {
  const bool allowed = isInspectionAllowed(*view);
  // Methods are taken away and given back by name through the headless engine, so the test stops
  // if another engine is in use.
  auto engine = std::dynamic_pointer_cast<platform::HeadlessWebKit>(platform::WebKitRuntime::shared());
  ASSERT_NE(engine, nullptr);
  // The engine is shared by the tests that follow: it gets its inspector back.
  struct Restore {
    std::shared_ptr<platform::HeadlessWebKit> engine;
    // Also runs when an ASSERT returns early or an exception leaves the test. On the normal path
    // the method is already back and is simply added again.
    ~Restore() { engine->addMethod("WKWebView", "_inspector"); }
  } restore{engine};
  // Open first, then take the inspector away: toggling while open throws
  // the engine's error itself.
  EXPECT_EQ(call("webContents.openDevTools", R"({"id":"w"})"), devToolsSuccess);
  engine->removeMethod("WKWebView", "_inspector");
  // Toggling an open inspector has to close it, and the missing method then surfaces as an
  // exception instead of {"success":false}. The inspector stays open.
  EXPECT_THROW(call("webContents.toggleDevTools", R"({"id":"w"})"), std::exception);
  EXPECT_NE(inspector(), nullptr);
  // Closing turns the same lack into a refusal, yet still returns the inspectable switch to
  // `allowed`.
  EXPECT_EQ(call("webContents.closeDevTools", R"({"id":"w"})"), devToolsRefusal);
  EXPECT_EQ(view->isInspectable(), allowed);
  // The menu action lets no exception out in this situation; it answers false.
  EXPECT_FALSE(viewMenuToggle(window));
  // Closing needs the method, and the second half of the test must start with no inspector open.
  engine->addMethod("WKWebView", "_inspector");
  EXPECT_EQ(call("webContents.closeDevTools", R"({"id":"w"})"), devToolsSuccess);

  engine->removeMethod("WKWebView", "_inspector");
  // With nothing open, toggling takes the opening path, so it refuses as opening does and does not
  // throw. The checks below make sure that a failed attempt leaves neither switch changed from
  // `allowed`.
  for (const auto* method : {"webContents.openDevTools", "webContents.toggleDevTools"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(call(method, R"({"id":"w"})"), devToolsRefusal);
    EXPECT_EQ(view->isInspectable(), allowed);
    EXPECT_EQ(extrasEnabled(), allowed);
  }
  EXPECT_EQ(call("webContents.inspectElement", R"({"id":"w","x":1,"y":1})"), devToolsRefusal);
  EXPECT_FALSE(viewMenuToggle(window));
  engine->addMethod("WKWebView", "_inspector");
  EXPECT_EQ(inspector(), nullptr);
  EXPECT_TRUE(warned(unavailableWarning));
}

TEST_F(WebContentsDevToolsMethodsTest, TheViewMenuActionWorksInPrivateBuildsOnWebViewWindowsOnly) {
  for (const auto flavor : {pelmora::BuildFlavor::staging, pelmora::BuildFlavor::production}) {
    setFlavor(flavor);
    EXPECT_FALSE(viewMenuToggle(window));
  }
  EXPECT_TRUE(warned("DevTools View menu is unavailable for this build"));
  EXPECT_EQ(inspector(), nullptr);

  // The JSON methods refuse in this flavor, but the menu action is available in it.
  setFlavor(pelmora::BuildFlavor::internal);
  EXPECT_FALSE(viewMenuToggle(nullptr));
  // A window without a web view must be turned down in the same way as no window.
  auto plain = std::make_shared<platform::Window>(platform::CGRect(0, 0, 100, 100), platform::WindowStyleMask::titled);
  EXPECT_FALSE(viewMenuToggle(plain));
  EXPECT_TRUE(warned("DevTools View menu could not find a web view window"));
  EXPECT_EQ(inspector(), nullptr);

  // Read under the internal flavor, which is still in force when the inspector closes below.
  const bool allowed = isInspectionAllowed(*view);
  EXPECT_TRUE(viewMenuToggle(window));
  EXPECT_NE(inspector(), nullptr);
  EXPECT_TRUE(extrasEnabled());
  EXPECT_TRUE(viewMenuToggle(window));
  EXPECT_EQ(inspector(), nullptr);
  EXPECT_EQ(extrasEnabled(), allowed);
  // This window was made without the sandbox's addWindow, so the test closes it itself.
  plain->close();
}

TEST_F(WebContentsDevToolsMethodsTest, TheMethodsHoldTheirViewWhenTheWindowClosesWhileShowing) {
  // The page presents nothing: showing waits out its limit while the window
  // closes, then detaches the inspector of the view it holds.
  view->setUpdatesAutomatically(false);
  // Carries the result out of the coroutine, which returns nothing. It stays empty if the call
  // gives no answer, and that is checked before the value is read.
  auto answer = std::make_shared<std::optional<boost::json::value>>();
  platform::testing::runOnMainActor([this, answer]() -> platform::Async<void> {
    NativeMethodRegistry registry;
    registerWebContentsMethods(registry);
    boost::json::object params{{"id", "w"}};
    // Isolated to the main actor like this body, so the window can close while the opening call is
    // suspended, in the middle of showing.
    platform::Task<void> closing(
        [this]() -> platform::Async<void> {
          window->close();
          co_return;
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    auto running = registry.execute("webContents.openDevTools", &params, nullptr);
    *answer = co_await std::move(running);
  });
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, devToolsSuccess);
  // The detach message has to arrive although the window is closed by then.
  EXPECT_EQ(view->inspector()->messages(), (std::vector<std::string>{"show", "detach"}));
}

}  // namespace tovel
