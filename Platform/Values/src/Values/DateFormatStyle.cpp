/*
 * Writes dates as text in three ways and reads one of them back. A DateFormatStyle gathers
 * skeleton letters, has ICU turn them into the locale's pattern and formats with that; a
 * DateVerbatimFormatStyle brings its own pattern, and both end in formatWithPattern. The ISO 8601
 * style does its own integer arithmetic instead: it goes through a count of days from 1970 and
 * switches between the Julian and Gregorian calendars in October 1582. The state shared between
 * calls is the pattern cache, which a mutex guards.
 */
#include "Platform/Values/DateFormatStyle.hpp"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/udisplaycontext.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "Values/ICUSupport.hpp"

namespace platform {
namespace {

// In a skeleton the number of letters picks the width: M asks for a numeric month, MMM for a short
// name, MMMM for the full one. Order and punctuation are left to the locale.
std::string_view dateSkeleton(DateFormatStyle::DateStyle style) {
  switch (style) {
    case DateFormatStyle::DateStyle::omitted: return "";
    case DateFormatStyle::DateStyle::numeric: return "yMd";
    case DateFormatStyle::DateStyle::abbreviated: return "yMMMd";
    case DateFormatStyle::DateStyle::long_: return "yMMMMd";
    case DateFormatStyle::DateStyle::complete: return "yMMMMEEEEd";
  }
  return "";
}

// The letter j asks for the hour cycle the locale prefers, 12 or 24 hours. It has a meaning in
// skeletons alone, so these strings must pass through bestPattern before they can format anything.
std::string_view timeSkeleton(DateFormatStyle::TimeStyle style) {
  switch (style) {
    case DateFormatStyle::TimeStyle::omitted: return "";
    case DateFormatStyle::TimeStyle::shortened: return "jmm";
    case DateFormatStyle::TimeStyle::standard: return "jmmss";
    case DateFormatStyle::TimeStyle::complete: return "jmmssz";
  }
  return "";
}

UDisplayContext displayContext(DateFormatStyle::CapitalizationContext context) {
  switch (context) {
    case DateFormatStyle::CapitalizationContext::unknown: return UDISPCTX_CAPITALIZATION_NONE;
    case DateFormatStyle::CapitalizationContext::standalone: return UDISPCTX_CAPITALIZATION_FOR_STANDALONE;
    case DateFormatStyle::CapitalizationContext::beginningOfSentence:
      return UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE;
    case DateFormatStyle::CapitalizationContext::middleOfSentence:
      return UDISPCTX_CAPITALIZATION_FOR_MIDDLE_OF_SENTENCE;
    case DateFormatStyle::CapitalizationContext::listItem: return UDISPCTX_CAPITALIZATION_FOR_UI_LIST_OR_MENU;
  }
  return UDISPCTX_CAPITALIZATION_NONE;
}

/// The locale with the calendar system whose names and patterns it must use.
icu::Locale localeForCalendar(const icu::Locale& locale, const Calendar& calendar) {
  icu::Locale result = locale;
  UErrorCode status = U_ZERO_ERROR;
  const auto resolved = calendar.isAutoupdating() ? Calendar::current() : calendar;
  result.setKeywordValue("calendar", std::string(Calendar::identifierName(resolved.identifier())).c_str(), status);
  return result;
}

/// The locale's best pattern for a skeleton; made once per locale and skeleton.
std::string bestPattern(const icu::Locale& locale, const std::string& skeleton) {
  static std::mutex mutex;
  // Allocated and not deleted, so formatting during process exit still finds the map. Entries stay
  // for the life of the process.
  static auto* cache = new std::map<std::pair<std::string, std::string>, std::string>;
  // The locale's name includes the calendar keyword set by localeForCalendar, so one language with
  // two calendar systems gets two entries.
  auto key = std::make_pair(std::string(locale.getName()), skeleton);
  {
    std::lock_guard lock(mutex);
    if (auto found = cache->find(key); found != cache->end()) return found->second;
  }
  // The generator is costly to build, so this runs without the lock. Two threads may work out the
  // same pattern at once; emplace then keeps the entry that came first.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
  std::string pattern;
  if (U_SUCCESS(status) && generator) {
    pattern = icu_support::utf8(generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status));
  }
  if (U_FAILURE(status)) pattern.clear();
  std::lock_guard lock(mutex);
  cache->emplace(std::move(key), pattern);
  return pattern;
}

// Builds a new ICU formatter for each call, so no formatter is shared between threads. The result
// is empty when ICU cannot make one from the pattern and locale.
std::string formatWithPattern(const std::string& pattern, const icu::Locale& locale, const Calendar& calendar,
                              const TimeZone& timeZone, UDisplayContext capitalization, Date date) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(pattern), locale, status);
  if (U_FAILURE(status)) return {};
  auto icuCalendar = icu_support::calendar(calendar);
  if (icuCalendar) {
    // ICU's adopt functions take ownership, hence the release calls. The zone has to be set before
    // the calendar itself is handed over, since icuCalendar is null after that.
    icuCalendar->adoptTimeZone(icu_support::timeZone(timeZone).release());
    formatter.adoptCalendar(icuCalendar.release());
  }
  formatter.setContext(capitalization, status);
  icu::UnicodeString text;
  formatter.format(icu_support::toUDate(date), text);
  return icu_support::utf8(text);
}

}  // namespace

