/*
 * Checks sleeping, cancellation and current time on the continuous and suspending clocks, with
 * real time and with a ManualClock. While a ManualClock exists, both clocks and Date follow it,
 * and sleeps stay pending until `advance` reaches their deadline or the clock is destroyed. The
 * tests therefore start their sleepers, wait until `pendingSleeperCount` includes them, and only
 * then move time.
 */
#include "Platform/Concurrency/Clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <thread>
#include <condition_variable>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Values/Date.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using testing::runMainUntil;
using testing::runTask;

static_assert(Clock<ContinuousClock>);
static_assert(Clock<SuspendingClock>);

TEST(ManualClock, WakesSleepersInDeadlineOrderAndMovesClocksAndDateTogether) {
  const Date start = Date::fromTimeIntervalSince1970(1'700'000'000);
  ManualClock clock(start);
  const auto continuousStart = ContinuousClock::now();
  const auto suspendingStart = SuspendingClock::now();
  EXPECT_EQ(Date::now(), start);

  // `secondsIntoDate` counts from Date's reference date, not from the start of the test, so the
  // start is subtracted when it is checked.
  struct Wake {
    std::string name;
    double secondsIntoDate;
  };
  std::vector<Wake> wakes;
  auto sleeper = [&](std::string name, auto sleep) {
    // On the main actor, so that wakes run in the order they were woken.
    return Task([&wakes, name, sleep]() -> Async<void> {
      co_await sleep();
      wakes.push_back({name, Date::now().timeIntervalSinceReferenceDate()});
    }, TaskOptions().withIsolation(MainActor::shared()));
  };
  std::vector<Task<void>> sleepers{
      sleeper("3s continuous", [] { return ContinuousClock().sleep(3s); }),
      sleeper("1s suspending", [] { return SuspendingClock().sleep(1s); }),
      sleeper("2s continuous", [] { return ContinuousClock().sleep(ContinuousClock::now() + 2s); }),
      sleeper("2s suspending", [] { return SuspendingClock().sleep(2s); }),
  };
  // All four must be registered before time moves; a sleep that started later would count its
  // duration from the advanced time.
  runMainUntil([&] { return clock.pendingSleeperCount() == 4; });

  // 1.5 s passes only the 1 s deadline, which leaves three sleepers pending.
  clock.advance(1500ms);
  EXPECT_EQ(clock.pendingSleeperCount(), 3u);
  EXPECT_EQ(ContinuousClock::now() - continuousStart, 1500ms);
  EXPECT_EQ(SuspendingClock::now() - suspendingStart, 1500ms);
  EXPECT_DOUBLE_EQ(Date::now().timeIntervalSince(start), 1.5);
  // The first sleeper has to record its time before the next advance, or it would read 11.5 s
  // instead of 1.5 s.
  runMainUntil([&] { return wakes.size() == 1; });

  clock.advance(10s);
  for (auto& task : sleepers) MainRunLoop::waitFor(task);
  ASSERT_EQ(wakes.size(), 4u);
  std::vector<std::string> order;
  for (const Wake& wake : wakes) order.push_back(wake.name);
  // The two 2 s sleepers share a deadline and are expected in the order they were started.
  EXPECT_EQ(order, (std::vector<std::string>{"1s suspending", "2s continuous", "2s suspending", "3s continuous"}));
  EXPECT_DOUBLE_EQ(wakes[0].secondsIntoDate - start.timeIntervalSinceReferenceDate(), 1.5);
  EXPECT_EQ(clock.now() - continuousStart, 11500ms);
}

TEST(ManualClock, DestroyingItWakesRemainingSleepersAndBringsBackTheRealDate) {
  // Held in an optional so that the clock can be destroyed in the middle of the test.
  std::optional<ManualClock> clock(std::in_place);
  Task<void> sleeper([]() -> Async<void> { co_await ContinuousClock().sleep(24h); });
  runMainUntil([&] { return clock->pendingSleeperCount() == 1; });
  clock.reset();
  MainRunLoop::waitFor(sleeper);
  // `std::time` gives whole seconds, so the 5 s tolerance covers the lost fraction and any delay
  // between the two readings.
  const double realNow = Date::fromTimeIntervalSince1970(static_cast<double>(std::time(nullptr))).timeIntervalSinceReferenceDate();
  EXPECT_LT(std::abs(Date::now().timeIntervalSinceReferenceDate() - realNow), 5.0);
}

TEST(Clock, SleepsEndWithCancellationErrorWhenTheTaskIsCancelled) {
  // Real and manual clocks alike: a cancelled sleep ends at once, whatever
  // its deadline; a sleep in an already cancelled task does not start.
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual clock" : "real clocks");
    std::optional<ManualClock> clock;
    if (manual) clock.emplace();
    std::atomic<bool> sleeping{false};
    auto sleeper = [&](auto sleep) {
      return Task([&sleeping, sleep]() -> Async<std::string> {
        // Set before the sleep begins, so the cancellation may arrive before or during it. Both
        // must end in CancellationError.
        sleeping = true;
        try {
          co_await sleep();
        } catch (const CancellationError&) {
          co_return "cancelled";
        }
        co_return "woke";
      });
    };
    Task<std::string> continuous = sleeper([] { return ContinuousClock().sleep(1h); });
    runMainUntil([&] { return sleeping.load(); });
    continuous.cancel();
    EXPECT_EQ(MainRunLoop::waitFor(continuous), "cancelled");

    sleeping = false;
    Task<std::string> suspending = sleeper([] { return SuspendingClock().sleep(1h); });
    runMainUntil([&] { return sleeping.load(); });
    suspending.cancel();
    EXPECT_EQ(MainRunLoop::waitFor(suspending), "cancelled");
    if (clock) {
      // A cancelled sleep must also leave the manual clock's list of pending sleepers.
      EXPECT_EQ(clock->pendingSleeperCount(), 0u);
    }

    Task<std::string> alreadyCancelled([]() -> Async<std::string> {
      auto call = withTaskCancellationHandler([]() -> Async<void> { co_return; }(), [] {});
      co_await call;
      try {
        // The deadline has already passed, so this would return normally if the cancellation were
        // not noticed first.
        co_await ContinuousClock().sleep(ContinuousClock::now() - 1s);
        co_return "no error";
      } catch (const CancellationError&) {
        co_return "cancelled";
      }
    }, TaskOptions().withIsolation(MainActor::shared()));
    // The task is isolated to the main actor and the test has not yet given the main loop a turn,
    // so the cancellation precedes the body.
    alreadyCancelled.cancel();
    EXPECT_EQ(MainRunLoop::waitFor(alreadyCancelled), "cancelled");
  }
}

