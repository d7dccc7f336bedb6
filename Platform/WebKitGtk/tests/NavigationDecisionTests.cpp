// A WebKitGTK view's navigation decisions as its navigation delegate makes
// them: their order among the load's steps, the frame each is for, loads
// with a form body, downloads, and decisions answered late, twice or never,
// in a real web process under the private X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Http/URLSession.hpp"
#include "TovelTesting/GtkTesting.hpp"
#include "TovelTesting/LoopbackServer.hpp"
#include "WebKitGtk/FormLoads.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::LoopbackServer;
using platform::testing::turnUntil;

// Lets a view ask its delegate whether to go on with navigations and responses, and checks the
// answers' effect on the load, on the server's requests and on downloads. DecisionLog writes
// decisions and load steps into one sequence, so a test can compare their order as a whole;
// optional hooks choose the answers, and action handlers can be held back to be answered later.
// DecisionFixture joins that log to a view, while ServerLog keeps the server's side. The log has
// to be cleared between loads, since the end of a load is read from its last entry. One test calls
// the form parser directly, without a view.
constexpr auto decisionLimit = std::chrono::seconds(60);
// Also serves as a mark: the iframe test recognises a load it has already issued again by this
// policy.
constexpr auto ignoringCaches = URLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData;

/// What the server was asked: each request's first line and its body.
struct ServerLog {
  // Guards both lists, which the server's handler fills while the test reads them.
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> bodies;

  void add(const std::string& request, std::string body) {
    // Both lists grow under one lock, so a request's line and its body share an index whenever a
    // reader looks.
    std::lock_guard lock(mutex);
    // Keeps the request line without its line break, for example "POST /submit HTTP/1.1", which is
    // the form bodyOf compares in full.
    lines.push_back(request.substr(0, request.find("\r\n")));
    bodies.push_back(std::move(body));
  }
  /// The body of the request whose first line is `line`, when it came.
  std::optional<std::string> bodyOf(const std::string& line) {
    std::lock_guard lock(mutex);
    // Of several requests with the same first line, the earliest one's body is given.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == line) return bodies[i];
    }
    return std::nullopt;
  }
  std::size_t count(const std::string& prefix) {
    std::lock_guard lock(mutex);
    // Matches from the start of the line. A trailing space in the prefix closes the path: "GET
    // /inner " does not count a request for "/inner-next".
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; }));
  }
};

std::string html(const std::string& body) { return LoopbackServer::response(200, body, "Content-Type: text/html\r\n"); }

/// Every decision and step, in one sequence, as "<name> <path>"; decisions
/// answered by `onAction` / `onResponse` (allow when they give nothing), or
/// kept unanswered while `holdActions`.
struct DecisionLog final : NavigationDelegate {
  // Decision entries have no handle, since the delegate is not given one when it is asked; load
  // steps carry theirs. The error is filled in for the two kinds of failure.
  struct Entry {
    std::string text;
    std::shared_ptr<Navigation> navigation;
    std::optional<Error> error;
  };
  std::vector<Entry> entries;
  // Hold the full decisions in the order they came, beside the short texts in the entries. They
  // are separate lists, so clearing the entries leaves them as they are.
  std::vector<NavigationAction> actions;
  std::vector<NavigationResponse> responses;
  std::function<std::optional<NavigationActionPolicy>(WebView&, const NavigationAction&)> onAction;
  std::function<std::optional<NavigationResponsePolicy>(const NavigationResponse&)> onResponse;
  // Holds navigation actions alone; response decisions are still answered at once.
  bool holdActions = false;
  std::vector<ActionDecisionHandler> heldActions;

  static std::string pathOf(const std::optional<URL>& url) { return url ? url->path() : std::string("?"); }

