#pragma once
// Helpers for the process tests: a shell process made for a test, and a
// real-time wait.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Process/Process.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora::testing {

/// A process that runs `/bin/sh -c script`, not launched.
inline std::shared_ptr<platform::Process> shellProcess(const std::string& script) {
  auto process = platform::Process::make();
  process->setExecutableURL(platform::URL::fileURLWithPath("/bin/sh"));
  process->setArguments({"-c", script});
  return process;
}

/// Waits (real time, at most 30 s) until `condition` holds.
inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pelmora::testing
