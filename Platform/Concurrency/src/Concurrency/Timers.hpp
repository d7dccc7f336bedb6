#pragma once
// Internal: one-shot timers on the continuous and suspending clocks, served
// by the real clocks or by an installed ManualClock.

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Concurrency/Clock.hpp"

namespace platform::detail {

class ScheduledTimer {
 public:
  virtual ~ScheduledTimer() = default;
  /// Best effort: `fire` may still run if it was already due.
  virtual void cancel() noexcept = 0;
};

/// Calls `fire` once, on some thread, when the clock reaches `deadline`
/// (nanoseconds on that clock). A timer keeps itself alive until it fired or
/// was cancelled.
std::shared_ptr<ScheduledTimer> scheduleTimer(ClockKind kind, std::int64_t deadline,
                                              std::function<void()> fire);

}  // namespace platform::detail
