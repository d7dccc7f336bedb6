/*
 * Reads the parameters of calendar calls into typed inputs and turns fixed words and colour text
 * into calendar values. The decode functions first gather the required members, throw a single
 * VALIDATION_FAILED error if one is missing, and then copy the rest, leaving times, locations,
 * alarms and recurrence rules to their own readers. Colour, availability and span are kept as text
 * by the decoders; the parse functions convert such text in a separate step.
 */
#include "TovelRuntimeCore/Methods/Calendar/CalendarInputs.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "CalendarJSONValues.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace {

std::optional<int> calendarHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

// Short forms such as #FFF and forms with an alpha pair are refused. Each pair of digits becomes a
// fraction of 255: #FF8000 gives 1, 128/255 (about 0.502) and 0.
platform::Color parseCalendarColor(std::string_view text) {
  const auto invalid = [] { return personalDataError("VALIDATION_FAILED", "color must use #RRGGBB."); };
  // The length check also keeps the highest index read below, 6, inside the text.
  if (text.size() != 7 || text[0] != '#') throw invalid();
  std::vector<platform::CGFloat> components;
  for (std::size_t i = 1; i < 7; i += 2) {
    const std::optional<int> high = calendarHexDigit(text[i]);
    const std::optional<int> low = calendarHexDigit(text[i + 1]);
    if (!high || !low) throw invalid();
    components.push_back(static_cast<platform::CGFloat>(*high * 16 + *low) / 255);
  }
  // The fourth component is alpha, so the colour is fully opaque.
  components.push_back(1);
  return platform::Color::withComponents(platform::ColorSpace::genericRGB(), std::move(components));
}

// The comparison is exact and case-sensitive, so "Busy" is refused.
std::int64_t parseEventAvailability(std::string_view text) {
  namespace ek = platform::eventkit;
  if (text == "busy") return ek::eventAvailabilityBusy;
  if (text == "free") return ek::eventAvailabilityFree;
  if (text == "tentative") return ek::eventAvailabilityTentative;
  if (text == "unavailable") return ek::eventAvailabilityUnavailable;
  throw personalDataError("VALIDATION_FAILED", "Unknown event availability.");
}

platform::eventkit::Span parseEventSpan(std::string_view text) {
  if (text == "this-event") return platform::eventkit::Span::thisEvent;
  if (text == "future-events") return platform::eventkit::Span::futureEvents;
  throw personalDataError("VALIDATION_FAILED", "Unknown recurring-event span.");
}

CalendarInput decodeCalendarInput(const boost::json::object* params) {
  const boost::json::object* calendar = calendarjson::objectMember(params, "calendar");
  std::optional<std::string> title = calendar ? calendarjson::optionalString(*calendar, "title") : std::nullopt;
  // A title can exist only if calendar is not null, so this one test also covers the dereferences
  // below.
  if (!title) throw personalDataError("VALIDATION_FAILED", "Calendar input and title are required.");
  CalendarInput input;
  input.title = std::move(*title);
  input.sourceId = calendarjson::optionalString(*calendar, "sourceId");
  input.color = calendarjson::optionalString(*calendar, "color");
  return input;
}

CalendarCreateEventInput decodeCalendarCreateEventInput(const boost::json::object* params) {
  const boost::json::object* event = calendarjson::objectMember(params, "event");
  // An empty event counts as missing and gives the same error as an absent title.
  std::optional<std::string> title =
      event && !event->empty() ? calendarjson::optionalString(*event, "title") : std::nullopt;
  if (!title) throw personalDataError("VALIDATION_FAILED", "event and title are required.");
  CalendarCreateEventInput input;
  input.title = std::move(*title);
  // start and end are handed on even when absent, as a null pointer, so eventTimeInput decides
  // what happens then.
  input.start = eventTimeInput(event->if_contains("start"), "start");
  input.end = eventTimeInput(event->if_contains("end"), "end");
  input.calendarId = calendarjson::optionalString(*event, "calendarId");
  input.location = calendarjson::optionalString(*event, "location");
  // if_contains also returns a pointer for an explicit JSON null, which structuredLocationInput
  // rejects. A caller without a location must leave the key out.
  if (const boost::json::value* location = event->if_contains("structuredLocation")) {
    input.structuredLocation = structuredLocationInput(location, "structuredLocation");
  }
  input.notes = calendarjson::optionalString(*event, "notes");
  input.url = calendarjson::optionalString(*event, "url");
  input.availability = calendarjson::optionalString(*event, "availability");
  input.alarms = alarmInputs(event->if_contains("alarms"));
  input.recurrenceRules = recurrenceRuleInputs(event->if_contains("recurrenceRules"));
  return input;
}

// span sits beside patch in the parameters, while clearFields is read from inside patch. An empty
// reference counts as missing; patch is tested only for presence.
CalendarUpdateEventInput decodeCalendarUpdateEventInput(const boost::json::object* params) {
  const boost::json::object* reference = calendarjson::objectMember(params, "reference");
  const boost::json::object* patch = calendarjson::objectMember(params, "patch");
  std::optional<std::string> value =
      reference && !reference->empty() ? calendarjson::optionalString(*reference, "value") : std::nullopt;
  std::optional<std::string> span = params ? calendarjson::optionalString(*params, "span") : std::nullopt;
  if (!value || !span || !patch) {
    throw personalDataError("VALIDATION_FAILED", "reference, patch, and span are required.");
  }
  CalendarUpdateEventInput input;
  input.reference = std::move(*value);
  input.span = std::move(*span);
  input.title = calendarjson::optionalString(*patch, "title");
  // Unlike in the create decoder, the time reader runs only if the key is there, so a patch
  // without start or end leaves that input untouched.
  if (const boost::json::value* start = patch->if_contains("start")) input.start = eventTimeInput(start, "start");
  if (const boost::json::value* end = patch->if_contains("end")) input.end = eventTimeInput(end, "end");
  input.calendarId = calendarjson::optionalString(*patch, "calendarId");
  input.location = calendarjson::optionalString(*patch, "location");
  if (const boost::json::value* location = patch->if_contains("structuredLocation")) {
    input.structuredLocation = structuredLocationInput(location, "structuredLocation");
  }
  input.notes = calendarjson::optionalString(*patch, "notes");
  input.url = calendarjson::optionalString(*patch, "url");
  input.availability = calendarjson::optionalString(*patch, "availability");
  // A JSON null or an empty array gives an empty list, whereas a missing key skips the assignment
  // altogether.
  if (const boost::json::value* alarms = patch->if_contains("alarms")) input.alarms = alarmInputs(alarms);
  if (const boost::json::value* rules = patch->if_contains("recurrenceRules")) {
    input.recurrenceRules = recurrenceRuleInputs(rules);
  }
  input.clearFields = calendarjson::stringSet(*patch, "clearFields");
  return input;
}

}  // namespace tovel
