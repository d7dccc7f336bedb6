/*
 * Drives the webContents messaging and settings methods end to end through callWebContentsMethod
 * and checks replies, failure texts and effects on the headless page. The fixture owns a sandbox
 * window "w" and a driver for its page. To observe a message, a test registers page clients with
 * connect, notes the page's evaluation count, makes the call, and hands that count to
 * deliveredSince, which picks the messages out of the scripts recorded from then on. Client
 * registrations sit in the shared IPC bridge, so the fixture tracks the views it registered and
 * releases them at the end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/CoreFoundation/CFValues.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"
#include "TovelRuntimeCore/WebView/WebView.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "WebContentsMethodsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using testing::WebContentsCase;
using testing::callWebContentsMethod;
using testing::webContentsFailure;

class WebContentsMessagingMethodsTest : public ::testing::Test {
 protected:
  // The window has to exist before the driver, because the driver is built on that window's
  // headless view; this is why page is an optional filled in here and not a plain member.
  WebContentsMessagingMethodsTest() {
    window = sandbox.addWindow("w");
    page.emplace(testing::headlessView(*window));
  }
  // The bridge is shared across tests, so clients left registered would outlive this fixture. A
  // view connected twice, as with a main frame and a subframe, is listed twice and simply released
  // twice.
  ~WebContentsMessagingMethodsTest() override {
    for (const auto& view : registeredViews) TovelIPCWebViewBridge::shared().releaseClients(*view);
  }

  /// Registers a page client of `view` under the window identifier `windowId`.
  void connect(const std::shared_ptr<platform::WebView>& view, platform::HeadlessPageDriver& driver,
               const std::string& clientId, const std::string& windowId, std::int64_t frameKey = 0,
               std::optional<platform::FrameInfo> frame = std::nullopt) {
    // A subframe registers with its own security origin; without a frame the client stands for the
    // page itself and takes the main frame's origin.
    const auto origin = frame ? frame->securityOrigin : driver.mainFrame().securityOrigin;
    // ASSERT_TRUE returns from connect alone, not from the calling test. A refused registration is
    // therefore recorded as a failure and the view is not added to the release list, while the
    // test body runs on.
    ASSERT_TRUE(TovelIPCWebViewBridge::shared().registerWebView(view, clientId, windowId, frame, frameKey, origin));
    registeredViews.push_back(view);
  }

  /// The messages delivered into `driver`'s page since record `from`, as
  /// JSON.
  static std::vector<json::value> deliveredSince(const platform::HeadlessPageDriver& driver, std::size_t from) {
    std::vector<json::value> messages;
    for (const auto& record : driver.evaluations()) {
      // The caller passes an evaluationCount() taken before its call, so records with a lower
      // index belong to earlier steps and are dropped.
      if (record.index < from) continue;
      // Other scripts may be evaluated in the page too; a record counts as a message just when it
      // carries the messageJSON argument and that argument is a string.
      const auto found = record.arguments.find("messageJSON");
      if (found == record.arguments.end()) continue;
      if (const auto text = platform::cfCast<platform::CFString>(found->second)) {
        messages.push_back(json::parse(text->string()));
      }
    }
    return messages;
  }

  testing::WindowTestSandbox sandbox;
  std::shared_ptr<DynamicWindow> window;
  std::optional<platform::HeadlessPageDriver> page;
  // Holds the views strongly, so a view can still be released after its window has been closed by
  // the test.
  std::vector<std::shared_ptr<platform::WebView>> registeredViews;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// Checks that bad parameters fail before any window lookup, that unknown windows fail by name, and
// that the user agent can be read back. All rows go into one table of 13 hand-written cases plus
// 29 built from the required list.
TEST_F(WebContentsMessagingMethodsTest, EveryMethodChecksParametersThenItsWindow) {
  const std::string success = R"({"success": true})";
  // One method, the failure text that follows "Invalid parameters: ", and parameter objects that
  // must each produce it.
  struct Required {
    std::string method;
    std::string text;
    std::vector<std::string> params;
  };
  // A value of the wrong type fails with the same text as a missing one, and so does an empty
  // channel. For frameRoutingId, 1.5 is no whole number, "0" is a string and 1e300 is beyond
  // 64-bit range, whereas the 3.0 used further down is accepted as a number.
  const std::vector<Required> required = {
      {"webContents.send", "id and channel are required",
       {"{}", R"({"id": "w"})", R"({"channel": "c"})", R"({"id": "w", "channel": ""})", R"({"id": 1, "channel": "c"})",
        R"({"id": "w", "channel": 5})"}},
      {"webContents.sendToFrame", "id, channel and frameRoutingId are required",
       {R"({"id": "w", "channel": "c"})", R"({"id": "w", "channel": "c", "frameRoutingId": 1.5})",
        R"({"id": "w", "channel": "c", "frameRoutingId": "0"})", R"({"id": "w", "channel": "", "frameRoutingId": 0})",
        R"({"id": "w", "channel": "c", "frameRoutingId": 1e300})", R"({"channel": "c", "frameRoutingId": 0})"}},
      {"webContents.setWindowOpenHandlerEnabled", "id and enabled are required",
       {R"({"id": "w"})", R"({"id": "w", "enabled": "true"})", R"({"enabled": true})"}},
      {"webContents.setIgnoreMenuShortcuts", "id and ignore are required",
       {R"({"id": "w"})", R"({"id": "w", "ignore": 1})", R"({"ignore": true})"}},
      {"webContents.setUserAgent", "id and userAgent are required",
       {R"({"id": "w"})", R"({"id": "w", "userAgent": null})", R"({"userAgent": "UA"})"}},
      {"webContents.getUserAgent", "id is required", {"{}", R"({"id": 3})"}},
  };
  // Order matters from the first getUserAgent for "w" on: it expects the default, and the later
  // reads expect what the setUserAgent row just before them wrote. An empty user agent is kept as
  // an empty string and does not bring the default back.
  std::vector<WebContentsCase> cases = {
      {"webContents.send", R"({"id": "nobody", "channel": "c"})", "", "Execution failed: WebContents not found: nobody"},
      {"webContents.sendToFrame", R"({"id": "nobody", "channel": "c", "frameRoutingId": 0})", "",
       "Execution failed: WebContents not found: nobody"},
      {"webContents.setWindowOpenHandlerEnabled", R"({"id": "nobody", "enabled": true})", "",
       "Execution failed: WebContents not found: nobody"},
      {"webContents.setIgnoreMenuShortcuts", R"({"id": "nobody", "ignore": true})", "",
       "Execution failed: Window not found: nobody"},
      {"webContents.setUserAgent", R"({"id": "nobody", "userAgent": "UA"})", "",
       "Execution failed: Window not found: nobody"},
      {"webContents.getUserAgent", R"({"id": "nobody"})", "", "Execution failed: Window not found: nobody"},
      // A window without page clients takes nothing, and that is no error.
      {"webContents.send", R"({"id": "w", "channel": "c"})", R"({"delivered": false})"},
      {"webContents.sendToFrame", R"({"id": "w", "channel": "c", "frameRoutingId": 3.0})", R"({"delivered": false})"},
      {"webContents.getUserAgent", R"({"id": "w"})",
       json::serialize(json::object{{"userAgent", WebViewController::defaultUserAgent}})},
      {"webContents.setUserAgent", R"({"id": "w", "userAgent": ""})", success},
      {"webContents.getUserAgent", R"({"id": "w"})", R"({"userAgent": ""})"},
      {"webContents.setUserAgent", R"({"id": "w", "userAgent": "Tovel/1 ü"})", success},
      {"webContents.getUserAgent", R"({"id": "w"})", R"({"userAgent": "Tovel/1 ü"})"},
  };
  for (const auto& row : required) {
    // No parameter object at all must give the same failure as an incomplete one.
    cases.push_back({row.method, std::nullopt, "", "Invalid parameters: " + row.text});
    for (const auto& params : row.params) cases.push_back({row.method, params, "", "Invalid parameters: " + row.text});
  }
  testing::expectWebContentsCases(cases);
  // The refused setUserAgent calls ran after the last successful one, so this also shows that they
  // left the platform view's value alone.
  EXPECT_EQ(window->webView()->customUserAgent(), "Tovel/1 ü");
}

// Checks the settings on the objects they change, not just by their replies, and shows which
// methods reach a window that is outside the window table.
TEST_F(WebContentsMessagingMethodsTest, SettingsChangeTheControllerAndTheViewForWebHostOrTableWindows) {
  auto mainWindow = WebViewWindow::make(WebViewIdentifier::main(), WebViewWindowOptions{});
  const auto runtimeView = WebView::of(*window->webView());
  ASSERT_TRUE(runtimeView);
  // Runs as a batch of its own so that the true state can be observed before the next batch sets
  // it back to false.
  testing::expectWebContentsCases({
      {"webContents.setIgnoreMenuShortcuts", R"({"id": "w", "ignore": true})", R"({"success": true})"},
  });
  EXPECT_TRUE(runtimeView->shouldIgnoreMenuShortcuts());
  testing::expectWebContentsCases({
      {"webContents.setIgnoreMenuShortcuts", R"({"id": "w", "ignore": false})", R"({"success": true})"},
      {"webContents.setWindowOpenHandlerEnabled", R"({"id": "w", "enabled": true})", R"({"success": true})"},
      {"webContents.setWindowOpenHandlerEnabled", R"({"id": "main", "enabled": true})", R"({"success": true})"},
      // The main window is only a web host: the window-table methods miss it.
      {"webContents.setUserAgent", R"({"id": "main", "userAgent": "UA"})", "", "Execution failed: Window not found: main"},
      {"webContents.send", R"({"id": "main", "channel": "c"})", R"({"delivered": false})"},
  });
  EXPECT_FALSE(runtimeView->shouldIgnoreMenuShortcuts());
  EXPECT_TRUE(window->webViewController()->windowOpenHandlerEnabled);
  EXPECT_TRUE(mainWindow->webViewController()->windowOpenHandlerEnabled);
  mainWindow->close();
}

// Registers a main frame and a subframe on one view, then checks which messages arrive, their
// exact JSON-RPC form, and the frame they are evaluated in.
TEST_F(WebContentsMessagingMethodsTest, MessagesReachTheRegisteredFramesOfTheirWindow) {
  const auto view = window->webView();
  connect(view, *page, "c-main", "w");
  const auto subframe = page->addSubframe(page->mainFrame().frameID, "https://sub.test/");
  connect(view, *page, "c-sub", "w", 1000000, subframe);

  struct Case {
    std::string params;
    std::string reply;
    std::vector<std::string> delivered;
  };
  // Without args the params become an empty array; given args pass through unchanged, even a bare
  // 5 or null. Each row expects a single message although two clients are registered on the view.
  const std::vector<Case> cases = {
      {R"({"id": "w", "channel": "ping"})", R"({"delivered": true})", {R"({"jsonrpc":"2.0","method":"ping","params":[]})"}},
      {R"({"id": "w", "channel": "ping", "args": 5})", R"({"delivered": true})",
       {R"({"jsonrpc":"2.0","method":"ping","params":5})"}},
      {R"({"id": "w", "channel": "ping", "args": null})", R"({"delivered": true})",
       {R"({"jsonrpc":"2.0","method":"ping","params":null})"}},
      {R"({"id": "w", "channel": "ping", "args": ["a", {"b": 1}]})", R"({"delivered": true})",
       {R"({"jsonrpc":"2.0","method":"ping","params":["a",{"b":1}]})"}},
  };
  for (const auto& row : cases) {
    // The driver keeps its earlier records, so the starting point is taken anew for each row.
    const std::size_t before = page->evaluationCount();
    EXPECT_EQ(callWebContentsMethod("webContents.send", row.params), json::parse(row.reply)) << row.params;
    std::vector<json::value> expected;
    for (const auto& message : row.delivered) expected.push_back(json::parse(message));
    EXPECT_EQ(deliveredSince(*page, before), expected) << row.params;
  }

  // To one frame key: the main frames with 0, the subframe with its own.
  std::size_t before = page->evaluationCount();
  EXPECT_EQ(callWebContentsMethod("webContents.sendToFrame",
                                  R"({"id": "w", "channel": "sub", "frameRoutingId": 1000000, "args": [1]})"),
            json::parse(R"({"delivered": true})"));
  auto records = page->evaluations();
  ASSERT_FALSE(records.empty());
  // The evaluation must name a frame, and it must be the subframe registered under key 1000000;
  // the message text alone would not show where it ran.
  ASSERT_TRUE(records.back().frame);
  EXPECT_EQ(records.back().frame->frameID, subframe.frameID);
  EXPECT_EQ(deliveredSince(*page, before),
            (std::vector<json::value>{json::parse(R"({"jsonrpc":"2.0","method":"sub","params":[1]})")}));
  before = page->evaluationCount();
  EXPECT_EQ(callWebContentsMethod("webContents.sendToFrame", R"({"id": "w", "channel": "top", "frameRoutingId": 0})"),
            json::parse(R"({"delivered": true})"));
  EXPECT_EQ(deliveredSince(*page, before),
            (std::vector<json::value>{json::parse(R"({"jsonrpc":"2.0","method":"top","params":[]})")}));
  // A frame key that no client registered is not an error: the call succeeds and reports that
  // nothing was delivered.
  EXPECT_EQ(callWebContentsMethod("webContents.sendToFrame", R"({"id": "w", "channel": "x", "frameRoutingId": 42})"),
            json::parse(R"({"delivered": false})"));

  // A page of the main window names it by "main" though it is in no table.
  auto mainWindow = WebViewWindow::make(WebViewIdentifier::main(), WebViewWindowOptions{});
  platform::HeadlessPageDriver mainPage(testing::headlessView(*mainWindow));
  connect(mainWindow->webView(), mainPage, "c-host", "main");
  before = mainPage.evaluationCount();
  // Here the call is made as if from a page of the main window itself, by passing that window as
  // the caller.
  EXPECT_EQ(callWebContentsMethod("webContents.send", R"({"id": "main", "channel": "hello"})", mainWindow.get()),
            json::parse(R"({"delivered": true})"));
  EXPECT_EQ(deliveredSince(mainPage, before).size(), 1u);
  mainWindow->close();
}

}  // namespace tovel