  void decidePolicyForNavigationAction(WebView& view, const NavigationAction& action,
                                       ActionDecisionHandler handler) override {
    // Logged before the hook runs, so that a hook which starts another load, as the iframe test's
    // does, finds its own decision already in the sequence.
    actions.push_back(action);
    entries.push_back({"action " + pathOf(action.request.url), nullptr, {}});
    // Moves the handler out and leaves before the hook is asked. From here the load waits until
    // the test calls the handler or the handler is destroyed.
    if (holdActions) return heldActions.push_back(std::move(handler));
    auto policy = onAction ? onAction(view, action) : std::nullopt;
    handler(policy.value_or(NavigationActionPolicy::allow));
  }
  void decidePolicyForNavigationResponse(WebView&, const NavigationResponse& response,
                                         ResponseDecisionHandler handler) override {
    responses.push_back(response);
    entries.push_back({"response " + response.response.url.path(), nullptr, {}});
    auto policy = onResponse ? onResponse(response) : std::nullopt;
    handler(policy.value_or(NavigationResponsePolicy::allow));
  }
  void didStartProvisionalNavigation(WebView&, const std::shared_ptr<Navigation>& n) override {
    entries.push_back({"start", n, {}});
  }
  void didReceiveServerRedirectForProvisionalNavigation(WebView&, const std::shared_ptr<Navigation>& n) override {
    entries.push_back({"redirect", n, {}});
  }
  void didCommitNavigation(WebView&, const std::shared_ptr<Navigation>& n) override {
    entries.push_back({"commit", n, {}});
  }
  void didFinishNavigation(WebView&, const std::shared_ptr<Navigation>& n) override {
    entries.push_back({"finish", n, {}});
  }
  void didFailProvisionalNavigation(WebView&, const std::shared_ptr<Navigation>& n, const Error& e) override {
    entries.push_back({"fail-provisional", n, e});
  }
  void didFailNavigation(WebView&, const std::shared_ptr<Navigation>& n, const Error& e) override {
    entries.push_back({"fail", n, e});
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.text);
    return out;
  }
  // Judged by the last entry, so a decision logged after a finish makes this false again until the
  // next load ends. "fail" and "fail-provisional" both match by their prefix.
  bool ended() const {
    return !entries.empty() && (entries.back().text == "finish" || entries.back().text.rfind("fail", 0) == 0);
  }
  // Compares the whole text, so counting "start" does not take in an entry such as "action
  // /start".
  std::size_t countOf(const std::string& text) const {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.text == text; }));
  }
};

struct DecisionFixture {
  DecisionFixture() : engine(TOVEL_WEB_EXTENSIONS_DIR) {
    view = std::dynamic_pointer_cast<webkitgtk::GtkWebView>(
        engine.makeWebView(CGRect(0, 0, 400, 300), engine.makeWebViewConfiguration(), {}));
    // The log was created by its member initializer before this body, so it hears of the view's
    // loads from the first one on.
    view->setNavigationDelegate(log);
  }
  webkitgtk::WebKitGtkRuntime engine;
  std::shared_ptr<DecisionLog> log = std::make_shared<DecisionLog>();
  std::shared_ptr<webkitgtk::GtkWebView> view;

  /// Loads `request` and waits until its load ended; false when it did not.
  bool load(const URLRequest& request) {
    // Entries and actions are emptied, or the last load's end would satisfy the wait at once.
    // Responses are kept and pile up across loads, which is why callers read the latest one.
    log->entries.clear();
    log->actions.clear();
    view->loadRequest(request);
    return turnUntil([&] { return log->ended(); }, decisionLimit);
  }

  /// The text the script gives, or "" (for anything else or an error).
  std::string text(const std::string& script) {
    bool done = false;
    std::string answer;
    view->evaluateJavaScript(script, [&](CFTypeRef result, std::optional<Error>) {
      // A result of another type leaves the answer empty, and the error is dropped. Scripts whose
      // outcome matters therefore turn it into a string themselves, as with
      // String(history.length).
      if (auto string = cfCast<CFString>(result)) answer = string->string();
      done = true;
    });
    EXPECT_TRUE(turnUntil([&] { return done; }, decisionLimit)) << script;
    return answer;
  }
};

/// Turns the main loop until everything queued on the main actor so far has
/// run, and what that queued in turn.
void settleMainActor() {
  // The hop queues itself again until it has run three times: at 1 and 2 it goes back to the end
  // of the queue, at 3 it stops. Work queued earlier runs before the first hop, and what that work
  // queues runs before a later one. The counter is local, which is fine because no hop is left in
  // the queue after the third.
  int hops = 0;
  std::function<void()> hop = [&] {
    if (++hops < 3) DispatchQueue::main().async(hop);
  };
  DispatchQueue::main().async(hop);
  ASSERT_TRUE(turnUntil([&] { return hops >= 3; }, decisionLimit));
}

