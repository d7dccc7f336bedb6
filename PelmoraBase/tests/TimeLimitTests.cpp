/*
 * Tests a time limit around an asynchronous operation, and a counter that yields once per
 * interval, without waiting on real time. While a ManualClock exists, sleeps on the continuous
 * clock are counted as its sleepers and end when the test advances it. The usual order is to start
 * a task, run the main loop until the expected sleepers are pending, advance, then wait for the
 * result. Advancing too early would leave a late sleeper waiting for time that does not come.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "PelmoraBase/Tasks/AsyncCounter.hpp"
#include "PelmoraBase/Tasks/TaskTimeout.hpp"
#include "TaskTestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using platform::Async;
using testing::Gate;
using testing::runMainUntil;
using testing::runTask;

/// An operation that sleeps `duration` on the clock, then returns `value`;
/// records whether it saw cancellation.
auto sleepingOperation(platform::Duration duration, int value, std::shared_ptr<std::atomic<bool>> sawCancel) {
  // The closure copies its captures, so it can run after this function has returned. The flag sits
  // behind a shared pointer because the test reads it once the operation is over.
  return [=]() -> Async<int> {
    try {
      co_await platform::ContinuousClock().sleep(duration);
    } catch (const platform::CancellationError&) {
      *sawCancel = true;
      // Passing the error on ends the operation as cancelled; without this it would go on and
      // return `value`.
      throw;
    }
    co_return value;
  };
}

TEST(WithTaskTimeoutTest, LimitOfZeroOrLessThrowsWithoutRunningTheOperation) {
  for (platform::Duration limit : {platform::Duration(0), platform::Duration(-5s)}) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // The outcome is settled before anything sleeps, so this test needs no manual clock.
    EXPECT_THROW(runTask([=]() -> Async<int> {
                   auto call = withTaskTimeout(limit, std::nullopt, [ran]() -> Async<int> {
                     *ran = true;
                     co_return 1;
                   });
                   co_return co_await std::move(call);
                 }),
                 TimeoutError);
    EXPECT_FALSE(*ran);
  }
}

TEST(WithTaskTimeoutTest, AnAlreadyCancelledCallerGetsTheCancellationError) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  // On the main actor, the task cannot start before the run loop runs it.
  platform::Task<int> task(
      [ran]() -> Async<int> {
        auto call = withTaskTimeout(1s, std::nullopt, [ran]() -> Async<int> {
          *ran = true;
          co_return 1;
        });
        co_return co_await std::move(call);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  // The body first runs inside `waitFor` below, so the task is already cancelled when it calls
  // `withTaskTimeout`. The limit of 1s is still open, hence a CancellationError and not a
  // TimeoutError.
  task.cancel();
  EXPECT_THROW(platform::MainRunLoop::waitFor(task), platform::CancellationError);
  EXPECT_FALSE(*ran);
}

TEST(WithTaskTimeoutTest, TheFirstToFinishDecides) {
  platform::ManualClock clock;
  struct Row {
    platform::Duration operationTime;
    bool timesOut;
  };
  // First a 10ms operation under a 1s limit, then a 5s operation under a 100ms limit.
  for (Row row : {Row{10ms, false}, Row{5s, true}}) {
    SCOPED_TRACE(row.timesOut);
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    // `row` is captured by reference, so the task has to end within this round of the loop;
    // `waitFor` sees to that.
    platform::Task<int> task([&, sawCancel]() -> Async<int> {
      auto call = withTaskTimeout(row.timesOut ? 100ms : 1s, std::nullopt,
                                         sleepingOperation(row.operationTime, 5, sawCancel));
      co_return co_await std::move(call);
    });
    // One sleeper is the operation, the other the timer of the limit. Both must be pending before
    // the clock moves, or the race would not start from the same instant.
    runMainUntil([&] { return clock.pendingSleeperCount() == 2; });
    // Moves just to the earlier deadline. In the first row the timer still has 990ms to go; in the
    // second the operation still has 4.9s.
    clock.advance(row.timesOut ? 100ms : 10ms);
    if (row.timesOut) {
      EXPECT_THROW(platform::MainRunLoop::waitFor(task), TimeoutError);
      EXPECT_TRUE(*sawCancel);  // the operation learnt of the cancellation
    } else {
      EXPECT_EQ(platform::MainRunLoop::waitFor(task), 5);
      EXPECT_FALSE(*sawCancel);
    }
    EXPECT_EQ(clock.pendingSleeperCount(), 0u);  // the loser has ended, too
  }
}

TEST(WithTaskTimeoutTest, AnOperationThatIgnoresCancellationIsAwaitedThenTimesOut) {
  platform::ManualClock clock;
  Gate gate;
  auto cancelRequested = std::make_shared<std::atomic<bool>>(false);
  platform::Task<int> task([&, cancelRequested]() -> Async<int> {
    // The operation waits on a gate, which cancellation does not open. The handler merely records
    // that cancellation arrived.
    auto call = withTaskTimeout(100ms, std::nullopt, [&gate, cancelRequested]() -> Async<int> {
      std::function<void()> onCancel = [cancelRequested] { *cancelRequested = true; };
      auto call = platform::withTaskCancellationHandler(gate.wait(), std::move(onCancel));
      co_await call;
      co_return 7;  // finishes anyway, after the timer won
    });
    co_return co_await std::move(call);
  });
  // The gate is not a sleep, so the timer is the one sleeper here.
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(100ms);
  // Once the handler has run, the timer has won. The next check therefore shows that the caller is
  // held back by the unfinished operation and not by an undecided race.
  runMainUntil([&] { return cancelRequested->load(); });
  EXPECT_FALSE(task.state()->isFinished());  // still waiting for the operation
  // The operation can now return 7, but that value is dropped because the limit had passed first.
  gate.open();
  EXPECT_THROW(platform::MainRunLoop::waitFor(task), TimeoutError);
}

TEST(WithTaskTimeoutTest, ErrorsOfTheOperationAndOfTheCallersCancellationPassThrough) {
  platform::ManualClock clock;
  EXPECT_THROW(runTask([]() -> Async<int> {
                 // This lambda contains no co_ keyword, so it is an ordinary function that throws
                 // when called, before there is an Async to await. The error still reaches the
                 // caller with its own type. The clock stands still, so the call must also end
                 // without its 1s timer running out.
                 auto call = withTaskTimeout(1s, std::nullopt,
                                                    []() -> Async<int> { throw std::out_of_range("own error"); });
                 co_return co_await std::move(call);
               }),
               std::out_of_range);

  auto sawCancel = std::make_shared<std::atomic<bool>>(false);
  platform::Task<int> task([sawCancel]() -> Async<int> {
    // Names the clock and gives 10ms where the other calls pass nullopt. Two sleepers are still
    // expected, so this form runs on manual time as well.
    auto call = withTaskTimeout(1s, 10ms, platform::ContinuousClock(), sleepingOperation(5s, 1, sawCancel));
    co_return co_await std::move(call);
  });
  runMainUntil([&] { return clock.pendingSleeperCount() == 2; });
  // No time has passed, so neither side of the race has finished. Cancelling the caller has to
  // reach the sleeping operation, which `sawCancel` confirms.
  task.cancel();
  EXPECT_THROW(platform::MainRunLoop::waitFor(task), platform::CancellationError);
  EXPECT_TRUE(*sawCancel);

  // An operation without a result has nothing to compare; the returned true shows that the line
  // after the await was reached.
  auto done = runTask([]() -> Async<bool> {
    auto call = withTaskTimeout(1s, std::nullopt, []() -> Async<void> { co_return; });
    co_await std::move(call);
    co_return true;
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(TimeoutError(), TimeoutError());
}

TEST(AsyncCounterTest, CountsOncePerIntervalFromEachRequest) {
  platform::ManualClock clock;
  AsyncCounter counter(1s);
  static_assert(platform::AsyncSequence<AsyncCounter<>>);
  platform::Task<std::vector<std::uint64_t>> consumer([counter]() -> Async<std::vector<std::uint64_t>> {
    auto iterator = counter.makeAsyncIterator();
    std::vector<std::uint64_t> counts;
    for (int i = 0; i < 4; ++i) {
      std::optional<std::uint64_t> count = co_await iterator.next();
      counts.push_back(*count);
    }
    co_return counts;
  });
  // A request starts its own sleep, so each round waits for a new sleeper before moving on.
  // Stopping at 999ms and then adding 1ms puts the wake-up exactly on the interval. Four rounds
  // give 0, 1, 2, 3.
  for (int tick = 0; tick < 4; ++tick) {
    runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
    clock.advance(999ms);
    EXPECT_EQ(clock.pendingSleeperCount(), 1u);  // not yet one interval
    clock.advance(1ms);
  }
  EXPECT_EQ(platform::MainRunLoop::waitFor(consumer), (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST(AsyncCounterTest, ACancelledRequestKeepsTheCountThatWasDue) {
  platform::ManualClock clock;
  // Both tasks must share one iterator: a fresh one would start at 0 anyway, and the result below
  // would prove nothing.
  auto iterator = std::make_shared<AsyncCounter<>::AsyncIterator>(AsyncCounter(1s).makeAsyncIterator());
  platform::Task<std::optional<std::uint64_t>> cancelled(
      [iterator]() -> Async<std::optional<std::uint64_t>> { co_return co_await iterator->next(); });
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  cancelled.cancel();
  // The first request has to be over before the second task uses the same iterator.
  EXPECT_THROW(platform::MainRunLoop::waitFor(cancelled), platform::CancellationError);

  platform::Task<std::optional<std::uint64_t>> next(
      [iterator]() -> Async<std::optional<std::uint64_t>> { co_return co_await iterator->next(); });
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(1s);
  // The result is 0 and not 1, because the cancelled sleep did not use up a count.
  EXPECT_EQ(platform::MainRunLoop::waitFor(next), 0u);

  // A zero interval returns each count as soon as the sleep returns.
  auto counts = runTask([]() -> Async<std::vector<std::uint64_t>> {
    // The manual clock is not advanced again, so these requests finish only because a sleep of
    // zero does not wait.
    auto zero = AsyncCounter(platform::ContinuousClock(), platform::Duration(0)).makeAsyncIterator();
    zero.counter = UINT64_MAX;
    std::vector<std::uint64_t> out;
    for (int i = 0; i < 3; ++i) {
      std::optional<std::uint64_t> count = co_await zero.next();
      out.push_back(*count);
    }
    co_return out;
  });
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{UINT64_MAX, 0, 1}));  // wraps around
}

}  // namespace
}  // namespace pelmora
