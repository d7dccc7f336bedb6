#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Runtime/HeadlessObjectRuntime.hpp"
#include "Platform/Windowing/HeadlessWindowDriver.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Windows/WebViewOcclusionGrace.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::OSLogType;
using std::chrono::seconds;

/// The engine's visibility observer as a test installs it: its own callback
/// records what reaches the engine ("hidden"/"visible" and the window).
class OcclusionGraceTest : public ::testing::Test {
 protected:
  // Installation and its warnings happen once per process, so the guards are rearmed to let this
  // test install afresh. The trace switch is reset before the variable is set to 1, so that the
  // next look at it sees the new value.
  void SetUp() override {
    platform::rearmOnceGuardsForTesting();
    resetOcclusionGraceTraceForTesting();
    environment_.set(std::string(occlusionGraceTraceVariable), "1");
    platform::ObjectRuntime::install(runtime_);
  }
  void TearDown() override {
    platform::ObjectRuntime::install(nullptr);
    platform::rearmOnceGuardsForTesting();
    resetOcclusionGraceTraceForTesting();
  }

  // Without the callback the class exists but lacks the occlusion method, which is one of the two
  // cases in which the installation gives up.
  void installObserverClass(bool withCallback = true) {
    observerClass_ = runtime_->installClass(windowVisibilityObserverClassName, "NSObject");
    if (!withCallback) return;
    // Stands for the engine's original method. It reads the window's occlusion when it is called,
    // not when the cover began, so a late delivery records the state at that moment. A window
    // numbered 7 gives, for example, "hidden 7" followed by the notification's name.
    observerClass_->addMethod(occlusionStateSelector, [this](const platform::MessageReceiver&,
                                                             std::vector<std::any> arguments) {
      const auto& notification = std::any_cast<const platform::Notification&>(arguments.at(0));
      const auto* window = notification.object.get<platform::Window>();
      std::string line = window == nullptr ? "not a window"
                         : (window->occlusionState() & platform::NSWindowOcclusionStateVisible) != 0 ? "visible"
                                                                                                      : "hidden";
      if (window != nullptr) line += " " + std::to_string(window->windowNumber());
      delivered_.push_back(line + " " + notification.name.rawValue);
      return std::any();
    });
  }

  std::shared_ptr<platform::Window> shownWindow() {
    auto window = std::make_shared<platform::Window>(platform::CGRect(100, 100, 400, 300),
                                                     platform::WindowStyleMask::titled);
    window->orderFront();
    return window;
  }

  /// What WebKit's observer does when the window's occlusion changed.
  void occlusionChanged(const std::shared_ptr<platform::Window>& window, bool occluded) {
    // The state changes before the notification goes out, because the grace period and the
    // recording callback both read it from the window.
    platform::HeadlessWindowDriver::setOccluded(*window, occluded);
    callback(platform::Notification{"NSWindowDidChangeOcclusionStateNotification", window, std::nullopt});
  }
  // Goes through the receiver rather than calling the lambda directly, so the call passes through
  // whatever method the installation has put in place. The same observer object is used for each
  // window, which lets one test switch an observer from one window to another.
  void callback(const platform::Notification& notification) {
    platform::MessageReceiver receiver{observerClass_, std::any(observer_)};
    receiver.perform(occlusionStateSelector, {std::any(notification)});
  }

  std::string line(const std::shared_ptr<platform::Window>& window, const std::string& what) {
    return what + " " + std::to_string(window->windowNumber()) + " NSWindowDidChangeOcclusionStateNotification";
  }

  /// Lets the main actor run what is due, such as a deferral beginning its
  /// sleep. (Tasks of earlier tests may sleep on the clock as well, so the
  /// tests judge by what reaches the engine, not by counting sleepers.)
  static void runUntilSleeping() {
    platform::testing::drainMainActor(2);
  }
  // Moving the clock only makes a sleeping deferral due. Draining the main actor afterwards lets
  // it resume and deliver before the test looks.
  void advance(seconds duration) {
    clock_.advance(duration);
    platform::testing::drainMainActor(2);
  }

