/*
 * Checks the three calls that let a test tool list windows, run a script in one, and take a
 * screenshot. Windows are made inside a sandbox and kept in a list so that they can be closed
 * afterwards. Page answers and failures come from a headless driver that also records the scripts
 * it was given. The cases show which windows each call can find, how wrong parameters are treated,
 * and which errors keep the engine's own type.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "TovelRuntimeCore/Methods/Image/PNGData.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "../WebContents/WebContentsMethodsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CGRect;
using testing::WebContentsCase;

// The eight bytes that begin a PNG file, as the PNG standard defines them.
const std::vector<std::uint8_t> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

/// The windows listed under `ids`, in the list's order.
std::vector<json::value> listedEntries(const std::vector<std::string>& ids) {
  // Entries with other ids are left out, so further windows in the reply don't disturb a
  // comparison. An id that isn't listed simply gives no entry, which is how a missing window shows
  // up.
  std::vector<json::value> entries;
  const json::value reply = testing::callWebContentsMethod("uiTesting.listAllWindows", "{\"ignored\": 1}");
  for (const auto& entry : reply.at("windows").as_array()) {
    const std::string id(entry.at("id").as_string());
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) entries.push_back(entry);
  }
  return entries;
}

/// The PNG bytes of a "data" answer.
platform::Data decoded(const json::value& reply) {
  // A failed decode is recorded with EXPECT, because a fatal ASSERT can't be used in a function
  // that returns a value. The caller then goes on with whatever data there is.
  platform::Data data;
  EXPECT_TRUE(platform::Data::fromBase64(std::string(reply.at("data").as_string()), data));
  return data;
}

// The size is tested first so that the comparison can't read past the end. Data of exactly eight
// bytes fails too, since a signature alone is no picture.
bool startsWithPNGSignature(const platform::Data& data) {
  return data.size() > pngSignature.size() && std::equal(pngSignature.begin(), pngSignature.end(), data.data());
}

// The destructor closes the windows before any member is destroyed, so the sandbox still exists
// while they close. Windows a test makes by hand must be added to the list to be closed here as
// well.
class UiTestingMethodsTest : public ::testing::Test {
 protected:
  std::shared_ptr<WebViewWindow> webViewWindow(const std::string& id, CGRect frame) {
    auto made = WebViewWindow::make(WebViewIdentifier::fromRawValue(id), WebViewWindowOptions{});
    made->setTitle("Title " + id);
    made->setFrame(frame, false);
    opened.push_back(made);
    return made;
  }
  ~UiTestingMethodsTest() override {
    for (const auto& window : opened) window->close();
  }

  testing::WindowTestSandbox sandbox;
  std::vector<std::shared_ptr<platform::Window>> opened;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// The panel and the plain window are open too, and "panel" is asked for by id, so its absence from
// the result is a real check.
TEST_F(UiTestingMethodsTest, TheListHoldsWebViewWindowsOnlyWithTruncatedPlatformBounds) {
  auto mainWindow = webViewWindow("main", CGRect(100.7, 200.2, 800.9, 600.5));
  auto backend = sandbox.addWindow("b1", platform::WindowStyleMask::titled, CGRect(-1280.6, -40.5, 640, 480));
  auto panel = WebViewPanel::make(WebViewIdentifier::custom("panel"), WebViewWindowOptions{});
  opened.push_back(panel);
  auto plain = std::make_shared<platform::Window>(CGRect(0, 0, 10, 10), platform::WindowStyleMask::titled);
  opened.push_back(plain);
  // Becoming the key window is what makes "focused" true for "main" alone.
  mainWindow->makeKeyAndOrderFront();

  // Bounds are cut towards zero, not rounded down: 100.7 becomes 100, and -1280.6 becomes -1280
  // where rounding down would give -1281.
  EXPECT_EQ(json::value_from(listedEntries({"main", "b1", "panel"})), json::parse(R"([
      {"id": "main", "title": "Title main", "focused": true,
       "bounds": {"x": 100, "y": 200, "width": 800, "height": 600}},
      {"id": "b1", "title": "b1", "focused": false,
       "bounds": {"x": -1280, "y": -40, "width": 640, "height": 480}}])"));
}

TEST_F(UiTestingMethodsTest, ScriptsRunUnwrappedInThePageWorldOfAListedWindow) {
  auto mainWindow = webViewWindow("main", CGRect(0, 0, 400, 300));
  auto panel = WebViewPanel::make(WebViewIdentifier::custom("panel"), WebViewWindowOptions{});
  opened.push_back(panel);
  platform::HeadlessPageDriver page(testing::headlessView(*mainWindow));
  // The script's value is set so that the test can show it is dropped: the reply is just
  // {"success": true}.
  page.setEvaluationAnswer("document.title", platform::CFString::create("ignored"));
  page.setEvaluationFailure("boom()", "ReferenceError: boom is not defined");

  // A case holds the method, its parameters, the expected reply and the expected failure. The
  // boom() case uses another raw string delimiter because its text contains a closing parenthesis
  // followed by a quote, which would end the usual one early.
  std::vector<WebContentsCase> cases = {
      {"uiTesting.executeInWindow", R"({"windowId": "main", "code": "document.title"})", R"({"success": true})"},
      {"uiTesting.executeInWindow", R"({"windowId": "main", "code": "undefined"})", R"({"success": true})"},
      {"uiTesting.executeInWindow", R"~({"windowId": "main", "code": "boom()"})~", "",
       "Execution failed: Failed to execute JavaScript: ReferenceError: boom is not defined"},
      {"uiTesting.executeInWindow", R"({"windowId": "panel", "code": "1"})", "", "Execution failed: Window not found: panel"},
      {"uiTesting.executeInWindow", R"({"windowId": "nobody", "code": "1"})", "",
       "Execution failed: Window not found: nobody"},
  };
  // No parameters at all, a missing key and a value that isn't text give the same error.
  for (const auto& params : std::vector<std::optional<std::string>>{
           std::nullopt, "{}", R"({"windowId": "main"})", R"({"code": "1"})", R"({"windowId": 1, "code": "1"})",
           R"({"windowId": "main", "code": ["1"]})"}) {
    cases.push_back({"uiTesting.executeInWindow", params, "", "Invalid parameters: windowId and code are required"});
  }
  testing::expectWebContentsCases(cases);
  const auto records = page.evaluations();
  // Of the eleven cases, three run a script in "main": the title, undefined and boom(). The six
  // with wrong parameters are refused before they reach the page.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, platform::EvaluationRecord::Kind::evaluateJavaScript);
  EXPECT_EQ(records[0].script, "document.title");
  EXPECT_EQ(records[1].script, "undefined");
}

TEST_F(UiTestingMethodsTest, ScreenshotsArePNGOfTheNamedKeyOrFirstWindowAndNeverOfAnother) {
  // With no window open and none named, the error uses the name "default".
  EXPECT_EQ(testing::webContentsFailure("uiTesting.screenshot"), "Execution failed: Window not found: default");

  auto first = webViewWindow("first", CGRect(0, 0, 40, 30));
  auto second = webViewWindow("second", CGRect(0, 0, 20, 10));
  // The web view is given the window's size, so the picture's width can later tell this window
  // from the first one, which is 40 wide.
  testing::headlessView(*second)->setFrame(CGRect(0, 0, 20, 10));
  // A windowId that isn't text counts as not given and a window is chosen instead, whereas
  // executeInWindow treats it as an error.
  for (const auto& params : std::vector<std::optional<std::string>>{
           std::nullopt, R"({"windowId": "second"})", R"({"windowId": 5})", "{}"}) {
    const auto reply = testing::callWebContentsMethod("uiTesting.screenshot", params);
    const platform::Data png = decoded(reply);
    EXPECT_TRUE(startsWithPNGSignature(png)) << params.value_or("none");
    // The base64 text must come as one line, without line breaks.
    EXPECT_EQ(reply.at("data").as_string().find('\n'), json::string::npos);
  }
  // The key window is taken first when no window is named.
  second->makeKeyAndOrderFront();
  const auto keyed = platform::ImageRep::withData(decoded(testing::callWebContentsMethod("uiTesting.screenshot")).bytes());
  // A width of 20 proves that the key window was taken, although the other window was opened
  // first.
  EXPECT_EQ(keyed.pixelsWide(), 20u);

  // A closed window is not found, and no other window stands in.
  second->close();
  // The closed window is the last one in the list. Removing it there and resetting the local
  // pointer gives up the references this test holds.
  opened.pop_back();
  second.reset();
  // The window "first" is still open at this point, so a fallback to it would show up as a picture
  // instead of this error.
  EXPECT_EQ(testing::webContentsFailure("uiTesting.screenshot", R"({"windowId": "second"})"),
            "Execution failed: Window not found: second");

  // A window whose container holds no web view controller counts as not
  // found.
  auto bare = WebViewWindow::make(WebViewIdentifier::custom("bare"),
                                  WebViewController::make(WebViewIdentifier::custom("bare"), std::nullopt, {},
                                                          WebViewPreferences{}, false, false));
  opened.push_back(bare);
  EXPECT_EQ(testing::webContentsFailure("uiTesting.screenshot", R"({"windowId": "bare"})"),
            "Execution failed: Window not found: bare");
  EXPECT_EQ(testing::webContentsFailure("uiTesting.executeInWindow", R"({"windowId": "bare", "code": "1"})"),
            "Execution failed: Window not found: bare");

  // A snapshot the engine refuses reaches the caller as the engine's error.
  platform::HeadlessPageDriver(testing::headlessView(*first)).crashContentProcess();
  // The error has to arrive as the platform's type with the WebKit domain. A NativeMethodError
  // would mean it had been wrapped on the way, and no error at all would mean a picture came from
  // a page without its process; both fail the test.
  try {
    testing::callWebContentsMethod("uiTesting.screenshot", R"({"windowId": "first"})");
    ADD_FAILURE() << "a snapshot of a page without its process";
  } catch (const NativeMethodError& error) {
    ADD_FAILURE() << error.localizedDescription();
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.domain(), platform::WKErrorDomain);
  }
}

}  // namespace tovel
