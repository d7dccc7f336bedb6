#pragma once
// Helpers for tests of asynchronous code in every module: run a task to its
// end on the main run loop, wait for a condition while the main loop runs, let
// the jobs already queued on the main loop run, and a gate that tasks wait on
// until the test opens it.

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace platform::testing {

/// Runs `operation` as a task on the shared pool and waits for its value.
template <class F>
auto runTask(F operation) {
  return MainRunLoop::waitFor(Task(std::move(operation)));
}

/// Runs `operation` as a task on the main actor and waits for its value.
template <class F>
auto runOnMainActor(F operation) {
  return MainRunLoop::waitFor(Task(std::move(operation), TaskOptions().withIsolation(MainActor::shared())));
}

/// Keeps the main loop running until `condition` holds (fails the test after
/// the real-time guard).
template <class Condition>
void runMainUntil(Condition condition) {
  ASSERT_TRUE(MainRunLoop::runUntil(condition)) << "condition never held";
}

/// Runs the main loop until every job queued on it before the call has run,
/// and the jobs those queued in turn, `rounds` deep: for checking that
/// something did not happen without waiting a fixed time. Only the main
/// loop's own order is awaited; work on other threads needs its own sign.
inline void drainMainActor(int rounds = 1) {
  for (int round = 0; round < rounds; ++round) {
    runOnMainActor([]() -> Async<void> { co_return; });
  }
}

/// A one-way gate: tasks wait on it until it is opened.
class Gate {
 public:
  Async<void> wait() {
    auto call = withCheckedContinuation<void>([this](CheckedContinuation<void> continuation) {
      std::unique_lock lock(mutex_);
      if (open_) {
        lock.unlock();
        continuation.resume();
        return;
      }
      waiters_.push_back(std::move(continuation));
    });
    co_await call;
  }

  void open() {
    std::vector<CheckedContinuation<void>> waiters;
    {
      std::lock_guard lock(mutex_);
      open_ = true;
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) waiter.resume();
  }

  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

 private:
  mutable std::mutex mutex_;
  bool open_ = false;
  std::vector<CheckedContinuation<void>> waiters_;
};

}  // namespace platform::testing
