/*
 * Tests what the app delegate does with files, URLs and tovel-macos commands handed to it. The
 * fixture launches a delegate inside a headless application and connects the backend client to a
 * pipe, so a test opens something, then reads back the JSON lines sent, the log records and the
 * calls the element inspector stored. Until a test calls backendConnects, ordinary opens wait in
 * the delegate's pending lists, and a connection flushes them. Commands take another path: they
 * run inside the app when the sender is verified and are dropped otherwise. Much of the state is
 * process-wide, so the fixture resets it both before and after a test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "Backend/SupervisedBackendTestSupport.hpp"
#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/WorkspaceOpenRequest.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"
#include "Platform/Notifications/OperationQueue.hpp"
#include "TovelRuntimeCore/AppHost/AppTerminationRuntime.hpp"
#include "TovelRuntimeCore/Runtime/TovelAgentDeeplink.hpp"
#include "TovelRuntimeCore/WebView/ElementInspectorSeam.hpp"
#include "TovelRuntimeCore/WebView/TovelPublishStatusStore.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/WebView/WebViewLoadNotifications.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"
#include "TovelTemplateApp/Application.hpp"
#include "TovelTemplateApp/TemplateAppDelegate.hpp"

namespace tovel::testing {
namespace TOVEL_UNITY_ID {

using Source = TemplateAppDelegate::URLSource;

// A text that does not parse fails the test through EXPECT, not ASSERT, because an ASSERT macro
// cannot be used in a function that returns a value. The file URL for "/" only lets the caller
// carry on after that failure.
platform::URL url(const std::string& text) {
  auto parsed = platform::URL::fromString(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(platform::URL::fileURLWithPath("/"));
}

/// One event the backend received: its method and its params as JSON text
/// ("" without params).
struct Received {
  std::string method;
  std::string params;
  // Lets EXPECT_EQ compare whole lists, so order and count matter too. The params compare as
  // serialized text, which means the order of the JSON keys has to match as well.
  friend bool operator==(const Received&, const Received&) = default;
  // GoogleTest uses this to print the events when a comparison fails.
  friend std::ostream& operator<<(std::ostream& out, const Received& event) {
    return out << event.method << " " << event.params;
  }
};

/// The launched delegate of a headless app whose backend is a pipe the
/// test reads, with the backend host's sandbox around it.
class OpeningTest : public SupervisedBackendSandbox {
 protected:
  // The order matters: process-wide state is reset, then the alert presenter, application and
  // delegate are installed, and finishLaunchingUI comes last because it relies on them. Connecting
  // the pipe does not make the delegate ready; that takes the notification posted by
  // backendConnects.
  OpeningTest() {
    pelmora::Defaults().setValue(pelmora::Defaults::Key<bool>(std::string(logEmojiDefaultsKey)), false);
    AppTerminationRuntime::resetForTesting();
    ElementInspector::shared().resetForTesting();
    TovelPublishStatusStore::shared().resetForTesting();
    WebViewWindow::resetDevToolsButtonStateForTesting();
    environment_.unset(std::string(TemplateAppDelegate::parityScenarioVariable));
    platform::ProcessInfo::setArguments({"Notes"});
    platform::AlertPresenter::install(alerts_);
    platform::Application::install(application_);
    application_->setDelegate(delegate_);
    // Replaces the last step of a termination with nothing, so that a quit inside a test cannot
    // end the test binary.
    TemplateAppDelegate::setProcessEnd([] {});
    auto handle = pipe_.stdinHandle();
    runOnMainActor([handle]() -> platform::Async<void> { co_await TovelIPC::nodeStdio()->connect(handle); });
    delegate_->finishLaunchingUI();
  }
  // Undoes the constructor. The windows close before the window manager is reset, and the delegate
  // is detached before the application is uninstalled. The resets are repeated here because the
  // state they clear would otherwise reach the next test in the same process.
  ~OpeningTest() override {
    for (const auto& window : windows_) window->close();
    windows_.clear();
    DynamicWindowManager::resetForTesting();
    application_->setDelegate(nullptr);
    platform::Application::install(nullptr);
    platform::AlertPresenter::install(nullptr);
    platform::ProcessInfo::setArguments({});
    WebViewWindow::resetDevToolsButtonStateForTesting();
    TovelPublishStatusStore::shared().resetForTesting();
    ElementInspector::shared().resetForTesting();
    AppTerminationRuntime::resetForTesting();
  }

  // Posts the connection notification by hand, then runs the main loop, since the flag need not be
  // set by the time the post returns. On a later call in the same test the flag is already true,
  // so the wait no longer marks the moment the second notification was handled.
  void backendConnects() {
    platform::NotificationCenter::defaultCenter()->post(std::string(BackendNotifications::nodeBackendDidConnect));
    runMainUntil([&] { return delegate_->isBackendReady; });
  }

  /// The events the pipe backend received so far, once a marker sent after
  /// everything else has arrived (markers left out).
  /// The events the backend received so far, other than the application's
  /// activation events (which the delegate sends whenever the app is
  /// activated, whatever it was asked to open).
  std::vector<Received> received() {
    // The marker travels down the same pipe as the events, so once it has arrived, whatever was
    // sent before it has arrived too. That makes an empty result meaningful: nothing was sent,
    // rather than nothing yet.
    command("test:marker");
    // The pipe keeps its old lines, so a call has to wait for as many markers as were sent in the
    // whole test. The second call waits for two; waiting for one would be satisfied by the first
    // call's marker.
    const std::size_t markers = ++markersSent_;
    std::vector<Received> events;
    runMainUntil([&] {
      // The condition runs repeatedly and reads the pipe's lines from the start again, so the list
      // is rebuilt on each run. The result therefore covers the whole test so far, not just the
      // time since the previous call.
      events.clear();
      std::size_t seen = 0;
      for (const auto& line : pipe_.sink.lines()) {
        const auto message = boost::json::parse(line).as_object();
        std::string method = message.at("method").as_string().c_str();
        if (method == "test:marker") {
          ++seen;
          continue;
        }
        if (method == "app:didBecomeActive" || method == "app:didResignActive") continue;
        const auto* params = message.if_contains("params");
        // The method is moved out only here, after the comparisons above have read it.
        events.push_back(Received{std::move(method), params ? boost::json::serialize(*params) : ""});
      }
      return seen == markers;
    });
    return events;
  }

  bool logged(const std::string& text) const { return count(text) > 0; }

  /// A web-view window `id`, its page not loaded yet.
  std::shared_ptr<WebViewWindow> window(const WebViewIdentifier& id) {
    auto controller = WebViewController::make(id, std::nullopt, {}, WebViewPreferences{}, true, false);
    auto made = WebViewWindow::make(id, controller);
    // The fixture keeps a reference, so a window lives until the destructor closes it even when
    // the test ignores the returned pointer.
    windows_.push_back(made);
    return made;
  }
  /// Reports `id`'s web view ready and lets the delegate's replay run.
  void becomesReady(const WebViewIdentifier& id) {
    afterReadyHandled([&] { postWebViewBecameReady(id); });
  }
  /// Runs `post`, which posts that a web view became ready, and waits until
  /// the delegate has handled it: a second observer of the notification,
  /// added after the delegate's, hops the same way (the main queue, then a
  /// task on the main actor) and so runs after it.
  template <class Post>
  static void afterReadyHandled(Post post) {
    // The flag is shared because the observer and the task it starts both hold it; a reference to
    // a local variable could dangle if the task ran after this function had returned.
    auto handled = std::make_shared<bool>(false);
    auto center = platform::NotificationCenter::defaultCenter();
    auto token = center->addObserver(
        platform::NotificationName(WebViewLoadNotifications::didBecomeReady), {},
        platform::OperationQueue::main(), [handled](const platform::Notification&) {
          platform::Task<void>(
              [handled]() -> platform::Async<void> {
                *handled = true;
                co_return;
              },
              platform::TaskOptions().withIsolation(platform::MainActor::shared()));
        });
    post();
    runMainUntil([&] { return *handled; });
    // Without the removal, observers would pile up in the process-wide center, one for each call.
    center->removeObserver(token);
  }
  /// Lets the jobs the delegate queued on the main loop run.
  static void settle() { platform::testing::drainMainActor(); }

  // Goes straight to the delegate with the verified source. The application's own openURLs counts
  // as a plain open, so a test picks the trust level by choosing between the two.
  void verified(const std::string& text) { delegate_->openURLs({url(text)}, Source::verifiedSender); }

  /// The inspector's calls so far as "handler params", then forgotten.
  static std::vector<std::string> inspectorCalls() {
    // A call without params gives just the handler's name, such as "startInspection"; with params
    // the JSON follows after a space. Clearing the record at the end means an assertion sees only
    // the calls made since the previous one.
    std::vector<std::string> rows;
    for (const auto& call : ElementInspector::shared().calls()) {
      rows.push_back(call.handler + (call.params.empty() ? "" : " " + boost::json::serialize(call.params)));
    }
    ElementInspector::shared().clearCalls();
    return rows;
  }

  std::shared_ptr<platform::HeadlessAlertPresenter> alerts_ = std::make_shared<platform::HeadlessAlertPresenter>();
  std::shared_ptr<platform::HeadlessApplication> application_ = std::make_shared<platform::HeadlessApplication>();
  std::shared_ptr<TemplateAppDelegate> delegate_ = std::make_shared<TemplateAppDelegate>();
  PipeBackend pipe_;
  // Total of markers sent in this test, compared with the markers found among the pipe's lines.
  std::size_t markersSent_ = 0;
  // Owns the windows made by window(), so that the destructor can close them.
  std::vector<std::shared_ptr<WebViewWindow>> windows_;
};

TEST_F(OpeningTest, FilesAndURLsWaitForTheBackendAndAreSentFilesFirst) {
  std::vector<platform::ApplicationDelegateReply> replies;
  // The reply callback collects into a list to show that two files in one request get a single
  // reply, not one per file.
  application_->openFiles({"/tmp/a b.txt", "~/notes/"}, [&](platform::ApplicationDelegateReply reply) {
    replies.push_back(reply);
  });
  // Four kinds of URL: a custom scheme, a lower-case file URL, a file URL with its scheme in
  // capitals, and a relative one. Only the lower-case file URL turns into a path, with %20 decoded
  // to a space; the other three stay in the URL queue exactly as written.
  application_->openURLs({url("notes://open?x=1&y"), url("file:///tmp/c%20d.txt"), url("FILE:///tmp/e.txt"),
                          url("relative/page")});
  application_->openURLs({});

  EXPECT_EQ(replies, std::vector{platform::ApplicationDelegateReply::success});
  EXPECT_EQ(delegate_->pendingFiles, (std::vector<std::string>{"/tmp/a b.txt", "~/notes/", "/tmp/c d.txt"}));
  EXPECT_EQ(delegate_->pendingURLs,
            (std::vector<std::string>{"notes://open?x=1&y", "FILE:///tmp/e.txt", "relative/page"}));
  // The pipe is already connected here, so the silence comes from the delegate holding the
  // requests back until it is told that the backend is ready.
  EXPECT_TRUE(received().empty());
  EXPECT_TRUE(logged("Received file open request: ~/notes/"));
  EXPECT_TRUE(logged("Received URL request: file:///tmp/c%20d.txt"));
  EXPECT_TRUE(logged("Received file URL, forwarding to backend: /tmp/c d.txt"));
  // The prefix flag is needed because the URL itself follows this text in the record.
  EXPECT_EQ(count("Received URL request: ", true), 4u);  // the empty list logs nothing

  backendConnects();
  EXPECT_EQ(received(), (std::vector<Received>{
                            {"app:open", R"({"path":"/tmp/a b.txt"})"},
                            {"app:open", R"({"path":"~/notes/"})"},
                            {"app:open", R"({"path":"/tmp/c d.txt"})"},
                            {"app:open", R"({"url":"notes://open?x=1&y"})"},
                            {"app:open", R"({"url":"FILE:///tmp/e.txt"})"},
                            {"app:open", R"({"url":"relative/page"})"},
                        }));
  EXPECT_TRUE(delegate_->pendingFiles.empty());
  EXPECT_TRUE(delegate_->pendingURLs.empty());
  EXPECT_TRUE(logged("Processing 3 pending file(s)"));
  EXPECT_TRUE(logged("Processing 3 pending URL(s)"));

  // Once connected, nothing waits, also not across a reconnection; a flush
  // of empty queues says nothing.
  EXPECT_TRUE(delegate_->applicationOpenFile(*application_, "/tmp/now.txt"));
  backendConnects();
  delegate_->openURLs({url("notes://later")}, Source::plainOpen);
  // Six events from the flush plus the file and the URL opened afterwards make eight. A second
  // connection that replayed the old queues would push the number higher.
  EXPECT_EQ(received().size(), 8u);
  // The two records are the file and URL lines of the first flush; the reconnection found both
  // queues empty and added none.
  EXPECT_EQ(count("Processing ", true), 2u);
  EXPECT_TRUE(delegate_->pendingFiles.empty());
  EXPECT_TRUE(delegate_->pendingURLs.empty());
}

TEST_F(OpeningTest, ACommandRunsOnlyFromAVerifiedSenderAndNeverReachesTheBackend) {
  backendConnects();
  // The same text is opened twice in this test, first plainly and then as verified, so the sender
  // alone accounts for the different outcome.
  const std::string forged = "tovel-macos://publish-status?published=1";
  application_->openURLs({url(forged), url("notes://after")});

  EXPECT_FALSE(TovelPublishStatusStore::shared().isPublished());
  const auto dropped = find("Dropping tovel-macos command from an unverified sender");
  ASSERT_TRUE(dropped);
  EXPECT_NE(dropped->text.find(forged), std::string::npos) << dropped->text;
  // The other URL of the request still opens.
  EXPECT_EQ(received(), (std::vector<Received>{{"app:open", R"({"url":"notes://after"})"}}));

  verified(forged);
  EXPECT_TRUE(TovelPublishStatusStore::shared().isPublished());
  EXPECT_TRUE(received().size() == 1u);
  EXPECT_EQ(count("Dropping tovel-macos command from an unverified sender"), 1u);

  // Before the backend is ready a command is not queued either way.
  auto waiting = std::make_shared<TemplateAppDelegate>();
  waiting->openURLs({url("tovel-macos://reload")}, Source::plainOpen);
  // Shows that a verified command runs at once even with no backend. The store was left published
  // above, and a publish-status command without a query sets it back to false, which the check
  // below sees.
  waiting->openURLs({url("tovel-macos://publish-status")}, Source::verifiedSender);
  EXPECT_TRUE(waiting->pendingURLs.empty());
  EXPECT_FALSE(TovelPublishStatusStore::shared().isPublished());
  EXPECT_FALSE(logged("Handling reload command from URL scheme"));
}

TEST_F(OpeningTest, ABootstrapsTokenReachesTheBackendButTheLogHoldsOnlyItsDigest) {
  // A session token as the broker makes them: 43 URL-safe Base64 characters.
  const std::string token = "Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MGFiY2RlZmdoaWp";
  const std::string digest = "563abd75";  // the first 8 hex digits of its SHA-256
  backendConnects();
  // The token appears under differently spelled parameter names, in ordinary URLs and in commands.
  // The backend must get it unchanged to use it, while the log shows the digest in its place and
  // keeps the rest of the URL readable.
  application_->openURLs({url("notes://session?token=" + token + "&appId=notes"),
                          url("notes://other?sessionToken=" + token)});
  verified("tovel-macos://start-inspector?SessionToken=" + token);
  // Comes from an unverified sender and is dropped. The record of a dropped command quotes its
  // URL, so this path needs the digest too.
  application_->openURLs({url("tovel-macos://start-inspector?bootstrapToken=" + token)});

  EXPECT_EQ(received(), (std::vector<Received>{
                            {"app:open", R"({"url":"notes://session?token=)" + token + R"(&appId=notes"})"},
                            {"app:open", R"({"url":"notes://other?sessionToken=)" + token + R"("})"},
                        }));
  EXPECT_TRUE(logged("Received URL request: notes://session?token=" + digest + "&appId=notes"));
  EXPECT_TRUE(logged("Received URL request: notes://other?sessionToken=" + digest));
  EXPECT_TRUE(logged("Received URL request: tovel-macos://start-inspector?SessionToken=" + digest));
  // Goes over the whole log rather than the expected lines, so a token written by some other
  // record would fail the test as well.
  for (const auto& record : records()) EXPECT_EQ(record.text.find(token), std::string::npos) << record.text;
}

TEST_F(OpeningTest, TheInspectorCommandsReadTheirQueryAsTheTableSays) {
  // One command URL and the inspector calls it should cause, in order. An empty list means that
  // the command is known but makes no call.
  struct Case {
    std::string url;
    std::vector<std::string> calls;
  };
  // Path and fragment are ignored, and the command name is percent-decoded, so "%71uery-inspector"
  // works. When a parameter is repeated the first one counts, even without a value:
  // "taskId&taskId=t2" makes no call. An empty value is still a value for inspector-task-finished,
  // but inspector-task-comment needs a non-empty taskId. A taskIds list is taken whole or not at
  // all: ["a",null] gives an empty list, not ["a"]. The retained ids come out sorted and without
  // duplicates, so ["b","a","b"] becomes ["a","b"].
  const Case cases[] = {
      {"tovel-macos://query-inspector?appId=a1", {R"(reportInspectionState {"appId":"a1"})"}},
      {"tovel-macos://query-inspector", {"reportInspectionState"}},
      {"tovel-macos://query-inspector?appId", {"reportInspectionState"}},
      {"tovel-macos://%71uery-inspector?appId=a%20b", {R"(reportInspectionState {"appId":"a b"})"}},
      {"tovel-macos://inspector-task-finished?taskId=t1", {R"(completeDirectSendTask {"taskId":"t1"})"}},
      {"tovel-macos://inspector-task-finished/ignored/path?taskId=&x=1#f", {R"(completeDirectSendTask {"taskId":""})"}},
      {"tovel-macos://inspector-task-finished", {}},
      {"tovel-macos://inspector-task-finished?taskId&taskId=t2", {}},
      {"tovel-macos://inspector-task-active?taskId=t3&taskId=t4", {R"(setActiveDirectSendTasks {"taskIds":["t3"]})"}},
      {"tovel-macos://inspector-task-active?task=t3", {}},
      {"tovel-macos://inspector-tasks-active?taskIds=%5B%22a%22%2C%22b%22%5D",
       {R"(setActiveDirectSendTasks {"taskIds":["a","b"]})"}},
      {"tovel-macos://inspector-tasks-active", {R"(setActiveDirectSendTasks {"taskIds":[]})"}},
      {"tovel-macos://inspector-tasks-active?taskIds=not-json", {R"(setActiveDirectSendTasks {"taskIds":[]})"}},
      {"tovel-macos://inspector-tasks-active?taskIds=%5B1%2C2%5D", {R"(setActiveDirectSendTasks {"taskIds":[]})"}},
      {"tovel-macos://inspector-tasks-active?taskIds=%5B%22a%22%2Cnull%5D",
       {R"(setActiveDirectSendTasks {"taskIds":[]})"}},
      {"tovel-macos://inspector-tasks-active?taskIds=%7B%7D", {R"(setActiveDirectSendTasks {"taskIds":[]})"}},
      {"tovel-macos://inspector-tasks-retained?taskIds=%5B%22b%22%2C%22a%22%2C%22b%22%5D",
       {R"(retainDirectSendTasks {"taskIds":["a","b"]})"}},
      {"tovel-macos://inspector-tasks-retained?taskIds=%5B", {R"(retainDirectSendTasks {"taskIds":[]})"}},
      {"tovel-macos://inspector-task-comment?taskId=t1",
       {R"(updateQueuedTaskComment {"taskId":"t1","comment":""})"}},
      {"tovel-macos://inspector-task-comment?comment=Make%20it%20blue&taskId=t1",
       {R"(updateQueuedTaskComment {"taskId":"t1","comment":"Make it blue"})"}},
      {"tovel-macos://inspector-task-comment?taskId=&comment=x", {}},
      {"tovel-macos://inspector-task-comment?comment=x", {}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.url);
    verified(testCase.url);
    // Reading the calls also clears them, so one case cannot leave a call behind for the next.
    EXPECT_EQ(inspectorCalls(), testCase.calls);
  }
  EXPECT_EQ(ElementInspector::shared().sessionAppId(), "a b");  // adopted by the last state report
  // Shows that the cases without a call were recognized and ended for lack of a usable parameter,
  // not because the command name was wrong.
  EXPECT_EQ(count("Unknown tovel-macos command: ", true), 0u);
}

TEST_F(OpeningTest, UnknownCommandsAreOnlyLogged) {
  // Names must match exactly, including case and length: "Reload" is not "reload", and
  // "stop-inspector-now" is not taken for "stop-inspector". The first two URLs have no host part,
  // so the reported name is empty.
  const std::pair<std::string, std::string> cases[] = {
      {"tovel-macos:reload", "Unknown tovel-macos command: "},
      {"tovel-macos://", "Unknown tovel-macos command: "},
      {"tovel-macos://Reload", "Unknown tovel-macos command: Reload"},
      {"tovel-macos://stop-inspector-now?x", "Unknown tovel-macos command: stop-inspector-now"},
  };
  for (const auto& [text, warning] : cases) {
    SCOPED_TRACE(text);
    // The first two cases expect the same warning, so the check looks for one more record than
    // before instead of a fixed number.
    const std::size_t before = count(warning);
    verified(text);
    EXPECT_EQ(count(warning), before + 1);
  }
  // A reload is posted later rather than inline, so pending jobs have to run before their absence
  // proves anything.
  settle();
  EXPECT_TRUE(inspectorCalls().empty());
  EXPECT_FALSE(logged("Handling reload command from URL scheme"));
  EXPECT_TRUE(received().empty());
}

TEST_F(OpeningTest, ReloadPostsOneNotificationLaterAndTheOverlayAndPublishCommandsSetTheirState) {
  // The observers in this test capture local variables by reference, so each is removed again
  // before the test returns.
  int reloads = 0;
  std::optional<std::string> source;
  auto token = platform::NotificationCenter::defaultCenter()->addObserver(
      platform::NotificationName(WebViewController::reloadNotificationName), {},
      [&](const platform::Notification& notification) {
        ++reloads;
        if (notification.userInfo) source = notification.userInfo->string("source");
      });
  verified("tovel-macos://reload/ignored/path?x=1");
  EXPECT_TRUE(logged("Handling reload command from URL scheme"));
  EXPECT_EQ(reloads, 0);  // not inline
  runMainUntil([&] { return reloads > 0; });
  // Gives a possible second post time to arrive before the count is checked for exactly one.
  settle();
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(source, "url-scheme");
  EXPECT_TRUE(logged("Posted TovelReloadWebView notification"));
  platform::NotificationCenter::defaultCenter()->removeObserver(token);

  // Hide and show set a process-wide flag on the window class, so no window is needed here. The
  // fixture resets the flag before and after the test.
  verified("tovel-macos://hide-devtools-overlay");
  EXPECT_TRUE(WebViewWindow::isDevToolsButtonSuppressedForScreenshot());
  verified("tovel-macos://show-devtools-overlay?ignored=1");
  EXPECT_FALSE(WebViewWindow::isDevToolsButtonSuppressedForScreenshot());

  int changes = 0;
  auto publishToken = platform::NotificationCenter::defaultCenter()->addObserver(
      platform::NotificationName(tovelPublishStatusDidChange), {}, [&](const platform::Notification&) { ++changes; });
  // The number is the running total of change notifications, which are sent only when the value
  // changes. Only "1" and lower-case "true" mean published, so "yes" and "TRUE" turn it off. In
  // the last step the first "published" has no value and wins over the later "published=1", so the
  // state stays false and the total stays 4.
  const std::tuple<std::string, bool, int> steps[] = {
      {"published=1", true, 1},       {"published=1", true, 1},  // unchanged: no notification
      {"published=yes", false, 2},    {"published=true", true, 3},
      {"published=TRUE", false, 4},   {"other=1", false, 4},
      {"published&published=1", false, 4},
  };
  for (const auto& [query, published, notifications] : steps) {
    SCOPED_TRACE(query);
    verified("tovel-macos://publish-status?" + query);
    EXPECT_EQ(TovelPublishStatusStore::shared().isPublished(), published);
    EXPECT_EQ(changes, notifications);
  }
  platform::NotificationCenter::defaultCenter()->removeObserver(publishToken);
}

TEST_F(OpeningTest, StartRequestsCheckTheirReturnSchemeAndWaitWithoutAReadyWebView) {
  // Takes whichever scheme comes first in the app's own list, so the test does not depend on a
  // particular name.
  const std::string known = *TovelAgentDeeplink::knownMainAppURLSchemes().begin();
  // The repeated appId gives "a", the first one, and "resume=yes" counts as false.
  verified("tovel-macos://start-inspector?returnScheme=" + known + "&appId=a&appId=b&resume=yes");
  // An unknown return scheme is removed and logged, but the request itself is still queued with
  // its resume flag.
  verified("tovel-macos://start-inspector?returnScheme=javascript&resume=1");
  verified("tovel-macos://start-inspector?resume=true&appId=");
  // A returnScheme without a value counts as absent and brings no warning, which is why the
  // warning is expected once and not twice.
  verified("tovel-macos://start-inspector?resume=TRUE&returnScheme");
  // A window whose page is still loading does not count.
  window(WebViewIdentifier::main());
  verified("tovel-macos://start-inspector?resume&resume=1");

  // The five requests in order of arrival, each as return scheme, app id and resume flag. An
  // absent app id is nullopt, while "appId=" is kept as an empty string. The last entry is false
  // because the valueless "resume" comes before "resume=1".
  EXPECT_EQ(delegate_->pendingInspectorRequests, (std::vector<PendingInspectorRequest>{
                                                     {known, "a", false},
                                                     {std::nullopt, std::nullopt, true},
                                                     {std::nullopt, "", true},
                                                     {std::nullopt, std::nullopt, false},
                                                     {std::nullopt, std::nullopt, false},
                                                 }));
  const auto ignored = find("Ignoring unknown inspector returnScheme");
  ASSERT_TRUE(ignored);
  EXPECT_NE(ignored->text.find("javascript"), std::string::npos) << ignored->text;
  EXPECT_EQ(count("Ignoring unknown inspector returnScheme"), 1u);
  const auto queued = find("No WebView ready yet; queueing start-inspector request");
  ASSERT_TRUE(queued);
  EXPECT_NE(queued->text.find("returnScheme"), std::string::npos) << queued->text;
  // One record for each of the five requests, including the one made while the main window existed
  // but its page was not ready.
  EXPECT_EQ(count("No WebView ready yet; queueing start-inspector request"), 5u);
  EXPECT_TRUE(inspectorCalls().empty());

  // Stopping with no ready web view stops nothing but drops the queue; a
  // later ready web view replays nothing.
  verified("tovel-macos://stop-inspector");
  EXPECT_TRUE(delegate_->pendingInspectorRequests.empty());
  becomesReady(WebViewIdentifier::main());
  EXPECT_TRUE(inspectorCalls().empty());
  EXPECT_FALSE(logged("Replaying queued start-inspector request after WebView ready"));
}

TEST_F(OpeningTest, QueuedStartRequestsReplayTheOldestOnceAWebViewIsReady) {
  auto main = window(WebViewIdentifier::main());
  verified("tovel-macos://start-inspector?appId=first");
  verified("tovel-macos://start-inspector?appId=second&resume=1");
  ASSERT_EQ(delegate_->pendingInspectorRequests.size(), 2u);
  // The launch may already have asked for activation, so the checks below compare with this number
  // instead of zero.
  const int activations = application_->activationRequests();

  becomesReady(WebViewIdentifier::main());
  // Both requests leave the queue, though just the first is carried out: there is one start call
  // and the session id is "first". The second is dropped, not kept for the next ready web view.
  EXPECT_TRUE(delegate_->pendingInspectorRequests.empty());
  EXPECT_EQ(inspectorCalls(), std::vector<std::string>{"startInspection"});
  EXPECT_EQ(ElementInspector::shared().inspectedWebView(), main->webViewController()->webView());
  EXPECT_EQ(ElementInspector::shared().sessionAppId(), "first");
  EXPECT_EQ(application_->activationRequests(), activations + 1);  // the first did not resume
  const auto replayed = find("Replaying queued start-inspector request after WebView ready");
  ASSERT_TRUE(replayed);
  EXPECT_NE(replayed->text.find("first"), std::string::npos) << replayed->text;

  // Another ready web view with nothing queued: nothing, not even a log line.
  auto other = window(WebViewIdentifier::custom("w2"));
  becomesReady(WebViewIdentifier::custom("w2"));
  EXPECT_TRUE(inspectorCalls().empty());
  EXPECT_EQ(count("Replaying queued start-inspector request after WebView ready"), 1u);

  // With a ready web view a start runs at once; a resumed one does not
  // activate the app.
  verified("tovel-macos://start-inspector?appId=third&resume=1");
  EXPECT_TRUE(logged("Starting element inspector immediately"));
  EXPECT_EQ(inspectorCalls(), std::vector<std::string>{"startInspection"});
  // Unchanged since the replay, because this request carries resume=1.
  EXPECT_EQ(application_->activationRequests(), activations + 1);
  EXPECT_TRUE(delegate_->pendingInspectorRequests.empty());

  // Stop ends the inspection in the first ready web view.
  verified("tovel-macos://stop-inspector");
  EXPECT_EQ(inspectorCalls(), std::vector<std::string>{"stopInspection"});
  EXPECT_FALSE(ElementInspector::shared().isActive());
  EXPECT_TRUE(logged("Stopping element inspection"));
}

TEST_F(OpeningTest, TheReadyWindowIsChosenByItsIdentifierUnlessItIsClosing) {
  auto main = window(WebViewIdentifier::main());
  becomesReady(WebViewIdentifier::main());
  // The resume flag is set, so replaying this request does not ask for activation. The same value
  // is put back into the queue for each step below.
  const PendingInspectorRequest request{std::nullopt, "app", true};

  // The named window wins over the ready main window.
  auto custom = window(WebViewIdentifier::custom("panel-1"));
  // The queue is filled directly because the main window is already ready: a start-inspector URL
  // would run at once and never wait for a notification.
  delegate_->pendingInspectorRequests = {request};
  becomesReady(WebViewIdentifier::custom("panel-1"));
  EXPECT_EQ(ElementInspector::shared().inspectedWebView(), custom->webViewController()->webView());

  // A window being closed falls back to the first ready one ...
  auto closing = window(WebViewIdentifier::custom("closing"));
  // Marks the controller as closing while its window still exists, so its readiness notification
  // names a window that must not be chosen.
  closing->webViewController()->prepareForClose();
  delegate_->pendingInspectorRequests = {request};
  becomesReady(WebViewIdentifier::custom("closing"));
  EXPECT_EQ(ElementInspector::shared().inspectedWebView(), main->webViewController()->webView());

  // ... as does a notification without an identifier.
  delegate_->pendingInspectorRequests = {request};
  // Carries the plain text "main" as its object instead of a web-view identifier, so the delegate
  // has no window name to go by and takes the first ready one.
  afterReadyHandled([] {
    platform::NotificationCenter::defaultCenter()->post(
        platform::NotificationName(WebViewLoadNotifications::didBecomeReady),
        platform::NotificationObject::value(std::string("main")));
  });
  EXPECT_TRUE(delegate_->pendingInspectorRequests.empty());
  EXPECT_EQ(ElementInspector::shared().inspectedWebView(), main->webViewController()->webView());

  // With no other ready window the request stays for the next notification.
  main->webViewController()->prepareForClose();
  custom->webViewController()->prepareForClose();
  ElementInspector::shared().clearCalls();
  delegate_->pendingInspectorRequests = {request};
  becomesReady(WebViewIdentifier::custom("closing"));
  // An unserved request stays queued, unlike in a successful replay, which empties the whole
  // queue.
  EXPECT_EQ(delegate_->pendingInspectorRequests, std::vector<PendingInspectorRequest>{request});
  EXPECT_TRUE(inspectorCalls().empty());
}

/// A workspace open request for `pid` with `urls`.
platform::Notification workspaceOpenRequest(std::int64_t pid, std::vector<std::string> urls, bool activates) {
  // Copies the strings into the array type that the user info holds.
  platform::UserInfoArray texts(urls.begin(), urls.end());
  platform::UserInfo info;
  info.set(std::string(platform::WorkspaceOpenRequest::targetProcessIdentifierKey), pid);
  info.set(std::string(platform::WorkspaceOpenRequest::requestIdentifierKey), std::string("REQUEST"));
  info.set(std::string(platform::WorkspaceOpenRequest::urlsKey), std::move(texts));
  info.set(std::string(platform::WorkspaceOpenRequest::activatesKey), activates);
  // The tests pass this straight to the delegate's handler instead of posting it, so the bundle
  // name "a.b" plays no part in delivery.
  return platform::Notification{platform::NotificationName(platform::WorkspaceOpenRequest::notificationName("a.b")),
                                {}, info};
}

TEST_F(OpeningTest, URLsFromTheWorkspaceArePlainOpens) {
  // The URL arguments of a start in the background; a command among them is
  // no verified request.
  platform::ProcessInfo::setArguments(
      {"Notes", "--tovel-suppress-startup-activation", "notes://launch?id=1", "/not/a/url", "tovel-macos://reload"});
  delegate_->openLaunchURLs();
  EXPECT_EQ(delegate_->pendingURLs, (std::vector<std::string>{"notes://launch?id=1"}));
  EXPECT_TRUE(logged("Dropping tovel-macos command from an unverified sender"));

  // A running copy's requests: only one addressed to this process counts,
  // and the app comes to the front only when it asks for that.
  const int activations = application_->activationRequests();
  // The handler compares the request's target with the id of the running process, so the test has
  // to use its real one.
  const std::int64_t self = ::getpid();
  // Any other number will do for a foreign process. This request is ignored as a whole: its URL is
  // not queued and its wish to activate has no effect.
  delegate_->handleWorkspaceOpenRequest(workspaceOpenRequest(self + 100000, {"notes://elsewhere"}, true));
  delegate_->handleWorkspaceOpenRequest(workspaceOpenRequest(self, {"notes://quiet", "tovel-macos://reload"}, false));
  EXPECT_EQ(application_->activationRequests(), activations);
  delegate_->handleWorkspaceOpenRequest(workspaceOpenRequest(self, {"notes://front"}, true));
  EXPECT_EQ(application_->activationRequests(), activations + 1);
  EXPECT_EQ(delegate_->pendingURLs,
            (std::vector<std::string>{"notes://launch?id=1", "notes://quiet", "notes://front"}));
  // One drop comes from the launch arguments and one from the "quiet" request.
  EXPECT_EQ(count("Dropping tovel-macos command from an unverified sender", true), 2u);

  backendConnects();
  // The launch URL and the two accepted requests wait in the same queue and are sent in order of
  // arrival.
  EXPECT_EQ(received(), (std::vector<Received>{{"app:open", R"({"url":"notes://launch?id=1"})"},
                                               {"app:open", R"({"url":"notes://quiet"})"},
                                               {"app:open", R"({"url":"notes://front"})"}}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::testing
