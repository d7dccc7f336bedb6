#pragma once
// Waiting for an effect that another thread or process brings about: the
// condition is polled until it holds or a generous limit has passed (CI
// machines are loaded), never for a fixed time.

#include <chrono>
#include <thread>

namespace platform::testing {

/// Whether `condition` holds within `limit`.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace platform::testing
