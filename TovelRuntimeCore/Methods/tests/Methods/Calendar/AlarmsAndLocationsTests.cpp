/*
 * Checks how alarm JSON becomes an EventKit alarm and how that alarm is written back as a record.
 * Input takes two steps: alarmInputs or alarmInput reads the members and fills in defaults, then
 * makeAlarm checks their meaning and builds the alarm. alarmDTO goes the other way. Failures are
 * compared by their full text, so the tests also fix which of two faults is reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Platform/EventKit/EventKitTypes.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Calendar/AlarmsAndLocations.hpp"
#include "../PersonalData/PersonalDataTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using personaldatatesting::failureOf;

namespace ek = platform::eventkit;
const std::string alarmValidation = "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] ";

/// The alarm `json` reads and makes, or the message that fails it.
std::string makeFailure(const std::string& json) {
  // The parsed JSON is a temporary that lives until this whole expression ends, which covers both
  // calls. The alarm itself is dropped, and a case that succeeds gives an empty string.
  return failureOf([&] { makeAlarm(alarmInput(boost::json::parse(json).as_object())); });
}

template <class T>
std::string alarmText(const T& record) {
  return std::string(platform::JSONEncoder().encode(record).asStringView());
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(AlarmsAndLocations, AlarmListsAreNullOrArraysOfObjects) {
  EXPECT_TRUE(alarmInputs(nullptr).empty());
  const boost::json::value null;
  EXPECT_TRUE(alarmInputs(&null).empty());
  // The second element has a string for offsetMinutes and a number for proximity. Both are read as
  // if absent, so the offset stays empty and the proximity falls back to "none".
  const boost::json::value two = boost::json::parse(R"([{}, {"kind":"absolute","offsetMinutes":"5","proximity":3}])");
  const std::vector<CalendarAlarmInput> inputs = alarmInputs(&two);
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].kind, "relative");
  EXPECT_EQ(inputs[0].proximity, "none");
  EXPECT_EQ(inputs[0].offsetMinutes, std::nullopt);
  EXPECT_EQ(inputs[1].kind, "absolute");
  EXPECT_EQ(inputs[1].offsetMinutes, std::nullopt);
  EXPECT_EQ(inputs[1].proximity, "none");

  // Anything else fails before an element is read (the bad location of the
  // first element would fail otherwise).
  for (const std::string json : {R"([{"structuredLocation":null}, "x"])", R"({"kind":"relative"})", R"("alarms")",
                                 "5", "[[]]", "true"}) {
    const boost::json::value value = boost::json::parse(json);
    EXPECT_EQ(failureOf([&] { alarmInputs(&value); }), alarmValidation + "alarms must be an array of objects.") << json;
  }
  // A structuredLocation key that holds null is an error, unlike a missing key. The fault sits in
  // the second element, so a good first one does not hide it.
  const boost::json::value badLocation = boost::json::parse(R"([{"offsetMinutes":5}, {"structuredLocation":null}])");
  EXPECT_EQ(failureOf([&] { alarmInputs(&badLocation); }), alarmValidation + "alarm.structuredLocation is invalid.");
}

TEST(AlarmsAndLocations, MakingAnAlarmChecksKindTimeProximityAndLocationInOrder) {
  struct Case {
    std::string json;
    std::string failure;  // "" when the alarm is made
  };
  // Rows with two faults fix the order: with "near" and a lone latitude, the proximity is reported
  // and not the coordinates. An empty object counts as relative, the default kind, and so lacks
  // its offset. The last row shows inclusive limits, with latitude -90 and longitude 180 accepted,
  // and a radius of -3 passes too.
  const std::vector<Case> cases = {
      {"{}", alarmValidation + "Relative alarms require offsetMinutes."},
      {R"({"kind":"absolute"})", alarmValidation + "Absolute alarms require dateTime."},
      {R"({"kind":"absolute","dateTime":"2025-03-04T09:05:07"})",
       "[TOVEL_PERSONAL_DATA_ERROR:INVALID_RANGE] alarm.dateTime must be an RFC 3339 instant."},
      {R"({"kind":"Relative","offsetMinutes":5})", alarmValidation + "Unknown alarm kind."},
      {R"({"offsetMinutes":5,"proximity":"near"})", alarmValidation + "Unknown alarm proximity."},
      {R"({"offsetMinutes":5,"proximity":"near","structuredLocation":{"title":"x","radiusMeters":1,"latitude":1}})",
       alarmValidation + "Unknown alarm proximity."},
      {R"({"offsetMinutes":5,"proximity":"enter"})", alarmValidation + "Location alarms require a structured location."},
      {R"({"offsetMinutes":5,"structuredLocation":{"title":"x","radiusMeters":1,"latitude":1}})",
       alarmValidation + "Location coordinates must be supplied together."},
      {R"({"offsetMinutes":5,"structuredLocation":{"title":"x","radiusMeters":1,"latitude":91,"longitude":0}})",
       alarmValidation + "Location coordinates are invalid."},
      {R"({"offsetMinutes":5,"structuredLocation":{"title":"x","radiusMeters":1,"latitude":0,"longitude":-180.5}})",
       alarmValidation + "Location coordinates are invalid."},
      {R"({"offsetMinutes":5,"proximity":"leave","structuredLocation":{"title":"x","radiusMeters":-3,"latitude":-90,"longitude":180}})",
       ""},
  };
  for (const Case& c : cases) EXPECT_EQ(makeFailure(c.json), c.failure) << c.json;

  // A location needs a string title and a radius. The second argument is the name the message
  // starts with, here without the "alarm." path.
  for (const std::string location : {"null", "{}", R"({"title":"x"})", R"({"title":3,"radiusMeters":1})", "[]"}) {
    const boost::json::value value = boost::json::parse(location);
    EXPECT_EQ(failureOf([&] { structuredLocationInput(&value, "structuredLocation"); }),
              alarmValidation + "structuredLocation is invalid.")
        << location;
  }
}

TEST(AlarmsAndLocations, AlarmsRoundTripThroughTheirRecords) {
  const ek::Alarm relative = makeAlarm(alarmInput(boost::json::parse(R"({"offsetMinutes":15})").as_object()));
  // Minutes before the item become negative seconds: 15 * 60 = 900, with the sign turned.
  EXPECT_EQ(relative.relativeOffset, -900);
  // A relative record has no dateTime key and the absolute one below has no offsetMinutes key,
  // while other empty members are written as null.
  EXPECT_EQ(alarmText(alarmDTO(relative)),
            R"({"kind":"relative","offsetMinutes":15,"proximity":"none","structuredLocation":null,)"
            R"("type":"display","emailAddress":null,"soundName":null})");

  ek::Alarm absolute = makeAlarm(alarmInput(
      boost::json::parse(R"({"kind":"absolute","dateTime":"2025-03-04T10:05:07.25+01:00","proximity":"leave",)"
                         R"("structuredLocation":{"title":"Office","radiusMeters":150}})")
          .as_object()));
  ASSERT_TRUE(absolute.structuredLocation);
  EXPECT_EQ(absolute.structuredLocation->geoLocation, std::nullopt);
  absolute.type = 3;
  absolute.emailAddress = "ann@example.org";
  // The instant is written in UTC with three decimals: 10:05:07.25 at +01:00 becomes
  // 09:05:07.250Z.
  EXPECT_EQ(alarmText(alarmDTO(absolute)),
            R"({"kind":"absolute","dateTime":"2025-03-04T09:05:07.250Z","proximity":"leave",)"
            R"("structuredLocation":{"title":"Office","latitude":null,"longitude":null,"radiusMeters":150},)"
            R"("type":"email","emailAddress":"ann@example.org","soundName":null})");

  ek::Alarm odd;
  odd.relativeOffset = 90;  // after the item's time
  odd.proximity = 7;
  odd.type = 9;
  odd.structuredLocation = ek::StructuredLocation{std::nullopt, ek::GeoLocation{48.1, 11.5}, 0};
  const CalendarAlarmDTO record = alarmDTO(odd);
  // -(90 / 60) = -1.5, so an alarm after the item has negative minutes, and fractions are kept.
  EXPECT_EQ(record.offsetMinutes, -1.5);
  EXPECT_EQ(record.proximity, "unknown");
  EXPECT_EQ(record.type, "unknown");
  EXPECT_EQ(alarmText(*record.structuredLocation.wrappedValue),
            R"({"title":"","latitude":48.1,"longitude":11.5,"radiusMeters":0})");
  EXPECT_EQ(alarmDTO(ek::Alarm{}).offsetMinutes, 0.0);
  // Turning the sign of a zero offset would give -0.0, which equals 0.0 and so passes the check
  // above. The sign bit tells them apart.
  EXPECT_FALSE(std::signbit(*alarmDTO(ek::Alarm{}).offsetMinutes));
}

}  // namespace tovel