TEST(NavigationDecisions, DecisionsComeInTheLoadsOrderThroughAServerRedirectAndACancelEndsItThere) {
  ServerLog served;
  LoopbackServer server([&](LoopbackServer& s, int connection, const std::string& request) {
    served.add(request, {});
    if (request.rfind("GET /start", 0) == 0) {
      LoopbackServer::send(connection, LoopbackServer::response(302, "", "Location: " + s.url("/final") + "\r\n"));
    } else {
      LoopbackServer::send(connection, html("<title>Here</title>"));
    }
  });
  DecisionFixture f;
  // Loaded after the redirecting load in each case, with its steps expected directly behind. A
  // late step from a cancelled load would show up among them and break the comparison.
  const std::vector<std::string> plain{"action /plain", "start", "response /plain", "commit", "finish"};
  // The decision to cancel is written as the log writes it, so "action /final" names the decision
  // on the redirect's target and "response /final" the one on the answer that follows.
  struct Case {
    const char* cancelled;  // the decision the delegate cancels
    std::vector<std::string> steps;
  };
  // The redirect's decision comes before its redirect step, so cancelling "action /final" leaves
  // no "redirect" in the log. Cancelling the first action leaves neither a start nor a failure,
  // because the load had not begun; a later cancel fails the provisional load.
  const Case cases[] = {
      {"", {"action /start", "start", "action /final", "redirect", "response /final", "commit", "finish"}},
      // A cancelled navigation ends there: the next load's steps follow.
      {"action /start", {"action /start"}},
      {"action /final", {"action /start", "start", "action /final", "fail-provisional"}},
      {"response /final", {"action /start", "start", "action /final", "redirect", "response /final", "fail-provisional"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cancelled);
    const std::string cancelled = c.cancelled;
    f.log->onAction = [&](WebView&, const NavigationAction& action) -> std::optional<NavigationActionPolicy> {
      if ("action " + action.request.url->path() == cancelled) return NavigationActionPolicy::cancel;
      return std::nullopt;
    };
    f.log->onResponse = [&](const NavigationResponse& response) -> std::optional<NavigationResponsePolicy> {
      if ("response " + response.response.url.path() == cancelled) return NavigationResponsePolicy::cancel;
      return std::nullopt;
    };
    // The three lists are emptied for each case, so that index 0 below is the first entry, action
    // or response of that case.
    f.log->entries.clear();
    f.log->actions.clear();
    f.log->responses.clear();
    // Ignoring the local cache sends each round's "/start" to the server again. The policy differs
    // from the default, so the check on the recorded actions can tell that it was passed on.
    auto navigation =
        f.view->loadRequest(URLRequest(*URL::fromString(server.url("/start")), URLRequestCachePolicy::reloadIgnoringLocalCacheData));
    // Comparing with the expected steps is needed beside ended(): a load cancelled at its first
    // action logs neither finish nor failure, and waiting for an end would run out of time.
    ASSERT_TRUE(turnUntil([&] { return f.log->ended() || f.log->texts() == c.steps; }, decisionLimit));
    auto plainLoad = f.view->loadRequest(URLRequest(*URL::fromString(server.url("/plain"))));
    // The handle tells the plain load's end from the end of the load before it, which may still be
    // the last entry when the wait begins.
    ASSERT_TRUE(turnUntil([&] { return f.log->ended() && f.log->entries.back().navigation == plainLoad; }, decisionLimit));

    auto expected = c.steps;
    expected.insert(expected.end(), plain.begin(), plain.end());
    EXPECT_EQ(f.log->texts(), expected);
    // The first entries, as many as the case lists, belong to the redirecting load. Its decisions
    // have no handle and are passed over; its steps must carry the one loadRequest returned, the
    // redirect's included.
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& entry = f.log->entries[i];
      if (entry.navigation) {
        EXPECT_EQ(entry.navigation, navigation) << entry.text;
      }
      // A cancel reaches the delegate as a load interrupted by policy, in WebKit's own error
      // domain, not as a URL error.
      if (entry.error) {
        EXPECT_EQ(entry.error->domain(), WebKitErrorDomain);
        EXPECT_EQ(entry.error->code(), WebKitErrorFrameLoadInterruptedByPolicyChange);
      }
    }
    // The load's request, its redirect's included, as it was asked: main
    // frame, GET, with its cache policy.
    for (std::size_t i = 0; i < 2 && i < f.log->actions.size() - 1; ++i) {
      // The bound leaves out the last action, which is the plain load's with its default policy.
      // With "/start" cancelled there are two actions and just the first is checked; otherwise
      // there are three, and both "/start" and "/final" are.
      const auto& action = f.log->actions[i];
      ASSERT_TRUE(action.targetFrame);
      EXPECT_TRUE(action.targetFrame->isMainFrame);
      EXPECT_FALSE(action.targetFrameUnknown);
      EXPECT_EQ(action.navigationType, NavigationType::other);
      EXPECT_EQ(action.request.httpMethod, "GET");
      EXPECT_EQ(action.request.cachePolicy, URLRequestCachePolicy::reloadIgnoringLocalCacheData);
    }
  }
  // Left over from the last case, whose first response is the one for "/final". It was cancelled,
  // yet it had to be described in full for the delegate to decide on it.
  const auto& shown = f.log->responses.front();
  EXPECT_TRUE(shown.isForMainFrame);
  EXPECT_TRUE(shown.canShowMIMEType);
  EXPECT_EQ(shown.response.statusCode, std::optional<int>(200));
  EXPECT_EQ(shown.response.mimeType, std::optional<std::string>("text/html"));
}

