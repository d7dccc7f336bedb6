/*
 * Checks how EventKit calendars, sources, participants and colours are turned into records. Whole
 * records are compared as exact encoded text, so key order and null members count too. Numeric
 * codes become words, with "unknown" for a code that has none, and bit masks become lists of words
 * in a fixed order. Some tests change one object between conversions, so their steps depend on
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Color/Color.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarRecords.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace ek = platform::eventkit;

template <class T>
std::string recordText(const T& record) {
  // Kept as text and not parsed, because parsed objects would compare equal whatever their key
  // order.
  return std::string(platform::JSONEncoder().encode(record).asStringView());
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(CalendarRecords, CalendarRecordHasEveryKeyInOrder) {
  ek::Calendar calendar;
  calendar.calendarIdentifier = "cal-1";
  calendar.title = "Work";
  // 0.5 * 255 = 127.5 rounds up to 128, which is 80 in hex.
  calendar.color = platform::Color::sRGB(0.5, 1, 0, 1);
  calendar.type = 4;
  calendar.source = ek::Source{"src-1", "On My Computer", 0, false};
  calendar.sourceIdentifier = "src-1";
  // The list starts with "event" whatever order the mask is put together in.
  calendar.allowedEntityTypes = ek::entityMaskReminder | ek::entityMaskEvent;
  // 6 = 2 + 4, the bits written as "free" and "tentative".
  calendar.supportedEventAvailabilities = 6;
  calendar.allowsContentModifications = true;
  EXPECT_EQ(recordText(calendarDTO(calendar)),
            R"({"id":"cal-1","title":"Work","color":"#80ff00","type":"birthday","source":"On My Computer",)"
            R"("sourceId":"src-1","entityTypes":["event","reminder"],"supportedAvailabilities":["free","tentative"],)"
            R"("allowsContentModifications":true,"isSubscribed":false,"isImmutable":false})");

  // No colour, the source gone, nothing allowed, an unknown type.
  calendar.color.reset();
  calendar.source.reset();
  // sourceId comes from the calendar's own field, so it is still written when the source is gone.
  calendar.sourceIdentifier = "gone";
  calendar.type = 9;
  calendar.allowedEntityTypes = 0;
  calendar.supportedEventAvailabilities = 0;
  EXPECT_EQ(recordText(calendarDTO(calendar)),
            R"({"id":"cal-1","title":"Work","color":null,"type":"unknown","source":null,"sourceId":"gone",)"
            R"("entityTypes":[],"supportedAvailabilities":[],"allowsContentModifications":true,)"
            R"("isSubscribed":false,"isImmutable":false})");
}

TEST(CalendarRecords, ColoursAreSRGBHexRoundedHalfAwayFromZeroAndClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    platform::Color color;
    std::optional<std::string> hex;
  };
  // Channels are taken as sRGB, limited to 0...1 and scaled by 255: 0.1 gives 25.5, then 26, which
  // is 1a, while 1.4 gives ff and -0.3 gives 00. NaN counts as 0. The CMYK row lists alpha last. A
  // pattern has no single colour, so there is no hex text.
  const std::vector<Case> cases = {
      {platform::Color::sRGB(0.5, 0.5, 0.5, 1), "#808080"},      // 127.5 rounds up
      {platform::Color::sRGB(1, 1, 1, 0.2), "#ffffff"},          // lowercase, alpha ignored
      {platform::Color::white(), "#ffffff"},                     // gray space, converted
      {platform::Color::withComponents(platform::ColorSpace::deviceCMYK(), {0, 1, 1, 0, 1}), "#ff0000"},
      {platform::Color::withComponents(platform::ColorSpace::displayP3(), {1, 0, 0, 1}), "#ff0000"},
      {platform::Color::sRGB(1.4, -0.3, 0.1, 1), "#ff001a"},     // extended range held to 0...1
      {platform::Color::sRGB(nan, infinity, -infinity, 1), "#00ff00"},
      {platform::Color::pattern("stripes"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hexColorString(c.color), c.hex) << c.hex.value_or("null");
}

TEST(CalendarRecords, SourceAndParticipantWords) {
  EXPECT_EQ(recordText(calendarSourceDTO(ek::Source{"s", "Web", 4, true})),
            R"({"id":"s","title":"Web","type":"subscribed","isDelegate":true})");
  const std::vector<std::string> sourceWords = {"local",      "exchange",  "caldav", "mobileme",
                                                "subscribed", "birthdays", "unknown"};
  for (std::int64_t type = 0; type <= 6; ++type) {
    // The code is the index into the list. 6 has no word, and -1 is tried apart since it cannot be
    // an index.
    EXPECT_EQ(calendarSourceDTO(ek::Source{"s", "", type, false}).type, sourceWords[type]);
  }
  EXPECT_EQ(calendarSourceDTO(ek::Source{"s", "", -1, false}).type, "unknown");

  ek::Participant participant;
  participant.url = "mailto:ann@example.org";
  // Status 7 is covered here, as the table below goes from 6 to 8.
  participant.participantStatus = 7;
  participant.participantRole = 4;
  participant.participantType = 2;
  participant.isCurrentUser = true;
  EXPECT_EQ(recordText(participantDTO(participant)),
            R"({"name":null,"url":"mailto:ann@example.org","status":"in-process","role":"non-participant",)"
            R"("type":"room","isCurrentUser":true})");

  struct Words {
    std::int64_t code;
    std::string status, role, type;
  };
  // One code gives three different words: 4 is "tentative", "non-participant" and "group". Status
  // words run up to 7, while role and type words end at 4.
  const std::vector<Words> table = {
      {0, "unknown", "unknown", "unknown"},      {1, "pending", "required", "person"},
      {2, "accepted", "optional", "room"},       {3, "declined", "chair", "resource"},
      {4, "tentative", "non-participant", "group"}, {5, "delegated", "unknown", "unknown"},
      {6, "completed", "unknown", "unknown"},    {8, "unknown", "unknown", "unknown"},
  };
  for (const Words& w : table) {
    // The participant is reused, so each row must set all three codes.
    participant.participantStatus = participant.participantRole = participant.participantType = w.code;
    participant.name = "Ann";
    const CalendarParticipantDTO record = participantDTO(participant);
    EXPECT_EQ(record.name.wrappedValue, "Ann");
    EXPECT_EQ(record.status, w.status) << w.code;
    EXPECT_EQ(record.role, w.role) << w.code;
    EXPECT_EQ(record.type, w.type) << w.code;
  }
  // 15 = 1 + 2 + 4 + 8 sets the four known bits. 16 is the next bit, which is left out and adds no
  // "unknown".
  EXPECT_EQ(availabilityNames(15), (std::vector<std::string>{"busy", "free", "tentative", "unavailable"}));
  EXPECT_EQ(availabilityNames(16), std::vector<std::string>{});
}

}  // namespace tovel
