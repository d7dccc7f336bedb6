#pragma once
// The metadata of the start-up timing records ("[COLD_START]"):
// "timestamp", the moment as ISO 8601 text, and "duration_ms", the whole
// milliseconds since the operation began.

#include <chrono>
#include <string>

#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateFormatStyle.hpp"

namespace tovel::coldstart {

using Clock = std::chrono::steady_clock;

inline std::string timestamp() { return platform::DateISO8601FormatStyle().format(platform::Date::now()); }

inline std::string millisecondsSince(Clock::time_point start) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace tovel::coldstart
