#pragma once
// PLACEHOLDER (analytics): the daily activity record and its heartbeat.

#include "Platform/Concurrency/Async.hpp"

namespace tovel {

class TovelAnalytics {
 public:
  TovelAnalytics() = delete;

  static platform::Async<void> trackAppOpened();
  static void scheduleHeartbeat();
};

}  // namespace tovel
