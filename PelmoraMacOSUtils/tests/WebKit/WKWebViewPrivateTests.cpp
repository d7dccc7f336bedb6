/*
 * Runs the inspector, the presentation and activity-state waits, the web content process
 * operations and the snapshots against a headless view. The waits run as tasks on the main actor:
 * a test starts one, turns the main loop until the view or the clock shows pending work, and then
 * delivers the update, advances the clock or cancels. The waits yield no value, so their outcome
 * is read from the view's counters and the captured log. Methods are removed from the installed
 * engine to reach the paths for absent facilities.
 */
#include "PelmoraMacOSUtils/WebKit/WKWebViewPrivate.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Frameworks/RuntimeObjectValue.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "TestSupport.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace pelmora::WKWebView {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using platform::OSLogType;

constexpr const char* timeoutMessage = "Timeout while waiting for web view presentation update";

// Owns the engine and a view made from it, and keeps the engine installed for exactly the life of
// one test.
class WebViewPrivateTest : public ::testing::Test {
 protected:
  WebViewPrivateTest() { platform::WebKitRuntime::install(engine); }
  ~WebViewPrivateTest() override { platform::WebKitRuntime::install(nullptr); }

  /// Starts `nextPresentationUpdate` on the main actor.
  platform::Task<void> startWaiting(std::int64_t count, platform::Duration timeout) {
    // The lambda below captures the pointer by value, because the task may run after this function
    // has returned and must keep the view alive itself.
    auto view = std::static_pointer_cast<platform::WebView>(webView);
    return platform::Task<void>(
        [view, count, timeout]() -> platform::Async<void> {
          auto wait = nextPresentationUpdate(view, count, timeout, std::nullopt);
          co_await std::move(wait);
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }

  // Lets work already queued on the main actor run, so that a late effect shows before the test
  // checks for it.
  void turnMainLoop() { platform::testing::drainMainActor(); }

  testing::LogCapture log;
  std::shared_ptr<platform::HeadlessWebKit> engine = std::make_shared<platform::HeadlessWebKit>();
  std::shared_ptr<platform::HeadlessWebView> webView = engine->makeWebView();
};

// The conformance is added to the class and not to the wrapper, which is why the second read finds
// it in place. Both wrappers refer to one object, so the messages sent through either end up in a
// single ordered list.
TEST_F(WebViewPrivateTest, TheInspectorGetsItsProtocolOnceAndAnswersTheFourMessages) {
  auto type = webView->inspector()->runtimeClass();
  EXPECT_FALSE(type->conformsToProtocol(inspectorProtocol));
  WKInspector first = inspector(*webView);
  EXPECT_TRUE(type->conformsToProtocol(inspectorProtocol));
  WKInspector second = inspector(*webView);  // finds the conformance
  EXPECT_EQ(first.object(), second.object());

  first.show();
  first.attach();
  EXPECT_TRUE(webView->inspector()->isShown());
  EXPECT_TRUE(webView->inspector()->isAttached());
  second.detach();
  second.close();
  EXPECT_FALSE(webView->inspector()->isShown());
  EXPECT_EQ(webView->inspector()->messages(), (std::vector<std::string>{"show", "attach", "detach", "close"}));
}

TEST_F(WebViewPrivateTest, AnEngineWithoutAnInspectorFailsTheRead) {
  // The failure here is a platform::Error, not the domain error used when the protocol cannot be
  // added, so callers that catch only one of them miss the other.
  engine->removeMethod("WKWebView", "_inspector");
  EXPECT_THROW(inspector(*webView), platform::Error);  // the unknown-key exception as a record
}

/// A view whose inspector object has no class the protocol could be added to.
class ClasslessInspectorView final : public platform::HeadlessWebView {
 public:
  ClasslessInspectorView()
      : HeadlessWebView(std::make_shared<platform::HeadlessWebKitClass>("WKWebView", std::set<std::string, std::less<>>{}),
                        std::make_shared<platform::HeadlessWebKitClass>("_WKInspector", std::set<std::string, std::less<>>{}),
                        nullptr) {}
  // Answers the inspector key itself, so the read succeeds although both classes were given empty
  // method sets. Other keys go to the base view.
  platform::CFTypeRef valueForKey(std::string_view key) const override {
    if (key == "inspector") return platform::runtimeObjectValue(classless_);
    return HeadlessWebView::valueForKey(key);
  }

 private:
  struct Classless final : platform::RuntimeObject {
    // Accepts every selector, which leaves the protocol as the one thing this object lacks.
    bool respondsToSelector(std::string_view) const override { return true; }
    std::any perform(std::string_view, std::vector<std::any>) override { return {}; }
    bool conformsToProtocol(std::string_view) const override { return false; }
  };
  std::shared_ptr<Classless> classless_ = std::make_shared<Classless>();
};

TEST_F(WebViewPrivateTest, AnInspectorThatCannotTakeTheProtocolIsAnError) {
  auto view = std::make_shared<ClasslessInspectorView>();
  try {
    inspector(*view);
    // Leaves the test body when nothing was thrown. The handler names only the domain error, so
    // another exception type also fails the test.
    FAIL() << "no error";
  } catch (const CommonError<Log::Domains::DesktopUtils>& error) {
    EXPECT_STREQ(error.what(), "Failed to add _WKInspector protocol to inspector instance.");
  }
}

TEST_F(WebViewPrivateTest, ThePresentationWaitSendsOnePassAfterAnother) {
  // With automatic updates off, a frame arrives only when the test calls presentUpdate.
  webView->setUpdatesAutomatically(false);
  auto waiting = startWaiting(3, 1s);
  for (int pass = 0; pass < 3; ++pass) {
    // Exactly one request may be pending in each of the three passes. Had all three been sent
    // together, the count would be 3 and this condition would not hold.
    platform::testing::runMainUntil([&] { return webView->pendingPresentationUpdates() == 1; });
    EXPECT_EQ(webView->presentUpdate(), 1u);
  }
  platform::MainRunLoop::waitFor(waiting);
  EXPECT_EQ(webView->pendingPresentationUpdates(), 0u);
  EXPECT_TRUE(log.records().empty());
}

TEST_F(WebViewPrivateTest, TheHeadlessViewPresentsByItself) {
  // No frame is delivered by hand here; both passes must be answered by the view before the five
  // seconds are up, or a timeout would be logged.
  platform::MainRunLoop::waitFor(startWaiting(2, 5s));
  EXPECT_TRUE(log.records().empty());
}

TEST_F(WebViewPrivateTest, ZeroPassesSendNothing) {
  webView->setUpdatesAutomatically(false);
  platform::MainRunLoop::waitFor(startWaiting(0, 1s));
  // A request that had timed out would still be pending, as the timeout test shows, so zero means
  // that nothing was asked.
  EXPECT_EQ(webView->pendingPresentationUpdates(), 0u);
}

TEST_F(WebViewPrivateTest, AWaitThatSeesNoFrameTimesOutOnceAndALateBlockDoesNothing) {
  // Created before the wait starts, so that the timeout sleeps on this clock and no real time has
  // to pass.
  platform::ManualClock clock;
  webView->setUpdatesAutomatically(false);
  auto waiting = startWaiting(1, 250ms);
  // The sleeper must be registered before the clock moves. If the clock moved first, the 250 ms
  // would be counted from the later time and the wait would not end.
  platform::testing::runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(250ms);
  platform::MainRunLoop::waitFor(waiting);
  EXPECT_EQ(log.count(OSLogType::default_, timeoutMessage), 1u);
  // The result of 1 shows that the block outlives the timeout. It must therefore cope with being
  // called when its wait is already over.
  EXPECT_EQ(webView->presentUpdate(), 1u);  // the engine calls the block late
  // Gives anything the late block may have queued a chance to run; the single record below is
  // still the timeout message.
  turnMainLoop();
  EXPECT_EQ(log.records().size(), 1u);
}

TEST_F(WebViewPrivateTest, ATimeoutOfZeroLogsWithoutAsking) {
  webView->setUpdatesAutomatically(false);
  // A timeout of zero has passed before the first request, so the message is logged and no block
  // is left with the view.
  platform::MainRunLoop::waitFor(startWaiting(1, 0ms));
  EXPECT_EQ(log.count(OSLogType::default_, timeoutMessage), 1u);
  EXPECT_EQ(webView->pendingPresentationUpdates(), 0u);
}

TEST_F(WebViewPrivateTest, CancellingTheWaitReturnsQuietly) {
  webView->setUpdatesAutomatically(false);
  auto waiting = startWaiting(1, 10s);
  // Waits for the request to be registered, so the cancellation hits a wait that is already
  // suspended.
  platform::testing::runMainUntil([&] { return webView->pendingPresentationUpdates() == 1; });
  waiting.cancel();
  platform::MainRunLoop::waitFor(waiting);
  EXPECT_TRUE(log.records().empty());

  platform::Task<void> cancelledFirst(
      [view = std::static_pointer_cast<platform::WebView>(webView)]() -> platform::Async<void> {
        auto wait = nextPresentationUpdate(view, 1, 10s, std::nullopt);
        co_await std::move(wait);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  // Cancelled without turning the main loop first, to cover a cancellation that comes before the
  // wait has asked for anything.
  cancelledFirst.cancel();
  platform::MainRunLoop::waitFor(cancelledFirst);
  EXPECT_TRUE(log.records().empty());
}

TEST_F(WebViewPrivateTest, WaitsWithoutTheEngineFacilityLogAtTheirLevels) {
  engine->removeMethod("WKWebView", "_doAfterNextPresentationUpdate:");
  engine->removeMethod("WKWebView", "_doAfterActivityStateUpdate:");
  platform::MainRunLoop::waitFor(startWaiting(1, 1s));
  auto view = std::static_pointer_cast<platform::WebView>(webView);
  platform::testing::runOnMainActor([view]() -> platform::Async<void> {
    auto wait = nextActivityStateUpdate(view, 1s);
    co_await std::move(wait);
  });
  // The levels differ: a missing presentation facility is logged as an error, a missing
  // activity-state facility only at the default level. In both cases the wait ends instead of
  // hanging.
  EXPECT_EQ(log.count(OSLogType::error, "Cannot synchronize with web view presentation update"), 1u);
  EXPECT_EQ(log.count(OSLogType::default_, "Cannot synchronize with web view activity state update"), 1u);
}

TEST_F(WebViewPrivateTest, TheActivityStateWaitReturnsAfterTheChangeOrTimesOut) {
  platform::ManualClock clock;
  webView->setUpdatesAutomatically(false);
  auto view = std::static_pointer_cast<platform::WebView>(webView);
  // Each call starts a separate wait with the same one-second limit, first for the answered case
  // and then for the unanswered one.
  auto start = [view] {
    return platform::Task<void>(
        [view]() -> platform::Async<void> {
          auto wait = nextActivityStateUpdate(view, 1s);
          co_await std::move(wait);
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  };
  auto answered = start();
  platform::testing::runMainUntil([&] { return webView->pendingActivityStateUpdates() == 1; });
  webView->updateActivityState();
  platform::MainRunLoop::waitFor(answered);
  EXPECT_TRUE(log.records().empty());

  auto unanswered = start();
  // One sleeper stands for the second wait only if the answered wait has dropped its own timeout.
  platform::testing::runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(1s);
  platform::MainRunLoop::waitFor(unanswered);
  EXPECT_EQ(log.count(OSLogType::default_, "Timeout while waiting for web view activity state update"), 1u);
}

TEST_F(WebViewPrivateTest, TheWebContentProcessCanBeKilledAndPurged) {
  // A made-up identifier, never this process's: callers may signal it.
  EXPECT_EQ(webProcessIdentifier(*webView), webView->webContentProcessIdentifier());
  EXPECT_GT(webProcessIdentifier(*webView), 0);
  EXPECT_NE(webProcessIdentifier(*webView), static_cast<std::int32_t>(::getpid()));
  // A purge is a suspension followed by a resumption, so each counter must read exactly one.
  purgeWebContentMemory(*webView);
  EXPECT_EQ(webView->webContentProcessSuspensions(), 1);
  EXPECT_EQ(webView->webContentProcessResumptions(), 1);
  killWebContentProcessAndResetState(*webView);
  EXPECT_EQ(webView->webContentProcessTerminations(), 1);
  // Zero means that there is no process. Callers must check for it before signalling, because kill
  // with a pid of 0 addresses the caller's whole process group.
  EXPECT_EQ(webProcessIdentifier(*webView), 0);
}

TEST_F(WebViewPrivateTest, WithoutTheEngineFacilitiesTheProcessOperationsFailOrReadZero) {
  engine->removeMethod("WKWebView", "_killWebContentProcessAndResetState");
  // Only the resuming half is removed; the suspending half is still there to be called.
  engine->removeMethod("WKWebView", "_processDidResumeForTesting");
  engine->removeMethod("WKWebView", "_webProcessIdentifier");
  auto reason = [](auto operation) -> std::string {
    try {
      operation();
    } catch (const CommonError<Log::Domains::DesktopUtils>& error) {
      return error.what();
    }
    return "no error";
  };
  EXPECT_EQ(reason([&] { killWebContentProcessAndResetState(*webView); }), "Unable to kill web content process");
  EXPECT_EQ(reason([&] { purgeWebContentMemory(*webView); }), "Unable to purge web content process memory");
  // Both halves are checked before either is sent, since a process suspended without a way to
  // resume it would stay frozen.
  EXPECT_EQ(webView->webContentProcessSuspensions(), 0);  // neither half is sent
  // An engine that cannot report the identifier reads the same as a view without a process.
  EXPECT_EQ(webProcessIdentifier(*webView), 0);
}

TEST_F(WebViewPrivateTest, SnapshotsHaveTheRectanglesSizeOrAreAbsent) {
  const platform::CGRect rect(10, 20, 30, 15);
  EXPECT_EQ(windowSnapshotInRect(*webView, rect, 0), nullptr);  // nothing drawn yet
  // Two pixels in one row at four bytes each make the 8 bytes passed here.
  auto bitmap = std::make_shared<platform::CGImage>(2, 1, std::vector<std::uint8_t>(8, 0xFF));
  webView->setRenderedImage(bitmap);
  auto snapshot = windowSnapshotInRect(*webView, rect, 0);
  ASSERT_NE(snapshot, nullptr);
  // The size comes from the requested rectangle, 30 by 15, and not from the 2 by 1 bitmap that
  // backs the image.
  EXPECT_EQ(snapshot->size(), (platform::CGSize{30, 15}));
  EXPECT_EQ(snapshot->cgImage(), bitmap);
  engine->removeMethod("WKWebView", "_windowSnapshotInRect:withOptions:");
  // An absent facility gives null just like an undrawn view, so callers cannot tell the two apart
  // from the result.
  EXPECT_EQ(windowSnapshotInRect(*webView, rect, 0), nullptr);
}

}  // namespace
}  // namespace pelmora::WKWebView