DateFormatStyle::DateFormatStyle()
    : locale(Locale::autoupdatingCurrent()),
      calendar(Calendar::autoupdatingCurrent()),
      timeZone(TimeZone::autoupdatingCurrent()) {}

DateFormatStyle::DateFormatStyle(std::optional<DateStyle> date, std::optional<TimeStyle> time) : DateFormatStyle() {
  dateStyle = date;
  timeStyle = time;
}

// Leaves this style unchanged and returns a changed copy. A second symbol with the same order
// replaces the first.
DateFormatStyle DateFormatStyle::with(int order, const Symbol& symbol) const {
  DateFormatStyle copy = *this;
  copy.fields_[order] = symbol.skeleton;
  return copy;
}

// An abbreviated date with a shortened time gives "yMMMdjmm"; the letters of added fields follow.
// With no style and no field the skeleton is empty.
std::string DateFormatStyle::skeleton() const {
  std::string result;
  if (dateStyle) result += dateSkeleton(*dateStyle);
  if (timeStyle) result += timeSkeleton(*timeStyle);
  for (const auto& [order, letters] : fields_) result += letters;
  return result;
}

std::string DateFormatStyle::pattern() const {
  return bestPattern(localeForCalendar(icu_support::locale(locale), calendar), skeleton());
}

std::string DateFormatStyle::format(Date date) const {
  // The same locale, calendar keyword included, serves both the pattern lookup and the formatting,
  // so pattern and month names belong to one calendar system.
  const auto icuLocale = localeForCalendar(icu_support::locale(locale), calendar);
  return formatWithPattern(bestPattern(icuLocale, skeleton()), icuLocale, calendar, timeZone,
                           displayContext(capitalizationContext), date);
}

DateVerbatimFormatStyle::DateVerbatimFormatStyle(std::string pattern, std::optional<Locale> locale, TimeZone timeZone,
                                                 Calendar calendar)
    : pattern_(std::move(pattern)),
      locale_(std::move(locale)),
      timeZone_(std::move(timeZone)),
      calendar_(std::move(calendar)) {}

std::string DateVerbatimFormatStyle::format(Date date) const {
  // Without a locale the names come from ICU's root locale, so the text does not vary with the
  // user's language.
  const auto base = locale_ ? icu_support::locale(*locale_) : icu::Locale::getRoot();
  return formatWithPattern(pattern_, localeForCalendar(base, calendar_), calendar_, timeZone_,
                           UDISPCTX_CAPITALIZATION_NONE, date);
}