TEST(NavigationDecisions, AnIframesNavigationStaysInItsFrameWhereMainFrameLoadsAreIssuedAgainPastTheCaches) {
  ServerLog served;
  LoopbackServer server([&](LoopbackServer&, int connection, const std::string& request) {
    served.add(request, {});
    // The space after the path matters: without it this test would match any GET request, and the
    // next one would also take "/inner-next".
    if (request.rfind("GET / ", 0) == 0) {
      LoopbackServer::send(connection, html("<title>Main</title><iframe src=\"/inner\"></iframe>"
                                            "<a id=\"routed\" href=\"/routed\" onclick=\"event.preventDefault()\">in page</a>"));
    } else if (request.rfind("GET /inner ", 0) == 0) {
      LoopbackServer::send(connection, html("<a id=\"go\" href=\"/inner-next\">next</a>"));
    } else {
      LoopbackServer::send(connection, html("<p>next"));
    }
  });
  DecisionFixture f;
  // As the runtime's controller does in a window whose cache is off: a
  // main-frame navigation is issued again past every cache.
  std::vector<std::string> reissued;
  f.log->onAction = [&](WebView& view, const NavigationAction& action) -> std::optional<NavigationActionPolicy> {
    // An action without a target frame counts as one for the main frame.
    const bool main = !action.targetFrame || action.targetFrame->isMainFrame;
    // Lets the reissued load through. Without the policy test it would be cancelled and issued
    // again without end. In order: "/" arrives with the protocol policy and is reissued, comes
    // back ignoring the caches, and is allowed.
    if (!main || action.request.cachePolicy == ignoringCaches) return std::nullopt;
    reissued.push_back(action.request.url->path());
    URLRequest again = action.request;
    again.cachePolicy = ignoringCaches;
    // The new load is started from inside the decision on the old one, before that decision is
    // answered with cancel. The view has to cope with this nesting.
    view.loadRequest(again);
    return NavigationActionPolicy::cancel;
  };
  f.view->loadRequest(URLRequest(*URL::fromString(server.url("/"))));
  // One finish is enough although two loads were requested: the first was cancelled at its
  // decision and got no steps.
  ASSERT_TRUE(turnUntil([&] { return f.log->countOf("finish") == 1; }, decisionLimit));
  // The frame's document can arrive after the main page is finished, so its link is polled for.
  // String() turns a missing element into the text "null", which the helper can return.
  ASSERT_TRUE(turnUntil(
      [&] { return f.text("String(document.querySelector('iframe').contentDocument.getElementById('go'))") != "null"; },
      decisionLimit));

  f.text("document.querySelector('iframe').contentDocument.getElementById('go').click(); ''");
  // The outcome is read from the frame's location because the delegate gets no start or finish for
  // a navigation inside a frame, as the count of starts below confirms.
  ASSERT_TRUE(turnUntil(
      [&] { return f.text("document.querySelector('iframe').contentWindow.location.pathname") == "/inner-next"; },
      decisionLimit));

  // A click the page cancels is no navigation, and tells nothing of the
  // frame's own navigation to its URL.
  f.text("document.getElementById('routed').click(); document.querySelector('iframe').contentWindow.location.href = '/routed'; ''");
  ASSERT_TRUE(turnUntil(
      [&] { return f.text("document.querySelector('iframe').contentWindow.location.pathname") == "/routed"; },
      decisionLimit));
  // The click and the frame's own navigation share one URL. Since the page cancelled the click,
  // the view must not match it to this action, so the frame stays marked as unknown.
  ASSERT_EQ(f.log->actions.back().request.url->path(), "/routed");
  EXPECT_TRUE(f.log->actions.back().targetFrameUnknown);

  // Only the main page's load was issued again. Had a frame's navigation been taken for the main
  // frame's, its path would be listed here, and the frame's page would have replaced the main one.
  EXPECT_EQ(reissued, std::vector<std::string>{"/"});
  EXPECT_EQ(f.log->countOf("start"), 1u);
  EXPECT_EQ(f.view->url()->path(), "/");
  EXPECT_EQ(served.count("GET /inner-next "), 1u);
  std::vector<URLRequestCachePolicy> mainPolicies;
  // Points into the recorded actions, so no further navigation may be logged between this search
  // and the last use below.
  const NavigationAction* first = nullptr;
  const NavigationAction* click = nullptr;
  for (const auto& action : f.log->actions) {
    if (action.request.url->path() == "/") mainPolicies.push_back(action.request.cachePolicy);
    if (action.request.url->path() == "/inner") first = &action;
    if (action.request.url->path() == "/inner-next") click = &action;
  }
  // The reissued load came back with the policy it was made with.
  EXPECT_EQ(mainPolicies, (std::vector<URLRequestCachePolicy>{URLRequestCachePolicy::useProtocolCachePolicy, ignoringCaches}));
  // The frame's first document: no side can tell its frame.
  ASSERT_TRUE(first && first->targetFrame);
  EXPECT_TRUE(first->targetFrameUnknown);
  EXPECT_FALSE(first->targetFrame->isMainFrame);
  // The click: the extension's report was there when the decision was.
  ASSERT_TRUE(click && click->targetFrame);
  EXPECT_FALSE(click->targetFrameUnknown);
  EXPECT_FALSE(click->targetFrame->isMainFrame);
  // The link opens in the frame that holds it, so source and target must be the same frame, and
  // the identifier must be a real one and not the empty 0.
  EXPECT_EQ(click->targetFrame->frameID, click->sourceFrame.frameID);
  EXPECT_NE(click->targetFrame->frameID, 0u);
  // The source frame gives the document the link was in, "/inner", and not the page the click
  // leads to.
  EXPECT_EQ(click->sourceFrame.url, server.url("/inner"));
  EXPECT_EQ(click->navigationType, NavigationType::linkActivated);
}

