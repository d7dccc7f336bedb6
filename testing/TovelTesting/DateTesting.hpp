#pragma once
// Building dates from wall-clock times for date tests.

#include <ctime>

#include "Platform/Values/Date.hpp"

namespace platform::testing {

/// The instant of a UTC wall-clock time, with an optional fraction of a second.
inline Date utc(int year, int month, int day, int hour = 0, int minute = 0, double second = 0) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  return Date::fromTimeIntervalSince1970(static_cast<double>(timegm(&parts)) + second);
}

}  // namespace platform::testing