  // Counts the process activities held for a pending deferral, matched by reason and options so
  // that unrelated ones are ignored. One should exist while a wait is pending and none after it
  // ends, however it ends.
  static std::size_t graceActivities() {
    std::size_t count = 0;
    for (const auto& record : platform::ProcessInfo::activeActivities()) {
      if (record.reason == occlusionGraceActivityReason &&
          record.options == platform::ActivityOptions::userInitiatedAllowingIdleSystemSleep) {
        ++count;
      }
    }
    return count;
  }

  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  platform::ManualClock clock_;
  std::shared_ptr<platform::HeadlessObjectRuntime> runtime_ = std::make_shared<platform::HeadlessObjectRuntime>();
  std::shared_ptr<platform::ObjectClass> observerClass_;
  // Serves just as an identity for the receiver; the integer inside is not read.
  std::shared_ptr<void> observer_ = std::make_shared<int>(0);
  std::vector<std::string> delivered_;
};

// Runs the installation against a runtime without the class, then against one whose class lacks
// the method. Both must warn once and leave it at that.
TEST_F(OcclusionGraceTest, WithoutTheEnginesObserverTheInstallationWarnsOnceAndChangesNothing) {
  struct Case {
    bool hasClass;
    const char* warning;
  };
  for (const Case& row : {Case{false, "WKWindowVisibilityObserver class not found; WKWebView occlusion grace inactive"},
                          Case{true, "Occlusion selector not found on WKWindowVisibilityObserver; WKWebView "
                                     "occlusion grace inactive"}}) {
    SCOPED_TRACE(row.warning);
    // Each row needs a fresh runtime and rearmed guards, or the class and the spent warning of the
    // first row would carry over into the second.
    platform::rearmOnceGuardsForTesting();
    runtime_ = std::make_shared<platform::HeadlessObjectRuntime>();
    platform::ObjectRuntime::install(runtime_);
    if (row.hasClass) installObserverClass(false);
    const auto before = logs_.records().size();
    installOcclusionGracePeriod();
    installOcclusionGracePeriod();
    EXPECT_EQ(logs_.count(OSLogType::default_, row.warning), 1u);
    // The total grows by exactly one, so the second call logs nothing at another level or in other
    // words either.
    EXPECT_EQ(logs_.records().size(), before + 1);
  }
}

// Follows one deferral from cover to expiry, with a second cover signal in the middle, and then
// checks the trace lines it left.
TEST_F(OcclusionGraceTest, ACoveredWindowReachesTheEngineOnlyAfterThreeHundredSecondsOfCover) {
  installObserverClass();
  installOcclusionGracePeriod();
  installOcclusionGracePeriod();
  EXPECT_EQ(logs_.count(OSLogType::info, "Installed WKWebView occlusion grace period"), 1u);
  const auto installed = logs_.texts();
  ASSERT_FALSE(installed.empty());
  EXPECT_NE(installed.back().find("graceSeconds: 300.0"), std::string::npos) << installed.back();

  auto window = shownWindow();
  occlusionChanged(window, true);
  EXPECT_TRUE(delivered_.empty());
  // The held activity belongs to the wait itself, so it is there before the clock has moved at
  // all.
  EXPECT_EQ(graceActivities(), 1u);
  runUntilSleeping();

  // Covered again while waiting: the timer keeps its start.
  advance(seconds(100));
  occlusionChanged(window, true);
  advance(seconds(199));
  EXPECT_TRUE(delivered_.empty());
  advance(seconds(1));
  EXPECT_EQ(delivered_, std::vector<std::string>{line(window, "hidden")});
  EXPECT_EQ(graceActivities(), 0u);

  const std::string number = "windowNumber: " + std::to_string(window->windowNumber());
  for (const char* trace : {"[OcclusionGrace] Window occluded; deferring hidden delivery by 300.0s",
                            "[OcclusionGrace] Window occluded while a deferral is already pending; keeping existing timer",
                            "[OcclusionGrace] Grace period expired; delivering original occlusion callback"}) {
    // Each trace line must appear once and name the window it is about, so that waits of different
    // windows can be told apart in the log.
    EXPECT_EQ(logs_.count(OSLogType::info, trace), 1u) << trace;
    bool withNumber = false;
    for (const auto& text : logs_.texts()) {
      if (text.find(trace) != std::string::npos) withNumber = text.find(number) != std::string::npos;
    }
    EXPECT_TRUE(withNumber) << trace;
  }

  // Uncovered afterwards: at once.
  occlusionChanged(window, false);
  EXPECT_EQ(delivered_.back(), line(window, "visible"));
}