TEST(NavigationDecisions, AFormEncodedPostIsSentWithItsBodyAndABodyNoFormCarriesFailsTheLoad) {
  ServerLog served;
  LoopbackServer server([&](LoopbackServer& s, int connection, const std::string& request) {
    // The body is read from the connection before the answer is sent, so it is in the log by the
    // time the page finishes loading.
    served.add(request, s.body(connection, request));
    LoopbackServer::send(connection, html("<title>Posted</title>"));
  });
  DecisionFixture f;
  URLRequest post(*URL::fromString(server.url("/submit")));
  post.httpMethod = "POST";
  // The value comes first and the header's name second.
  post.setValue("application/x-www-form-urlencoded", "Content-Type");
  // Chosen to show any re-encoding: a plus for a space, escaped "&" and "=" inside a value, and a
  // field with nothing in it. The server has to receive exactly these characters.
  const std::string body = "name=Tovel+runtime&sign=%26%3D&empty=";
  post.httpBody = Data::fromString(body);
  auto navigation = f.view->loadRequest(post);
  ASSERT_NE(navigation, nullptr);
  ASSERT_TRUE(turnUntil([&] { return f.log->ended(); }, decisionLimit));

  // The same sequence as for an ordinary load. Whatever the view does to send the form must not
  // show as extra decisions or steps.
  EXPECT_EQ(f.log->texts(), (std::vector<std::string>{"action /submit", "start", "response /submit", "commit", "finish"}));
  for (const auto& entry : f.log->entries) {
    if (entry.navigation) {
      EXPECT_EQ(entry.navigation, navigation) << entry.text;
    }
  }
  ASSERT_EQ(f.log->actions.size(), 1u);
  EXPECT_EQ(f.log->actions[0].request.httpMethod, "POST");
  EXPECT_TRUE(f.log->actions[0].request.httpBody);
  EXPECT_EQ(served.bodyOf("POST /submit HTTP/1.1"), std::optional<std::string>(body));
  // No GET went out, so the post was not turned into a plain request for the same URL.
  EXPECT_EQ(served.count("GET "), 0u);
  ASSERT_TRUE(f.view->url());
  EXPECT_EQ(f.view->url()->absoluteString(), server.url("/submit"));
  // The page made to send the form left no history entry of its own.
  EXPECT_EQ(f.text("String(history.length)"), "1");

  // What no form carries fails the load, and nothing is sent.
  URLRequest put(*URL::fromString(server.url("/put")));
  put.httpMethod = "PUT";
  ASSERT_TRUE(f.load(put));
  // The failure is the sole entry: the request is turned down before the delegate is asked and
  // before a start is reported.
  EXPECT_EQ(f.log->texts(), std::vector<std::string>{"fail-provisional"});
  EXPECT_TRUE(isURLError(*f.log->entries.back().error, URLErrorCode::unsupportedURL));
  EXPECT_EQ(served.count("PUT "), 0u);
}

