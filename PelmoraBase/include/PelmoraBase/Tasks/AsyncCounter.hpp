#pragma once
// `AsyncCounter`: an asynchronous sequence of the counts 0, 1, 2, ... one per
// interval on a clock. Each request sleeps one interval from the moment it is
// made, so ticks drift by the time the consumer spends between requests. The
// sequence never ends; a request fails only when the consuming task is
// cancelled during its sleep (the count is then not used up).

#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/AsyncSequence.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Clock.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace pelmora {

template <platform::Clock Clock = platform::ContinuousClock>
struct AsyncCounter {
  using Element = std::uint64_t;
  using Failure = platform::AnyError;
  using Duration = typename Clock::Duration;

  Clock clock;
  Duration duration;
  std::optional<Duration> tolerance;

  AsyncCounter(Clock clock, Duration duration, std::optional<Duration> tolerance = std::nullopt)
      : clock(std::move(clock)), duration(duration), tolerance(tolerance) {}

  /// On a new continuous clock.
  explicit AsyncCounter(Duration duration, std::optional<Duration> tolerance = std::nullopt)
    requires std::same_as<Clock, platform::ContinuousClock>
      : AsyncCounter(platform::ContinuousClock(), duration, tolerance) {}

  struct AsyncIterator {
    using Element = std::uint64_t;

    std::uint64_t counter = 0;
    Clock clock;
    Duration duration;
    std::optional<Duration> tolerance;

    /// Sleeps one interval, then returns the count and moves on (wrapping to
    /// 0 after the largest value). Never absent.
    platform::Async<std::optional<std::uint64_t>> next() {
      co_await clock.sleep(clock.now() + duration, tolerance);
      co_return counter++;
    }
    /// As `next()`; the caller continues on its own executor (`isolation`'s).
    platform::Async<std::optional<std::uint64_t>> next(const platform::Isolation&) { return next(); }
  };

  AsyncIterator makeAsyncIterator() const { return AsyncIterator{0, clock, duration, tolerance}; }
};

}  // namespace pelmora

#pragma GCC diagnostic pop
