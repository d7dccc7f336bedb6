/*
 * Turns a date into text relative to now, either through formatter objects or through two free
 * functions. The custom formatter tests the distance from the narrowest range to the widest and
 * returns at the first match, so the order of its tests is part of the result. The free functions
 * prefer words for near dates, then the platform's relative formatter, and use the custom
 * formatter only when that one yields nothing. Days, weeks and years are calendar units in the
 * user's current calendar, not fixed spans.
 */
#include "PelmoraFoundation/Dates/RelativeDateFormatting.hpp"

#include <cmath>

#include "Dates/CustomRelativeDateTimeFormatter.hpp"
#include "PelmoraFoundation/Dates/DateFormatPresets.hpp"
#include "Platform/Values/Calendar.hpp"

namespace pelmora {
namespace {

constexpr double kSecondsPerMinute = 60;
constexpr double kSecondsPerHour = 3600;
constexpr double kSecondsPerWeek = 604800;
constexpr double kNinetyDays = 7776000;

// The four styles the relative text writes dates with, made once.
struct SharedStyles {
  platform::DateFormatStyle weekdayShortDay = DateFormatStyle::pelWeekdayShortDay();
  platform::DateFormatStyle monthShortDay = DateFormatStyle::pelMonthShortDay();
  platform::DateFormatStyle year = DateFormatStyle::pelYear();
  platform::DateFormatStyle monthShortYear = DateFormatStyle::pelMonthShortYear();
};

// Built on first use and then shared by all formatters; the initialisation of a local static is
// thread-safe.
const SharedStyles& sharedStyles() {
  static const SharedStyles styles;
  return styles;
}

/// "1 minute ago", "5 minutes ago", "in 1 minute", "in 5 minutes".
std::string counted(long long count, const char* unit, bool future) {
  std::string text = std::to_string(count) + " " + unit;
  // Only a count of exactly 1 stays singular; the plural is a plain "s", so units must be regular
  // English nouns.
  if (count != 1) text += "s";
  return future ? "in " + text : text + " ago";
}

}  // namespace

std::string CustomRelativeDateTimeFormatter::stringFromDate(platform::Date date) const {
  const auto calendar = platform::Calendar::current();
  // Read once, so that the distance and the calendar tests below use the same instant.
  const auto now = platform::Date::now();
  const double distance = date.timeIntervalSince(now);
  const double magnitude = std::fabs(distance);
  const bool future = distance > 0;

  if (magnitude < kSecondsPerMinute) {
    if (isShort_) return "now";
    const auto seconds = static_cast<long long>(std::floor(magnitude));
    // Less than one whole second floors to 0, which would otherwise read "0 seconds ago".
    if (seconds == 0) return "Just now";
    return counted(seconds, "second", false);
  }
  // Minutes and hours are used only within the same calendar day: 23:50 seen at 00:10 is 20
  // minutes away but gives "1 day ago". Counts round down, so 119 minutes is 1 hour.
  if (calendar.isDate(date, now, platform::Calendar::Component::day)) {
    if (magnitude < kSecondsPerHour) {
      const auto minutes = static_cast<long long>(std::floor(magnitude / kSecondsPerMinute));
      return isShort_ ? std::to_string(minutes) + "m" : counted(minutes, "minute", future);
    }
    const auto hours = static_cast<long long>(std::floor(magnitude / kSecondsPerHour));
    return isShort_ ? std::to_string(hours) + "h" : counted(hours, "hour", future);
  }
  if (calendar.isDateInYesterday(date)) return isShort_ ? "1d" : "1 day ago";

  const auto& styles = sharedStyles();
  // The same-week test must precede the same-year one, which would take nearly all of these dates
  // and lose the weekday.
  if (calendar.isDate(date, now, platform::Calendar::Component::weekOfYear)) return styles.weekdayShortDay.format(date);
  if (calendar.isDate(date, now, platform::Calendar::Component::year)) return styles.monthShortDay.format(date);
  // Reached only for another calendar year. A date under 90 days away is clear without its year:
  // 20 December seen on 10 January is 21 days back and shows month and day.
  if (magnitude < kNinetyDays) return styles.monthShortDay.format(date);
  return showsYearOnly_ ? styles.year.format(date) : styles.monthShortYear.format(date);
}

std::optional<platform::Date> CustomRelativeDateTimeFormatter::dateFromString(const std::string&) const {
  return std::nullopt;
}

namespace DateFormatter {

std::unique_ptr<platform::DateFormatter> relativeFullDate() {
  auto formatter = std::make_unique<platform::DateFormatter>();
  formatter->dateStyle = platform::DateFormatter::Style::medium;
  formatter->timeStyle = platform::DateFormatter::Style::medium;
  formatter->doesRelativeDateFormatting = true;
  return formatter;
}

std::unique_ptr<platform::DateFormatter> relativeDate(bool isShort, bool showsYearOnly) {
  return std::make_unique<CustomRelativeDateTimeFormatter>(isShort, showsYearOnly);
}

std::unique_ptr<platform::DateFormatter> relativeShortDate() { return relativeDate(true, true); }

std::unique_ptr<platform::DateFormatter> relativeCompactDate() { return relativeDate(false, true); }

}  // namespace DateFormatter

std::string relativeDateString(platform::Date date) {
  const auto calendar = platform::Calendar::current();
  if (calendar.isDateInToday(date)) return "Today";
  if (calendar.isDateInYesterday(date)) return "Yesterday";
  // "Now" is still possible here, for example at 23:59:40 for a date 30 seconds ahead, which is
  // neither today nor yesterday.
  return relativeDateTimeString(date, "Now");
}

std::string relativeDateTimeString(platform::Date date, std::string_view nowString) {
  const auto now = platform::Date::now();
  const double magnitude = std::fabs(date.timeIntervalSince(now));
  if (magnitude < kSecondsPerMinute) return std::string(nowString);
  // Beyond seven days in either direction the text is an absolute date such as 2024-03-05; exactly
  // seven days still counts as relative.
  if (magnitude > kSecondsPerWeek) return DateVerbatimFormatStyle::pelDashedYearMonthDate().format(date);
  platform::RelativeDateTimeFormatter formatter;
  formatter.formattingContext = platform::RelativeDateTimeFormatter::FormattingContext::standalone;
  if (auto text = formatter.localizedString(date, now)) return *text;
  return CustomRelativeDateTimeFormatter(false, true).stringFromDate(date);
}

}  // namespace pelmora
