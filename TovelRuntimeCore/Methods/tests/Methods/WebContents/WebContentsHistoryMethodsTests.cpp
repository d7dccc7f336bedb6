/*
 * Checks the navigation methods of web contents through their JSON replies, on a headless view
 * whose history is filled by loading pages under one test origin. Moves through the history load
 * their page again, which a registered HTTP responder answers, so a test has to wait for the load
 * before it reads the new position. The tests go from an empty history to a filled one, and then
 * to an engine that is given or denied the methods for removing entries and ending the page's
 * process. Those engine methods are shared state and are put back after use.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "WebContentsMethodsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using testing::WebContentsCase;
using testing::callWebContentsMethod;

// Supplies one window "w" with its view and page driver, and the helpers that show a page and wait
// for it. The sandbox is declared first and so destroyed last, after the objects made from it.
class WebContentsHistoryMethodsTest : public ::testing::Test {
 protected:
  // show() brings its own data, but goBack, goToIndex and the like request the entry's URL. The
  // responder gives each such request the same small page, so these loads can finish.
  WebContentsHistoryMethodsTest() {
    window = sandbox.addWindow("w");
    view = testing::headlessView(*window);
    page.emplace(view);
    // Steps through the history load their pages again.
    page->setHTTPResponder("https://a.test", [](const platform::URLRequest&) {
      platform::HTTPAnswer answer;
      answer.statusCode = 200;
      answer.headers = {{"Content-Type", "text/html"}};
      answer.body = platform::Data::fromString("<p>again");
      return answer;
    });
  }

  /// Shows a page at `url` titled `title` and waits until it has loaded.
  void show(const std::string& url, const std::string& title) {
    // The URL must be one that parses, as the result is dereferenced at once. The title is set
    // after the wait so that it belongs to the new page and not to the one being left.
    view->loadData(platform::Data::fromString("<p>" + title), "text/html", "utf-8", *platform::URL::fromString(url));
    waitForPage(url);
    page->setTitle(title);
  }
  void waitForPage(const std::string& url) {
    // The URL alone isn't enough, as it can change before loading ends, so all three conditions
    // must hold together, within 30 seconds. An ASSERT needs a function returning void, and it
    // leaves this helper, not the test that called it.
    ASSERT_TRUE(platform::MainRunLoop::runUntil(
        [&] { return view->url() && view->url()->absoluteString() == url && !view->isLoading(); },
        std::chrono::seconds(30)))
        << url;
  }
  static boost::json::value call(const std::string& method, const std::string& params) {
    return callWebContentsMethod(method, params);
  }

  testing::WindowTestSandbox sandbox;
  std::shared_ptr<DynamicWindow> window;
  std::shared_ptr<platform::HeadlessWebView> view;
  std::optional<platform::HeadlessPageDriver> page;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// Collects one table for all the methods: first wrong parameters and unknown windows, then calls
// on "w" while it hasn't shown a page.
TEST_F(WebContentsHistoryMethodsTest, ParametersAreCheckedThenTheWindowAndAnEmptyHistoryRefusesEveryMove) {
  std::vector<WebContentsCase> cases;
  // Thirteen methods that take just an id share three rows each: no parameters, an id that isn't a
  // string, and an id without a window.
  for (const char* method :
       {"webContents.getURL", "webContents.goBack", "webContents.goForward", "webContents.canGoBack",
        "webContents.canGoForward", "webContents.getNavigationActiveIndex", "webContents.getNavigationHistoryLength",
        "webContents.getNavigationHistory", "webContents.clearNavigationHistory", "webContents.stop",
        "webContents.reloadIgnoringCache", "webContents.forcefullyCrashRenderer", "webContents.invalidate"}) {
    cases.push_back({method, std::nullopt, "", "Invalid parameters: id is required"});
    cases.push_back({method, R"({"id":7})", "", "Invalid parameters: id is required"});
    cases.push_back({method, R"({"id":"gone"})", "", "Execution failed: Window not found: gone"});
  }
  // An offset given as the text "1" is refused like a missing one; it isn't converted to a number.
  for (const char* method : {"webContents.canGoToOffset", "webContents.goToOffset"}) {
    cases.push_back({method, R"({"id":"w"})", "", "Invalid parameters: id and offset are required"});
    cases.push_back({method, R"({"id":"w","offset":"1"})", "", "Invalid parameters: id and offset are required"});
    cases.push_back({method, R"({"id":"gone","offset":1})", "", "Execution failed: Window not found: gone"});
  }
  // The first row leaves out the id and the second has an index of the wrong type, and both give
  // the message that names the two.
  for (const char* method : {"webContents.canGoToIndex", "webContents.goToIndex",
                             "webContents.getNavigationEntryAtIndex", "webContents.removeNavigationEntryAtIndex"}) {
    cases.push_back({method, R"({"index":0})", "", "Invalid parameters: id and index are required"});
    cases.push_back({method, R"({"id":"w","index":"0"})", "", "Invalid parameters: id and index are required"});
    cases.push_back({method, R"({"id":"gone","index":0})", "", "Execution failed: Window not found: gone"});
  }
  // With no page shown there is no active entry, so the active index is -1 and even offset 0 can't
  // be reached. Removing index -1 must fail as well, although it equals the active index.
  const std::vector<WebContentsCase> empty = {
      {"webContents.getURL", R"({"id":"w"})", R"({"url":""})"},
      {"webContents.goBack", R"({"id":"w"})", R"({"success":false})"},
      {"webContents.canGoForward", R"({"id":"w"})", R"({"canGoForward":false})"},
      {"webContents.getNavigationActiveIndex", R"({"id":"w"})", R"({"index":-1})"},
      {"webContents.getNavigationHistoryLength", R"({"id":"w"})", R"({"length":0})"},
      {"webContents.getNavigationHistory", R"({"id":"w"})", R"({"entries":[]})"},
      {"webContents.goToIndex", R"({"id":"w","index":0})", R"({"success":false})"},
      {"webContents.goToOffset", R"({"id":"w","offset":0})", R"({"success":false})"},
      {"webContents.getNavigationEntryAtIndex", R"({"id":"w","index":0})", R"({"entry":null})"},
      {"webContents.removeNavigationEntryAtIndex", R"({"id":"w","index":-1})", R"({"removed":false})"},
      {"webContents.clearNavigationHistory", R"({"id":"w"})", R"({"success":false})"},
  };
  cases.insert(cases.end(), empty.begin(), empty.end());
  testing::expectWebContentsCases(cases);
}

// Reads a history of three entries, then moves through it by index, by offset and by one step
// back, waiting for the page after each move.
TEST_F(WebContentsHistoryMethodsTest, TheHistoryOfShownPagesIsReadAndMovedThroughByOffsetAndIndex) {
  show("https://a.test/1", "One");
  // An empty title, to see that the entry is still listed with "" as its title.
  show("https://a.test/2", "");
  show("https://a.test/3", "Three");
  // The active index is 2 of 0 to 2. Offset -2 leads to 0 and is allowed; 1.9 is cut to 1 and
  // leads to 3, past the end; index 2.7 is cut to 2 and exists. An offset of -1e300 must be
  // refused and not wrap into the range. goToIndex stands last because it moves the active entry,
  // on which the other rows rely.
  testing::expectWebContentsCases({
      {"webContents.getURL", R"({"id":"w"})", R"({"url":"https://a.test/3"})"},
      {"webContents.getNavigationHistory", R"({"id":"w"})",
       R"({"entries":[{"url":"https://a.test/1","title":"One"},{"url":"https://a.test/2","title":""},)"
       R"({"url":"https://a.test/3","title":"Three"}]})"},
      {"webContents.getNavigationActiveIndex", R"({"id":"w"})", R"({"index":2})"},
      {"webContents.getNavigationHistoryLength", R"({"id":"w"})", R"({"length":3})"},
      {"webContents.canGoToOffset", R"({"id":"w","offset":-2})", R"({"canGoToOffset":true})"},
      {"webContents.canGoToOffset", R"({"id":"w","offset":1.9})", R"({"canGoToOffset":false})"},  // used as 1
      {"webContents.canGoToOffset", R"({"id":"w","offset":-1e300})", R"({"canGoToOffset":false})"},
      {"webContents.canGoToIndex", R"({"id":"w","index":2.7})", R"({"canGoToIndex":true})"},
      {"webContents.canGoToIndex", R"({"id":"w","index":3})", R"({"canGoToIndex":false})"},
      {"webContents.getNavigationEntryAtIndex", R"({"id":"w","index":3})", R"({"entry":null})"},
      {"webContents.getNavigationEntryAtIndex", R"({"id":"w","index":1})",
       R"({"entry":{"url":"https://a.test/2","title":""}})"},
      {"webContents.goForward", R"({"id":"w"})", R"({"success":false})"},
      {"webContents.removeNavigationEntryAtIndex", R"({"id":"w","index":2})", R"({"removed":false})"},  // active
      {"webContents.removeNavigationEntryAtIndex", R"({"id":"w","index":0})", R"({"removed":false})"},  // not offered
      {"webContents.goToIndex", R"({"id":"w","index":0})", R"({"success":true})"},
  });
  // The reply comes before the page has loaded, so the position is read after the wait.
  waitForPage("https://a.test/1");
  EXPECT_EQ(call("webContents.getNavigationActiveIndex", R"({"id":"w"})"), boost::json::parse(R"({"index":0})"));
  // From index 0 the offset 2 leads to index 2, the third page; the step back below then ends on
  // the second.
  EXPECT_EQ(call("webContents.goToOffset", R"({"id":"w","offset":2})"), boost::json::parse(R"({"success":true})"));
  waitForPage("https://a.test/3");
  EXPECT_EQ(call("webContents.goBack", R"({"id":"w"})"), boost::json::parse(R"({"success":true})"));
  waitForPage("https://a.test/2");
  // Moves change the position and add no entries: the length is still 3 with the second page
  // active.
  EXPECT_EQ(call("webContents.getNavigationHistoryLength", R"({"id":"w"})"), boost::json::parse(R"({"length":3})"));
}

// Switches engine methods on and off to show that removing entries and ending the process depend
// on what the engine has, and finishes with the methods that redraw, reload and stop.
TEST_F(WebContentsHistoryMethodsTest, EntriesGoOnlyWhereTheEngineOffersItAndTheProcessEndsByItsFirstWay) {
  show("https://a.test/1", "One");
  show("https://a.test/2", "Two");
  show("https://a.test/3", "Three");
  // The runtime is shared by the process, so changes to its methods would outlast this test if
  // they weren't undone below. A runtime of another kind gives null here and ends the test.
  auto engine = std::dynamic_pointer_cast<platform::HeadlessWebKit>(platform::WebKitRuntime::shared());
  ASSERT_NE(engine, nullptr);
  // The list lacks these methods by default; the test before this one gets false when it removes
  // index 0 without them.
  engine->addMethod("WKBackForwardList", "_removeItem:");
  engine->addMethod("WKBackForwardList", "_removeAllItems");
  EXPECT_EQ(call("webContents.removeNavigationEntryAtIndex", R"({"id":"w","index":0})"),
            boost::json::parse(R"({"removed":true})"));
  // The third page was active at index 2; with the first entry gone it moves down to index 1,
  // while the page itself stays the same.
  EXPECT_EQ(call("webContents.getNavigationActiveIndex", R"({"id":"w"})"), boost::json::parse(R"({"index":1})"));
  EXPECT_EQ(call("webContents.clearNavigationHistory", R"({"id":"w"})"), boost::json::parse(R"({"success":true})"));
  // Clearing keeps the active entry and drops the others, so one of the two remaining entries is
  // left.
  EXPECT_EQ(call("webContents.getNavigationHistory", R"({"id":"w"})"),
            boost::json::parse(R"({"entries":[{"url":"https://a.test/3","title":"Three"}]})"));
  engine->removeMethod("WKBackForwardList", "_removeItem:");
  engine->removeMethod("WKBackForwardList", "_removeAllItems");

  // Noted beforehand so that the check is for exactly one more termination, whatever the count
  // was.
  const auto terminations = view->webContentProcessTerminations();
  EXPECT_EQ(call("webContents.forcefullyCrashRenderer", R"({"id":"w"})"),
            boost::json::parse(R"({"success":true,"terminated":true})"));
  EXPECT_EQ(view->webContentProcessTerminations(), terminations + 1);
  // Without this method the call still succeeds but reports terminated as false, so a caller has
  // to read both fields.
  engine->removeMethod("WKWebView", "terminateWebContentProcess");
  EXPECT_EQ(call("webContents.forcefullyCrashRenderer", R"({"id":"w"})"),
            boost::json::parse(R"({"success":true,"terminated":false})"));
  engine->addMethod("WKWebView", "terminateWebContentProcess");

  // Cleared first, so that a true value afterwards can only come from the invalidate call.
  view->setNeedsDisplay(false);
  EXPECT_EQ(call("webContents.invalidate", R"({"id":"w"})"), boost::json::parse(R"({"success":true})"));
  EXPECT_TRUE(view->needsDisplay());
  // For reloading and stopping just the reply is checked, not the effect on the page.
  EXPECT_EQ(call("webContents.reloadIgnoringCache", R"({"id":"w"})"), boost::json::parse(R"({"success":true})"));
  EXPECT_EQ(call("webContents.stop", R"({"id":"w"})"), boost::json::parse(R"({"success":true})"));
}

}  // namespace tovel
