#pragma once
// The page-bridge tests' wait for the main actor, defined once: the test
// files of one unity unit share their inline functions.

#include <chrono>
#include <functional>

#include "Platform/Concurrency/MainActor.hpp"

namespace tovel::testing {

/// Runs the main actor until `condition` holds (false after ten seconds).
inline bool runUntil(const std::function<bool()>& condition) {
  return platform::MainRunLoop::runUntil(condition, std::chrono::seconds(10));
}

}  // namespace tovel::testing
