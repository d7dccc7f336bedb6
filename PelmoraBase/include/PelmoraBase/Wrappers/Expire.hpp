#pragma once
// A value that empties itself a fixed time after it was set, measured on a
// clock. Every write restarts the lifetime; writing absent clears at once.
// Reads and writes may come from any thread. Each stored value has its own
// expiry task, which holds the wrapper only weakly; releasing the wrapper
// cancels the pending expiry.
//
// An expiry task whose sleep has already ended when a newer value is written
// (it waits for the lock) is not stopped by the cancellation that write
// sends; it checks under the lock that the content is still the one it was
// started for, so every value lives for its own full lifetime.

#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <utility>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Fatal.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace pelmora {

template <class Wrapped, platform::Clock Clock = platform::ContinuousClock>
class Expire {
 public:
  using Duration = typename Clock::Duration;

  /// `duration` must be greater than zero; otherwise the process stops.
  Expire(std::optional<Wrapped> initial, Clock clock, Duration duration,
         std::optional<Duration> tolerance = std::nullopt,
         std::source_location where = std::source_location::current())
      : state_(std::make_shared<State>(std::move(clock), duration, tolerance)) {
    if (!(duration > Duration::zero())) platform::fatalError("An expiring value needs a lifetime greater than zero", where);
    if (initial) setWrappedValue(std::move(initial));
  }

  /// On a new continuous clock.
  Expire(std::optional<Wrapped> initial, platform::Duration duration,
         std::optional<platform::Duration> tolerance = std::nullopt,
         std::source_location where = std::source_location::current())
    requires std::same_as<Clock, platform::ContinuousClock>
      : Expire(std::move(initial), platform::ContinuousClock(), duration, tolerance, where) {}

  ~Expire() {
    std::optional<Content> dropped;
    {
      std::lock_guard lock(state_->mutex);
      dropped = std::move(state_->content);
      state_->content.reset();
    }
    if (dropped) dropped->task.cancel();
  }

  Expire(const Expire&) = delete;
  Expire& operator=(const Expire&) = delete;

  /// The value, or absent when none is set or it has expired.
  std::optional<Wrapped> wrappedValue() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->content) return std::nullopt;
    return state_->content->value;
  }

  /// Stores `value` with a fresh lifetime (absent clears at once); the previous
  /// value's expiry is cancelled.
  void setWrappedValue(std::optional<Wrapped> value) {
    std::optional<Content> previous;
    {
      std::lock_guard lock(state_->mutex);
      previous = std::move(state_->content);
      state_->content.reset();
      if (previous) previous->task.cancel();
      if (value) {
        const std::uint64_t generation = ++state_->generation;
        // Creating the task under the lock does not run it.
        platform::Task<void> task(expiry(state_, generation));
        state_->content.emplace(Content{std::move(*value), std::move(task), generation});
      }
    }
    // `previous` (the old value and its task handle) is released outside the lock.
  }

  /// Reads, lets `body` change the optional value in place, writes it back
  /// (which restarts the lifetime).
  template <class Body>
  void modifyWrappedValue(Body&& body) {
    std::optional<Wrapped> value = wrappedValue();
    std::forward<Body>(body)(value);
    setWrappedValue(std::move(value));
  }

  /// Runs `body` while holding the wrapper's lock and returns its result (or
  /// passes on its error). The lock is not re-entrant: `body` must not read or
  /// write this wrapper's value.
  template <class Body>
  decltype(auto) sync(Body&& body) {
    std::lock_guard lock(state_->mutex);
    return std::forward<Body>(body)();
  }

 private:
  struct Content {
    Wrapped value;
    platform::Task<void> task;
    std::uint64_t generation;
  };

  struct State {
    State(Clock c, Duration d, std::optional<Duration> t) : clock(std::move(c)), duration(d), tolerance(t) {}
    std::mutex mutex;
    std::optional<Content> content;
    std::uint64_t generation = 0;
    const Clock clock;
    const Duration duration;
    const std::optional<Duration> tolerance;
  };

  /// The expiry task's operation: an ordinary task bound to no actor,
  /// holding the state weakly plus copies of the clock and times.
  static auto expiry(const std::shared_ptr<State>& state, std::uint64_t generation) {
    return [weak = std::weak_ptr<State>(state), clock = state->clock, duration = state->duration,
            tolerance = state->tolerance, generation]() -> platform::Async<void> {
      try {
        co_await clock.sleep(clock.now() + duration, tolerance);
      } catch (...) {
        co_return;  // cancelled: touch nothing
      }
      std::shared_ptr<State> alive = weak.lock();
      if (!alive) co_return;
      std::optional<Content> expired;
      {
        std::lock_guard lock(alive->mutex);
        if (alive->content && alive->content->generation == generation) {
          expired = std::move(alive->content);
          alive->content.reset();
        }
      }
    };
  }

  std::shared_ptr<State> state_;
};

}  // namespace pelmora

#pragma GCC diagnostic pop
