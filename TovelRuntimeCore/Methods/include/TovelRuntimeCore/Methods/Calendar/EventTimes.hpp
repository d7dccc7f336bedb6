#pragma once
// Event times and instants as the calendar and reminders methods take and
// give them.
//
// An event time is {"kind": "date", "date": "2024-03-10"} or {"kind":
// "date-time", "dateTime": "2024-03-10T09:30:00", "timeZone":
// "Europe/Berlin"} (zone optional, fraction of a second optional); an instant
// is internet date-time text with an offset ("2025-03-04T09:05:07.250Z").
//
//   EventTimeInput input = eventTimeInput(params->if_contains("start"), "start");
//   ParsedEventTime start = parseEventTime(input, "start", platform::TimeZone::current());
//
// Every failure is a personal-data error naming the key it read.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "Platform/Coding/Described.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateFormatter.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/ExplicitNull.hpp"

namespace tovel {

/// An event time as the parameters hold it.
struct EventTimeInput {
  /// "date" or "date-time"; any other text fails when parsed.
  std::string kind;
  /// "YYYY-MM-DD" of a "date" time.
  std::optional<std::string> date;
  /// The local "YYYY-MM-DDTHH:MM:SS" (and fraction) of a "date-time" time.
  std::optional<std::string> dateTime;
  /// The zone "dateTime" is in.
  std::optional<std::string> timeZone;
};

struct ParsedEventTime {
  enum class Kind { date, dateTime };
  Kind kind = Kind::date;
  /// A date's first instant in the default zone, or the date-time's instant.
  platform::Date instant;
  /// Only for a date-time, only when the input named its zone.
  std::optional<platform::TimeZone> timeZone;
};

/// An event or reminder time in results: "kind" always, "date" or
/// "dateTime" when present, "timeZone" always (null when none).
struct EventTimeDTO {
  std::string kind;
  std::optional<std::string> date;
  /// "yyyy-MM-dd'T'HH:mm:ss", no fraction, no offset.
  std::optional<std::string> dateTime;
  ExplicitNull<std::string> timeZone;

  friend bool operator==(const EventTimeDTO&, const EventTimeDTO&) = default;
};
BOOST_DESCRIBE_STRUCT(EventTimeDTO, (), (kind, date, dateTime, timeZone))

/// Reads the event time under `key` (`value` null when the key is absent).
/// It must be a non-empty object whose "kind" is a string, else
/// VALIDATION_FAILED "<key> must be an event time."; "date", "dateTime" and
/// "timeZone" are taken when they are strings, other members ignored.
EventTimeInput eventTimeInput(const boost::json::value* value, std::string_view key);

/// The instant `input` names. A date is read as "yyyy-MM-dd" in
/// `defaultTimeZone`; a date-time in its named zone (checked first), else in
/// `defaultTimeZone`, strictly: no offset, no time a daylight-saving change
/// skips, a repeated time its earlier instant. Fails with VALIDATION_FAILED
/// "<key>.date must use YYYY-MM-DD.", "<key>.timeZone is not a valid IANA
/// time zone.", "<key>.dateTime must be a local ISO 8601 date-time without
/// an offset." or "Unknown event time kind." (also for a date-time without
/// "dateTime").
ParsedEventTime parseEventTime(const EventTimeInput& input, std::string_view key,
                               const platform::TimeZone& defaultTimeZone);

/// The instant of RFC 3339 text (offset or "Z" required, fraction optional);
/// else INVALID_RANGE "<key> must be an RFC 3339 instant."
platform::Date parseRFC3339Instant(std::string_view text, std::string_view key);

/// A strict formatter of `format` in "en_US_POSIX", the Gregorian calendar
/// and `timeZone`. Make one for every parse.
platform::DateFormatter makeLocalDateFormatter(std::string_view format, const platform::TimeZone& timeZone);

/// `date` as "2025-03-04T09:05:07.250Z": milliseconds, in UTC.
std::string instantText(platform::Date date);

}  // namespace tovel
