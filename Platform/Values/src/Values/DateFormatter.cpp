#include "Platform/Values/DateFormatter.hpp"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/parsepos.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/udisplaycontext.h>

#include <algorithm>
#include <memory>
#include <vector>
#include <string_view>

#include "Values/ICUSupport.hpp"

namespace platform {
namespace {

icu::DateFormat::EStyle icuStyle(DateFormatter::Style style) {
  switch (style) {
    case DateFormatter::Style::none: return icu::DateFormat::kNone;
    case DateFormatter::Style::short_: return icu::DateFormat::kShort;
    case DateFormatter::Style::medium: return icu::DateFormat::kMedium;
    case DateFormatter::Style::long_: return icu::DateFormat::kLong;
    case DateFormatter::Style::full: return icu::DateFormat::kFull;
  }
  return icu::DateFormat::kNone;
}

/// The formatter's locale with its calendar system in it, so that styles
/// and names are the calendar's.
icu::Locale localeWithCalendar(const DateFormatter& formatter) {
  icu::Locale result = icu_support::locale(formatter.locale);
  UErrorCode status = U_ZERO_ERROR;
  result.setKeywordValue("calendar", std::string(Calendar::identifierName(formatter.calendar.identifier())).c_str(),
                         status);
  return result;
}

/// Hands `format` the formatter's calendar in the formatter's time zone,
/// read leniently or strictly as the formatter asks. False when ICU has no
/// such calendar.
bool configure(icu::DateFormat& format, const DateFormatter& formatter) {
  std::unique_ptr<icu::Calendar> calendar = icu_support::calendar(formatter.calendar);
  if (!calendar) return false;
  calendar->adoptTimeZone(icu_support::timeZone(formatter.timeZone).release());
  // A wall-clock time that happens twice names its earlier instant.
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  format.adoptCalendar(calendar.release());
  // After the calendar: leniency is also the calendar's.
  format.setLenient(formatter.isLenient);
  return true;
}

std::unique_ptr<icu::DateFormat> icuFormat(const DateFormatter& formatter, DateFormatter::Style dateStyle,
                                          DateFormatter::Style timeStyle) {
  std::unique_ptr<icu::DateFormat> format;
  if (!formatter.dateFormat.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(formatter.dateFormat),
                                                     localeWithCalendar(formatter), status);
    if (U_FAILURE(status)) return nullptr;
  } else {
    if (dateStyle == DateFormatter::Style::none && timeStyle == DateFormatter::Style::none) return nullptr;
    format.reset(icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle),
                                                         localeWithCalendar(formatter)));
  }
  if (!format || !configure(*format, formatter)) return nullptr;
  return format;
}

/// What a built ICU format depends on: two formatters with the same key
/// write and read alike.
std::string formatKey(const DateFormatter& formatter, DateFormatter::Style dateStyle,
                      DateFormatter::Style timeStyle) {
  const Calendar calendar = formatter.calendar.isAutoupdating() ? Calendar::current() : formatter.calendar;
  std::string key = formatter.locale.identifier();
  key += '\x1f';
  key += Calendar::identifierName(calendar.identifier());
  key += '\x1f';
  key += calendar.locale().identifier();
  key += '\x1f';
  key += std::to_string(calendar.firstWeekday());
  key += '\x1f';
  key += std::to_string(calendar.minimumDaysInFirstWeek());
  key += '\x1f';
  key += formatter.timeZone.identifier();
  key += '\x1f';
  key += formatter.isLenient ? '1' : '0';
  key += static_cast<char>('0' + static_cast<int>(dateStyle));
  key += static_cast<char>('0' + static_cast<int>(timeStyle));
  key += '\x1f';
  key += formatter.dateFormat;
  return key;
}

/// The ICU format of `formatter`, built once per thread and kept among the
/// few used last: building one costs far more than using it, and callers
/// make a formatter per value they write. ICU formats are not safe to share
/// between threads, so each thread has its own.
icu::DateFormat* cachedFormat(const DateFormatter& formatter, DateFormatter::Style dateStyle,
                              DateFormatter::Style timeStyle) {
  struct Entry {
    std::string key;
    std::unique_ptr<icu::DateFormat> format;
  };
  constexpr std::size_t kKept = 8;
  thread_local std::vector<Entry> recent;  // the latest first
  std::string key = formatKey(formatter, dateStyle, timeStyle);
  for (auto entry = recent.begin(); entry != recent.end(); ++entry) {
    if (entry->key != key) continue;
    std::rotate(recent.begin(), entry, entry + 1);
    return recent.front().format.get();
  }
  std::unique_ptr<icu::DateFormat> made = icuFormat(formatter, dateStyle, timeStyle);
  if (!made) return nullptr;
  if (recent.size() == kKept) recent.pop_back();
  recent.insert(recent.begin(), Entry{std::move(key), std::move(made)});
  return recent.front().format.get();
}

