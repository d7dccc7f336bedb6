#pragma once
// Time intervals (double seconds) from and to other units, and the usual
// constants. Conversions from smaller units divide, they do not multiply by
// a reciprocal.

namespace pelmora::TimeInterval {

constexpr double minutes(double count) { return count * 60; }
constexpr double hours(double count) { return count * 3600; }
constexpr double days(double count) { return count * 86400; }
constexpr double milliseconds(double count) { return count / 1000; }
constexpr double microseconds(double count) { return count / 1000000; }
constexpr double nanoseconds(double count) { return count / 1000000000; }

/// The interval `seconds` in minutes.
constexpr double inMinutes(double seconds) { return seconds / 60; }

inline constexpr double secondsPerMinute = 60;
inline constexpr double secondsPerHour = 3600;
inline constexpr double secondsPerDay = 86400;
inline constexpr double millisecondsPerDay = 86400000;
inline constexpr double millisecondsPerSecond = 1000;
inline constexpr double microsecondsPerSecond = 1000000;
inline constexpr double nanosecondsPerSecond = 1000000000;

}  // namespace pelmora::TimeInterval
