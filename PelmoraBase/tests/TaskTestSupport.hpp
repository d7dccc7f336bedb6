#pragma once
// Small helpers for tests of asynchronous code: run a task to its end on the
// main run loop, and wait for a condition while the main loop runs.

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace pelmora::testing {

/// Runs `operation` as a task on the shared pool and returns its value.
template <class F>
auto runTask(F operation) {
  return platform::MainRunLoop::waitFor(platform::Task(std::move(operation)));
}

/// Runs main-actor jobs until `condition` holds; fails the test when the
/// real-time guard of the run loop passes first.
template <class Condition>
void runMainUntil(Condition condition) {
  ASSERT_TRUE(platform::MainRunLoop::runUntil(condition)) << "condition never held";
}

/// A one-way gate: tasks wait on it (ignoring cancellation) until it opens.
class Gate {
 public:
  platform::Async<void> wait() {
    co_await platform::withCheckedContinuation<void>([this](platform::CheckedContinuation<void> continuation) {
      std::unique_lock lock(mutex_);
      if (open_) {
        lock.unlock();
        continuation.resume();
        return;
      }
      waiters_.push_back(std::move(continuation));
    });
  }

  void open() {
    std::vector<platform::CheckedContinuation<void>> waiters;
    {
      std::lock_guard lock(mutex_);
      open_ = true;
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) waiter.resume();
  }

 private:
  std::mutex mutex_;
  bool open_ = false;
  std::vector<platform::CheckedContinuation<void>> waiters_;
};

}  // namespace pelmora::testing
