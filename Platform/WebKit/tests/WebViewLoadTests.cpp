/*
 * Drives page loads through a headless web view and checks the exact order in which its delegate
 * hears of them. A load call returns at once. On later turns of the main run loop the delegate
 * decides on the action, a scheme handler or the page driver supplies the content, and the
 * delegate decides on the response and hears of the commit and the end. The recording delegate
 * keeps each call as a word, so a whole load compares as one list. That list is shared by
 * successive loads and must be cleared between them, since waiting stops as soon as its last word
 * is an ending. The same fixture also serves the tests of text search and history.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>
#include <filesystem>
#include <fstream>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Http/URLSession.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/URLSchemeTask.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

// Gives up after ten seconds and returns whether the condition held. Where the result is ignored,
// the checks that follow have to notice a load that never ended.
bool runUntil(const std::function<bool()>& condition) { return MainRunLoop::runUntil(condition, 10s); }

// Dereferences the parse result unchecked, so the text must be a URL that parses. A relative one
// does, as a later test uses.
URL url(std::string_view text) { return *URL::fromString(text); }

/// Writes down every delegate call as a word, and answers the decisions it
/// was told to.
class RecordingDelegate final : public NavigationDelegate {
 public:
  std::vector<std::string> calls;
  std::vector<NavigationAction> actions;
  std::vector<NavigationResponse> responses;
  std::vector<Error> errors;
  NavigationActionPolicy actionPolicy = NavigationActionPolicy::allow;
  NavigationResponsePolicy responsePolicy = NavigationResponsePolicy::allow;

  // Both decision methods record first and answer before they return, so a policy has to be set
  // before the load reaches that step.
  void decidePolicyForNavigationAction(WebView&, const NavigationAction& action,
                                       ActionDecisionHandler decisionHandler) override {
    calls.push_back("action");
    actions.push_back(action);
    decisionHandler(actionPolicy);
  }
  void decidePolicyForNavigationResponse(WebView&, const NavigationResponse& response,
                                         ResponseDecisionHandler decisionHandler) override {
    calls.push_back("response");
    responses.push_back(response);
    decisionHandler(responsePolicy);
  }
  void didStartProvisionalNavigation(WebView&, const std::shared_ptr<Navigation>&) override { calls.push_back("start"); }
  void didReceiveServerRedirectForProvisionalNavigation(WebView&, const std::shared_ptr<Navigation>&) override {
    calls.push_back("redirect");
  }
  void didCommitNavigation(WebView&, const std::shared_ptr<Navigation>&) override { calls.push_back("commit"); }
  void didFinishNavigation(WebView&, const std::shared_ptr<Navigation>&) override { calls.push_back("finish"); }
  void didFailProvisionalNavigation(WebView&, const std::shared_ptr<Navigation>&, const Error& error) override {
    calls.push_back("failProvisional");
    errors.push_back(error);
  }
  void didFailNavigation(WebView&, const std::shared_ptr<Navigation>&, const Error& error) override {
    calls.push_back("fail");
    errors.push_back(error);
  }
  void webContentProcessDidTerminate(WebView&) override { calls.push_back("terminated"); }

  // Looks at the last word alone. A "finish" left from an earlier load therefore counts as the end
  // of the next one, unless `calls` was cleared or the caller waits for something more.
  bool ended() const {
    return !calls.empty() && (calls.back() == "finish" || calls.back() == "fail" || calls.back() == "failProvisional");
  }
};

/// Serves one page, or keeps its tasks for the test to answer.
class PageHandler final : public URLSchemeHandler {
 public:
  // When false, a task is kept in `started` without an answer, and the test plays the server by
  // calling the task itself.
  bool answerAtOnce = true;
  std::vector<std::shared_ptr<URLSchemeTask>> started;
  std::vector<std::shared_ptr<URLSchemeTask>> stopped;

  void startURLSchemeTask(WebView&, std::shared_ptr<URLSchemeTask> task) override {
    // Recorded before the early return, so `started` counts tasks in both modes.
    started.push_back(task);
    if (!answerAtOnce) return;
    HTTPHeaderFields headers{{"Content-Type", "text/html; charset=utf-8"}};
    // The order matters: a task refuses data or a finish that comes before its response.
    task->didReceiveResponse(URLLoadResponse::http(*task->request().url, 200, headers));
    task->didReceiveData(Data::fromString("<html><title>App</title></html>"));
    task->didFinish();
  }
  void stopURLSchemeTask(WebView&, std::shared_ptr<URLSchemeTask> task) override { stopped.push_back(task); }
};

/// A configuration that serves "tovel:" with `handler`.
std::shared_ptr<WebViewConfiguration> servingTovel(const std::shared_ptr<URLSchemeHandler>& handler) {
  auto configuration = WebViewConfiguration::make();
  configuration->setURLSchemeHandler(handler, "tovel");
  return configuration;
}

// Members are built in the order declared: the handler must exist before the view's configuration
// takes it, and the view before the page driver is attached to it.
struct WebViewLoadTest : ::testing::Test {
  std::shared_ptr<PageHandler> handler = std::make_shared<PageHandler>();
  std::shared_ptr<HeadlessWebView> view = HeadlessWebView::make(CGRect(0, 0, 800, 600), servingTovel(handler));
  HeadlessPageDriver page{view};
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

  void SetUp() override { view->setNavigationDelegate(delegate); }

  std::vector<std::string> load(const std::string& text) {
    // Clears the words but not `actions`, `responses` or `errors`, which grow across loads. A test
    // that reads those from index 0 clears them itself.
    delegate->calls.clear();
    auto navigation = view->loadRequest(URLRequest(url(text)));
    EXPECT_NE(navigation, nullptr) << text;
    runUntil([&] { return delegate->ended(); });
    // If the wait runs out, this returns the steps reached so far, and the caller's comparison
    // shows where the load stopped.
    return delegate->calls;
  }
};

TEST_F(WebViewLoadTest, ASchemeHandlerServesThePageInTheEnginesOrder) {
  std::vector<std::string> urls;
  auto observation = view->observe("URL", NSKeyValueObservingOptionNew, [&](KeyValueObject&, const KeyValueChange& change) {
    // A change to no URL is written as an empty string, so it would show up as an extra entry in
    // the list checked below.
    urls.push_back(change.newValue ? cfCast<CFString>(change.newValue)->string() : "");
  });
  URLRequest request(url("tovel://app/index.html?x=1"));
  request.httpMethod = "POST";
  request.httpBody = Data::fromString("a=1");
  request.setValue("yes", "X-Test");
  auto navigation = view->loadRequest(request);
  ASSERT_NE(navigation, nullptr);
  EXPECT_TRUE(delegate->calls.empty());  // nothing happens inside the call
  runUntil([&] { return delegate->ended(); });

  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"action", "start", "response", "commit", "finish"}));
  ASSERT_EQ(handler->started.size(), 1u);
  const URLRequest& seen = handler->started[0]->request();
  EXPECT_EQ(seen.url->absoluteString(), "tovel://app/index.html?x=1");
  EXPECT_EQ(seen.httpMethod, "POST");
  // Set as "X-Test" and read as "x-test": header names match in any letter case.
  EXPECT_EQ(seen.valueForHTTPHeaderField("x-test"), "yes");
  EXPECT_EQ(seen.httpBody->vector(), Data::fromString("a=1").vector());
  // The request never set this. The load fills it in, and a page loaded in the main frame is its
  // own main document.
  EXPECT_EQ(seen.mainDocumentURL->absoluteString(), "tovel://app/index.html?x=1");
  const NavigationAction& action = delegate->actions.at(0);
  EXPECT_EQ(action.request.httpMethod, "POST");
  ASSERT_TRUE(action.targetFrame.has_value());
  EXPECT_TRUE(action.targetFrame->isMainFrame);
  const NavigationResponse& response = delegate->responses.at(0);
  EXPECT_EQ(response.response.statusCode, 200);
  // The handler sent one header, "text/html; charset=utf-8", which must arrive split into a type
  // and an encoding.
  EXPECT_EQ(response.response.mimeType, "text/html");
  EXPECT_EQ(response.response.textEncodingName, "utf-8");
  EXPECT_TRUE(response.canShowMIMEType);
  // One entry for the whole load: the URL changes once and is not announced again at the commit or
  // the finish.
  EXPECT_EQ(urls, (std::vector<std::string>{"tovel://app/index.html?x=1"}));
  EXPECT_TRUE(CFEqual(view->valueForKey("URL"), CFString::create("tovel://app/index.html?x=1")));
  EXPECT_FALSE(view->isLoading());
  // The origin keeps the scheme and host and leaves out path and query. The port is 0 because the
  // URL names none.
  EXPECT_EQ(page.mainFrame().securityOrigin, (SecurityOrigin{"tovel", "app", 0, false}));
  EXPECT_EQ(page.mainFrame().url, "tovel://app/index.html?x=1");
}

TEST_F(WebViewLoadTest, ADecisionThatCancelsStopsTheLoad) {
  struct Case {
    NavigationActionPolicy action;
    NavigationResponsePolicy response;
    std::vector<std::string> calls;
    bool taskStopped;
  };
  // At either step `download` ends the load just as `cancel` does. Refusing the action ends it
  // silently after one word, while refusing the response fails a navigation that has already
  // started.
  const std::vector<Case> cases{
      {NavigationActionPolicy::cancel, NavigationResponsePolicy::allow, {"action"}, false},
      {NavigationActionPolicy::download, NavigationResponsePolicy::allow, {"action"}, false},
      {NavigationActionPolicy::allow, NavigationResponsePolicy::cancel, {"action", "start", "response", "failProvisional"}, true},
      {NavigationActionPolicy::allow, NavigationResponsePolicy::download, {"action", "start", "response", "failProvisional"}, true},
  };
  for (const Case& c : cases) {
    // The view, handler and delegate serve all four cases, so what the last one recorded has to go
    // before the counts mean anything.
    handler->started.clear();
    handler->stopped.clear();
    handler->answerAtOnce = false;
    delegate->actionPolicy = c.action;
    delegate->responsePolicy = c.response;
    delegate->errors.clear();
    delegate->calls.clear();
    view->loadRequest(URLRequest(url("tovel://app/page.html")));
    // A refused action never reaches the handler, so there is a task to wait for and answer only
    // when the action was allowed.
    if (c.action == NavigationActionPolicy::allow) {
      ASSERT_TRUE(runUntil([&] { return handler->started.size() == 1; }));
      auto task = handler->started[0];
      // The response alone is enough to bring the decision; no data has been sent yet.
      task->didReceiveResponse(URLLoadResponse::make(*task->request().url, "text/html"));
      ASSERT_TRUE(runUntil([&] { return delegate->ended(); }));
      EXPECT_EQ(delegate->errors.at(0).domain(), WebKitErrorDomain);
      EXPECT_EQ(delegate->errors.at(0).code(), WebKitErrorFrameLoadInterruptedByPolicyChange);
      // The handler was told, and the task takes no more answers.
      EXPECT_EQ(handler->stopped.size(), 1u);
      EXPECT_THROW(task->didReceiveData(Data::fromString("late")), WebKitError);
    } else {
      // "action" is not an ending, so waiting for `ended` would run into the time limit. Draining
      // gives a wrong further step the chance to appear instead.
      platform::testing::drainMainActor();  // no further step comes
    }
    EXPECT_EQ(delegate->calls, c.calls);
    EXPECT_EQ(handler->stopped.empty(), !c.taskStopped);
    EXPECT_FALSE(view->isLoading());
  }
}

TEST_F(WebViewLoadTest, EachKindOfURLLoadsOrFailsWithItsError) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("webview-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The unnamed stream closes at the end of the statement, so the file is complete before it is
  // loaded.
  std::ofstream(folder / "index.html") << "<html></html>";
  // "/old" redirects to "/new", and each other path of this origin gets a 404 with a zip type.
  page.setHTTPResponder("https://example.test", [](const URLRequest& request) {
    if (request.url->path() == "/old") return HTTPAnswer{301, {{"Location", "https://example.test/new"}}, {}};
    return HTTPAnswer{404, {{"Content-Type", "application/zip"}}, Data::fromString("PK")};
  });
  struct Case {
    std::string url;
    std::vector<std::string> calls;
    std::int64_t errorCode;  // 0: no error
    std::optional<std::string> mimeType;
  };
  // "about:blank" has no response step, with or without a query and fragment, but "about:blanket"
  // is refused, so comparing the beginning of the text would not do. "a$b" is not base64. Nothing
  // answers for localhost here, so it fails as a refused connection. The redirect brings a second
  // action decision before the word "redirect", but no second start.
  const std::vector<Case> cases{
      {URL::fileURLWithPath((folder / "index.html").string()).absoluteString(),
       {"action", "start", "response", "commit", "finish"}, 0, "text/html"},
      {URL::fileURLWithPath((folder / "missing.html").string()).absoluteString(),
       {"action", "start", "failProvisional"}, -1100, std::nullopt},
      {"data:text/plain;base64,aGVsbG8=", {"action", "start", "response", "commit", "finish"}, 0, "text/plain"},
      {"data:text/plain;base64,a$b", {"action", "start", "failProvisional"}, -1000, std::nullopt},
      {"about:blank", {"action", "start", "commit", "finish"}, 0, std::nullopt},
      {"about:blank?feature=hud#top", {"action", "start", "commit", "finish"}, 0, std::nullopt},
      {"about:blanket", {"action", "start", "failProvisional"}, -1002, std::nullopt},
      {"http://localhost:3000/", {"action", "start", "failProvisional"}, -1004, std::nullopt},
      {"gopher://old.test/", {"action", "start", "failProvisional"}, -1002, std::nullopt},
      {"https://example.test/old", {"action", "start", "action", "redirect", "response", "commit", "finish"}, 0,
       "application/zip"},
  };
  for (const Case& c : cases) {
    // `load` clears the words alone, and the size checks below count the errors and responses of
    // one case.
    delegate->errors.clear();
    delegate->responses.clear();
    EXPECT_EQ(load(c.url), c.calls) << c.url;
    if (c.errorCode != 0) {
      ASSERT_EQ(delegate->errors.size(), 1u) << c.url;
      EXPECT_EQ(delegate->errors[0].domain(), NSURLErrorDomain) << c.url;
      EXPECT_EQ(delegate->errors[0].code(), c.errorCode) << c.url;
      // The error carries the URL as it was asked for, character for character.
      EXPECT_EQ(delegate->errors[0].userInfo().string(NSURLErrorFailingURLStringErrorKey), c.url);
    }
    if (c.mimeType) {
      ASSERT_EQ(delegate->responses.size(), 1u) << c.url;
      EXPECT_EQ(delegate->responses[0].response.mimeType, c.mimeType) << c.url;
    }
  }
  // The redirect's target is the page's URL (a failed load left the page
  // before it as it was); a 404 of a type the view cannot
  // show still commits, and the decision can tell.
  EXPECT_EQ(view->url()->absoluteString(), "https://example.test/new");
  // The last case is the redirect, so `responses` still holds its single entry. The 301 itself was
  // not put to the delegate; the 404 after it was.
  EXPECT_FALSE(delegate->responses.at(0).canShowMIMEType);
  EXPECT_EQ(delegate->responses.at(0).response.statusCode, 404);
  std::filesystem::remove_all(folder);

  // A request without an absolute URL starts nothing.
  delegate->calls.clear();
  // Null is returned at once for both, and the drain then shows that no delegate call follows
  // later.
  EXPECT_EQ(view->loadRequest(URLRequest()), nullptr);
  EXPECT_EQ(view->loadRequest(URLRequest(url("relative/page.html"))), nullptr);
  platform::testing::drainMainActor();
  EXPECT_TRUE(delegate->calls.empty());
}

TEST_F(WebViewLoadTest, SchemeTasksRefuseAnswersOutOfOrderAndStopWhenTheLoadIsCancelled) {
  handler->answerAtOnce = false;
  view->loadRequest(URLRequest(url("tovel://app/slow.html")));
  ASSERT_TRUE(runUntil([&] { return handler->started.size() == 1; }));
  auto task = handler->started[0];
  EXPECT_THROW(task->didReceiveData(Data::fromString("x")), WebKitError);  // data before a response
  // A refused call leaves the task usable: the response sent next is accepted.
  EXPECT_THROW(task->didFinish(), WebKitError);
  task->didReceiveResponse(URLLoadResponse::make(*task->request().url, "text/html"));
  EXPECT_THROW(task->didReceiveResponse(URLLoadResponse::make(*task->request().url, "text/html")), WebKitError);
  // Four words are action, start, response and commit, so the page commits on the response, before
  // any data has come.
  ASSERT_TRUE(runUntil([&] { return delegate->calls.size() == 4; }));  // committed
  // Accepted because a response went before it. Without a finish the load stays open, which gives
  // `stopLoading` something to stop.
  task->didReceiveData(Data::fromString("<p>"));

  view->stopLoading();
  // Checked without turning the loop: the handler hears of the stop inside `stopLoading`, while
  // the delegate's failure is waited for further down.
  ASSERT_EQ(handler->stopped.size(), 1u);
  EXPECT_EQ(handler->stopped[0], task);
  // Written out because `EXPECT_THROW` checks the type but not the name. `FAIL` covers the case
  // where nothing is thrown.
  try {
    task->didFinish();
    FAIL() << "a stopped task took its finish";
  } catch (const WebKitError& error) {
    EXPECT_EQ(error.name(), "NSInternalInconsistencyException");
  }
  ASSERT_TRUE(runUntil([&] { return delegate->ended(); }));
  EXPECT_EQ(delegate->calls.back(), "fail");  // it had committed
  // -999 is the URL loading system's code for a cancelled load.
  EXPECT_EQ(delegate->errors.at(0).code(), -999);

  // A finished task is done as well.
  handler->answerAtOnce = true;
  EXPECT_EQ(load("tovel://app/index.html").back(), "finish");
  EXPECT_THROW(handler->started.back()->didFailWithError(Error("x", 1)), WebKitError);
}

TEST_F(WebViewLoadTest, ReloadsDataLoadsAndHeldLoadsFollowTheSameSteps) {
  EXPECT_EQ(view->reload(), nullptr);  // no page yet
  load("tovel://app/index.html");
  delegate->calls.clear();
  view->reloadFromOrigin();
  runUntil([&] { return delegate->ended(); });
  EXPECT_EQ(delegate->actions.back().navigationType, NavigationType::reload);
  // `reloadFromOrigin` has to bypass caches, and the delegate can see that in the request it is
  // asked about.
  EXPECT_EQ(delegate->actions.back().request.cachePolicy, URLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData);
  // One task for the first load and one for the reload: the handler is asked again rather than its
  // earlier answer being reused.
  EXPECT_EQ(handler->started.size(), 2u);

  delegate->calls.clear();
  // The data comes with the call, yet the load takes the usual five steps. The base URL becomes
  // the page's URL and origin, though nothing is fetched from it.
  view->loadData(Data::fromString("<p>hi</p>"), "text/html", "utf-8", url("https://base.test/dir/"));
  runUntil([&] { return delegate->ended(); });
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"action", "start", "response", "commit", "finish"}));
  EXPECT_EQ(view->url()->absoluteString(), "https://base.test/dir/");
  EXPECT_EQ(page.mainFrame().securityOrigin.host, "base.test");

  // A held load waits after its start for the driver.
  page.holdLoads(true);
  delegate->calls.clear();
  // Holding is on but no load is waiting, so there is nothing to finish.
  EXPECT_FALSE(page.finishNavigation());
  view->loadRequest(URLRequest(url("https://example.test/")));
  // A held load never reaches an ending, so the test waits for its two words and then drains to
  // show that no third one follows.
  runUntil([&] { return delegate->calls.size() == 2; });
  platform::testing::drainMainActor();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"action", "start"}));
  EXPECT_TRUE(view->isLoading());
  EXPECT_TRUE(page.finishNavigation());
  runUntil([&] { return delegate->ended(); });
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"action", "start", "response", "commit", "finish"}));

  delegate->calls.clear();
  // The next check reads the error at index 0, which must belong to the held load.
  delegate->errors.clear();
  view->loadRequest(URLRequest(url("https://example.test/two")));
  runUntil([&] { return delegate->calls.size() == 2; });
  EXPECT_TRUE(page.failNavigation(Error(std::string(NSURLErrorDomain), -1001)));
  // No loop turn comes between, so `failNavigation` tells the delegate before it returns. The
  // second call finds no load left and answers false.
  EXPECT_EQ(delegate->calls.back(), "failProvisional");
  EXPECT_EQ(delegate->errors.at(0).code(), -1001);
  EXPECT_FALSE(page.failNavigation(Error(std::string(NSURLErrorDomain), -1001)));
}

TEST_F(WebViewLoadTest, ANewLoadCancelsTheProvisionalOne) {
  handler->answerAtOnce = false;
  view->loadRequest(URLRequest(url("tovel://app/first.html")));
  ASSERT_TRUE(runUntil([&] { return handler->started.size() == 1; }));
  handler->answerAtOnce = true;
  view->loadRequest(URLRequest(url("tovel://app/second.html")));
  // `ended` would already be true at the first load's "failProvisional", so this waits for the
  // second load's "finish" instead.
  ASSERT_TRUE(runUntil([&] { return delegate->calls.back() == "finish"; }));
  // The cancelled load reports its failure before the new one asks for its action decision, so the
  // words of the two loads do not mix.
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"action", "start", "failProvisional", "action", "start",
                                                       "response", "commit", "finish"}));
  EXPECT_EQ(delegate->errors.at(0).code(), -999);
  EXPECT_EQ(handler->stopped.size(), 1u);
  EXPECT_EQ(view->url()->absoluteString(), "tovel://app/second.html");
}

class ThrowingHandler final : public URLSchemeHandler {
 public:
  // Throws a standard exception rather than a platform one, so the load must turn a foreign
  // exception type into a failure as well.
  void startURLSchemeTask(WebView&, std::shared_ptr<URLSchemeTask>) override { throw std::runtime_error("no route"); }
  void stopURLSchemeTask(WebView&, std::shared_ptr<URLSchemeTask>) override {}
};

TEST_F(WebViewLoadTest, AHandlerThatThrowsFailsItsLoadInsteadOfLeavingItHanging) {
  view->configuration()->setURLSchemeHandler(std::make_shared<ThrowingHandler>(), "broken");
  EXPECT_EQ(load("broken://app/"), (std::vector<std::string>{"action", "start", "failProvisional"}));
  EXPECT_FALSE(view->isLoading());
}

TEST_F(WebViewLoadTest, FindSearchesTheDocumentShownAndOnlyIt) {
  const auto find = [&](const std::string& text, FindConfiguration configuration = {}) {
    // Left empty until the answer comes, so "not answered yet" and "not found" stay apart. If the
    // wait runs out, the check fails and the search counts as not found.
    std::optional<bool> found;
    view->findString(text, configuration, [&](FindResult result) { found = result.matchFound; });
    EXPECT_FALSE(found);  // on a later turn
    EXPECT_TRUE(runUntil([&] { return found.has_value(); })) << text;
    return found.value_or(false);
  };
  // Without a page the search still answers, with no match, instead of leaving its completion
  // uncalled.
  EXPECT_FALSE(find("needle"));  // no page yet
  view->loadData(Data::fromString("<p>A Needle here</p>"), "text/html", "utf-8", url("https://base.test/"));
  runUntil([&] { return delegate->ended(); });
  // Case is ignored unless asked for: "needle" finds "Needle" here, misses it in the
  // case-sensitive search below, and empty text matches nothing.
  EXPECT_TRUE(find("needle"));
  EXPECT_FALSE(find("needle", {.caseSensitive = true}));
  EXPECT_TRUE(find("Needle", {.backwards = true, .caseSensitive = true}));
  EXPECT_FALSE(find(""));

  // The next document replaces the text searched.
  delegate->calls.clear();
  // The base URL is the same as before, so the searched text has to follow the document and not
  // the address.
  view->loadData(Data::fromString("<p>hay</p>"), "text/html", "utf-8", url("https://base.test/"));
  runUntil([&] { return delegate->ended(); });
  EXPECT_FALSE(find("needle"));
  EXPECT_TRUE(find("hay"));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

namespace platform {
namespace TOVEL_UNITY_ID {

/// The URLs of `items`, in order.
std::vector<std::string> historyURLs(const BackForwardList::Items& items) {
  std::vector<std::string> urls;
  for (const auto& item : items) urls.push_back(item->url().absoluteString());
  return urls;
}

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

TEST_F(WebViewLoadTest, CommittedPagesMakeTheHistoryThatStepsMoveThrough) {
  // Taken once and read throughout: the same list object follows each later load and step.
  const auto history = view->backForwardList();
  EXPECT_EQ(history->currentItem(), nullptr);
  EXPECT_EQ(view->goBack(), nullptr);
  EXPECT_EQ(history->itemAtIndex(0), nullptr);

  load("tovel://app/a");
  load("tovel://app/b");
  load("tovel://app/c");
  // The title is stored with the current item and stays there, as the check after the step back
  // shows.
  page.setTitle("Page C");
  EXPECT_EQ(historyURLs(history->backList()), (std::vector<std::string>{"tovel://app/a", "tovel://app/b"}));
  EXPECT_EQ(history->currentItem()->title(), "Page C");
  // Indexes count from the current item: with c current, -1 is b and -2 is a.
  EXPECT_EQ(history->itemAtIndex(-2)->url().absoluteString(), "tovel://app/a");
  // 1 and -3 lie just past the two ends. The extreme values would overflow if the index were
  // simply added to the current position, for example 2 plus the maximum.
  for (std::int64_t outside : {std::int64_t{1}, std::int64_t{-3}, std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(history->itemAtIndex(outside), nullptr) << outside;
  }
  EXPECT_TRUE(view->canGoBack());
  EXPECT_FALSE(view->canGoForward());

  // A step is a back-forward load that makes its item current and keeps
  // the others; a reload keeps the current item.
  const auto first = history->itemAtIndex(-2);
  delegate->calls.clear();
  ASSERT_NE(view->goBack(), nullptr);
  runUntil([&] { return delegate->ended(); });
  EXPECT_EQ(delegate->actions.back().navigationType, NavigationType::backForward);
  EXPECT_EQ(view->url()->absoluteString(), "tovel://app/b");
  EXPECT_EQ(historyURLs(history->forwardList()), (std::vector<std::string>{"tovel://app/c"}));
  EXPECT_EQ(history->forwardItem()->title(), "Page C");
  delegate->calls.clear();
  view->goToBackForwardListItem(first);
  runUntil([&] { return delegate->ended(); });
  EXPECT_EQ(history->currentItem(), first);
  // The nearest page comes first: from a, one step forward is b and two are c.
  EXPECT_EQ(historyURLs(history->forwardList()), (std::vector<std::string>{"tovel://app/b", "tovel://app/c"}));
  delegate->calls.clear();
  view->reload();
  runUntil([&] { return delegate->ended(); });
  EXPECT_EQ(history->currentItem(), first);
  EXPECT_EQ(history->forwardList().size(), 2u);

  // A new page drops what lay ahead; an item the list no longer has starts
  // nothing.
  const auto dropped = history->forwardItem();
  load("tovel://app/d");
  EXPECT_EQ(historyURLs(history->backList()), (std::vector<std::string>{"tovel://app/a"}));
  EXPECT_TRUE(history->forwardList().empty());
  EXPECT_EQ(view->goToBackForwardListItem(dropped), nullptr);
  EXPECT_EQ(view->goToBackForwardListItem(nullptr), nullptr);
}

TEST_F(WebViewLoadTest, HistoryItemsAreRemovedOnlyWhereTheEngineOffersIt) {
  auto engine = std::make_shared<HeadlessWebKit>();
  // Installed before the view is made, so the view and its history belong to the engine that gets
  // extra methods below. The fixture's own view stays idle and lends its delegate and handler.
  WebKitRuntime::install(engine);
  auto other = HeadlessWebView::make(CGRect(0, 0, 800, 600), servingTovel(handler));
  other->setNavigationDelegate(delegate);
  const auto loadOther = [&](const char* text) {
    delegate->calls.clear();
    other->loadRequest(URLRequest(url(text)));
    runUntil([&] { return delegate->ended(); });
  };
  const auto history = other->backForwardList();
  // The two methods are missing until the engine is given them. The list object taken before that
  // must accept them afterwards.
  EXPECT_FALSE(history->respondsToSelector("_removeAllItems"));
  EXPECT_FALSE(history->respondsToSelector("_removeItem:"));

  engine->addMethod("WKBackForwardList", "_removeAllItems");
  engine->addMethod("WKBackForwardList", "_removeItem:");
  for (const char* page : {"tovel://app/a", "tovel://app/b", "tovel://app/c", "tovel://app/d"}) loadOther(page);
  // Steps from d back to c, so that there are items on both sides of the current one.
  other->goToBackForwardListItem(history->itemAtIndex(-1));
  // The words were not cleared and still end with d's "finish", so `ended` alone would be true at
  // once. The URL check makes the wait cover the step itself.
  runUntil([&] { return other->url()->absoluteString() == "tovel://app/c" && delegate->ended(); });

  // The current item stays; one before it moves the current position.
  history->perform("_removeItem:", {history->currentItem()});
  // With a, b, c and d and c current, -2 is a. Once it is gone c sits one place nearer the front,
  // and the current position must move along or it would point at d.
  history->perform("_removeItem:", {history->itemAtIndex(-2)});
  EXPECT_EQ(historyURLs(history->backList()), (std::vector<std::string>{"tovel://app/b"}));
  EXPECT_EQ(history->currentItem()->url().absoluteString(), "tovel://app/c");
  EXPECT_EQ(historyURLs(history->forwardList()), (std::vector<std::string>{"tovel://app/d"}));
  // Empties both sides but keeps the current item, as removing that item by itself does above.
  history->perform("_removeAllItems");
  EXPECT_TRUE(history->backList().empty());
  EXPECT_TRUE(history->forwardList().empty());
  EXPECT_EQ(history->currentItem()->url().absoluteString(), "tovel://app/c");
  // This fixture has no teardown for an engine, so the test takes away the one it installed, or
  // later tests would run on it.
  WebKitRuntime::install(nullptr);
}

}  // namespace platform
