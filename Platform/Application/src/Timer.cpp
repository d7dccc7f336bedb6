#include "Platform/Application/Timer.hpp"

#include <stdexcept>

#include "Platform/Concurrency/MainActor.hpp"

namespace platform {

Timer::Timer(Private, Duration interval, bool repeats, Block block)
    : interval_(interval), repeats_(repeats), block_(std::move(block)) {}

Timer::~Timer() {
  if (task_) task_->cancel();
}

std::shared_ptr<Timer> Timer::scheduledTimer(Duration interval, bool repeats, Block block) {
  if (!block) throw std::invalid_argument("A timer needs a block to run");
  if (repeats && interval <= Duration::zero()) throw std::invalid_argument("A repeating timer needs a positive interval");
  auto timer = std::make_shared<Timer>(Private{}, interval > Duration::zero() ? interval : Duration::zero(), repeats,
                                       std::move(block));
  timer->schedule();
  return timer;
}

void Timer::schedule() {
  fireDate_ = ContinuousClock::now() + interval_;
  // The task holds the timer until it is invalidated: the run loop keeps
  // scheduled timers alive.
  auto self = shared_from_this();
  task_.emplace(
      [self]() -> Async<void> {
        while (true) {
          try {
            co_await ContinuousClock().sleep(self->fireDate_);
          } catch (const CancellationError&) {
            co_return;
          }
          if (!self->valid_) co_return;
          if (self->repeats_) {
            // The next planned time still ahead; planned times the loop
            // slept through are fired once, now.
            const auto now = ContinuousClock::now();
            auto next = self->fireDate_ + self->interval_;
            if (next <= now) next += ((now - next) / self->interval_ + 1) * self->interval_;
            self->fireDate_ = next;
          }
          Block block = self->block_;  // the block may invalidate the timer, which drops it
          block(*self);
          if (!self->repeats_) self->invalidate();
          if (!self->valid_) co_return;
        }
      },
      TaskOptions().withIsolation(MainActor::shared()));
}

void Timer::invalidate() {
  if (!valid_) return;
  valid_ = false;
  block_ = nullptr;
  if (task_) task_->cancel();
}

void Timer::fire() {
  if (!valid_) return;
  Block block = block_;
  block(*this);
  if (!repeats_) invalidate();
}

}  // namespace platform
