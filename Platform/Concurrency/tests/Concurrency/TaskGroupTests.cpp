/*
 * Exercises a task group from inside a running task: the body adds children, draws their outcomes
 * with `next` until it gives an empty optional, and returns a result that the outer task passes
 * on. Tests that involve time create a `ManualClock` first and sleep through `ContinuousClock`,
 * whose sleepers that clock counts and wakes. The main thread waits until the expected number of
 * sleepers is reached, and only then advances the clock or cancels, so no child is still on its
 * way to its sleep when that happens.
 */
#include "Platform/Concurrency/TaskGroup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/ManualClock.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using testing::runMainUntil;
using testing::runTask;

TEST(TaskGroup, NextYieldsResultsInTheOrderChildrenFinish) {
  ManualClock clock;
  // Counted by the consumer: a child that has finished its work may still be
  // handing its result to the group, so only what `next` gave counts.
  std::atomic<int> received{0};
  Task<std::vector<int>> task([&]() -> Async<std::vector<int>> {
    auto call = withTaskGroup<int>([&](TaskGroup<int>& group) -> Async<std::vector<int>> {
      // Added in an order that differs from the order of waking, so the expected {1, 2, 3} cannot
      // come from the order of adding.
      for (int seconds : {3, 1, 2}) {
        group.addTask([seconds]() -> Async<int> {
          co_await ContinuousClock().sleep(std::chrono::seconds(seconds));
          co_return seconds;
        });
      }
      std::vector<int> order;
      for (;;) {
        std::optional<int> value = co_await group.next();
        // An empty optional means that no child is left, which is why the group must report itself
        // empty right after the loop.
        if (!value) break;
        order.push_back(*value);
        ++received;
      }
      EXPECT_TRUE(group.isEmpty());
      co_return order;
    });
    co_return co_await call;
  });
  // A child that began its sleep after the first advance would count from the later time: the 1 s
  // child would then wake at 2 s, together with another one.
  runMainUntil([&] { return clock.pendingSleeperCount() == 3; });
  for (int second = 1; second <= 3; ++second) {
    clock.advance(1s);
    // One result is received before the next second passes. Advancing 3 s at once would wake all
    // three children together and leave their order open.
    runMainUntil([&] { return received == second; });
  }
  EXPECT_EQ(MainRunLoop::waitFor(task), (std::vector<int>{1, 2, 3}));
}

TEST(TaskGroup, ABodyThatThrowsCancelsTheChildrenAndWaitsForThemBeforeRethrowing) {
  ManualClock clock;
  std::atomic<int> childrenEnded{0};
  // Starts at -1, so a catch block that never ran cannot be taken for a count of ended children.
  std::atomic<int> endedWhenRethrown{-1};
  Task<std::string> task([&]() -> Async<std::string> {
    try {
      auto call = withThrowingTaskGroup<void>([&](ThrowingTaskGroup<void>& group) -> Async<void> {
        for (int i = 0; i < 2; ++i) {
          group.addTask([&]() -> Async<void> {
            try {
              co_await ContinuousClock().sleep(1h);
            } catch (const CancellationError&) {
            }
            // Reached after the cancelled sleep too, because the handler above swallows the error.
            // The count therefore rises once for each child that ended.
            ++childrenEnded;
          });
        }
        co_await ContinuousClock().sleep(1s);
        throw std::runtime_error("body failed");
      });
      co_await call;
    } catch (const std::runtime_error& error) {
      // Read at the moment the error arrives here. A value of 2 shows that the group waited for
      // both children before it let the error out.
      endedWhenRethrown = childrenEnded.load();
      co_return error.what();
    }
    co_return "no error";
  });
  // The three sleepers are two children at 1 h and the body at 1 s. Advancing by 1 s wakes the
  // body alone, so the children can end only by being cancelled.
  runMainUntil([&] { return clock.pendingSleeperCount() == 3; });
  clock.advance(1s);
  EXPECT_EQ(MainRunLoop::waitFor(task), "body failed");
  EXPECT_EQ(endedWhenRethrown, 2);
}

