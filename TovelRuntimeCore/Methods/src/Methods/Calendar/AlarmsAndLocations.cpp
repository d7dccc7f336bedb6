/*
 * Converts alarms and structured locations between JSON input, calendar store objects and output
 * records. On the way in, alarmInputs and structuredLocationInput look at the JSON shape, and
 * makeAlarm and makeStructuredLocation then check the values and the rules between fields,
 * throwing VALIDATION_FAILED. On the way out, alarmDTO reports unfamiliar codes as unknown instead
 * of throwing.
 */
#include "TovelRuntimeCore/Methods/Calendar/AlarmsAndLocations.hpp"

#include <cmath>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "CalendarJSONValues.hpp"
#include "TovelRuntimeCore/Methods/Calendar/EventTimes.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace {

[[noreturn]] void throwAlarmValidation(std::string_view sentence) {
  throw personalDataError("VALIDATION_FAILED", sentence);
}

}  // namespace

// A null pointer, a value that is not an object, a missing or non-string title and a missing or
// non-number radius all end in the same error, which names the field by key, for example
// "alarm.structuredLocation is invalid." Coordinates are optional here; makeStructuredLocation
// later checks that they form a pair.
StructuredLocationInput structuredLocationInput(const boost::json::value* value, std::string_view key) {
  const boost::json::object* object = value ? value->if_object() : nullptr;
  const boost::json::value* title = object ? calendarjson::member(*object, "title") : nullptr;
  const boost::json::value* radius = object ? calendarjson::member(*object, "radiusMeters") : nullptr;
  if (!title || !title->is_string() || !radius || !radius->is_number()) {
    throwAlarmValidation(std::string(key) + " is invalid.");
  }
  StructuredLocationInput input;
  input.title = std::string(title->get_string());
  input.radiusMeters = *calendarjson::number(*radius);
  if (const boost::json::value* latitude = calendarjson::member(*object, "latitude")) {
    input.latitude = calendarjson::number(*latitude);
  }
  if (const boost::json::value* longitude = calendarjson::member(*object, "longitude")) {
    input.longitude = calendarjson::number(*longitude);
  }
  return input;
}

std::vector<CalendarAlarmInput> alarmInputs(const boost::json::value* value) {
  if (!value) return {};
  // The shape check must come first, because get_array and get_object below rely on the value
  // being of that kind. A missing value or a JSON null gives an empty list.
  calendarjson::requireNullOrArrayOfObjects(*value, "alarms");
  std::vector<CalendarAlarmInput> inputs;
  if (value->is_null()) return inputs;
  for (const boost::json::value& element : value->get_array()) inputs.push_back(alarmInput(element.get_object()));
  return inputs;
}

CalendarAlarmInput alarmInput(const boost::json::object& object) {
  CalendarAlarmInput input;
  // A missing kind or proximity leaves the default of CalendarAlarmInput in place. The words are
  // not checked until makeAlarm.
  if (auto kind = calendarjson::optionalString(object, "kind")) input.kind = std::move(*kind);
  if (const boost::json::value* offset = calendarjson::member(object, "offsetMinutes")) {
    input.offsetMinutes = calendarjson::number(*offset);
  }
  input.dateTime = calendarjson::optionalString(object, "dateTime");
  if (auto proximity = calendarjson::optionalString(object, "proximity")) input.proximity = std::move(*proximity);
  if (const boost::json::value* location = calendarjson::member(object, "structuredLocation")) {
    input.structuredLocation = structuredLocationInput(location, "alarm.structuredLocation");
  }
  return input;
}

