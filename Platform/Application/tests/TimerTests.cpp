/*
 * Drives Timer with a ManualClock, so that seconds of schedule pass without real waiting. Time
 * moves only through advance(), and MainRunLoop::runUntil() then lets the main loop run the blocks
 * that came due. Before each move the tests wait until the expected number of timers sleep on the
 * clock, because a timer not yet asleep could miss the move.
 */
#include "Platform/Application/Timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

TEST(TimerTest, RepeatingAndOneShotTimersFireOnTheManualClock) {
  ManualClock clock;
  const auto start = ContinuousClock::now();
  int ticks = 0;
  int oneShots = 0;
  bool onMain = true;
  auto repeating = Timer::scheduledTimer(1s, true, [&](Timer&) {
    ++ticks;
    onMain = onMain && MainActor::isMainThread();
  });
  auto oneShot = Timer::scheduledTimer(2500ms, false, [&](Timer&) { ++oneShots; });
  // Moves time once both timers wait, then lets the loop run what came due.
  auto step = [&](Duration by, int expectedTicks, int expectedOneShots, std::size_t expectedSleepers) {
    // The sleeper count is the one expected before the move, the tick counts are those expected
    // after it.
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == expectedSleepers; }, 10s));
    clock.advance(by);
    EXPECT_TRUE(MainRunLoop::runUntil([&] { return ticks == expectedTicks && oneShots == expectedOneShots; }, 10s))
        << ticks << " " << oneShots;
  };
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 2; }, 10s));
  clock.advance(999ms);
  EXPECT_EQ(clock.pendingSleeperCount(), 2u);  // nothing came due
  step(1ms, 1, 0, 2);
  step(1s, 2, 0, 2);
  // Time now stands at 2.5 s, where only the one-shot timer is due; the repeating one fired at 1 s
  // and 2 s and waits for 3 s.
  step(500ms, 2, 1, 2);
  EXPECT_FALSE(oneShot->isValid());
  // The loop was away through the planned times 3 s, 4 s and 5 s: one firing,
  // then the schedule goes on at 6 s.
  step(3200ms, 3, 1, 1);
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 1; }, 10s));
  EXPECT_EQ(repeating->fireDate(), start + 6s);
  // From 5.7 s to 6.5 s, which passes the planned 6 s once and makes 7 s the next date.
  step(800ms, 4, 1, 1);
  EXPECT_TRUE(onMain);

  // Firing by hand leaves the schedule alone; invalidating ends the timer.
  repeating->fire();
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(repeating->fireDate(), start + 7s);
  repeating->invalidate();
  EXPECT_FALSE(repeating->isValid());
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 0; }, 10s));
  repeating->fire();
  EXPECT_EQ(ticks, 5);
}

TEST(TimerTest, ABlockMayInvalidateItsTimerAndBadIntervalsAreRefused) {
  ManualClock clock;
  int ticks = 0;
  auto timer = Timer::scheduledTimer(10s, true, [&](Timer& self) {
    if (++ticks == 2) self.invalidate();
  });
  for (int expected = 1; expected <= 2; ++expected) {
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 1; }, 10s));
    clock.advance(10s);
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return ticks == expected; }, 10s));
  }
  EXPECT_FALSE(timer->isValid());
  EXPECT_TRUE(MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 0; }, 10s));

  bool fired = false;
  // A negative interval counts as zero for a one-shot timer, which fires without the clock being
  // moved.
  auto atOnce = Timer::scheduledTimer(-1s, false, [&](Timer&) { fired = true; });
  EXPECT_EQ(atOnce->timeInterval(), Duration::zero());
  EXPECT_TRUE(MainRunLoop::runUntil([&] { return fired; }, 10s));

  // Zero is refused for a repeating timer, and so is a null block.
  EXPECT_THROW(Timer::scheduledTimer(0s, true, [](Timer&) {}), std::invalid_argument);
  EXPECT_THROW(Timer::scheduledTimer(1s, false, nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace platform