// Covers the two early endings. Uncovering drops the hidden signal altogether, while minimising
// delivers it at once, since the window is then truly off screen.
TEST_F(OcclusionGraceTest, UncoveringOrTakingTheWindowOffScreenEndsTheWaitAtOnce) {
  installObserverClass();
  installOcclusionGracePeriod();

  // Covered for 10 s, then uncovered: only the visible signal.
  auto window = shownWindow();
  occlusionChanged(window, true);
  runUntilSleeping();
  advance(seconds(10));
  occlusionChanged(window, false);
  EXPECT_EQ(delivered_, std::vector<std::string>{line(window, "visible")});
  EXPECT_EQ(graceActivities(), 0u);
  // 400 seconds is longer than the whole grace period, so a timer that survived the cancel would
  // have delivered by now.
  advance(seconds(400));
  EXPECT_EQ(delivered_, std::vector<std::string>{line(window, "visible")});
  EXPECT_EQ(logs_.count(OSLogType::info,
                        "Window visible again within grace period; cancelling deferred hidden delivery"),
            1u);

  // Covered, then minimised: hidden at once, nothing later.
  delivered_.clear();
  occlusionChanged(window, true);
  runUntilSleeping();
  window->miniaturize();
  // The state is read again on this callback. The window is off screen by now, so the pending wait
  // is dropped and the signal passes straight to the engine.
  callback(platform::Notification{"NSWindowDidChangeOcclusionStateNotification", window, std::nullopt});
  EXPECT_EQ(delivered_, std::vector<std::string>{line(window, "hidden")});
  EXPECT_EQ(graceActivities(), 0u);
  advance(seconds(400));
  EXPECT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(logs_.count(OSLogType::info,
                        "Window went off screen during grace period; cancelling deferred hidden delivery"),
            1u);
}

// A pending wait is bound to one particular window. It must deliver nothing once that window is
// released, or once the same observer reports a different one.
TEST_F(OcclusionGraceTest, AWindowThatIsGoneOrReplacedGetsNoHiddenSignal) {
  installObserverClass();
  installOcclusionGracePeriod();

  // Released during the wait: nothing at expiry.
  auto window = shownWindow();
  occlusionChanged(window, true);
  runUntilSleeping();
  window->close();
  // Gives up the test's own reference. The deallocation line expected below can appear only if the
  // pending wait does not keep the window alive.
  window.reset();
  advance(seconds(300));
  EXPECT_TRUE(delivered_.empty());
  EXPECT_EQ(logs_.count(OSLogType::info, "Window deallocated during grace period; dropping hidden delivery"), 1u);
  EXPECT_EQ(graceActivities(), 0u);

  // A deferral for one window is dropped when the observer reports another.
  auto first = shownWindow();
  auto second = shownWindow();
  occlusionChanged(first, true);
  runUntilSleeping();
  occlusionChanged(second, true);
  EXPECT_EQ(logs_.count(OSLogType::info, "Dropping stale deferral bound to a different window"), 1u);
  // The first wait gave back its activity when the second took its place, so the count stays at
  // one instead of growing to two.
  EXPECT_EQ(graceActivities(), 1u);
  runUntilSleeping();
  advance(seconds(300));
  // The first window was covered too, but its wait was dropped, so a single line for the second
  // window is the whole result.
  EXPECT_EQ(delivered_, std::vector<std::string>{line(second, "hidden")});

  // What is not about a window passes through.
  callback(platform::Notification{"SomethingElse", {}, std::nullopt});
  EXPECT_EQ(delivered_.back(), "not a window SomethingElse");
}

// The trace switch compares against the exact value 1. Other spellings of yes, and an empty value,
// leave the log untouched while the grace period itself keeps working.
TEST_F(OcclusionGraceTest, OnlyTheValueOneSwitchesTheTraceOn) {
  installObserverClass();
  installOcclusionGracePeriod();
  for (const char* value : {"true", "yes", "0", ""}) {
    SCOPED_TRACE(value);
    environment_.set(std::string(occlusionGraceTraceVariable), std::string(value));
    // The switch is remembered once read, so it has to be forgotten before a new value of the
    // variable can take effect.
    resetOcclusionGraceTraceForTesting();
    const auto before = logs_.records().size();
    auto window = shownWindow();
    occlusionChanged(window, true);
    occlusionChanged(window, false);
    EXPECT_EQ(logs_.records().size(), before);
  }
  // Four values with one cover and one uncover each give four visible signals. The hidden ones
  // were cancelled during their wait, which shows that the deferral does not depend on the trace.
  EXPECT_EQ(delivered_.size(), 4u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
