#pragma once
// Small helpers for tests of asynchronous code: run a task to its end on the
// main run loop, and wait for a condition while the main loop runs.

#include <gtest/gtest.h>

#include <utility>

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

}  // namespace pelmora::testing