TEST(NavigationDecisions, OnlyABodyAFormSendsUnchangedGoesAsAForm) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // A row with fields is a request the parser accepts. An empty list of fields is still
  // acceptance, which is why refusal is a missing optional and not an empty list.
  struct Case {
    const char* method;
    const char* type;
    const char* body;
    std::optional<Fields> fields;  // none: refused
    // Rows that don't name a URL use this one. The last rows replace it to check the scheme: https
    // is taken, javascript and file are not.
    const char* url = "http://127.0.0.1/form";
  };
  // Accepted rows give decoded fields: "b=x+y" becomes "x y" and "%26%3D%25" becomes "&=%". The
  // type is matched without regard to case or its charset parameter, "a&&b=" drops the empty
  // piece, and the malformed "%zz" stays as text. Refused rows hold what a form would alter or
  // could not carry, such as a lone line feed, which form submission turns into CR LF, or "%FF",
  // which is not UTF-8.
  const Case cases[] = {
      {"POST", "application/x-www-form-urlencoded", "a=1&b=x+y&c=%26%3D%25", Fields{{"a", "1"}, {"b", "x y"}, {"c", "&=%"}}},
      {"POST", "Application/X-WWW-Form-URLEncoded; charset=UTF-8", "a&&b=", Fields{{"a", ""}, {"b", ""}}},
      {"POST", "", "", Fields{}},
      {"POST", "application/x-www-form-urlencoded", "bad=%zz", Fields{{"bad", "%zz"}}},
      {"PUT", "application/x-www-form-urlencoded", "a=1", std::nullopt},
      {"GET", "application/x-www-form-urlencoded", "a=1", std::nullopt},
      {"POST", "application/json", "{\"a\":1}", std::nullopt},
      {"POST", "", "a=1", std::nullopt},
      {"POST", "application/x-www-form-urlencoded", "text=line%0Abreak", std::nullopt},
      {"POST", "application/x-www-form-urlencoded", "text=nul%00", std::nullopt},
      {"POST", "application/x-www-form-urlencoded", "text=%FF", std::nullopt},
      {"POST", "application/x-www-form-urlencoded", "=nameless", std::nullopt},
      {"POST", "application/x-www-form-urlencoded", "_charset_=latin1", std::nullopt},
      {"POST", "application/x-www-form-urlencoded", "a=1", Fields{{"a", "1"}}, "https://127.0.0.1/form"},
      {"POST", "application/x-www-form-urlencoded", "a=1", std::nullopt, "javascript:alert(1)"},
      {"POST", "application/x-www-form-urlencoded", "a=1", std::nullopt, "file:///tmp/form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.type + " " + c.body + " " + c.url);
    URLRequest request(*URL::fromString(c.url));
    request.httpMethod = c.method;
    // A row without a type leaves the header unset, which is a different request from one with an
    // empty header. The body is treated the same way.
    if (*c.type) request.setValue(c.type, "Content-Type");
    if (*c.body) request.httpBody = Data::fromString(c.body);
    // Asks the parser alone; the URLs in the rows are not loaded.
    auto [fields, problem] = webkitgtk::formFieldsOf(request);
    // An empty problem text is the sign of success. For refused rows just the presence of a reason
    // is checked, so its wording may change.
    if (c.fields) {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(fields, *c.fields);
    } else {
      EXPECT_NE(problem, "");
    }
  }
}

