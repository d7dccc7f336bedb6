#pragma once
// A clock for tests: while a `ManualClock` exists, `ContinuousClock`,
// `SuspendingClock` and `Date::now()` all read its time, which moves only
// when the test advances it. Sleepers wake in deadline order (ties in the
// order they began to sleep).
//
//   platform::ManualClock clock;
//   ... start code that sleeps 30 s ...
//   platform::MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 1; });
//   clock.advance(std::chrono::seconds(30));
//
// Only one may exist at a time. When it is destroyed the real clocks come
// back and sleepers still waiting on it are woken.

#include <cstddef>
#include <memory>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Values/Date.hpp"

namespace platform {

namespace detail {
class ManualTimeline;
}  // namespace detail

class ManualClock {
 public:
  /// Installs the clock; its date starts at `startDate`.
  explicit ManualClock(Date startDate = Date(757382400.0));  // 2025-01-01 00:00:00 UTC
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  /// Moves time forward by `duration`, waking every sleeper whose deadline
  /// is reached, in deadline order; the time stands at each deadline while
  /// its sleepers are woken.
  void advance(Duration duration);
  /// Moves time forward to `instant` (no-op when it lies in the past).
  void advance(ContinuousClock::Instant instant);

  /// How many sleeps are waiting for this clock.
  std::size_t pendingSleeperCount() const;

  ContinuousClock::Instant now() const;
  Date date() const;

 private:
  std::shared_ptr<detail::ManualTimeline> timeline_;
};

}  // namespace platform
