/*
 * Plays the page's side of a headless web view and checks what the application's side sees, and
 * the other way round. The driver posts messages, opens windows, asks for permissions, sets
 * cookies and settles script calls, while small delegate classes record what reaches them and
 * answer. The fixture has loaded a page before a test body starts, so a main frame, an origin and
 * a content process are there to work with. Some answers are complete when the driver call
 * returns, others come on a later turn of the main run loop, and the tests have to wait for those.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Objects/ObjectBridging.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

// Turns the main run loop until the condition holds, for ten seconds at most. Callers assert the
// result, since going on after a timeout would read answers that have not come.
bool runUntil(const std::function<bool()>& condition) { return MainRunLoop::runUntil(condition, 10s); }

// A value that is not a string gives a marker text, so a failed comparison prints something
// readable and no null pointer is followed.
std::string text(const CFTypeRef& value) {
  auto string = cfCast<CFString>(value);
  return string ? string->string() : "<not a string>";
}

/// A page at "https://app.test/" with its driver.
struct PageDriverTest : ::testing::Test {
  // Declared before the driver because members are built in order and the driver is made from the
  // view. The engine is a temporary that ends with this initializer, and the view goes on working
  // without it.
  std::shared_ptr<HeadlessWebView> view = HeadlessWebKit().makeWebView();
  HeadlessPageDriver page{view};

  void SetUp() override {
    // Set before the load, so the answer for this origin is in place when the request is made.
    page.setHTTPResponder("https://app.test", [](const URLRequest&) {
      return HTTPAnswer{200, {{"Content-Type", "text/html"}}, Data::fromString("<html></html>")};
    });
    view->loadRequest(URLRequest(*URL::fromString("https://app.test/")));
    ASSERT_TRUE(runUntil([&] { return view->url() && !view->isLoading(); }));
  }

  /// Runs a script call and waits for its answer.
  std::pair<CFTypeRef, std::optional<Error>> call(const std::string& body, std::optional<FrameInfo> frame = {},
                                                  std::shared_ptr<ContentWorld> world = ContentWorld::page()) {
    bool done = false;
    std::pair<CFTypeRef, std::optional<Error>> answer;
    // The handler writes to locals by reference, and the wait below keeps them alive until it has
    // run. Not for use while evaluations are held: nothing would complete the call and the wait
    // would run out.
    view->callAsyncJavaScript(body, {}, frame, world, [&](CFTypeRef value, std::optional<Error> error) {
      answer = {value, error};
      done = true;
    });
    EXPECT_TRUE(runUntil([&] { return done; }));
    return answer;
  }
};

TEST_F(PageDriverTest, FramesKeepOneIdentityAndTakeTheirCreatorsOriginWhereTheRulesSaySo) {
  const FrameInfo main = page.mainFrame();
  const SecurityOrigin app{"https", "app.test", 0, false};
  EXPECT_TRUE(main.isMainFrame);
  EXPECT_EQ(main.securityOrigin, app);
  // The origin is the one expected for a child of the main frame; the sandboxed flag makes it
  // opaque even when the address belongs to the same host.
  struct Case {
    std::string url;
    bool sandboxed;
    SecurityOrigin origin;
  };
  SecurityOrigin opaque;
  opaque.opaque = true;
  // The two "about:" addresses have no origin of their own and take the main frame's. The "blob:"
  // address carries its origin in its own text, here the same one. A "data:" address is opaque
  // without any sandbox, and the "https:" address of another host gives its own host and port.
  const std::vector<Case> cases{
      {"about:blank", false, app},
      {"about:srcdoc", false, app},
      {"blob:https://app.test/6c1d", false, app},
      {"data:text/html,<p>x</p>", false, opaque},
      {"https://app.test/frame.html", true, opaque},
      {"https://other.test:8443/x", false, {"https", "other.test", 8443, false}},
      {"file:///tmp/page.html", false, {"file", "", 0, false}},
  };
  for (const Case& c : cases) {
    const FrameInfo frame = page.addSubframe(main.frameID, c.url, c.sandboxed);
    EXPECT_FALSE(frame.isMainFrame);
    EXPECT_EQ(frame.url, c.url);  // a file frame's URL keeps its path, its origin has none
    // An opaque origin equals only its own copies: compare the kind.
    if (c.origin.opaque) {
      EXPECT_TRUE(frame.securityOrigin.opaque) << c.url;
    } else {
      EXPECT_EQ(frame.securityOrigin, c.origin) << c.url;
    }
  }
  // A child of a sandboxed frame: "about:blank" takes the opaque origin.
  const FrameInfo sandboxed = page.addSubframe(main.frameID, "https://app.test/s", true);
  EXPECT_TRUE(page.addSubframe(sandboxed.frameID, "about:blank").securityOrigin.opaque);

  // Every call hands out a new object for the same frame, with the same identity.
  const FrameInfo first = page.addSubframe(main.frameID, "https://app.test/a");
  EXPECT_EQ(page.frame(first.frameID)->frameID, first.frameID);
  EXPECT_EQ(page.mainFrame().frameID, main.frameID);
  // The list starts with the main frame, however many subframes have been added.
  EXPECT_EQ(page.frames().front().frameID, main.frameID);

  // Removed frames are gone with their children, and identities are never reused.
  const FrameInfo child = page.addSubframe(first.frameID, "about:blank");
  EXPECT_TRUE(page.removeSubframe(first.frameID));
  EXPECT_FALSE(page.frame(child.frameID).has_value());
  // False means that nothing was removed: this frame has already gone, and the main frame cannot
  // be taken away.
  EXPECT_FALSE(page.removeSubframe(first.frameID));
  EXPECT_FALSE(page.removeSubframe(main.frameID));
  // Greater and not merely different: a new frame gets a higher number than the removed child had,
  // so an identity kept from before does not come to name it.
  EXPECT_GT(page.addSubframe(main.frameID, "about:blank").frameID, child.frameID);
  // A parent that is gone throws, unlike the removal above, which reports false.
  EXPECT_THROW(page.addSubframe(first.frameID, "about:blank"), WebKitError);

  // A new page keeps the main frame and drops the subframes.
  view->loadRequest(URLRequest(*URL::fromString("https://app.test/next")));
  // The drop to one frame shows that the new page has replaced the old one; isLoading alone would
  // also be false on the old page before the load begins.
  ASSERT_TRUE(runUntil([&] { return page.frames().size() == 1 && !view->isLoading(); }));
  EXPECT_EQ(page.mainFrame().frameID, main.frameID);
}

// Keeps a copy of each message, so a test can read it after the driver call has returned.
class Recorder final : public ScriptMessageHandler {
 public:
  std::vector<ScriptMessage> messages;
  void didReceiveScriptMessage(UserContentController&, const ScriptMessage& message) override {
    messages.push_back(message);
  }
};

// Stores the reply handlers and answers nothing itself. The test can then look at the reply before
// it is answered, and can call one handler twice.
class Replier final : public ScriptMessageHandlerWithReply {
 public:
  std::vector<ReplyHandler> pending;
  void didReceiveScriptMessage(UserContentController&, const ScriptMessage&, ReplyHandler reply) override {
    pending.push_back(std::move(reply));
  }
};

TEST_F(PageDriverTest, PageMessagesCarryTheirFrameAndWorldAndRepliesComeOnce) {
  auto controller = view->configuration()->userContentController();
  auto recorder = std::make_shared<Recorder>();
  auto replier = std::make_shared<Replier>();
  auto preload = ContentWorld::world("tovel-preload");
  // A handler is registered for a world and a name together: "tovel-ipc" is there in the preload
  // world only, and "tovel-bridge" in the page's own world only.
  controller->addScriptMessageHandler(recorder, preload, "tovel-ipc");
  controller->addScriptMessageHandlerWithReply(replier, ContentWorld::page(), "tovel-bridge");

  const FrameInfo frame = page.addSubframe(page.mainFrame().frameID, "https://app.test/sub");
  EXPECT_TRUE(page.postMessage(frame.frameID, preload, "tovel-ipc", CFString::create("hello")));
  // The message is delivered inside postMessage, so no wait is needed before reading it.
  ASSERT_EQ(recorder->messages.size(), 1u);
  const ScriptMessage& message = recorder->messages[0];
  EXPECT_EQ(message.frameInfo.frameID, frame.frameID);
  EXPECT_FALSE(message.frameInfo.isMainFrame);
  EXPECT_EQ(message.frameInfo.securityOrigin.host, "app.test");
  EXPECT_EQ(message.world, preload);
  // The message refers to its view weakly, so the pointer has to be locked before it is compared.
  EXPECT_EQ(message.webView.lock(), view);
  EXPECT_EQ(text(message.body), "hello");

  // The same name in another world has no handler.
  try {
    // A missing handler shows as an exception named TypeError, as a page script would meet it. A
    // frame that is gone, further down, gives plain false instead.
    page.postMessage(frame.frameID, ContentWorld::page(), "tovel-ipc", nullptr);
    FAIL() << "posted to a missing handler";
  } catch (const WebKitError& error) {
    EXPECT_EQ(error.name(), "TypeError");
  }

  // The reply object comes back at once with answered still false, and is filled in when the
  // stored handler is called.
  auto reply = page.postMessageWithReply(page.mainFrame().frameID, ContentWorld::page(), "tovel-bridge",
                                         CFString::create("call"));
  ASSERT_NE(reply, nullptr);
  EXPECT_FALSE(reply->answered);
  ASSERT_EQ(replier->pending.size(), 1u);
  replier->pending[0](CFString::create("first"), std::nullopt);
  replier->pending[0](CFString::create("second"), std::nullopt);  // ignored
  ASSERT_TRUE(reply->answered);
  EXPECT_EQ(text(reply->value.value), "first");

  // A removed frame posts nothing.
  ASSERT_TRUE(page.removeSubframe(frame.frameID));
  EXPECT_FALSE(page.postMessage(frame.frameID, preload, "tovel-ipc", nullptr));
  // The form with a reply returns an object, so a null pointer marks the removed frame here.
  EXPECT_EQ(page.postMessageWithReply(frame.frameID, ContentWorld::page(), "tovel-bridge", nullptr), nullptr);
  // Still the one message from the start: neither the post to the wrong world nor the one from the
  // removed frame arrived.
  EXPECT_EQ(recorder->messages.size(), 1u);
}

TEST_F(PageDriverTest, ScriptCallsAreRecordedAndAnsweredOrHeld) {
  const FrameInfo frame = page.addSubframe(page.mainFrame().frameID, "https://app.test/sub");
  auto preload = ContentWorld::world("tovel-preload");
  bool evaluated = false;
  view->evaluateJavaScript("document.title", [&](CFTypeRef value, std::optional<Error> error) {
    EXPECT_EQ(value, nullptr);  // no value by default
    EXPECT_FALSE(error.has_value());
    evaluated = true;
  });
  EXPECT_FALSE(evaluated);  // never inside the call
  ASSERT_TRUE(runUntil([&] { return evaluated; }));

  // Prepared answers are found by the text of the script, so the calls below have to repeat these
  // strings exactly.
  page.setEvaluationAnswer("return window.answer;", CFNumber::create(42));
  page.setEvaluationFailure("throw new Error('x');", "Error: x");
  // No answer is prepared for this text, and the call still gives "ok", the value its last line
  // returns.
  const std::string receive = "if (typeof window.receive === 'function') {\n  window.receive(messageJSON);\n}\nreturn 'ok';";
  // CFEqual compares the numbers by value; the two CFNumber objects are made separately, so their
  // pointers prove nothing.
  EXPECT_TRUE(CFEqual(call("return window.answer;").first, CFNumber::create(42)));
  auto [value, error] = call("throw new Error('x');");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain(), WKErrorDomain);
  EXPECT_EQ(error->code(), static_cast<std::int64_t>(WKErrorCode::javaScriptExceptionOccurred));
  EXPECT_EQ(error->localizedDescription(), "Error: x");
  EXPECT_EQ(text(call(receive, frame, preload).first), "ok");

  // Every call is on record with what it was given.
  bool called = false;
  view->callAsyncJavaScript("return a + b;", {{"a", CFNumber::create(1)}, {"b", CFString::create("x")}}, frame, preload,
                            [&](CFTypeRef, std::optional<Error>) { called = true; });
  ASSERT_TRUE(runUntil([&] { return called; }));
  const auto records = page.evaluations();
  // Five calls so far, in this order: the title, the answer, the throw, the receive script and the
  // sum. So records[2] is the one that failed and records[4] the last.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].kind, EvaluationRecord::Kind::evaluateJavaScript);
  EXPECT_EQ(records[0].world, ContentWorld::page());
  // evaluateJavaScript was given neither a frame nor a world; the record shows no frame and the
  // page's world.
  EXPECT_FALSE(records[0].frame.has_value());
  const EvaluationRecord& last = records[4];
  EXPECT_EQ(last.script, "return a + b;");
  EXPECT_EQ(last.frame->frameID, frame.frameID);
  EXPECT_EQ(last.world, preload);
  EXPECT_TRUE(CFEqual(last.arguments.at("a"), CFNumber::create(1)));
  EXPECT_EQ(records[2].state, EvaluationRecord::State::failed);

  // A held call completes when the test says so, once.
  page.holdEvaluations(true);
  std::optional<std::string> answer;
  view->callAsyncJavaScript("return 'ok';", {}, std::nullopt, ContentWorld::page(),
                            [&](CFTypeRef value, std::optional<Error>) { answer = text(value); });
  // Draining gives the call every chance to finish, so an empty answer afterwards means that it is
  // held and not merely late.
  platform::testing::drainMainActor();
  EXPECT_FALSE(answer.has_value());
  // The driver knows a call by the index in its record and not by its position in the list; the
  // two differ once old records have been dropped.
  const std::size_t index = page.evaluations().back().index;
  EXPECT_EQ(page.evaluations().back().state, EvaluationRecord::State::pending);
  page.completeEvaluation(index, CFString::create("later"));
  // The handler runs inside completeEvaluation, so the answer is there without a wait.
  EXPECT_EQ(answer, "later");
  // A call can be settled once only, and an index past the last call is refused in the same way,
  // with an exception.
  EXPECT_THROW(page.completeEvaluation(index, nullptr), WebKitError);
  EXPECT_THROW(page.failEvaluation(index + 1, "no such call"), WebKitError);

  std::optional<Error> held;
  view->evaluateJavaScript("x", [&](CFTypeRef, std::optional<Error> error) { held = error; });
  // The record exists as soon as the call is made, so the last one is this call even though the
  // loop has not turned.
  page.failEvaluation(page.evaluations().back().index, "ReferenceError");
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->code(), static_cast<std::int64_t>(WKErrorCode::javaScriptExceptionOccurred));
  // Has to end before call() is used again, because that helper waits for an answer.
  page.holdEvaluations(false);

  // A frame that is gone cannot be the target.
  ASSERT_TRUE(page.removeSubframe(frame.frameID));
  // The error comes through the completion handler; the call itself does not throw.
  auto gone = call("return 1;", frame);
  ASSERT_TRUE(gone.second.has_value());
  EXPECT_EQ(gone.second->code(), static_cast<std::int64_t>(WKErrorCode::javaScriptInvalidFrameTarget));
}

TEST_F(PageDriverTest, ALongLivedPageKeepsOnlyItsLatestScriptRecordsAndStillSettlesEveryPendingCall) {
  // A held call whose record leaves the history stays pending.
  page.holdEvaluations(true);
  std::optional<std::string> heldAnswer;
  view->callAsyncJavaScript("return held;", {}, std::nullopt, ContentWorld::page(),
                            [&](CFTypeRef value, std::optional<Error>) { heldAnswer = text(value); });
  // Saved now, because the calls below push this record out of the history and it could no longer
  // be looked up there.
  const std::size_t heldIndex = page.evaluations().back().index;
  // Ending the hold lets later calls be answered but does not release the one already held.
  page.holdEvaluations(false);

  const std::size_t limit = HeadlessPageDriver::evaluationHistoryLimit;
  // Three times the limit pushes out the held call's record and two thirds of the later ones as
  // well.
  const std::size_t calls = 3 * limit;
  std::size_t answered = 0;
  for (std::size_t index = 0; index < calls; ++index) {
    view->evaluateJavaScript("tick(" + std::to_string(index) + ")",
                             [&](CFTypeRef, std::optional<Error>) { ++answered; });
  }
  ASSERT_TRUE(runUntil([&] { return answered == calls; }));

  const auto records = page.evaluations();
  ASSERT_EQ(records.size(), limit);
  // The count covers all calls ever made and not just those still on record. Were the limit 100
  // and heldIndex 0, it would be 0 + 1 + 300 = 301, and the records kept would carry the indices
  // 201 to 300.
  EXPECT_EQ(page.evaluationCount(), heldIndex + 1 + calls);
  for (std::size_t position = 0; position < records.size(); ++position) {
    EXPECT_EQ(records[position].index, page.evaluationCount() - limit + position);
    EXPECT_EQ(records[position].state, EvaluationRecord::State::completed);
  }
  EXPECT_EQ(records.back().script, "tick(" + std::to_string(calls - 1) + ")");

  EXPECT_FALSE(heldAnswer.has_value());
  // The index still reaches the call although its record has left the history, so dropping records
  // loses no pending handler.
  page.completeEvaluation(heldIndex, CFString::create("late"));
  EXPECT_EQ(heldAnswer, "late");
  EXPECT_THROW(page.completeEvaluation(heldIndex, nullptr), WebKitError);
  // Being on record is not enough: this call is still in the history, but it has been answered and
  // cannot be failed any more.
  EXPECT_THROW(page.failEvaluation(records.front().index, "settled"), WebKitError);
}

class ProcessDelegate final : public NavigationDelegate {
 public:
  int terminations = 0;
  void webContentProcessDidTerminate(WebView&) override { ++terminations; }
};

TEST_F(PageDriverTest, ACrashedContentProcessFailsScriptsUntilTheNextLoad) {
  auto delegate = std::make_shared<ProcessDelegate>();
  view->setNavigationDelegate(delegate);
  // Kept to show at the end that the reload starts a different process and does not bring the old
  // identifier back.
  const std::int32_t before = view->webContentProcessIdentifier();
  EXPECT_GT(before, 0);
  EXPECT_NE(before, static_cast<std::int32_t>(::getpid()));

  // Held so that the script is still unanswered when the process goes down, and its error can come
  // from the crash alone.
  page.holdEvaluations(true);
  std::optional<Error> pending;
  view->evaluateJavaScript("slow()", [&](CFTypeRef, std::optional<Error> error) { pending = error; });
  page.crashContentProcess();
  // The delegate's notice and the script's error are two separate deliveries, so the wait asks for
  // both and leaves their order open.
  ASSERT_TRUE(runUntil([&] { return delegate->terminations == 1 && pending.has_value(); }));
  EXPECT_EQ(pending->domain(), WKErrorDomain);
  EXPECT_EQ(pending->code(), static_cast<std::int64_t>(WKErrorCode::webContentProcessTerminated));
  EXPECT_EQ(view->webContentProcessIdentifier(), 0);
  // No handler has this name, which throws on a live page; with the process down the post gives
  // false instead.
  EXPECT_FALSE(page.postMessage(page.mainFrame().frameID, ContentWorld::page(), "any", nullptr));

  // With the hold off, the next call is answered right away, and its error comes from the missing
  // process.
  page.holdEvaluations(false);
  auto later = call("return 1;");
  ASSERT_TRUE(later.second.has_value());
  EXPECT_EQ(later.second->code(), static_cast<std::int64_t>(WKErrorCode::webContentProcessTerminated));
  // Two variables, so that a snapshot which ends without an error fails the last check instead of
  // looking like one that never ended.
  std::optional<Error> snapshotError;
  bool snapped = false;
  view->takeSnapshot({}, [&](std::optional<Image>, std::optional<Error> error) {
    snapshotError = error;
    snapped = true;
  });
  ASSERT_TRUE(runUntil([&] { return snapped; }));
  EXPECT_TRUE(snapshotError.has_value());

  // The next load starts a new process.
  view->reload();
  // The identifier has been 0 since the crash, and isLoading may be false before the reload
  // begins, so the wait asks for both.
  ASSERT_TRUE(runUntil([&] { return !view->isLoading() && view->webContentProcessIdentifier() != 0; }));
  EXPECT_NE(view->webContentProcessIdentifier(), before);
  EXPECT_FALSE(call("return 1;").second.has_value());
}

// Records what each request carries. Confirm handlers are kept for the test to call later, while
// text prompts and capture requests are answered inside the call, so a reply is seen both before
// and after its answer.
class BrowserUI final : public UIDelegate {
 public:
  std::shared_ptr<WebView> made;
  // When true, createWebView breaks the rule that the new view must use the configuration it was
  // handed.
  bool madeWithOwnConfiguration = false;
  WindowFeatures features;
  NavigationAction action;
  std::vector<std::function<void(bool)>> confirms;
  std::string lastDialog;
  int closes = 0;

  std::shared_ptr<WebView> createWebView(WebView&, const std::shared_ptr<WebViewConfiguration>& configuration,
                                         const NavigationAction& navigationAction,
                                         const WindowFeatures& windowFeatures) override {
    action = navigationAction;
    features = windowFeatures;
    made = HeadlessWebView::make(CGRect(0, 0, 300, 200),
                                 madeWithOwnConfiguration ? HeadlessWebKit().makeWebView()->configuration()
                                                          : configuration);
    return made;
  }
  void runJavaScriptConfirmPanel(WebView&, const std::string& message, const FrameInfo&,
                                 std::function<void(bool)> completionHandler) override {
    lastDialog = message;
    confirms.push_back(std::move(completionHandler));
  }
  void runJavaScriptTextInputPanel(WebView&, const std::string&, const std::optional<std::string>& defaultText,
                                   const FrameInfo&,
                                   std::function<void(std::optional<std::string>)> completionHandler) override {
    // The added mark tells this answer from a default text that was merely passed through: "Ann"
    // comes back as "Ann!".
    completionHandler(defaultText.value_or("") + "!");
  }
  void requestMediaCapturePermission(WebView&, const SecurityOrigin& origin, const FrameInfo&, MediaCaptureType type,
                                     std::function<void(PermissionDecision)> decisionHandler) override {
    // Both the asking origin and the kind of device have to match for a grant; the same microphone
    // request from another host is denied.
    decisionHandler(origin.host == "app.test" && type == MediaCaptureType::microphone ? PermissionDecision::grant
                                                                                       : PermissionDecision::deny);
  }
  void webViewDidClose(WebView&) override { ++closes; }
};

TEST_F(PageDriverTest, TheUIDelegateAnswersWhatThePageAsksFor) {
  const std::uint64_t main = page.mainFrame().frameID;
  // Without a delegate: the default answers.
  EXPECT_EQ(page.requestWindowOpen(main, "https://app.test/popup"), nullptr);
  // The fallbacks differ by kind: no window, false for a confirm, no text for a prompt, and for
  // capture the decision to ask, which is neither a grant nor a denial.
  EXPECT_FALSE(page.runConfirm(main, "Sure?")->value);
  EXPECT_EQ(page.runPrompt(main, "Name?", "x")->value, std::nullopt);
  EXPECT_EQ(page.requestMediaCapture(main, MediaCaptureType::camera)->value, PermissionDecision::prompt);
  EXPECT_TRUE(page.runAlert(main, "Hi")->answered);

  auto ui = std::make_shared<BrowserUI>();
  view->setUIDelegate(ui);
  WindowFeatures features;
  features.width = 400;
  features.allowsResizing = false;
  auto opened = page.requestWindowOpen(main, "https://app.test/popup", features);
  ASSERT_NE(opened, nullptr);
  EXPECT_NE(opened->configuration(), view->configuration());  // a copy: changing it leaves the opener alone
  // The copy is a shallow one: both configurations point to the same content controller, so
  // message handlers added there serve both views.
  EXPECT_EQ(opened->configuration()->userContentController(), view->configuration()->userContentController());
  EXPECT_EQ(ui->features.width, 400);
  EXPECT_EQ(ui->features.allowsResizing, false);
  // A request for a new window has no target frame; the source frame is the one that asked.
  EXPECT_FALSE(ui->action.targetFrame.has_value());
  EXPECT_EQ(ui->action.sourceFrame.frameID, main);
  // The popup is a view of its own and needs its own driver. Its load was begun by the window-open
  // request, so the responder is set here, before the loop turns again.
  HeadlessPageDriver popup(std::static_pointer_cast<HeadlessWebView>(opened));
  popup.setHTTPResponder("https://app.test", [](const URLRequest&) { return HTTPAnswer{}; });
  ASSERT_TRUE(runUntil([&] { return opened->url() && !opened->isLoading(); }));
  EXPECT_EQ(opened->url()->absoluteString(), "https://app.test/popup");

  ui->madeWithOwnConfiguration = true;
  // The delegate still returns a view, but one whose configuration comes from elsewhere, and the
  // request throws instead of returning it.
  EXPECT_THROW(page.requestWindowOpen(main, "https://app.test/other"), WebKitError);

  auto confirm = page.runConfirm(main, "Delete?");
  EXPECT_FALSE(confirm->answered);  // the delegate answers later
  EXPECT_EQ(ui->lastDialog, "Delete?");
  // The stored handler settles the reply object that the test already holds, without a turn of the
  // loop.
  ui->confirms.at(0)(true);
  EXPECT_TRUE(confirm->answered);
  EXPECT_TRUE(confirm->value);
  // A second answer to a page message is ignored, but here it throws; in both cases the first
  // answer stands.
  EXPECT_THROW(ui->confirms.at(0)(false), WebKitError);  // a handler is called once
  EXPECT_TRUE(confirm->value);

  EXPECT_EQ(page.runPrompt(main, "Name?", "Ann")->value, "Ann!");
  EXPECT_EQ(page.requestMediaCapture(main, MediaCaptureType::microphone)->value, PermissionDecision::grant);
  const FrameInfo other = page.addSubframe(main, "https://other.test/");
  // The delegate is given the origin of the frame that asks and not that of the page around it, so
  // this request comes from "other.test".
  EXPECT_EQ(page.requestMediaCapture(other.frameID, MediaCaptureType::microphone)->value, PermissionDecision::deny);
  // BrowserUI does not override the open panel, so the default answers, with no files chosen.
  EXPECT_FALSE(page.runOpenPanel(main, {})->value.has_value());
  page.closeWindow();
  EXPECT_EQ(ui->closes, 1);
}

// Answers inside the call, so the reply is complete when requestAuthentication returns. Basic
// authentication gets a credential, and every other method is cancelled.
class ChallengeDelegate final : public NavigationDelegate {
 public:
  void didReceiveAuthenticationChallenge(WebView&, const AuthenticationChallenge& challenge,
                                         ChallengeCompletionHandler completionHandler) override {
    if (challenge.protectionSpace.authenticationMethod == NSURLAuthenticationMethodHTTPBasic) {
      completionHandler(AuthChallengeDisposition::useCredential,
                        Credential::withUser("ann", "secret", URLCredentialPersistence::forSession));
    } else {
      completionHandler(AuthChallengeDisposition::cancelAuthenticationChallenge, std::nullopt);
    }
  }
};

TEST_F(PageDriverTest, AuthenticationChallengesGetTheDelegatesDisposition) {
  AuthenticationChallenge challenge;
  challenge.protectionSpace.host = "app.test";
  challenge.protectionSpace.protocol = "https";
  challenge.protectionSpace.authenticationMethod = NSURLAuthenticationMethodHTTPBasic;
  // Asked before a delegate is set: the challenge is then left to the default handling and is not
  // cancelled.
  EXPECT_EQ(page.requestAuthentication(challenge)->value.disposition, AuthChallengeDisposition::performDefaultHandling);
  auto delegate = std::make_shared<ChallengeDelegate>();
  view->setNavigationDelegate(delegate);
  auto answer = page.requestAuthentication(challenge);
  ASSERT_TRUE(answer->answered);
  EXPECT_EQ(answer->value.disposition, AuthChallengeDisposition::useCredential);
  EXPECT_EQ(answer->value.credential->user, "ann");
  EXPECT_EQ(answer->value.credential->persistence, URLCredentialPersistence::forSession);
  // The same challenge with another method takes the delegate's other branch.
  challenge.protectionSpace.authenticationMethod = NSURLAuthenticationMethodServerTrust;
  EXPECT_EQ(page.requestAuthentication(challenge)->value.disposition,
            AuthChallengeDisposition::cancelAuthenticationChallenge);
}

// Records the action before it decides, so a refused navigation is on record as well.
class SubframePolicy final : public NavigationDelegate {
 public:
  std::vector<NavigationAction> actions;
  void decidePolicyForNavigationAction(WebView&, const NavigationAction& action,
                                       ActionDecisionHandler decisionHandler) override {
    actions.push_back(action);
    decisionHandler(action.request.url->host() == "blocked.test" ? NavigationActionPolicy::cancel
                                                                   : NavigationActionPolicy::allow);
  }
};

TEST_F(PageDriverTest, SubframeNavigationsAskTheDelegateWithTheirTargetFrame) {
  auto delegate = std::make_shared<SubframePolicy>();
  view->setNavigationDelegate(delegate);
  const FrameInfo frame = page.addSubframe(page.mainFrame().frameID, "https://app.test/a");
  // A navigation that the delegate refuses still gives a result here; a null pointer is for a bad
  // address or an unknown frame, as the last two checks show.
  ASSERT_NE(page.navigate(frame.frameID, "https://blocked.test/"), nullptr);
  ASSERT_TRUE(runUntil([&] { return delegate->actions.size() == 1; }));
  EXPECT_FALSE(delegate->actions[0].targetFrame->isMainFrame);
  EXPECT_EQ(delegate->actions[0].targetFrame->frameID, frame.frameID);
  EXPECT_EQ(delegate->actions[0].navigationType, NavigationType::linkActivated);
  // The refusal leaves the frame at its old address.
  EXPECT_EQ(page.frame(frame.frameID)->url, "https://app.test/a");

  page.navigate(frame.frameID, "https://other.test/b", NavigationType::formSubmitted);
  // The frame is fetched again on each turn, because the FrameInfo held by the test is a copy that
  // keeps the old address and origin.
  ASSERT_TRUE(runUntil([&] { return page.frame(frame.frameID)->url == "https://other.test/b"; }));
  EXPECT_EQ(page.frame(frame.frameID)->securityOrigin.host, "other.test");
  // The identity stays the same even though the frame now belongs to another origin.
  EXPECT_EQ(page.frame(frame.frameID)->frameID, frame.frameID);
  EXPECT_EQ(page.navigate(frame.frameID, "not a url"), nullptr);
  EXPECT_EQ(page.navigate(999999999, "https://app.test/"), nullptr);
}

/// The runtime's kind of web view: it edits the engine's menu before it shows.
class MenuEditingView final : public HeadlessWebView {
 public:
  using HeadlessWebView::HeadlessWebView;
  int offered = 0;
  void willOpenMenu(Menu& menu, const Event& event) override {
    ++offered;
    EXPECT_EQ(event.type, EventType::rightMouseDown);
    for (const auto& item : menu.items()) {
      if (item->identifier() == WKMenuItemIdentifierReload) {
        menu.removeItem(item);
        // The removal changes the menu that is being walked, so the loop ends right after it.
        break;
      }
    }
  }
};

TEST(PageDriverViewTest, TheContextMenuIsOfferedToTheViewBeforeItShows) {
  HeadlessWebKit engine;
  // Built by hand because the engine's own makeWebView does not make this subclass. The
  // constructor needs the two runtime classes, and the configuration is borrowed from a view made
  // just for that.
  auto view = std::make_shared<MenuEditingView>(engine.classNamed("WKWebView"), engine.classNamed("_WKInspector"),
                                                engine.makeWebView()->configuration(), CGRect(0, 0, 200, 100));
  HeadlessPageDriver page(view);
  // The menu comes back as willOpenMenu left it, so the removed item is missing from the result.
  auto menu = page.openContextMenu(CGPoint{10, 10});
  EXPECT_EQ(view->offered, 1);
  EXPECT_TRUE(menu->items().empty());  // no inspect item while not inspectable; reload taken away

  view->setInspectable(true);
  menu = page.openContextMenu(CGPoint{10, 10});
  ASSERT_EQ(menu->items().size(), 1u);
  EXPECT_EQ(menu->items()[0]->identifier(), WKMenuItemIdentifierInspectElement);
  // The item holds its action as a selector name, which the view performs itself, as a click on
  // the item would have it do.
  EXPECT_TRUE(view->tryToPerform(*menu->items()[0]->action(), {}));
  EXPECT_TRUE(view->inspector()->isShown());
}

TEST(PageDriverViewTest, SnapshotsZoomAndPageStateFollowTheView) {
  auto view = HeadlessWebView::make(CGRect(0, 0, 40, 30), nullptr);
  HeadlessPageDriver page(view);
  std::optional<Image> image;
  // Without a rectangle the whole view is taken, 40 by 30 points, and the image has one pixel for
  // each point.
  view->takeSnapshot({}, [&](std::optional<Image> taken, std::optional<Error>) { image = taken; });
  ASSERT_TRUE(runUntil([&] { return image.has_value(); }));
  EXPECT_EQ(image->size(), CGSize(40, 30));
  ASSERT_NE(image->cgImage(), nullptr);
  EXPECT_EQ(image->cgImage()->width(), 40u);
  std::optional<Error> empty;
  view->takeSnapshot({CGRect(0, 0, 0, 10)}, [&](std::optional<Image>, std::optional<Error> error) { empty = error; });
  ASSERT_TRUE(runUntil([&] { return empty.has_value(); }));
  // Rectangles reaching past the view give its part of them; those holding
  // none of it, or numbers that are not numbers, give an error.
  const CGFloat nan = std::nan("");
  // On the view of 40 by 30, a start at x 30.5 leaves 40 - 30.5 = 9.5 of width, and a start at y
  // 10 leaves 30 - 10 = 20 of height. In the second case minus infinity plus infinity is not a
  // number, yet the rectangle counts as covering the full width. The last two only touch the view:
  // one starts at its right edge, and the other ends at -1e308 + 1e308 = 0.
  const std::vector<std::pair<CGRect, std::optional<CGSize>>> rects = {
      {CGRect(0, 0, 1e308, 1e308), CGSize(40, 30)},
      {CGRect(-HUGE_VAL, 10, HUGE_VAL, 1e308), CGSize(40, 20)},
      {CGRect(30.5, 0, 100, 0.25), CGSize(9.5, 0.25)},
      {CGRect(nan, 0, 10, 10), std::nullopt},
      {CGRect(0, 0, 10, nan), std::nullopt},
      {CGRect(40, 0, 10, 10), std::nullopt},
      {CGRect(-1e308, 0, 1e308, 10), std::nullopt},
  };
  for (const auto& [rect, size] : rects) {
    // The outer optional tells that the handler has run, the inner one whether it brought an
    // image. A single optional could not tell an error from an answer still to come.
    std::optional<std::optional<Image>> taken;
    view->takeSnapshot({rect}, [&](std::optional<Image> picture, std::optional<Error>) { taken = picture; });
    ASSERT_TRUE(runUntil([&] { return taken.has_value(); }));
    ASSERT_EQ(taken->has_value(), size.has_value()) << rect.origin.x << " " << rect.size.width;
    if (size) {
      EXPECT_EQ((*taken)->size(), *size);
      // Pixels are whole, so a fraction rounds up: 9.5 points give 10 pixels.
      EXPECT_EQ((*taken)->cgImage()->width(), static_cast<std::size_t>(std::ceil(size->width)));
    }
  }

  // Zero, negative, infinite and not-a-number factors are dropped without an error, and both
  // settings stay at 1.
  for (CGFloat bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    view->setPageZoom(bad);
    view->setMagnification(bad, CGPoint{});
  }
  EXPECT_EQ(view->pageZoom(), 1);
  EXPECT_EQ(view->magnification(), 1);
  Event pinch;
  pinch.type = EventType::magnify;
  pinch.magnification = 0.5;
  view->magnifyWithEvent(pinch);
  EXPECT_EQ(view->magnification(), 1);  // not allowed yet
  view->setAllowsMagnification(true);
  // The pinch of 0.5 takes the factor from 1 to 1.5; the same pinch sent before it was allowed has
  // left nothing behind.
  view->magnifyWithEvent(pinch);
  EXPECT_EQ(view->magnification(), 1.5);

  // Declared before the observation that writes to it, so it is destroyed after it.
  std::vector<std::string> titles;
  auto observation = view->observe("title", NSKeyValueObservingOptionNew, [&](KeyValueObject&, const KeyValueChange& change) {
    titles.push_back(text(change.newValue));
  });
  std::vector<std::int64_t> states;
  auto fullscreen = view->observe("fullscreenState", NSKeyValueObservingOptionNew,
                                  [&](KeyValueObject&, const KeyValueChange& change) {
                                    // A value that does not bridge to an integer shows as -1,
                                    // which the expected list below would reveal.
                                    states.push_back(bridgedValue<std::int64_t>(change.newValue).value_or(-1));
                                  });
  page.setTitle("One");
  page.setTitle("One");  // no change, no notice
  page.setTitle("Two");
  page.setFullscreenState(FullscreenState::enteringFullscreen);
  page.setFullscreenState(FullscreenState::inFullscreen);
  EXPECT_EQ(titles, (std::vector<std::string>{"One", "Two"}));
  // Observers get the state as a number: 1 while entering fullscreen and 2 once in it.
  EXPECT_EQ(states, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(view->fullscreenState(), FullscreenState::inFullscreen);
  // The new address can be read as soon as setURL returns, with no load to wait for.
  page.setURL("https://app.test/#/settings");
  EXPECT_EQ(view->url()->absoluteString(), "https://app.test/#/settings");
  EXPECT_THROW(page.setURL("::"), WebKitError);
}

TEST(PageDriverWebsiteDataTest, APageSetsCookiesAndSiteDataAsItsScriptsWould) {
  // The time moves only when the test moves it, so max-age=60 comes out as exactly now plus 60
  // seconds.
  ManualClock clock;
  HeadlessWebKit engine;
  auto configuration = engine.makeWebViewConfiguration();
  auto store = std::static_pointer_cast<HeadlessWebsiteDataStore>(engine.nonPersistentDataStore());
  // The test keeps the store as well, so it can read back the cookies that the page sets.
  configuration->setWebsiteDataStore(store);
  auto view = std::dynamic_pointer_cast<HeadlessWebView>(engine.makeWebView(CGRect::zero(), configuration, {}));
  HeadlessPageDriver page(view);
  page.setHTTPResponder("https://www.app.test", [](const URLRequest&) { return HTTPAnswer{}; });
  view->loadRequest(URLRequest(*URL::fromString("https://www.app.test/docs/page.html")));
  ASSERT_TRUE(runUntil([&] { return view->url() && !view->isLoading(); }));
  const std::uint64_t main = page.mainFrame().frameID;
  const Date now = clock.date();

  struct Case {
    std::string line;
    std::optional<std::string> slot;  // name@domain+path; none: ignored
    bool secure = false;
    std::optional<Date> expires;
    std::optional<std::string> sameSite;
  };
  const std::nullopt_t none = std::nullopt;
  // The accepted lines, traced: "a" loses its spaces and takes its path from the page,
  // "/docs/page.html" cut at the last slash. "b" gets its domain in lower case with a leading dot.
  // "c" has a path without a leading slash, so the page's path is used, and max-age wins over an
  // expires date long past. "e" names its own host, which still adds the leading dot, and
  // samesite=none leaves the policy empty.
  const std::vector<Case> cases{
      {" a = 1 ", "a@www.app.test/docs", false, none, none},
      {"b=2; Path=/; Domain=.APP.test; Secure; SameSite=Strict", "b@.app.test/", true, none, "strict"},
      {"c=3; path=x; max-age=60; expires=Wed, 21 Oct 2015 07:28:00 GMT", "c@www.app.test/docs", false,
       now.addingTimeInterval(60), none},
      {"d=4; Expires=Wed, 21 Oct 2065 07:28:00 GMT", "d@www.app.test/docs", false,
       Date::fromTimeIntervalSince1970(3023335680), none},
      {"e=5; domain=www.app.test; samesite=none", "e@.www.app.test/docs", false, none, none},
      {"novalue", none, false, none, none},
      {"=x", none, false, none, none},
      {"f=6\r\nSet-Cookie: g=7", none, false, none, none},
      {"h=8; HttpOnly", none, false, none, none},
      {"i=9; Domain=other.test", none, false, none, none},
      {"j=10; Domain=pp.test", none, false, none, none},
  };

  for (const Case& c : cases) EXPECT_EQ(page.setDocumentCookie(main, c.line), c.slot.has_value()) << c.line;
  // Runs the work queued on the main actor before the store is read.
  platform::testing::drainMainActor();
  const auto cookies = std::static_pointer_cast<HeadlessHTTPCookieStore>(store->httpCookieStore())->cookies();
  std::vector<std::string> slots;
  for (const Case& c : cases) {
    if (c.slot) slots.push_back(*c.slot);
  }
  std::vector<std::string> stored;
  for (const auto& cookie : cookies) stored.push_back(cookie.name + "@" + cookie.domain + cookie.path);
  // Stops the test on a mismatch, because the loop below pairs cookies with cases by position.
  ASSERT_EQ(stored, slots);
  // i walks all the cases and kept only the stored cookies, so a refused case does not move kept.
  for (std::size_t i = 0, kept = 0; i < cases.size(); ++i) {
    if (!cases[i].slot) continue;
    const HTTPCookie& cookie = cookies[kept++];
    EXPECT_EQ(cookie.isSecure, cases[i].secure) << cases[i].line;
    EXPECT_FALSE(cookie.isHTTPOnly) << cases[i].line;
    EXPECT_EQ(cookie.expiresDate, cases[i].expires) << cases[i].line;
    EXPECT_EQ(cookie.sameSitePolicy, cases[i].sameSite) << cases[i].line;
  }

  // An expiry in the past deletes; a secure cookie needs an https page.
  EXPECT_TRUE(page.setDocumentCookie(main, "a=; Max-Age=0"));
  const FrameInfo plain = page.addSubframe(main, "http://www.app.test/frame");
  EXPECT_FALSE(page.setDocumentCookie(plain.frameID, "s=1; Secure"));
  EXPECT_TRUE(page.setDocumentCookie(plain.frameID, "p=1"));
  // A "data:" frame has an opaque origin and so no host to hold a cookie; an unknown frame number
  // is refused in the same way.
  const FrameInfo data = page.addSubframe(main, "data:text/html,x");
  EXPECT_FALSE(page.setDocumentCookie(data.frameID, "q=1"));
  EXPECT_FALSE(page.setDocumentCookie(9999999, "q=1"));
  platform::testing::drainMainActor();
  stored.clear();
  for (const auto& cookie : std::static_pointer_cast<HeadlessHTTPCookieStore>(store->httpCookieStore())->cookies()) {
    stored.push_back(cookie.name);
  }
  // "a" was deleted by its zero age, "s" and "q" were refused, and "p" from the http frame sits in
  // the same store as the others.
  EXPECT_EQ(stored, (std::vector<std::string>{"b", "c", "d", "e", "p"}));

  // Site data belongs to the frame's host.
  EXPECT_TRUE(page.storeSiteData(main, WebsiteDataType::localStorage));
  EXPECT_TRUE(page.storeSiteData(plain.frameID, WebsiteDataType::indexedDBDatabases));
  // The opaque frame has no host to file the data under, so nothing is stored.
  EXPECT_FALSE(page.storeSiteData(data.frameID, WebsiteDataType::localStorage));
  bool fetched = false;
  store->fetchDataRecordsOfTypes({std::string(WebsiteDataType::localStorage), std::string(WebsiteDataType::indexedDBDatabases)},
                                 [&](std::vector<WebsiteDataRecord> records) {
                                   EXPECT_EQ(records, (std::vector<WebsiteDataRecord>{
                                                          {"www.app.test",
                                                           {std::string(WebsiteDataType::indexedDBDatabases),
                                                            std::string(WebsiteDataType::localStorage)}}}));
                                   fetched = true;
                                 });
  ASSERT_TRUE(runUntil([&] { return fetched; }));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