TEST(NavigationDecisions, ADownloadIsRefusedAndNothingIsWritten) {
  ServerLog served;
  LoopbackServer server([&](LoopbackServer&, int connection, const std::string& request) {
    served.add(request, {});
    if (request.rfind("GET /file", 0) == 0) {
      LoopbackServer::send(connection,
                           LoopbackServer::response(200, "payload",
                                                    "Content-Type: application/octet-stream\r\n"
                                                    "Content-Disposition: attachment; filename=\"payload.bin\"\r\n"));
    } else {
      LoopbackServer::send(connection, html("<a id=\"save\" download href=\"/file\">save</a>"));
    }
  });
  DecisionFixture f;
  f.log->onAction = [](WebView&, const NavigationAction& action) -> std::optional<NavigationActionPolicy> {
    // Reached by the link with the download attribute. The direct load of "/file" passes here and
    // is decided at its response instead.
    if (action.shouldPerformDownload) return NavigationActionPolicy::cancel;
    return std::nullopt;
  };
  f.log->onResponse = [](const NavigationResponse& response) -> std::optional<NavigationResponsePolicy> {
    // Asks for a download where the type cannot be shown, which is the case for the server's
    // octet-stream answer.
    if (!response.canShowMIMEType) return NavigationResponsePolicy::download;
    return std::nullopt;
  };
  // The signal is watched on the context and not on the view, so it also sees downloads that did
  // not come from a navigation.
  auto* context = webkit_web_view_get_context(f.view->webKitView());
  struct Downloads {
    int started = 0;
    int ended = 0;
  } downloads;
  // The unary plus turns a lambda without captures into the plain function pointer that GLib
  // calls, so the counters travel through the data pointer. WebKit emits "finished" after a
  // failure or cancel too, so the second counter takes in refused downloads.
  const gulong watch = g_signal_connect(
      context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
        ++static_cast<Downloads*>(data)->started;
        g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) {
                           ++static_cast<Downloads*>(data)->ended;
                         }),
                         data);
      }),
      &downloads);

  // A response to download ends its load.
  ASSERT_TRUE(f.load(URLRequest(*URL::fromString(server.url("/file")))));
  // The response was decided before any commit, so handing it to a download ends the load in its
  // provisional phase, with the same error as a cancel.
  EXPECT_EQ(f.log->texts(), (std::vector<std::string>{"action /file", "start", "response /file", "fail-provisional"}));
  EXPECT_FALSE(f.log->responses.back().canShowMIMEType);
  EXPECT_EQ(f.log->entries.back().error->code(), WebKitErrorFrameLoadInterruptedByPolicyChange);

  // A link the page asks to download is told so.
  ASSERT_TRUE(f.load(URLRequest(*URL::fromString(server.url("/links")))));
  f.text("document.getElementById('save').click(); ''");
  // The page's own load was for "/links", so a last action for "/file" can only come from the
  // click.
  ASSERT_TRUE(turnUntil([&] { return f.log->actions.back().request.url->path() == "/file"; }, decisionLimit));
  EXPECT_TRUE(f.log->actions.back().shouldPerformDownload);
  ASSERT_TRUE(f.log->actions.back().targetFrame);
  EXPECT_TRUE(f.log->actions.back().targetFrame->isMainFrame);

  // A download WebKit starts is cancelled at once.
  webkit_web_view_download_uri(f.view->webKitView(), server.url("/file").c_str());
  // The test for more than zero is needed because both counters start equal, and the wait would
  // otherwise end before any download began.
  ASSERT_TRUE(turnUntil([&] { return downloads.ended == downloads.started && downloads.started > 0; }, decisionLimit));
  // The counters are local to this test, so the handler that points at them is removed from the
  // context before they go away.
  g_signal_handler_disconnect(context, watch);
  // The error code keeps the walk from throwing when the home directory's contents change while it
  // is being read.
  std::error_code error;
  const char* home = g_get_home_dir();
  for (auto it = std::filesystem::recursive_directory_iterator(
           home, std::filesystem::directory_options::skip_permission_denied, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    // Searches for a part of the name, so a partial file or one renamed around "payload" would be
    // found as well.
    EXPECT_EQ(it->path().filename().string().find("payload"), std::string::npos) << it->path();
  }
}