namespace {

// Dates in ISO 8601 texts are in the calendar of the platform's (and ICU's)
// Gregorian calendar: Gregorian from 15 October 1582, Julian before it, so
// that the distant past is 0001-01-01 here as everywhere else.

struct Civil {
  // Counted with a year 0, the one just before year 1.
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 of a Gregorian date, and back.
std::int64_t gregorianDaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years run from March here, which puts the leap day at the very end; January and February
  // belong to the year before. For 1970-01-01 that gives year 1969, era 4, year of era 369, day of
  // year 306 and day of era 135080, and 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; yearOfEra
  // then stays within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // (153 * m + 2) / 5 is the number of days before month m counted from March: 0, 31, 61, 92 and
  // so on.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

Civil gregorianCivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365, or the last day of a leap year would slip into
  // the next one. Day 1460 of an era gives (1460 - 1) / 365 = 3, where a plain 1460 / 365 would
  // give 4.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the calendar year they were moved out of.
  return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

// The same for a Julian date of the year 0 or later, through the Julian day
// number (2440588 is 1970-01-01).
std::int64_t julianDaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // 1 for January and February, 0 for the other months, again so that the year begins in March.
  // Adding 4800 to the year keeps the divisions below on positive numbers.
  const std::int64_t a = (14 - static_cast<std::int64_t>(month)) / 12;
  const std::int64_t y = year + 4800 - a;
  const std::int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - 32083 - 2440588;
}

Civil julianCivilFromDays(std::int64_t days) {
  // Days since 1 March of the Julian year -4800, the start of a four-year cycle of 1461 days. The
  // lines below peel off the year, the day of the year and the month, undoing julianDaysFromCivil.
  const std::int64_t c = days + 2440588 + 32082;
  const std::int64_t d = (4 * c + 3) / 1461;
  const std::int64_t e = c - 1461 * d / 4;
  const std::int64_t m = (5 * e + 2) / 153;
  return {d - 4800 + m / 10, static_cast<unsigned>(m + 3 - 12 * (m / 10)),
          static_cast<unsigned>(e - (153 * m + 2) / 5 + 1)};
}

// 5 to 14 October 1582 were dropped at the change of calendar but count as Julian here, so 5
// October yields the same day number as 15 October, -141427.
bool isJulian(std::int64_t year, unsigned month, unsigned day) {
  return year < 1582 || (year == 1582 && (month < 10 || (month == 10 && day < 15)));
}

/// 1582-10-15, the first Gregorian day.
constexpr std::int64_t kGregorianStartDay = -141427;
/// 0000-01-01 (Julian) and 9999-12-31: the days four-digit years reach.
constexpr std::int64_t kFirstDay = -719530;
constexpr std::int64_t kLastDay = 2932896;

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  return isJulian(year, month, day) ? julianDaysFromCivil(year, month, day) : gregorianDaysFromCivil(year, month, day);
}

// Agrees with the choice daysFromCivil makes by date: the last Julian day, 4 October 1582, is
// number -141428, one before the Gregorian start.
Civil civilFromDays(std::int64_t days) {
  return days < kGregorianStartDay ? julianCivilFromDays(days) : gregorianCivilFromDays(days);
}

