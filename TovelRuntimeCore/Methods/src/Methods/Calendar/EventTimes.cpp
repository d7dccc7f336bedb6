/*
 * Converts event times and instants between JSON text and platform dates. A JSON value is first
 * checked for shape by eventTimeInput and then given meaning by parseEventTime, which needs a
 * default zone. Local dates and date-times go through one strict formatter whose result does not
 * depend on user settings, while instants with an offset use the ISO 8601 style. Bad input is
 * reported with the caller's key, so that the message names the field at fault, except for an
 * unknown kind.
 */
#include "TovelRuntimeCore/Methods/Calendar/EventTimes.hpp"

#include <charconv>
#include <string>
#include <system_error>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/DateFormatStyle.hpp"
#include "Platform/Values/Locale.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace {

constexpr std::string_view eventTimeDateFormat = "yyyy-MM-dd";
constexpr std::string_view eventTimeDateTimeFormat = "yyyy-MM-dd'T'HH:mm:ss";
/// Both forms have four-digit years: "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SS".
constexpr std::size_t eventTimeDateLength = 10;
constexpr std::size_t eventTimeDateTimeLength = 19;

[[noreturn]] void throwEventTimeValidation(std::string_view key, std::string_view rest) {
  std::string sentence(key);
  sentence += rest;
  throw personalDataError("VALIDATION_FAILED", sentence);
}

// A member of the wrong type counts as missing. parseEventTime then rejects it if its kind needs
// it; a timeZone that is not a string falls back to the default zone.
std::optional<std::string> eventTimeStringMember(const boost::json::object& object, std::string_view name) {
  const boost::json::value* member = object.if_contains(name);
  if (!member || !member->is_string()) return std::nullopt;
  return std::string(member->get_string());
}

/// The first instant of `text`'s day in `zone`. Where a daylight-saving
/// change skips midnight the day starts at the first time after the gap,
/// which the strict formatter does not read: the date is then checked in
/// GMT and its start looked up in the zone.
std::optional<platform::Date> eventTimeStartOfDay(const std::string& text, const platform::TimeZone& zone) {
  // The length check insists on padded fields: "2024-5-1" has 8 characters and is refused before
  // the formatter sees it.
  if (text.size() != eventTimeDateLength) return std::nullopt;
  if (auto midnight = makeLocalDateFormatter(eventTimeDateFormat, zone).dateFromString(text)) return midnight;
  auto midnightInGMT = makeLocalDateFormatter(eventTimeDateFormat, platform::TimeZone::gmt()).dateFromString(text);
  if (!midnightInGMT) return std::nullopt;
  // Local noon of that day lies well inside it whatever the zone's offset.
  const platform::Date noonUTC = midnightInGMT->addingTimeInterval(12 * 3600);
  // Subtracting the zone's offset turns noon GMT into noon local time. For a zone three hours
  // behind GMT the offset is -10800, so 12:00 GMT becomes 15:00 GMT, which is 12:00 there.
  const platform::Date localNoon = noonUTC.addingTimeInterval(-zone.secondsFromGMT(noonUTC));
  return platform::Calendar(platform::Calendar::Identifier::gregorian, platform::Locale("en_US_POSIX"), zone)
      .startOfDay(localNoon);
}

/// The seconds of ".digits" after a date-time's first 19 characters; nothing
/// when what follows is not a point and at least one digit.
std::optional<double> eventTimeFraction(std::string_view text) {
  // Texts of up to 20 characters pass as having no fraction, although a 20th character is not
  // allowed. parseEventTime keeps such a text whole, and its length check refuses it, as with
  // "2024-05-01T09:30:00Z".
  if (text.size() <= eventTimeDateTimeLength + 1) return 0.0;
  if (text[eventTimeDateTimeLength] != '.') return std::nullopt;
  const std::string_view digits = text.substr(eventTimeDateTimeLength + 1);
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // For "2024-05-01T09:30:15.25" this builds "0.25", which gives 0.25 seconds. The conversion
  // ignores the locale, so the decimal separator is always a point.
  const std::string decimal = "0." + std::string(digits);
  double fraction = 0;
  const auto [end, error] = std::from_chars(decimal.data(), decimal.data() + decimal.size(), fraction);
  if (error != std::errc() || end != decimal.data() + decimal.size()) return std::nullopt;
  return fraction;
}

}  // namespace

