#pragma once
// Clocks and sleeping.
//
// `ContinuousClock` counts while the machine sleeps (CLOCK_BOOTTIME);
// `SuspendingClock` stops while it sleeps (CLOCK_MONOTONIC). Both are
// chrono-style clocks with a cancellable `sleep`. All code that reads the
// time or sleeps goes through them (and `Date::now()` for the wall-clock
// date), so that a test's `ManualClock` (ManualClock.hpp) drives all three.
//
//   co_await platform::ContinuousClock().sleep(std::chrono::seconds(30));
//
// A sleep throws `CancellationError` when the sleeping task is cancelled
// (or already is); a deadline that has passed returns at once.

#include <chrono>
#include <concepts>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

using Duration = std::chrono::nanoseconds;

namespace detail {

enum class ClockKind { continuous, suspending };

std::int64_t clockNow(ClockKind kind) noexcept;

struct SleepState;

class SleepAwaiter {
 public:
  SleepAwaiter(ClockKind kind, std::int64_t deadline, std::optional<Duration> tolerance) noexcept
      : kind_(kind), deadline_(deadline), tolerance_(tolerance) {}
  SleepAwaiter(SleepAwaiter&&) noexcept = default;
  ~SleepAwaiter();

  bool await_ready();
  bool await_suspend(std::coroutine_handle<> caller);
  void await_resume();

 private:
  ClockKind kind_;
  std::int64_t deadline_;
  std::optional<Duration> tolerance_;
  bool cancelledEarly_ = false;
  std::shared_ptr<SleepState> state_;
};

template <ClockKind Kind, class Self>
struct BasicClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = platform::Duration;
  using time_point = std::chrono::time_point<Self, duration>;
  static constexpr bool is_steady = true;

  using Instant = time_point;
  using Duration = platform::Duration;

  /// The current instant (the manual clock's while one is installed).
  static Instant now() noexcept { return Instant(Duration(clockNow(Kind))); }

  /// Sleeps until `deadline`; `tolerance` is the lateness the caller accepts
  /// (taken as a hint: the timers wake at the deadline).
  SleepAwaiter sleep(Instant deadline, std::optional<Duration> tolerance = std::nullopt) const {
    return SleepAwaiter(Kind, deadline.time_since_epoch().count(), tolerance);
  }
  /// Sleeps for `duration` from now.
  SleepAwaiter sleep(Duration duration, std::optional<Duration> tolerance = std::nullopt) const {
    return sleep(now() + duration, tolerance);
  }
};

}  // namespace detail

struct ContinuousClock : detail::BasicClock<detail::ClockKind::continuous, ContinuousClock> {};
struct SuspendingClock : detail::BasicClock<detail::ClockKind::suspending, SuspendingClock> {};

/// What generic code needs of a clock: `now()`, instants advanced by
/// durations, and an awaitable `sleep(until, tolerance)`.
template <class C>
concept Clock = requires(const C& clock, typename C::Instant instant, typename C::Duration duration) {
  { clock.now() } -> std::convertible_to<typename C::Instant>;
  { instant + duration } -> std::convertible_to<typename C::Instant>;
  clock.sleep(instant, std::optional<typename C::Duration>{});
};

}  // namespace platform
