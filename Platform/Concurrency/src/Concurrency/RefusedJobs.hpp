#pragma once
// Internal: what a main loop does with jobs posted after it shut down.

#include <atomic>

#include "Platform/Concurrency/Executor.hpp"

namespace platform::detail {

/// Drops jobs refused by a main loop that has shut down. The first one is
/// reported as a warning; later ones are dropped silently, so a stream of
/// late posts during exit cannot flood the log.
class RefusedJobs {
 public:
  void refuse(Job job) noexcept;

 private:
  std::atomic<bool> reported_{false};
};

}  // namespace platform::detail
