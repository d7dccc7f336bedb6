/*
 * Turns dates and task filters into the S-expression text the service evaluates. Both query
 * builders send their bounds through one formatter, the start rounded down and the end rounded up,
 * after widening given bounds by a day. The result is a superset, so a caller who needs the exact
 * range still has to check the objects that come back.
 */
#include "EDSQueries.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform::eds {
namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z, in seconds since 1970.
constexpr double firstQuerySecond = -62135596800.0;
constexpr double lastQuerySecond = 253402300799.0;
constexpr double querySlack = 86400.0;

}  // namespace

std::string icalendarUTCText(Date date, bool roundUp) {
  double seconds = date.timeIntervalSince1970();
  // NaN would pass through clamp unchanged, and converting it to time_t is undefined, so it is
  // read as 1970.
  if (std::isnan(seconds)) seconds = 0;
  seconds = roundUp ? std::ceil(seconds) : std::floor(seconds);
  // Takes in infinities and the day of slack at either limit: the first second less a day is
  // written as 00010101T000000Z again.
  seconds = std::clamp(seconds, firstQuerySecond, lastQuerySecond);
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&whole, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::string occurrenceRangeQuery(Date start, Date end) {
  return "(occur-in-time-range? (make-time \"" + icalendarUTCText(start.addingTimeInterval(-querySlack), false) +
         "\") (make-time \"" + icalendarUTCText(end.addingTimeInterval(querySlack), true) + "\") \"UTC\")";
}

std::string taskQuery(const TaskFilter& filter) {
  std::string completion;
  if (filter.completion == TaskFilter::Completion::completed) completion = "(is-completed?)";
  if (filter.completion == TaskFilter::Completion::incomplete) completion = "(not (is-completed?))";
  std::string due;
  if (filter.byDueDate) {
    const std::string start = filter.dueStart
                                  ? icalendarUTCText(filter.dueStart->addingTimeInterval(-querySlack), false)
                                  : icalendarUTCText(Date::fromTimeIntervalSince1970(firstQuerySecond), false);
    const std::string end = filter.dueEnd ? icalendarUTCText(filter.dueEnd->addingTimeInterval(querySlack), true)
                                          : icalendarUTCText(Date::fromTimeIntervalSince1970(lastQuerySecond), true);
    // A task that has a start passes whatever its due date, so a match does not mean the task is
    // due in the range.
    due = "(or (due-in-time-range? (make-time \"" + start + "\") (make-time \"" + end + "\")) (has-start?))";
  }
  if (completion.empty() && due.empty()) return everyObjectQuery;
  if (completion.empty()) return due;
  if (due.empty()) return completion;
  return "(and " + completion + " " + due + ")";
}

}  // namespace platform::eds
