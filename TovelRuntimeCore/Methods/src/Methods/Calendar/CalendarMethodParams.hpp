#pragma once
// What the calendar and reminders methods share between their gates and
// the store: refusing a failed declaration check, reading the parameters
// both families take the same way, and turning a record into its reply.

#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Foundation/JSONEncoder.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarInputs.hpp"

namespace tovel::calendarparams {

/// Throws `message`, when there is one, as `executionFailed`.
void refuseWith(std::optional<std::string> message);

/// The record's JSON value, as the reply of a method.
template <class Record>
boost::json::value recordReply(const Record& record) {
  return platform::JSONEncoder().encodeToJSONValue(record);
}

/// The "value" of the object under "reference", when both are there.
std::optional<std::string> referenceValue(const boost::json::object* params);

/// "calendarIds" as an array of strings; nothing (every calendar) when it is
/// missing or null. Anything else there fails with VALIDATION_FAILED
/// "calendarIds must be an array of strings." instead of widening the search.
std::optional<std::vector<std::string>> calendarIdsFilter(const boost::json::object* params);

/// The parameters of a new calendar: VALIDATION_FAILED "Calendar input is
/// required." without any, then `decodeCalendarInput`.
CalendarInput requiredCalendarInput(const boost::json::object* params);

/// A calendar's change: "id" as a string (the empty one too) and "patch" as
/// an object, else VALIDATION_FAILED "Calendar id and patch are required.";
/// the patch's "title" and "color" are kept when they are strings.
struct CalendarPatch {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> color;
};
CalendarPatch requiredCalendarPatch(const boost::json::object* params);

}  // namespace tovel::calendarparams
