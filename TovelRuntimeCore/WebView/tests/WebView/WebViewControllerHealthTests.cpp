/*
 * Drives a web view controller through trouble with its page and through requests that reach its
 * window: a dead content process, a page that falls silent, new content bounds, and the focus hook
 * run ahead of the first reveal. A test makes controllers through the sandbox, loads a page from
 * an in-process responder where it needs one, and reads the effects in captured log lines,
 * recorded crash events, the window directory's list of calls and the messages the test backend
 * received. The two tests that depend on time create a manual clock before any controller and
 * advance it by hand. Controller work is queued on the main loop, so a step has to be drained or
 * waited for before its effect is checked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/CrashReporting/RecordingClient.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WebContentsTestSupport.hpp"
#include "WebViewTestSandbox.hpp"
#include "WindowStandIns.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using namespace std::chrono_literals;
using platform::ContentWorld;
using platform::OSLogType;
using testing::describeReceived;

// Has no trailing slash, because it is both the responder's origin and the content of the dev
// server file; code that needs the page's URL appends "/".
constexpr const char* pageOrigin = "http://localhost:5173";

/// The events the backend read whose method begins with `prefix`.
std::vector<std::string> eventsOf(const json::array& received, const std::string& prefix) {
  // The match is made on the whole described line, which starts with the method and goes on with
  // the params, so a longer prefix can narrow the search down to one event name.
  std::vector<std::string> lines;
  for (const auto& message : received) {
    const std::string line = describeReceived(message);
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

/// Lets the main loop run what the code under test queued.
void settle() { platform::testing::drainMainActor(2); }

/// An app in private desktop folders on the development flavor, whose web
/// views load a local page that counts its loads; crash reporting records
/// what is submitted.
class HealthSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window directory is shared by the whole process, so whatever an earlier test left there
    // goes first.
    windows_.reset();
    environment_.setDesktopFolders(folder_.path());
    bundle_.emplace(folder_.path() / "app.tovel.macos.store.sample", "app.tovel.macos.store.sample");
    // The main web view's built page, so that it loads without an error.
    testing::writeFile(bundle_->resources() / "tovel-runtime" / "build" / "main-window.html", "<html></html>");
    // The local page is the app's dev server, so the main web view stays on it.
    testing::writeFile(bundle_->resources() / "tovel-runtime" / ".devserverhost", pageOrigin);
    // Both the client and the log settings are process-wide. Together they let a log line end up
    // as a recorded event, which is why TearDown takes both back.
    platform::crashreporting::setClient(crash_);
    pelmora::Log::setSentryLogs(pelmora::Log::SentrySettings("https://key@example.invalid/1", "user-1", "1.0", "test",
                                                             std::nullopt, std::nullopt, false, 1.0, 1.0, true, false,
                                                             {}, false, false));
  }
  void TearDown() override {
    // Controllers are closed while the window directory, the log settings and the crash client are
    // still in place, so that work done on closing finds the same surroundings as the test did.
    for (auto& controller : controllers_) controller->prepareForClose();
    windows_.reset();
    pelmora::Log::setSentryLogs(std::nullopt);
    platform::crashreporting::setClient(nullptr);
  }

  // The controller is also kept in the fixture, so TearDown closes it even when an ASSERT ends the
  // test early. A test may close one itself; prepareForClose then runs a second time on it.
  std::shared_ptr<WebViewController> make(WebViewIdentifier id, WebViewPreferences preferences = {}) {
    auto controller = WebViewController::make(std::move(id), std::nullopt, {}, std::move(preferences), true, false);
    controllers_.push_back(controller);
    return controller;
  }

  /// The controller's page driver, its local page loaded.
  platform::HeadlessPageDriver load(WebViewController& controller) {
    // The downcast reaches the headless engine behind the controller's web view, which the driver
    // needs.
    auto view = std::dynamic_pointer_cast<platform::HeadlessWebView>(controller.webView());
    platform::HeadlessPageDriver page(view);
    page.setHTTPResponder(pageOrigin, [this](const platform::URLRequest&) {
      ++loads_;
      return platform::HTTPAnswer{200, {{"Content-Type", "text/html"}}, platform::Data::fromString("<html></html>")};
    });
    // The counter is shared by the pages of all controllers, so the wait compares with its value
    // before this load: at 1 from an earlier page, it needs at least 2. The counter alone would
    // end the wait before the page is in, and isLoading alone could be false before the load has
    // begun.
    const int before = loads_;
    controller.loadURL(*platform::URL::fromString(std::string(pageOrigin) + "/"), std::nullopt, std::nullopt);
    platform::testing::runMainUntil([&] { return loads_ > before && !view->isLoading(); });
    return page;
  }

  /// The messages of the submitted events and their identifiers.
  std::vector<std::string> submitted() const {
    // Joins message and fingerprint so that one string comparison checks both the text and the
    // grouping. A message "X" with the fingerprint {a, b} gives "X #a #b"; a missing message
    // counts as empty.
    std::vector<std::string> result;
    for (const auto& event : crash_->snapshot().events) {
      std::string line = event.message.value_or("");
      for (const auto& id : event.fingerprint.value_or(std::vector<std::string>{})) line += " #" + id;
      result.push_back(line);
    }
    return result;
  }

  // Declared first and so destroyed last, since the environment and the bundle refer to paths
  // inside it.
  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  // Filled in SetUp, once the folder's path can be used to place the bundle.
  std::optional<testing::ScopedMainBundle> bundle_;
  std::shared_ptr<platform::crashreporting::RecordingClient> crash_ =
      std::make_shared<platform::crashreporting::RecordingClient>();
  std::vector<std::shared_ptr<WebViewController>> controllers_;
  // Requests answered so far, over all pages of the test; a reload shows up here as one more.
  int loads_ = 0;
  testing::ScopedDevelopmentApp developmentApp_;
  testing::TestWindowDirectory& windows_ = testing::TestWindowDirectory::shared();
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// The custom view crashes at 0 s, 30 s and 61 s and the main one at 30 s. The limit is kept per
// web view: w1 at 30 s is held back, main at 30 s goes out although w1 was submitted half a minute
// before, and w1 at 61 s goes out again.
TEST_F(HealthSandbox, ACrashedContentProcessReloadsAndIsSubmittedAtMostOncePerMinute) {
  platform::ManualClock clock;
  testing::WebContentsBackend backend;
  auto custom = make(WebViewIdentifier::custom("w1"));
  auto main = make(WebViewIdentifier::main());
  auto customPage = load(*custom);
  auto mainPage = load(*main);
  // A page that has just loaded has no heartbeat and no report on record, so both are planted here
  // for the crash to clear.
  custom->pageSignalState().lastResponsivenessHeartbeatAt = platform::ContinuousClock::now();
  custom->pageSignalState().didPublishUnresponsiveNotification = true;

  // Returns once the reload has finished, so that the next crash hits a loaded page and not a load
  // under way. The wait asks for exactly one more request than before.
  auto crash = [&](platform::HeadlessPageDriver& page) {
    const int before = loads_;
    page.crashContentProcess();
    // Every termination reloads the page, in a loop of crashes too.
    platform::testing::runMainUntil([&] { return loads_ == before + 1 && !page.webView()->isLoading(); });
  };
  // Read before the crash, because afterwards the web view runs on another process while the event
  // has to name the dead one.
  const std::int64_t firstProcess = tovel::webProcessIdentifier(*custom->webView());
  ASSERT_NE(firstProcess, 0);
  crash(customPage);
  // A heartbeat kept from the dead page would be held against the new one, which has not sent any
  // yet.
  EXPECT_FALSE(custom->pageSignalState().lastResponsivenessHeartbeatAt.has_value());
  EXPECT_FALSE(custom->pageSignalState().didPublishUnresponsiveNotification);
  clock.advance(30s);
  crash(customPage);
  crash(mainPage);
  clock.advance(31s);
  crash(customPage);

  // Log lines are not limited: the crash at 30 s is missing from the submitted events but is
  // counted here.
  EXPECT_EQ(logs_.count(OSLogType::default_, "WebView content process terminated for w1, reloading..."), 3u);
  EXPECT_EQ(logs_.count(OSLogType::default_, "WebView content process terminated for main, reloading..."), 1u);
  EXPECT_EQ(submitted(), (std::vector<std::string>{
                             "WebView content process terminated for w1, reloading... #macos-app #webview "
                             "#content-process-terminated",
                             "WebView content process terminated for main, reloading... #macos-app #webview "
                             "#content-process-terminated",
                             "WebView content process terminated for w1, reloading... #macos-app #webview "
                             "#content-process-terminated"}));

  // Only the custom web view tells the backend, once per crash, naming the
  // process that died.
  const auto gone = backend.waitForReceivedLines("webContents:event:render-process-gone", 3);
  ASSERT_EQ(gone.size(), 3u);
  // Compares the raw line, so the order of the members counts as well as their values.
  EXPECT_EQ(gone[0],
            R"(webContents:event:render-process-gone {"windowId":"w1","url":"http://localhost:5173/","isMainFrame":true,)"
            R"("osProcessId":)" +
                std::to_string(firstProcess) + R"(,"reason":"crashed","exitCode":0})");
}

// The page goes through five spells: unfinished navigation, regular beats, silence, silence again
// after a recovery, and silence after closing. Just the third and the fourth may be reported, once
// apiece.
TEST_F(HealthSandbox, TheMonitorDeclaresAnUnresponsivePageOnceAndHearsItAgain) {
  platform::ManualClock clock;
  testing::WebContentsBackend backend;
  auto controller = make(WebViewIdentifier::custom("w1"));
  auto page = load(*controller);
  // Judged as while the next load is still under way.
  controller->pageSignalState().didFinishCurrentNavigation = false;
  // Sends what the page's own script would send. The EXPECT makes a message that nobody takes fail
  // here, where it would otherwise look like a silent page later on.
  auto heartbeat = [&] {
    auto body = platform::CFDictionary::create();
    body->set("href", platform::CFString::create(std::string(pageOrigin) + "/"));
    EXPECT_TRUE(page.postMessage(page.mainFrame().frameID, ContentWorld::page(), "tovel-responsiveness-heartbeat", body));
  };
  // Moves the clock in steps, the monitor looking at every tick it reaches.
  auto elapse = [&](std::chrono::milliseconds duration, const std::function<void()>& everyHalfSecond = {}) {
    // Six seconds make 24 steps. The callback compares the time after the step, so it runs at 500
    // ms, 1000 ms and so on, 12 times in six seconds.
    for (auto passed = 0ms; passed < duration; passed += 250ms) {
      // The monitor must be asleep on the clock before the clock moves; otherwise it would start
      // its sleep from the later time and miss a tick.
      platform::testing::runMainUntil([&] { return clock.pendingSleeperCount() >= 1; });
      clock.advance(250ms);
      settle();
      if (everyHalfSecond && (passed + 250ms) % 500ms == 0ms) everyHalfSecond();
    }
  };
  auto reported = [&](const std::string& name) {
    // The prefix fixes the start of the event's name, so counting "responsive" does not take in
    // "unresponsive".
    return eventsOf(backend.received(), "webContents:event:" + name).size();
  };
  // Waits (at most 20 s) until the backend has read `count` events `name`.
  auto waitForReported = [&](const std::string& name, std::size_t count) {
    // Uses real time, because the manual clock stands still while the backend reads its messages.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (reported(name) < count && std::chrono::steady_clock::now() < deadline) settle();
  };

  // A page whose navigation has not finished, or that never beat, is not judged.
  elapse(4s);
  // Now there is a beat on record, yet four silent seconds still bring no report as long as the
  // navigation is unfinished.
  heartbeat();
  elapse(4s);
  EXPECT_EQ(reported("unresponsive"), 0u);

  controller->pageSignalState().didFinishCurrentNavigation = true;
  // The previous beat is four seconds old by now; without a fresh one the next tick would judge
  // the page by it.
  heartbeat();
  elapse(6s, heartbeat);
  EXPECT_EQ(reported("unresponsive"), 0u);

  // Six seconds hold many ticks beyond the limit, which shows that one spell of silence gives one
  // report and not one per tick. Four seconds turn out to be enough further down.
  elapse(6s);
  waitForReported("unresponsive", 1);
  EXPECT_EQ(reported("unresponsive"), 1u);
  EXPECT_EQ(eventsOf(backend.received(), "webContents:event:unresponsive")[0],
            R"(webContents:event:unresponsive {"windowId":"w1","url":"http://localhost:5173/","isMainFrame":true,)"
            R"("osProcessId":)" +
                std::to_string(tovel::webProcessIdentifier(*controller->webView())) + "}");
  heartbeat();
  waitForReported("responsive", 1);
  EXPECT_EQ(reported("responsive"), 1u);

  // A second spell is reported again; a closed controller is not judged.
  elapse(4s);
  waitForReported("unresponsive", 2);
  EXPECT_EQ(reported("unresponsive"), 2u);
  // Ends the second spell, so that a monitor still running would have cause for a third report
  // during the ten seconds after the close.
  heartbeat();
  controller->prepareForClose();
  EXPECT_FALSE(controller->responsivenessHeartbeatTask().has_value());
  // Advanced in one go, because elapse waits for a sleeper and a stopped monitor provides none.
  clock.advance(10s);
  settle();
  EXPECT_EQ(reported("unresponsive"), 2u);
}

// Bounds are applied unless the backend answers with a well-formed refusal; a missing backend, an
// error or a malformed answer all let them through.
TEST_F(HealthSandbox, ContentBoundsFollowTheBackendsDecision) {
  auto controller = make(WebViewIdentifier::custom("w1"));
  // What the backend's window of the web view was told.
  auto request = [&](std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
    // Clearing the list first makes the result hold just the calls of this request. The coroutine
    // has run to its end when the helper reads the list.
    windows_.told.clear();
    platform::testing::runOnMainActor([&]() -> platform::Async<void> {
      co_await controller->applyContentBoundsUpdatedRequest(x, y, width, height);
    });
    return windows_.told;
  };

  // No backend: the bounds apply, with the warning naming the request.
  EXPECT_EQ(request(0, 0, 800, 600), std::vector<std::string>{"content w1: 0,0 800x600"});
  const auto warnings = logs_.records();
  EXPECT_EQ(logs_.count(OSLogType::default_, "Failed to resolve webContents content bounds policy"), 1u);
  bool named = false;
  for (const auto& record : warnings) {
    if (record.text.find("Failed to resolve webContents content bounds policy") == std::string::npos) continue;
    // The warning must carry the web view's identifier and the requested width, so that a log
    // reader can tell which request went unanswered.
    named = record.text.find("webViewId") != std::string::npos && record.text.find("w1") != std::string::npos &&
            record.text.find("800") != std::string::npos;
  }
  EXPECT_TRUE(named);
  // The warning stays in the log and is not sent on to crash reporting.
  EXPECT_TRUE(submitted().empty());

  // Created this late on purpose: the request above had to find no backend, and the count of
  // questions below starts at zero.
  testing::WebContentsBackend backend;
  struct Case {
    const char* name;
    const char* plan;
    bool applies;
  };
  // The string "yes" is not a boolean, so the malformed answer does not cancel. With the empty
  // plan the backend gives its ordinary answer.
  for (const Case& c : {Case{"allowed", R"({})", true},
                        Case{"refused", R"({"webContents:content-bounds-updated-policy":{"result":{"cancel":true}}})", false},
                        Case{"error", R"({"webContents:content-bounds-updated-policy":{"error":{"message":"no","code":1}}})", true},
                        Case{"malformed", R"({"webContents:content-bounds-updated-policy":{"result":{"cancel":"yes"}}})", true}}) {
    backend.plan(c.plan);
    EXPECT_EQ(request(20, 40, 500, 300),
              c.applies ? std::vector<std::string>{"content w1: 20,40 500x300"} : std::vector<std::string>{})
        << c.name;
  }
  const auto asks = eventsOf(backend.received(), "webContents:content-bounds-updated-policy");
  // One question per case, the refused one included.
  ASSERT_EQ(asks.size(), 4u);
  EXPECT_EQ(asks[0], R"(webContents:content-bounds-updated-policy {"windowId":"w1","x":20,"y":40,"width":500,"height":300})");

  // The built-in web views neither ask nor move their window.
  auto main = make(WebViewIdentifier::main());
  windows_.told.clear();
  platform::testing::runOnMainActor([&]() -> platform::Async<void> {
    co_await main->applyContentBoundsUpdatedRequest(0, 0, 10, 10);
  });
  EXPECT_TRUE(windows_.told.empty());
  EXPECT_EQ(eventsOf(backend.received(), "webContents:content-bounds-updated-policy").size(), 4u);
}

// Two calls on one page share one run of the hook, and both callers get their completion although
// the script fails.
TEST_F(HealthSandbox, TheRevealFocusHookRunsOncePerPageAndAlwaysCompletes) {
  auto controller = make(WebViewIdentifier::custom("w1"));
  auto page = load(*controller);
  // Has to match the controller's script character for character, since both the planned failure
  // and the count of runs look it up by its text.
  const std::string hook = "window.__tovelPrepareInitialRevealFocus?.();";
  page.setEvaluationFailure(hook, "focus refused");
  int completions = 0;
  controller->prepareInitialRevealFocusIfNeeded([&] { ++completions; });
  controller->prepareInitialRevealFocusIfNeeded([&] { ++completions; });
  // This is the second caller's completion: it finds the hook already started and is let go at
  // once. The first caller waits for the evaluation, whose failure brings the count to 2.
  EXPECT_EQ(completions, 1);
  platform::testing::runMainUntil([&] { return completions == 2; });
  std::size_t runs = 0;
  for (const auto& record : page.evaluations()) runs += record.script == hook ? 1 : 0;
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(logs_.count(OSLogType::debug, "Initial reveal focus preparation failed for w1"), 1u);
  EXPECT_TRUE(submitted().empty());

  // The next page prepares its focus again.
  controller->didPrepareInitialRevealFocus = false;
  // With the flag cleared the call goes through the preparation again and completes once more,
  // making 3.
  controller->prepareInitialRevealFocusIfNeeded([&] { ++completions; });
  platform::testing::runMainUntil([&] { return completions == 3; });

  EXPECT_FALSE(controller->windowOpenHandlerEnabled);
  controller->setWindowOpenHandlerEnabled(true);
  EXPECT_TRUE(controller->windowOpenHandlerEnabled);
}

}  // namespace tovel