TEST(TaskGroup, ThrowingGroupRethrowsAChildsErrorAndRunsChildrenOnTheirOwnActor) {
  auto actor = std::make_shared<Actor>();
  struct Outcome {
    std::string error;
    bool childWasIsolated = false;
  };
  Outcome outcome = runTask([&]() -> Async<Outcome> {
    auto call = withThrowingTaskGroup<bool>([&](ThrowingTaskGroup<bool>& group) -> Async<Outcome> {
      group.addTask([&]() -> Async<bool> { co_return actor->isIsolated(); },
                    TaskOptions().withIsolation(actor));
      Outcome result;
      // Taken before the failing child is added, so the two outcomes cannot arrive in the wrong
      // order.
      std::optional<bool> isolated = co_await group.next();
      result.childWasIsolated = isolated.value_or(false);
      group.addTask([]() -> Async<bool> { throw std::runtime_error("child failed"); });
      try {
        // The child's error comes out of `next` inside the body. As it is caught here, the group
        // itself ends normally and returns `result`.
        co_await group.next();
      } catch (const std::runtime_error& error) {
        result.error = error.what();
      }
      co_return result;
    });
    co_return co_await call;
  });
  EXPECT_TRUE(outcome.childWasIsolated);
  EXPECT_EQ(outcome.error, "child failed");
}

TEST(TaskGroup, ChildrenAddedToACancelledGroupStartCancelled) {
  auto result = runTask([]() -> Async<std::vector<bool>> {
    auto call = withTaskGroup<bool>([](TaskGroup<bool>& group) -> Async<std::vector<bool>> {
      group.cancelAll();
      group.addTask([]() -> Async<bool> { co_return isCurrentTaskCancelled(); });
      // Unlike `addTask` above, which still runs its child, this call refuses once the group is
      // cancelled and returns false.
      const bool added = group.addTaskUnlessCancelled([]() -> Async<bool> { co_return false; });
      std::vector<bool> seen{group.isCancelled(), added};
      std::optional<bool> child = co_await group.next();
      seen.push_back(child.value_or(false));
      co_return seen;
    });
    co_return co_await call;
  });
  EXPECT_EQ(result, (std::vector<bool>{true, false, true}));
}

TEST(TaskGroup, CancellingANonThrowingGroupEndsSleepingChildrenQuietly) {
  // Children that give up with the cancellation error have no outcome: the
  // group neither stops the process nor hands out a value for them.
  ManualClock clock;
  std::atomic<int> started{0};
  Task<std::vector<int>> task([&]() -> Async<std::vector<int>> {
    auto call = withTaskGroup<int>([&](TaskGroup<int>& group) -> Async<std::vector<int>> {
      group.addTask([]() -> Async<int> { co_return 1; });
      for (int i = 0; i < 2; ++i) {
        group.addTask([&]() -> Async<int> {
          ++started;
          co_await ContinuousClock().sleep(1h);
          co_return 2;
        });
      }
      std::vector<int> values;
      for (;;) {
        std::optional<int> value = co_await group.next();
        if (!value) break;
        values.push_back(*value);
      }
      co_return values;
    });
    co_return co_await call;
  });
  // The child that returns 1 does not sleep, so two sleepers mean that both of the others are
  // waiting when the cancellation comes.
  runMainUntil([&] { return clock.pendingSleeperCount() == 2; });
  task.cancel();
  EXPECT_EQ(MainRunLoop::waitFor(task), std::vector<int>{1});
}

TEST(TaskGroupDeathTest, AChildOfANonThrowingGroupThatThrowsStopsTheProcess) {
  // The threadsafe style runs the test binary anew for the dying process instead of only forking,
  // which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(runTask([]() -> Async<void> {
                 auto call = withTaskGroup<void>([](TaskGroup<void>& group) -> Async<void> {
                   group.addTask([]() -> Async<void> { throw std::runtime_error("not allowed"); });
                   co_return;
                 });
                 co_await call;
               }),
               "non-throwing task group threw: not allowed");
}

}  // namespace
}  // namespace platform