unsigned daysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Up to 1582 every fourth year is a leap year, so 1500 has a 29 February and 1700 has none. The
  // month must be 1 to 12, as it indexes the table.
  const bool leap = year <= 1582 ? year % 4 == 0 : (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

/// Beyond the year 9999 and before the year 0 from 1970, with room for any
/// time-zone offset.
constexpr double kLargestMicroseconds = 3.0e17;

/// Reads exactly `count` digits at `position`.
std::optional<int> digits(std::string_view text, std::size_t& position, std::size_t count) {
  // On failure the position stays where it was; it moves past the digits once all of them have
  // been read.
  if (position + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[position + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  position += count;
  return value;
}

// A mismatch leaves the position alone, which lets parse use this for optional characters as well
// as required ones.
bool literal(std::string_view text, std::size_t& position, char expected) {
  if (position >= text.size() || text[position] != expected) return false;
  ++position;
  return true;
}

}  // namespace

std::string DateISO8601FormatStyle::format(Date date) const {
  // Whole microseconds, for the reason given at `icu_support::toUDate`. Past
  // 2^53 a double holds only whole numbers, all of them exact in 64 bits;
  // years 0 to 9999 stay below 2.6e17 microseconds from 1970.
  const double microseconds = std::round(date.timeIntervalSince1970() * 1.0e6);
  // Must come before the cast, because converting a NaN, an infinity or a value too large for 64
  // bits is undefined behaviour.
  if (!std::isfinite(microseconds) || std::fabs(microseconds) > kLargestMicroseconds) return {};
  const auto total = static_cast<std::int64_t>(microseconds);
  // Rounds down, also before 1970: -1 microsecond belongs to second -1, with 999999 microseconds
  // left over for the fraction.
  const std::int64_t whole = (total >= 0 ? total : total - 999999) / 1000000;
  const int offset = timeZone.secondsFromGMT(date);
  const auto local = whole + offset;
  // The same rounding for days, which keeps secondOfDay within 0 to 86399. A local second of -1
  // becomes day -1 and 23:59:59.
  const std::int64_t days = (local >= 0 ? local : local - 86399) / 86400;
  const auto secondOfDay = static_cast<int>(local - days * 86400);
  if (days < kFirstDay || days > kLastDay) return {};  // four digits of year, as `parse` reads them
  const auto civil = civilFromDays(days);

  const char* dateDash = dateSeparator == DateSeparator::dash ? "-" : "";
  const char* timeColon = timeSeparator == TimeSeparator::colon ? ":" : "";
  char buffer[96];
  int length = std::snprintf(buffer, sizeof buffer, "%04lld%s%02u%s%02u%c%02d%s%02d%s%02d",
                             static_cast<long long>(civil.year), dateDash, civil.month, dateDash, civil.day,
                             dateTimeSeparator == DateTimeSeparator::standard ? 'T' : ' ', secondOfDay / 3600,
                             timeColon, secondOfDay / 60 % 60, timeColon, secondOfDay % 60);
  std::string result(buffer, static_cast<std::size_t>(length));
  if (includingFractionalSeconds) {
    // Cut off rather than rounded, so .9996 is written as .999 and cannot carry into the seconds
    // already written.
    const auto milliseconds = static_cast<int>((total - whole * 1000000) / 1000);
    std::snprintf(buffer, sizeof buffer, ".%03d", milliseconds);
    result += buffer;
  }
  if (offset == 0) {
    result += 'Z';
  } else {
    // Hours and minutes are taken from the magnitude and the sign is written apart: -12600 seconds
    // become "-03:30".
    const int magnitude = std::abs(offset);
    length = std::snprintf(buffer, sizeof buffer, "%c%02d%s%02d", offset < 0 ? '-' : '+', magnitude / 3600,
                           timeZoneSeparator == TimeZoneSeparator::colon ? ":" : "", magnitude / 60 % 60);
    result.append(buffer, static_cast<std::size_t>(length));
  }
  return result;
}

// Reads from left to right with one cursor and gives up at the first mismatch. The date and time
// separators must be the ones this style writes, while a fraction is accepted whether or not the
// style writes one. The text must state its zone; the style's own timeZone is not consulted.
std::optional<Date> DateISO8601FormatStyle::parse(std::string_view text) const {
  std::size_t at = 0;
  const bool dashes = dateSeparator == DateSeparator::dash;
  const bool colons = timeSeparator == TimeSeparator::colon;
  auto year = digits(text, at, 4);
  if (!year || (dashes && !literal(text, at, '-'))) return std::nullopt;
  auto month = digits(text, at, 2);
  if (!month || (dashes && !literal(text, at, '-'))) return std::nullopt;
  auto day = digits(text, at, 2);
  if (!day || !literal(text, at, dateTimeSeparator == DateTimeSeparator::standard ? 'T' : ' ')) return std::nullopt;
  auto hour = digits(text, at, 2);
  if (!hour || (colons && !literal(text, at, ':'))) return std::nullopt;
  auto minute = digits(text, at, 2);
  if (!minute || (colons && !literal(text, at, ':'))) return std::nullopt;
  auto second = digits(text, at, 2);
  if (!second) return std::nullopt;
  double fraction = 0;
  if (literal(text, at, '.')) {
    double scale = 0.1;
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += (text[at++] - '0') * scale;
      scale /= 10;
    }
    // A point needs at least one digit after it.
    if (at == start) return std::nullopt;
  }
  int offset = 0;
  if (literal(text, at, 'Z')) {
    offset = 0;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at++] == '-' ? -1 : 1;
    auto hours = digits(text, at, 2);
    if (!hours) return std::nullopt;
    int minutes = 0;
    // The minutes may be missing, as in "+05". When present they may follow a colon or not,
    // whatever timeZoneSeparator says, so the result of literal is ignored.
    if (at < text.size()) {
      literal(text, at, ':');
      auto parsed = digits(text, at, 2);
      if (!parsed) return std::nullopt;
      minutes = *parsed;
    }
    if (*hours > 18 || minutes > 59) return std::nullopt;
    offset = sign * (*hours * 3600 + minutes * 60);
  } else {
    return std::nullopt;
  }
  // Refuses text left over after the zone.
  if (at != text.size()) return std::nullopt;
  // The month is tested first because daysInMonth uses it as an index. A leap second, written as
  // 60, is refused.
  if (*month < 1 || *month > 12 || *day < 1 || static_cast<unsigned>(*day) > daysInMonth(*year, static_cast<unsigned>(*month)) ||
      *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  const auto days = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // The fields are local time, so the offset is subtracted: 02:00:00+02:00 on 1970-01-01 gives
  // 7200 - 7200 = 0.
  const double seconds = static_cast<double>(days) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
  return Date::fromTimeIntervalSince1970(seconds + fraction);
}

}  // namespace platform