/// Whether `pattern` has a time-zone field outside its quoted literals.
bool hasZoneField(std::string_view pattern) {
  bool quoted = false;
  for (char c : pattern) {
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && std::string_view("zZOvVxX").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

/// The date `text` names in the fixed format, read strictly: all of the
/// text, fields in range, no skipped wall-clock time, and text the format
/// writes back the same (so "2025-3-4" or "+2025-03-04" is no
/// "yyyy-MM-dd"). A zone field may name the instant in another zone than
/// the formatter's, so such text is held to the whole-text rule alone.
std::optional<Date> strictlyParsed(const icu::DateFormat& format, const DateFormatter& formatter,
                                   const std::string& text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  icu::ParsePosition position(0);
  const UDate parsed = format.parse(unicode, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) return std::nullopt;
  if (!hasZoneField(formatter.dateFormat)) {
    icu::UnicodeString written;
    format.format(parsed, written);
    if (written != unicode) return std::nullopt;
  }
  return icu_support::fromUDate(parsed);
}

std::string formatted(const icu::DateFormat& format, Date date) {
  icu::UnicodeString text;
  format.format(icu_support::toUDate(date), text);
  return icu_support::utf8(text);
}

/// The locale's word for yesterday, today or tomorrow when `date` is one of
/// them (now being `Date::now()`), opening a sentence: "Today".
std::optional<std::string> dayWord(const DateFormatter& formatter, Date date) {
  const Calendar calendar(Calendar::Identifier::gregorian, formatter.locale, formatter.timeZone);
  UDateDirection direction;
  if (calendar.isDateInToday(date)) {
    direction = UDAT_DIRECTION_THIS;
  } else if (calendar.isDateInYesterday(date)) {
    direction = UDAT_DIRECTION_LAST;
  } else if (calendar.isDateInTomorrow(date)) {
    direction = UDAT_DIRECTION_NEXT;
  } else {
    return std::nullopt;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter words(icu_support::locale(formatter.locale), nullptr, UDAT_STYLE_LONG,
                                       UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
  icu::UnicodeString word;
  words.format(direction, UDAT_ABSOLUTE_DAY, word, status);
  if (U_FAILURE(status) || word.isEmpty()) return std::nullopt;
  return icu_support::utf8(word);
}

/// The locale's way of joining a date and a time ("{1}, {0}").
icu::UnicodeString dateTimeJoin(const DateFormatter& formatter) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(icu_support::locale(formatter.locale), status));
  if (U_FAILURE(status) || !generator) return u"{1} {0}";
  return generator->getDateTimeFormat();
}

UDisplayContext icuContext(RelativeDateTimeFormatter::FormattingContext context) {
  using Context = RelativeDateTimeFormatter::FormattingContext;
  switch (context) {
    case Context::unknown: return UDISPCTX_CAPITALIZATION_NONE;
    case Context::standalone: return UDISPCTX_CAPITALIZATION_FOR_STANDALONE;
    case Context::beginningOfSentence: return UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE;
    case Context::middleOfSentence: return UDISPCTX_CAPITALIZATION_FOR_MIDDLE_OF_SENTENCE;
    case Context::listItem: return UDISPCTX_CAPITALIZATION_FOR_UI_LIST_OR_MENU;
  }
  return UDISPCTX_CAPITALIZATION_NONE;
}

}  // namespace

DateFormatter::DateFormatter()
    : locale(Locale::autoupdatingCurrent()),
      timeZone(TimeZone::autoupdatingCurrent()),
      calendar(Calendar::Identifier::gregorian) {}

std::string DateFormatter::stringFromDate(Date date) const {
  if (doesRelativeDateFormatting && dateStyle != Style::none && dateFormat.empty()) {
    if (auto word = dayWord(*this, date)) {
      auto* time = cachedFormat(*this, Style::none, timeStyle);
      if (!time) return *word;
      auto joined = dateTimeJoin(*this);
      joined.findAndReplace(u"{1}", icu::UnicodeString::fromUTF8(*word));
      joined.findAndReplace(u"{0}", icu::UnicodeString::fromUTF8(formatted(*time, date)));
      return icu_support::utf8(joined);
    }
  }
  auto* format = cachedFormat(*this, dateStyle, timeStyle);
  return format ? formatted(*format, date) : std::string();
}

std::optional<Date> DateFormatter::dateFromString(const std::string& text) const {
  auto* format = cachedFormat(*this, dateStyle, timeStyle);
  if (!format) return std::nullopt;
  if (!dateFormat.empty() && !isLenient) return strictlyParsed(*format, *this, text);
  UErrorCode status = U_ZERO_ERROR;
  const UDate parsed = format->parse(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return std::nullopt;
  return icu_support::fromUDate(parsed);
}

RelativeDateTimeFormatter::RelativeDateTimeFormatter()
    : locale(Locale::autoupdatingCurrent()), calendar(Calendar::autoupdatingCurrent()) {}

std::optional<std::string> RelativeDateTimeFormatter::localizedString(Date date, Date reference) const {
  struct Unit {
    Calendar::Component component;
    int divisor;
    URelativeDateTimeUnit unit;
  };
  static constexpr Unit kUnits[] = {
      {Calendar::Component::year, 1, UDAT_REL_UNIT_YEAR},   {Calendar::Component::month, 1, UDAT_REL_UNIT_MONTH},
      {Calendar::Component::day, 7, UDAT_REL_UNIT_WEEK},    {Calendar::Component::day, 1, UDAT_REL_UNIT_DAY},
      {Calendar::Component::hour, 1, UDAT_REL_UNIT_HOUR},   {Calendar::Component::minute, 1, UDAT_REL_UNIT_MINUTE},
      {Calendar::Component::second, 1, UDAT_REL_UNIT_SECOND},
  };
  int value = 0;
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const auto& candidate : kUnits) {
    auto difference = calendar.difference(candidate.component, reference, date);
    if (!difference) return std::nullopt;
    value = *difference / candidate.divisor;
    unit = candidate.unit;
    if (value != 0) break;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(icu_support::locale(locale), nullptr, UDAT_STYLE_LONG,
                                           icuContext(formattingContext), status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString text;
  formatter.formatNumeric(static_cast<double>(value), unit, text, status);
  if (U_FAILURE(status) || text.isEmpty()) return std::nullopt;
  return icu_support::utf8(text);
}

}  // namespace platform