platform::eventkit::StructuredLocation makeStructuredLocation(const StructuredLocationInput& input) {
  platform::eventkit::StructuredLocation location;
  location.title = input.title;
  location.radius = input.radiusMeters;
  // No coordinates at all means a location with title and radius alone; just one of the two is an
  // error.
  if (!input.latitude && !input.longitude) return location;
  if (!input.latitude || !input.longitude) throwAlarmValidation("Location coordinates must be supplied together.");
  // Written so that a value that is not a number fails too.
  if (!(std::fabs(*input.latitude) <= 90) || !(std::fabs(*input.longitude) <= 180)) {
    throwAlarmValidation("Location coordinates are invalid.");
  }
  location.geoLocation = platform::eventkit::GeoLocation{*input.latitude, *input.longitude};
  return location;
}

platform::eventkit::Alarm makeAlarm(const CalendarAlarmInput& input) {
  platform::eventkit::Alarm alarm;
  if (input.kind == "absolute") {
    if (!input.dateTime) throwAlarmValidation("Absolute alarms require dateTime.");
    alarm.absoluteDate = parseRFC3339Instant(*input.dateTime, "alarm.dateTime");
  } else if (input.kind == "relative") {
    if (!input.offsetMinutes || !std::isfinite(*input.offsetMinutes)) {
      throwAlarmValidation("Relative alarms require offsetMinutes.");
    }
    // Minutes before the item become seconds relative to it, so the sign flips: 15 gives -900.
    // alarmDTO divides by -60 to get 15 back.
    alarm.relativeOffset = *input.offsetMinutes * -60;
  } else {
    throwAlarmValidation("Unknown alarm kind.");
  }
  // These numbers match the ones alarmDTO turns back into words, so a change here needs the same
  // change there.
  if (input.proximity == "none") {
    alarm.proximity = 0;
  } else if (input.proximity == "enter") {
    alarm.proximity = 1;
  } else if (input.proximity == "leave") {
    alarm.proximity = 2;
  } else {
    throwAlarmValidation("Unknown alarm proximity.");
  }
  if (input.structuredLocation) alarm.structuredLocation = makeStructuredLocation(*input.structuredLocation);
  // Entering and leaving need a place to refer to. The reverse is allowed: a location with
  // proximity none passes.
  if (alarm.proximity != 0 && !alarm.structuredLocation) {
    throwAlarmValidation("Location alarms require a structured location.");
  }
  return alarm;
}

StructuredLocationDTO structuredLocationDTO(const platform::eventkit::StructuredLocation& location) {
  StructuredLocationDTO record;
  record.title = location.title.value_or("");
  if (location.geoLocation) {
    record.latitude = location.geoLocation->latitude;
    record.longitude = location.geoLocation->longitude;
  }
  record.radiusMeters = location.radius;
  return record;
}

CalendarAlarmDTO alarmDTO(const platform::eventkit::Alarm& alarm) {
  CalendarAlarmDTO record;
  // An absolute date wins over the offset, so a record carries either dateTime or offsetMinutes,
  // in line with the two kinds makeAlarm accepts.
  if (alarm.absoluteDate) {
    record.kind = "absolute";
    record.dateTime = instantText(*alarm.absoluteDate);
  } else {
    record.kind = "relative";
    // An alarm at the item's time reports 0, not -0.
    record.offsetMinutes = alarm.relativeOffset == 0 ? 0.0 : alarm.relativeOffset / -60;
  }
  switch (alarm.proximity) {
    case 0: record.proximity = "none"; break;
    case 1: record.proximity = "enter"; break;
    case 2: record.proximity = "leave"; break;
    default: record.proximity = "unknown"; break;
  }
  if (alarm.structuredLocation) record.structuredLocation = structuredLocationDTO(*alarm.structuredLocation);
  // The type is only reported; makeAlarm does not set it.
  switch (alarm.type) {
    case 0: record.type = "display"; break;
    case 1: record.type = "audio"; break;
    case 2: record.type = "procedure"; break;
    case 3: record.type = "email"; break;
    default: record.type = "unknown"; break;
  }
  record.emailAddress = alarm.emailAddress;
  record.soundName = alarm.soundName;
  return record;
}

}  // namespace tovel