TEST(Clock, ADeadlineInThePastReturnsAtOnceOnTheRealClocks) {
  const auto before = ContinuousClock::now();
  runTask([]() -> Async<void> {
    co_await ContinuousClock().sleep(ContinuousClock::now() - 1s);
    co_await SuspendingClock().sleep(Duration::zero());
  });
  EXPECT_GE(ContinuousClock::now(), before);
  EXPECT_GT(SuspendingClock::now().time_since_epoch(), Duration::zero());
}

TEST(RealClock, SleepsEndWhileEveryPoolThreadIsBusy) {
  // Timers wait on a thread of their own: a main-actor sleep must end even
  // while all task-pool threads are blocked (they are released only after).
  const unsigned poolThreads = std::max(2u, std::thread::hardware_concurrency());
  // `open` is guarded by `mutex`. `blocked` is atomic because the main thread and the sleeper read
  // it without the lock.
  struct Blocker {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<unsigned> blocked{0};
  };
  auto blocker = std::make_shared<Blocker>();  // outlives the test body for the pool's jobs
  for (unsigned i = 0; i < poolThreads; ++i) {
    globalConcurrentExecutor()->enqueue(Job([blocker] {
      std::unique_lock lock(blocker->mutex);
      // Counted under the lock just before waiting; the wait releases the mutex so that the next
      // job can get in.
      ++blocker->blocked;
      blocker->released.wait(lock, [&] { return blocker->open; });
      --blocker->blocked;
    }));
  }
  // The sleep may start only once every pool thread is held, or a free one could serve it and the
  // test would prove nothing.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return blocker->blocked == poolThreads; }));
  Task<bool> sleeper([blocker, poolThreads]() -> Async<bool> {
    co_await SuspendingClock().sleep(10ms);
    co_return blocker->blocked == poolThreads;  // the pool is still blocked
  }, TaskOptions().withIsolation(MainActor::shared()));
  const bool sleptWhilePoolBusy = MainRunLoop::waitFor(sleeper, 10s);
  {
    std::lock_guard lock(blocker->mutex);
    blocker->open = true;
  }
  blocker->released.notify_all();
  EXPECT_TRUE(sleptWhilePoolBusy);
  // Waits until the jobs have left their wait, so that later tests find the pool usable again.
  runMainUntil([&] { return blocker->blocked == 0; });
}


}  // namespace
}  // namespace platform
