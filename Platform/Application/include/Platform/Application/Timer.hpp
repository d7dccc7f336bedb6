#pragma once
// Timers on the main run loop: a block run on the main actor once, or again
// and again, after an interval measured on the continuous clock (so a test's
// `ManualClock` drives it).
//
//   auto timer = platform::Timer::scheduledTimer(std::chrono::seconds(1), true, [](platform::Timer& t) { ... });
//   ...
//   timer->invalidate();
//
// The run loop keeps a scheduled timer alive until it is invalidated (a
// one-shot timer invalidates itself when it fires). A repeating timer keeps
// to its schedule: each firing is planned an interval after the planned time
// of the one before, not after the moment it ran; when the main thread was
// busy past one or more planned times, the timer fires once for them and
// goes on with the next planned time still ahead.
//
// Timers are made and invalidated on the main thread.

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace platform {

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Block = std::function<void(Timer&)>;

  /// A timer that fires `interval` from now (and every `interval` after,
  /// when `repeats`), already scheduled on the main run loop. A repeating
  /// timer needs a positive interval; a negative or zero interval makes a
  /// one-shot timer fire at once (on the next turn of the loop) and a
  /// repeating one throw `std::invalid_argument`.
  static std::shared_ptr<Timer> scheduledTimer(Duration interval, bool repeats, Block block);

  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  /// Stops the timer for good: its block is not run again.
  void invalidate();
  bool isValid() const { return valid_; }
  Duration timeInterval() const { return interval_; }
  bool repeats() const { return repeats_; }
  /// When it fires next.
  ContinuousClock::Instant fireDate() const { return fireDate_; }
  /// Runs the block now, without changing the schedule; a one-shot timer is
  /// invalidated by it. Nothing on an invalid timer.
  void fire();

 private:
  struct Private {};

 public:
  Timer(Private, Duration interval, bool repeats, Block block);

 private:
  void schedule();

  Duration interval_;
  bool repeats_;
  Block block_;
  bool valid_ = true;
  ContinuousClock::Instant fireDate_;
  std::optional<Task<void>> task_;
};

}  // namespace platform
