/*
 * Checks how WebLoading holds back actions until its web view is ready or has failed, and what it
 * hands them. The tests post load notifications for an identifier, and Outcomes records what each
 * action received. The status changes as soon as a notification is posted, but the actions run
 * later on the main loop, so waitFor comes before their results are compared. A monitor is started
 * once, settles on its first matching signal and can be restarted only after a failure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

/// What the actions of a test received, in the order they ran: "ready" or
/// the failure's domain and code.
struct Outcomes {
  // Filled by the actions as they run, so the order of the entries is the order of execution.
  std::vector<std::string> seen;

  WebLoadingAction action(std::string label = "") {
    // The action holds a pointer to this object, so the Outcomes must live until its queued
    // actions have run. The tests wait for them before they return.
    return [this, label](std::optional<platform::Error> failure) -> platform::Async<void> {
      seen.push_back(label + (failure ? failure->domain() + "/" + std::to_string(failure->code()) : "ready"));
      co_return;
    };
  }
  void waitFor(std::size_t count) {
    // Stops at `count` or more. Comparing the whole list afterwards reveals an action that ran too
    // often.
    platform::testing::runMainUntil([&] { return seen.size() >= count; });
  }
};

bool isCancellation(const std::string& outcome) {
  // Builds the same "domain/code" text as action() does, so it fits outcomes recorded without a
  // label.
  return outcome == webLoadingCancellationError().domain() + "/" + std::to_string(webLoadingCancellationError().code());
}

void postReady(const std::string& id) { postWebViewBecameReady(WebViewIdentifier::custom(id)); }

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(WebLoadingTest, TheFirstMatchingReadyRunsTheQueuedActionsAndLaterSignalsChangeNothing) {
  pelmora::testing::LogCapture logs;
  Outcomes outcomes;
  auto monitor = WebLoading::make(WebViewIdentifier::custom("w1"));
  // Queued before monitoring starts; the action is kept and runs with the later outcome.
  monitor->executeWhenFinished(outcomes.action());
  monitor->startMonitoring();
  EXPECT_TRUE(monitor->isLoading());

  // Neither signal may count: the first names another view, and the second carries "w1" as a plain
  // string instead of a WebViewIdentifier.
  postReady("w2");
  platform::NotificationCenter::defaultCenter()->post(WebViewLoadNotifications::didBecomeReady,
                                                      platform::NotificationObject::value(std::string("w1")));
  EXPECT_TRUE(monitor->isLoading());
  EXPECT_EQ(monitor->pendingActionCount(), 1u);

  postReady("w1");
  EXPECT_TRUE(monitor->status().isReady());
  // The outcome is settled, so a failure that comes after it leaves the status ready.
  postWebViewFailedToLoad(WebViewIdentifier::custom("w1"), platform::Error("Test", 1));
  EXPECT_TRUE(monitor->status().isReady());
  outcomes.waitFor(1);
  EXPECT_EQ(outcomes.seen, std::vector<std::string>{"ready"});
  EXPECT_EQ(logs.count(platform::OSLogType::info,
                       "\u23F1\uFE0F [COLD_START] WebLoading finished ready for w1, executing 1 actions"),
            1u);

  // Once the outcome is known, a new action runs with it, also from inside
  // another action.
  monitor->executeWhenFinished([&](std::optional<platform::Error>) -> platform::Async<void> {
    outcomes.seen.push_back("outer");
    // Registers on the same monitor while one of its actions is running. The label tells the inner
    // result apart in the list.
    monitor->executeWhenFinished(outcomes.action("inner "));
    co_return;
  });
  outcomes.waitFor(3);
  EXPECT_EQ(outcomes.seen, (std::vector<std::string>{"ready", "outer", "inner ready"}));
  // There is no failure to recover from, so a ready monitor refuses to restart.
  EXPECT_FALSE(monitor->restartMonitoringAfterFailure());
}

TEST(WebLoadingTest, AFailureReachesTheActionsAndARestartWaitsForTheNextLoad) {
  pelmora::testing::LogCapture logs;
  Outcomes outcomes;
  auto monitor = WebLoading::make(WebViewIdentifier::main());
  // Refused before monitoring has started, and again below while the load is still running.
  EXPECT_FALSE(monitor->restartMonitoringAfterFailure());
  monitor->startMonitoring();
  EXPECT_FALSE(monitor->restartMonitoringAfterFailure());
  monitor->executeWhenFinished(outcomes.action());
  postWebViewFailedToLoad(WebViewIdentifier::main(), platform::Error("NSURLErrorDomain", -1004));
  // The two errors differ, yet the statuses are equal: comparing failed statuses ignores the
  // error. The error itself is checked through the action, which receives NSURLErrorDomain/-1004.
  EXPECT_EQ(monitor->status(), WebViewLoadStatus::failed(platform::Error("Other", 1)));
  outcomes.waitFor(1);
  EXPECT_EQ(outcomes.seen, std::vector<std::string>{"NSURLErrorDomain/-1004"});
  EXPECT_EQ(logs.count(platform::OSLogType::default_, "WebLoading finished with failure for main"), 1u);

  EXPECT_TRUE(monitor->restartMonitoringAfterFailure());
  EXPECT_TRUE(monitor->isLoading());
  // After the restart the old failure is forgotten, so this action waits for the new load instead
  // of running at once with the earlier error.
  monitor->executeWhenFinished(outcomes.action());
  postWebViewBecameReady(WebViewIdentifier::main());
  outcomes.waitFor(2);
  EXPECT_EQ(outcomes.seen.back(), "ready");

  // A failure without an error value counts as a cancellation.
  Outcomes bare;
  auto other = WebLoading::make(WebViewIdentifier::aiAgent());
  other->startMonitoring();
  other->executeWhenFinished(bare.action());
  // Posted by hand because postWebViewFailedToLoad takes an error, and this case needs a
  // notification that has the identifier but none.
  platform::NotificationCenter::defaultCenter()->post(WebViewLoadNotifications::didFailToLoad,
                                                      platform::NotificationObject::value(WebViewIdentifier::aiAgent()));
  bare.waitFor(1);
  EXPECT_TRUE(isCancellation(bare.seen[0])) << bare.seen[0];
}

TEST(WebLoadingTest, ADiscardedMonitorCancelsItsQueuedActions) {
  Outcomes outcomes;
  auto monitor = WebLoading::make(WebViewIdentifier::custom("gone"));
  monitor->startMonitoring();
  monitor->executeWhenFinished(outcomes.action());
  monitor->executeWhenFinished(outcomes.action());
  // Drops the monitor while two actions are queued. Both must still run, with the cancellation
  // error, so that no caller waits forever.
  monitor.reset();
  outcomes.waitFor(2);
  EXPECT_TRUE(isCancellation(outcomes.seen[0]) && isCancellation(outcomes.seen[1]));
  // A signal for the discarded monitor's view must pass without effect.
  postReady("gone");
}

TEST(WebLoadingDeathTest, StartingTwiceStopsTheProcess) {
  // This style runs the test binary afresh for the child process instead of only forking, which
  // matters when other threads may be running. The second start must end the child with
  // "startMonitoring" in its error output.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto monitor = WebLoading::make(WebViewIdentifier::main());
        monitor->startMonitoring();
        monitor->startMonitoring();
      },
      "startMonitoring");
}

}  // namespace tovel