TEST(NavigationDecisions, ADecisionIsAnsweredOnceWhenAnsweredTwiceLeftByItsDelegateOrAnsweredAfterItsViewClosed) {
  LoopbackServer server([](LoopbackServer&, int connection, const std::string& request) {
    // The page's title is its path without the slash, "two" for "/two", which lets a test
    // recognise the page when no delegate is there to log it.
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    LoopbackServer::send(connection, html("<title>" + path.substr(1) + "</title>"));
  });
  DecisionFixture f;
  f.log->holdActions = true;

  // Twice: the second answer raises and changes nothing.
  f.view->loadRequest(URLRequest(*URL::fromString(server.url("/one"))));
  ASSERT_TRUE(turnUntil([&] { return f.log->heldActions.size() == 1; }, decisionLimit));
  // The handler stays in the list after it has been called, so the same one can be called a second
  // time below.
  f.log->heldActions[0](NavigationActionPolicy::allow);
  try {
    f.log->heldActions[0](NavigationActionPolicy::cancel);
    // Reached only when the second call does not throw. The finish checked afterwards shows that
    // the first answer, allow, still holds.
    ADD_FAILURE() << "a second answer was taken";
  } catch (const WebKitError& error) {
    EXPECT_EQ(error.name(), "NSInternalInconsistencyException");
  }
  ASSERT_TRUE(turnUntil([&] { return f.log->ended(); }, decisionLimit));
  EXPECT_EQ(f.log->entries.back().text, "finish");

  // A delegate gone with the handler unanswered: the load goes on as
  // without a delegate.
  auto leaving = std::make_shared<DecisionLog>();
  // This second log exists to be dropped while it holds the handler, so it is separate from the
  // fixture's log, which has to live on.
  leaving->holdActions = true;
  f.view->setNavigationDelegate(leaving);
  f.view->loadRequest(URLRequest(*URL::fromString(server.url("/two"))));
  ASSERT_TRUE(turnUntil([&] { return leaving->heldActions.size() == 1; }, decisionLimit));
  // Drops the test's reference, and with it the held handler if nothing else owns the delegate. A
  // view that kept its delegate alive would leave the load undecided, and the title below would
  // not come.
  leaving.reset();
  ASSERT_TRUE(turnUntil([&] { return f.view->title() == std::optional<std::string>("two"); }, decisionLimit));

  // An answer after the view closed is harmless.
  f.view->setNavigationDelegate(f.log);
  // The handler used earlier is still in the list; without this the wait for one held handler
  // would be satisfied before the new decision arrives.
  f.log->heldActions.clear();
  f.view->loadRequest(URLRequest(*URL::fromString(server.url("/three"))));
  ASSERT_TRUE(turnUntil([&] { return f.log->heldActions.size() == 1; }, decisionLimit));
  // Lets go of the view while its decision is open. The log outlives it and still holds the
  // handler.
  f.view.reset();
  // Gives work that the closing queued on the main queue time to run, so that the answer meets a
  // view already gone. The second call below does the same for whatever the answer queues, which
  // keeps its effects inside this test.
  settleMainActor();
  f.log->heldActions[0](NavigationActionPolicy::allow);
  settleMainActor();
}

TEST(NavigationDecisions, RedirectsEndAtWebKitsLimitAndAServerRedirectingForeverFailsTheLoad) {
  LoopbackServer server([](LoopbackServer& s, int connection, const std::string& request) {
    if (request.rfind("GET /loop", 0) == 0) {
      LoopbackServer::send(connection, LoopbackServer::response(302, "", "Location: " + s.url("/loop") + "\r\n"));
      return;
    }
    // "/hop/N": N redirects to go.
    const int left = std::stoi(request.substr(9, request.find(' ', 9) - 9));
    // "GET /hop/" is nine characters long, so the number starts at index 9: "GET /hop/20 HTTP/1.1"
    // gives 20. Each answer sends the browser on to one less, until 0 gets the page.
    if (left == 0) return void(LoopbackServer::send(connection, html("<title>end</title>")));
    LoopbackServer::send(connection,
                         LoopbackServer::response(302, "", "Location: " + s.url("/hop/" + std::to_string(left - 1)) + "\r\n"));
  });
  DecisionFixture f;
  // The delegate decides on the load and on each redirect WebKit follows,
  // and hears of each; past 20, the load fails as too many redirects. A
  // redirect to the URL it came from is decided once: WebKit asks no more.

  struct Case {
    const char* path;
    std::size_t actions;
    std::size_t redirects;
    const char* end;
  };
  // "/hop/20" needs one decision for the load and one for each of 20 redirects, 21 in all, and
  // finishes. "/hop/21" has the same counts because its 21st redirect is neither decided nor
  // reported, just failed. "/loop" has two decisions, the load's and that of the first redirect to
  // itself, while the remaining redirects are still reported up to 20.
  const Case cases[] = {{"/hop/20", 21, 20, "finish"},
                        {"/hop/21", 21, 20, "fail-provisional"},
                        {"/loop", 2, 20, "fail-provisional"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // True means that the load ended, in whichever way; whether it finished or failed is compared
    // separately with the case's last step.
    ASSERT_TRUE(f.load(URLRequest(*URL::fromString(server.url(c.path)))));
    EXPECT_EQ(f.log->actions.size(), c.actions);
    EXPECT_EQ(f.log->countOf("redirect"), c.redirects);
    EXPECT_EQ(f.log->entries.back().text, c.end);
    // Only failure entries carry an error, so the case that finishes skips this check.
    if (f.log->entries.back().error) {
      EXPECT_TRUE(isURLError(*f.log->entries.back().error, URLErrorCode::httpTooManyRedirects))
          << f.log->entries.back().error->domain() << " " << f.log->entries.back().error->code() << " "
          << f.log->entries.back().error->localizedDescription();
    }
  }
}

}  // namespace TOVEL_UNITY_ID