// Checks only that the value is an object with a text kind. Whether the kind is known and its text
// is readable is left to parseEventTime.
EventTimeInput eventTimeInput(const boost::json::value* value, std::string_view key) {
  const boost::json::object* object = value ? value->if_object() : nullptr;
  const boost::json::value* kind = object ? object->if_contains("kind") : nullptr;
  if (!object || object->empty() || !kind || !kind->is_string()) throwEventTimeValidation(key, " must be an event time.");
  EventTimeInput input;
  input.kind = std::string(kind->get_string());
  input.date = eventTimeStringMember(*object, "date");
  input.dateTime = eventTimeStringMember(*object, "dateTime");
  input.timeZone = eventTimeStringMember(*object, "timeZone");
  return input;
}

ParsedEventTime parseEventTime(const EventTimeInput& input, std::string_view key,
                               const platform::TimeZone& defaultTimeZone) {
  // A date ignores any timeZone sent with it and starts in the default zone. The result names no
  // zone.
  if (input.kind == "date") {
    std::optional<platform::Date> start;
    if (input.date) start = eventTimeStartOfDay(*input.date, defaultTimeZone);
    if (!start) throwEventTimeValidation(key, ".date must use YYYY-MM-DD.");
    return ParsedEventTime{ParsedEventTime::Kind::date, *start, std::nullopt};
  }
  // A date-time without its text is reported with the same message as an unknown kind.
  if (input.kind != "date-time" || !input.dateTime) {
    throw personalDataError("VALIDATION_FAILED", "Unknown event time kind.");
  }

  std::optional<platform::TimeZone> named;
  if (input.timeZone) {
    named = platform::TimeZone::fromIdentifier(*input.timeZone);
    if (!named) throwEventTimeValidation(key, ".timeZone is not a valid IANA time zone.");
  }
  constexpr std::string_view notLocal = ".dateTime must be a local ISO 8601 date-time without an offset.";
  const std::string& text = *input.dateTime;
  const std::optional<double> fraction = eventTimeFraction(text);
  if (!fraction) throwEventTimeValidation(key, notLocal);
  // Cuts off the fraction, which the formatter's pattern has no place for; it is added back to the
  // instant at the end.
  const std::string base = text.size() <= eventTimeDateTimeLength + 1 ? text : text.substr(0, eventTimeDateTimeLength);
  std::optional<platform::Date> instant;
  if (base.size() == eventTimeDateTimeLength) {
    // The formatter is strict, so a local time skipped by a clock change gives no instant and is
    // refused instead of being moved.
    instant = makeLocalDateFormatter(eventTimeDateTimeFormat, named ? *named : defaultTimeZone).dateFromString(base);
  }
  if (!instant) throwEventTimeValidation(key, notLocal);
  // The zone is returned only if the input named one, so callers can tell an explicit zone from
  // the default used for reading.
  return ParsedEventTime{ParsedEventTime::Kind::dateTime, instant->addingTimeInterval(*fraction), named};
}

// Tries the form with fractional seconds first and then whole seconds, so both "09:30:00.5Z" and
// "09:30:00Z" endings are read. Failure carries the code INVALID_RANGE, also when the text is a
// recurrence end.
platform::Date parseRFC3339Instant(std::string_view text, std::string_view key) {
  platform::DateISO8601FormatStyle withFraction;
  withFraction.includingFractionalSeconds = true;
  if (auto instant = withFraction.parse(text)) return *instant;
  platform::DateISO8601FormatStyle wholeSeconds;
  if (auto instant = wholeSeconds.parse(text)) return *instant;
  std::string sentence(key);
  sentence += " must be an RFC 3339 instant.";
  throw personalDataError("INVALID_RANGE", sentence);
}

// The fixed POSIX locale and Gregorian calendar keep the user's region, clock style or calendar
// from changing how a pattern is read. Calendar and formatter must share the zone, or day
// boundaries and parsed times could differ.
platform::DateFormatter makeLocalDateFormatter(std::string_view format, const platform::TimeZone& timeZone) {
  platform::DateFormatter formatter;
  formatter.locale = platform::Locale("en_US_POSIX");
  formatter.calendar = platform::Calendar(platform::Calendar::Identifier::gregorian, formatter.locale, timeZone);
  formatter.timeZone = timeZone;
  formatter.dateFormat = std::string(format);
  formatter.isLenient = false;
  return formatter;
}

// Always writes fractional seconds, the form that parseRFC3339Instant tries first.
std::string instantText(platform::Date date) {
  platform::DateISO8601FormatStyle style;
  style.includingFractionalSeconds = true;
  return style.format(date);
}

}  // namespace tovel
