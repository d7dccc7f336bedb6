/*
 * Checks the decoders that turn request parameters into calendar inputs, and the parsers for
 * colours, availability and spans. The decoded inputs keep such words as text, and turning them
 * into values is left to the parsers. Some optional members of the wrong type are dropped, while
 * times, locations and lists of the wrong shape raise an error, and the tests fix which is which.
 * Creating treats a null list as empty, but updating must also tell a missing list from a null
 * one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "Platform/Color/Color.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarInputs.hpp"
#include "../PersonalData/PersonalDataTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using personaldatatesting::failureOf;

const std::string inputValidation = "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] ";

boost::json::object inputParams(const std::string& json) { return boost::json::parse(json).as_object(); }

std::string createFailure(const std::string& json) {
  // The decoder takes a pointer, so the object needs a name that outlives the call. Parsing
  // outside the lambda also keeps a broken test text from being taken for a decoder error.
  const boost::json::object object = inputParams(json);
  return failureOf([&] { decodeCalendarCreateEventInput(&object); });
}

std::string updateFailure(const std::string& json) {
  const boost::json::object object = inputParams(json);
  return failureOf([&] { decodeCalendarUpdateEventInput(&object); });
}

// Members without their surrounding braces, to be joined into larger texts. Valid times let a case
// get past the start and end checks to the one it is about.
const std::string startAndEnd = R"("start":{"kind":"date","date":"2025-03-04"},"end":{"kind":"date","date":"2025-03-05"})";
const std::string patchReference = R"("reference":{"value":"abc"},"span":"this-event")";

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(CalendarInputs, ColourTextIsHashAndSixHexDigits) {
  const platform::Color color = parseCalendarColor("#1a2B3c");
  EXPECT_EQ(color.colorSpace(), platform::ColorSpace::genericRGB());
  // Each digit pair is a channel over 255, such as 0x1a = 26 giving 26 / 255, and alpha is 1. Hex
  // letters of either case are taken.
  EXPECT_EQ(color.components(), (std::vector<platform::CGFloat>{0x1a / 255.0, 0x2b / 255.0, 0x3c / 255.0, 1}));
  // Several of these are seven characters long, so length alone does not reject them. "1a2b3c7"
  // lacks the hash, and a sign or an 0x prefix is something a general number parser such as strtol
  // would accept.
  for (const std::string text : {"#1a2b3", "1a2b3c7", "#1a2b3g", "#1a2b3c ", "", "#-1a2b3", "#0x1a2b"}) {
    EXPECT_EQ(failureOf([&] { parseCalendarColor(text); }),
              "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] color must use #RRGGBB.")
        << text;
  }
}

TEST(CalendarInputs, AvailabilityAndSpanWordsAreExact) {
  namespace ek = platform::eventkit;
  EXPECT_EQ(parseEventAvailability("busy"), ek::eventAvailabilityBusy);
  EXPECT_EQ(parseEventAvailability("free"), ek::eventAvailabilityFree);
  EXPECT_EQ(parseEventAvailability("tentative"), ek::eventAvailabilityTentative);
  EXPECT_EQ(parseEventAvailability("unavailable"), ek::eventAvailabilityUnavailable);
  // Case and spaces count. "not-supported" is a word the event record writes but input may not
  // use.
  for (const std::string text : {"Busy", "not-supported", "unknown", " busy"}) {
    EXPECT_EQ(failureOf([&] { parseEventAvailability(text); }),
              "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] Unknown event availability.")
        << text;
  }
  EXPECT_EQ(parseEventSpan("this-event"), ek::Span::thisEvent);
  EXPECT_EQ(parseEventSpan("future-events"), ek::Span::futureEvents);
  for (const std::string text : {"future-event", "This-event", ""}) {
    EXPECT_EQ(failureOf([&] { parseEventSpan(text); }),
              "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] Unknown recurring-event span.")
        << text;
  }
}

TEST(CalendarInputs, CalendarInputNeedsTheObjectAndItsTitle) {
  const boost::json::object good = inputParams(R"({"calendar":{"title":" ","sourceId":3,"color":"#010203"}})");
  const CalendarInput input = decodeCalendarInput(&good);
  // A blank title is kept as it is: what is required is a string, not visible text. A sourceId of
  // the wrong type is read as absent.
  EXPECT_EQ(input.title, " ");
  EXPECT_EQ(input.sourceId, std::nullopt);
  EXPECT_EQ(input.color, "#010203");
  // A missing title, a calendar that is no object and a missing calendar share one message, as do
  // null parameters below.
  for (const std::string json : {R"({"calendar":{"sourceId":"s"}})", R"({"calendar":"Work"})", "{}"}) {
    const boost::json::object object = inputParams(json);
    EXPECT_EQ(failureOf([&] { decodeCalendarInput(&object); }), inputValidation + "Calendar input and title are required.")
        << json;
  }
  EXPECT_EQ(failureOf([] { decodeCalendarInput(nullptr); }), inputValidation + "Calendar input and title are required.");
}

TEST(CalendarInputs, CreateEventChecksInOrderAndKeepsNullListsEmpty) {
  const std::string required = inputValidation + "event and title are required.";
  EXPECT_EQ(failureOf([] { decodeCalendarCreateEventInput(nullptr); }), required);
  EXPECT_EQ(createFailure(R"({"event":{}})"), required);
  // The title has the wrong type and start is bad too. The title is reported, so it is checked
  // first.
  EXPECT_EQ(createFailure(R"({"event":{"title":1,"start":{}}})"), required);
  EXPECT_EQ(createFailure(R"({"event":{"title":"","end":5}})"), inputValidation + "start must be an event time.");
  // A start with just its kind gets through, so decoding does not ask for the date, and the fault
  // reported is the end.
  EXPECT_EQ(createFailure(R"({"event":{"title":"","start":{"kind":"date"},"end":5}})"),
            inputValidation + "end must be an event time.");
  // Null is refused for the location, although it means none for the two lists.
  EXPECT_EQ(createFailure(R"({"event":{"title":"",)" + startAndEnd + R"(,"structuredLocation":null}})"),
            inputValidation + "structuredLocation is invalid.");
  // The lists' shapes are checked; null means none.
  EXPECT_EQ(createFailure(R"({"event":{"title":"",)" + startAndEnd + R"(,"alarms":"none"}})"),
            inputValidation + "alarms must be an array of objects.");
  EXPECT_EQ(createFailure(R"({"event":{"title":"",)" + startAndEnd + R"(,"recurrenceRules":{"frequency":"daily"}}})"),
            inputValidation + "recurrenceRules must be an array of objects.");

  // calendarId is a number and notes is null. Both end up absent, without an error.
  const boost::json::object object = inputParams(R"({"event":{"title":"Lunch",)" + startAndEnd + R"(,
      "calendarId":7,"location":"Cafe","notes":null,"url":"https://example.org","availability":"free",
      "alarms":null,"recurrenceRules":[{"frequency":"weekly"}]}})");
  const CalendarCreateEventInput input = decodeCalendarCreateEventInput(&object);
  EXPECT_EQ(input.title, "Lunch");
  EXPECT_EQ(input.start.date, "2025-03-04");
  EXPECT_EQ(input.end.date, "2025-03-05");
  EXPECT_EQ(input.calendarId, std::nullopt);
  EXPECT_EQ(input.location, "Cafe");
  EXPECT_EQ(input.notes, std::nullopt);
  EXPECT_EQ(input.url, "https://example.org");
  EXPECT_EQ(input.availability, "free");
  EXPECT_FALSE(input.structuredLocation);
  EXPECT_TRUE(input.alarms.empty());
  ASSERT_EQ(input.recurrenceRules.size(), 1u);
  EXPECT_EQ(input.recurrenceRules[0].frequency, "weekly");
}

TEST(CalendarInputs, UpdateEventTellsAbsentFromNullFromAList) {
  const std::string required = inputValidation + "reference, patch, and span are required.";
  // In turn: a reference that is a plain string, no span, a reference without its value, and a
  // patch that is an array.
  for (const std::string json : {R"({"reference":"abc","span":"this-event","patch":{}})",
                                 R"({"reference":{"value":"abc"},"patch":{}})",
                                 R"({"reference":{},"span":"this-event","patch":{}})",
                                 R"({"reference":{"value":"abc"},"span":"this-event","patch":[]})"}) {
    EXPECT_EQ(updateFailure(json), required) << json;
  }

  const boost::json::object empty = inputParams("{" + patchReference + R"(,"patch":{}})");
  const CalendarUpdateEventInput unchanged = decodeCalendarUpdateEventInput(&empty);
  EXPECT_EQ(unchanged.reference, "abc");
  EXPECT_EQ(unchanged.span, "this-event");
  // This tests presence, not content: an optional holding "" or an empty list would still count as
  // set.
  EXPECT_FALSE(unchanged.title || unchanged.start || unchanged.end || unchanged.calendarId || unchanged.location ||
               unchanged.structuredLocation || unchanged.notes || unchanged.url || unchanged.availability ||
               unchanged.alarms || unchanged.recurrenceRules);
  EXPECT_TRUE(unchanged.clearFields.empty());

  // Null removes every alarm and rule; a list replaces them.
  const boost::json::object cleared = inputParams("{" + patchReference + R"(,"patch":{"alarms":null,"recurrenceRules":[],
      "clearFields":["notes","notes","url"],"title":"","start":{"kind":"date-time","dateTime":"2025-03-04T09:00:00"}}})");
  const CalendarUpdateEventInput input = decodeCalendarUpdateEventInput(&cleared);
  // Present but empty is what tells removal from no change: both lists are set here and were
  // absent for the empty patch.
  ASSERT_TRUE(input.alarms && input.recurrenceRules);
  EXPECT_TRUE(input.alarms->empty());
  EXPECT_TRUE(input.recurrenceRules->empty());
  EXPECT_EQ(input.clearFields, (std::set<std::string>{"notes", "url"}));
  EXPECT_EQ(input.title, "");
  ASSERT_TRUE(input.start);
  EXPECT_EQ(input.start->dateTime, "2025-03-04T09:00:00");

  const boost::json::object mixedClear = inputParams("{" + patchReference + R"(,"patch":{"clearFields":["notes",3]}})");
  // One entry that is not a string discards the whole list, so "notes" is not kept either.
  EXPECT_TRUE(decodeCalendarUpdateEventInput(&mixedClear).clearFields.empty());

  // A list of the wrong shape no longer wipes the event's alarms or rules.
  for (const std::string value : {R"("none")", R"({"offsetMinutes":5})", R"([{"offsetMinutes":5}, 1])", "0"}) {
    // The third value has a good object first, so a single bad element is enough to fail the list.
    EXPECT_EQ(updateFailure("{" + patchReference + R"(,"patch":{"alarms":)" + value + "}}"),
              inputValidation + "alarms must be an array of objects.")
        << value;
    EXPECT_EQ(updateFailure("{" + patchReference + R"(,"patch":{"recurrenceRules":)" + value + "}}"),
              inputValidation + "recurrenceRules must be an array of objects.")
        << value;
  }
  // Null does not clear a start: it is an error, unlike null for the lists.
  EXPECT_EQ(updateFailure("{" + patchReference + R"(,"patch":{"start":null}})"), inputValidation + "start must be an event time.");
}

}  // namespace tovel
