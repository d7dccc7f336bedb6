#pragma once
// Alarms and structured locations of events and reminders: the inputs read
// from a method's parameters, the store objects made from them, and the
// records in which stored ones are reported.
//
//   const std::vector<CalendarAlarmInput> inputs = alarmInputs(event.if_contains("alarms"));
//   platform::eventkit::Alarm alarm = makeAlarm(inputs.front());   // may throw
//   CalendarAlarmDTO record = alarmDTO(alarm);

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Coding/Described.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/ExplicitNull.hpp"

namespace tovel {

struct StructuredLocationInput {
  std::string title;
  /// Degrees; a member that is missing or not a number is absent.
  std::optional<double> latitude;
  std::optional<double> longitude;
  double radiusMeters = 0;
};

struct StructuredLocationDTO {
  std::string title;
  ExplicitNull<double> latitude;
  ExplicitNull<double> longitude;
  double radiusMeters = 0;
};
BOOST_DESCRIBE_STRUCT(StructuredLocationDTO, (), (title, latitude, longitude, radiusMeters))

struct CalendarAlarmInput {
  /// "absolute" or "relative" (checked when the alarm is made).
  std::string kind = "relative";
  /// Minutes before the item's time (negative: after it).
  std::optional<double> offsetMinutes;
  /// An RFC 3339 instant, for absolute alarms.
  std::optional<std::string> dateTime;
  /// "none", "enter" or "leave" (checked when the alarm is made).
  std::string proximity = "none";
  std::optional<StructuredLocationInput> structuredLocation;
};

struct CalendarAlarmDTO {
  std::string kind;
  /// Relative alarms only.
  std::optional<double> offsetMinutes;
  /// Absolute alarms only: the instant with milliseconds in UTC.
  std::optional<std::string> dateTime;
  std::string proximity;
  ExplicitNull<StructuredLocationDTO> structuredLocation;
  std::string type;
  ExplicitNull<std::string> emailAddress;
  ExplicitNull<std::string> soundName;
};
BOOST_DESCRIBE_STRUCT(CalendarAlarmDTO, (),
                      (kind, offsetMinutes, dateTime, proximity, structuredLocation, type, emailAddress, soundName))

/// Reads an object with a string "title" and a number "radiusMeters"
/// ("latitude" and "longitude" taken when they are numbers). Anything else,
/// null and a missing value included, fails with VALIDATION_FAILED
/// "<key> is invalid."
StructuredLocationInput structuredLocationInput(const boost::json::value* value, std::string_view key);

/// The alarms of an "alarms" parameter: nothing when the value is missing
/// or null; VALIDATION_FAILED "alarms must be an array of objects." when it
/// is anything but an array of objects, before any alarm is read; else each
/// alarm in order, the first failure thrown.
std::vector<CalendarAlarmInput> alarmInputs(const boost::json::value* value);

/// One alarm object: members of the wrong type count as absent; a present
/// "structuredLocation" is read under the key "alarm.structuredLocation".
CalendarAlarmInput alarmInput(const boost::json::object& object);

/// The store's location; fails when only one coordinate is given or they
/// are out of range.
platform::eventkit::StructuredLocation makeStructuredLocation(const StructuredLocationInput& input);

/// The store's alarm; fails with the first fault of kind, time, proximity
/// and location.
platform::eventkit::Alarm makeAlarm(const CalendarAlarmInput& input);

CalendarAlarmDTO alarmDTO(const platform::eventkit::Alarm& alarm);
StructuredLocationDTO structuredLocationDTO(const platform::eventkit::StructuredLocation& location);

}  // namespace tovel
