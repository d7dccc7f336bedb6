/*
 * Runs blocks one after another on a SerialExecutor that borrows threads from the shared dispatch
 * queue pool, or on the main actor's executor for the main queue. Immediate, delayed and
 * synchronous submission all end in the executor's enqueue, so they share one order: a delayed
 * block takes its place when its timer fires, not when it was submitted.
 */
#include "Platform/Concurrency/DispatchQueue.hpp"

#include <condition_variable>
#include <mutex>

#include "Concurrency/Pools.hpp"
#include "Concurrency/Timers.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Fatal.hpp"

namespace platform {

DispatchQueue::DispatchQueue(std::string label, DispatchQoS qos)
    : executor_(SerialExecutor::make(std::move(label), detail::dispatchQueueTarget())), qos_(qos) {}

DispatchQueue DispatchQueue::main() {
  return DispatchQueue(MainActor::shared().executor(), DispatchQoS::userInteractive);
}

const std::string& DispatchQueue::label() const noexcept { return executor_->label(); }

void DispatchQueue::async(std::function<void()> block) const { executor_->enqueue(Job(std::move(block))); }

void DispatchQueue::asyncAfter(Duration delay, std::function<void()> block) const {
  asyncAfter(SuspendingClock::now() + delay, std::move(block));
}

void DispatchQueue::asyncAfter(SuspendingClock::Instant deadline, std::function<void()> block) const {
  // The timer's callback holds its own reference to the executor, so the block can still be queued
  // after this DispatchQueue object is gone.
  detail::scheduleTimer(detail::ClockKind::suspending, deadline.time_since_epoch().count(),
                        [executor = executor_, block = std::move(block)]() mutable {
                          executor->enqueue(Job(std::move(block)));
                        });
}

bool DispatchQueue::isCurrent() const noexcept { return executor_->isCurrent(); }

void DispatchQueue::assertOnQueue(std::source_location where) const {
  if (!isCurrent()) fatalError("Not running on the dispatch queue \"" + label() + "\"", where);
}

// Empty outside a job; inside one it is the label of whichever executor runs it, not necessarily a
// dispatch queue's.
std::optional<std::string> DispatchQueue::currentLabel() {
  const Executor* executor = currentExecutor();
  if (executor == nullptr) return std::nullopt;
  return executor->label();
}

void DispatchQueue::syncImpl(const std::function<void()>& block) const {
  if (isCurrent()) {
    fatalErrorWithoutLocation("DispatchQueue::sync called from the queue \"" + label() +
                              "\" itself, which would wait forever");
  }
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false;
  // Capturing the locals by reference works because this function does not return before the block
  // has set `done`.
  executor_->enqueue(Job([&] {
    block();
    std::lock_guard lock(mutex);
    done = true;
    doneChanged.notify_one();  // under the lock: the waiter's stack outlives this
  }));
  std::unique_lock lock(mutex);
  // The predicate covers a block that finished before the wait began, whose notification nobody
  // received.
  doneChanged.wait(lock, [&] { return done; });
}

}  // namespace platform
