/*
 * Sends a small record with one required and one optional date through the JSON encoder and
 * decoder to test the two ISO 8601 string wrappers. Writing gives whole seconds in UTC; reading
 * also takes other offsets and converts them. The wrappers part ways on absent dates: the required
 * one rejects null and empty text and cannot write an invalid date, while the optional one accepts
 * both and writes null.
 */
#include <cmath>
#include <unordered_set>

#include "DateTestSupport.hpp"
#include "PelmoraFoundation/Dates/ISO8601DateCoding.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using DateCodingStrategy::ISO8601String;
using DateCodingStrategy::ISO8601StringOptional;

struct Event {
  enum class Keys { start, end };
  // Being a friend defined inside the class, this is found only by argument-dependent lookup
  // through `Keys`. The table is static, so the returned span stays valid after the call.
  friend std::span<const platform::CodingKeyEntry<Keys>> codingKeyTable(Keys) {
    static constexpr platform::CodingKeyEntry<Keys> keys[] = {{Keys::start, "start"}, {Keys::end, "end"}};
    return keys;
  }
  ISO8601String start;
  ISO8601StringOptional end;

  void encode(platform::Encoder& encoder) const {
    auto container = encoder.container<Keys>();
    container.encode(start, Keys::start);
    // An empty end is still written, as null. Decoding depends on that, because it throws when the
    // key is missing altogether.
    container.encode(end, Keys::end);
  }
  static Event decode(platform::Decoder& decoder) {
    auto container = decoder.container<Keys>();
    // Braced initialisers are evaluated from left to right, so with two bad fields the error for
    // start is the one reported.
    return {container.decode<ISO8601String>(Keys::start), container.decode<ISO8601StringOptional>(Keys::end)};
  }
};

// The view points into the encoder's temporary result, so the text is copied before that result is
// destroyed at the end of the statement.
std::string encoded(const Event& event) { return std::string(platform::JSONEncoder().encode(event).asStringView()); }
Event decoded(std::string_view json) { return platform::JSONDecoder().decode<Event>(json); }

/// The description of the decoding error `json` gives, with its path.
std::string decodingFailure(std::string_view json) {
  try {
    (void)decoded(json);
  } catch (const platform::DecodingError& error) {
    return platform::codingPathDescription(error.context().codingPath) + ": " + error.context().debugDescription;
  }
  // Input that decodes without error yields this text, so a test expecting a failure message does
  // not pass by accident.
  return "no error";
}

TEST(ISO8601DateCodingTest, WritesWholeSecondsInUTC) {
  const auto start = testing::utc(2024, 5, 1, 12, 30, 0.75);
  EXPECT_EQ(encoded({{start}, {}}), R"({"start":"2024-05-01T12:30:00Z","end":null})");
  const Event event{{start}, {testing::utc(2024, 5, 2, 8)}};
  const auto back = decoded(encoded(event));
  EXPECT_EQ(back.start.wrappedValue, testing::utc(2024, 5, 1, 12, 30));
  // The start loses its 0.75 seconds in the text and comes back different; the end was a whole
  // second and survives.
  EXPECT_NE(back.start, event.start);
  EXPECT_EQ(back.end, event.end);
  // 14:30 at two hours ahead of UTC is 12:30 UTC. The empty end is accepted here, though an empty
  // start would be refused.
  EXPECT_EQ(decoded(R"({"start":"2024-05-01T14:30:00+02:00","end":""})").start.wrappedValue,
            testing::utc(2024, 5, 1, 12, 30));
}

TEST(ISO8601DateCodingTest, ReadingFailures) {
  EXPECT_EQ(decodingFailure(R"({"start":null,"end":null})"), "start: Encountered nil on expected Date value.");
  EXPECT_EQ(decodingFailure(R"({"start":"","end":null})"), "start: Encountered empty string on expected Date value.");
  EXPECT_EQ(decodingFailure(R"({"start":"yesterday","end":null})"), "start: Invalid ISO8601 date value: yesterday");
  EXPECT_EQ(decodingFailure(R"({"start":"2024-05-01T12:30:00Z","end":"soon"})"), "end: Invalid ISO8601 date value: soon");
  EXPECT_THROW((void)decoded(R"({"start":"2024-05-01T12:30:00Z"})"), platform::DecodingError);  // missing key
  EXPECT_THROW((void)decoded(R"({"start":5,"end":null})"), platform::DecodingError);
  EXPECT_EQ(decoded(R"({"start":"2024-05-01T12:30:00Z","end":null})").end.wrappedValue, std::nullopt);
}

TEST(ISO8601DateCodingTest, AnUnwritableDateFailsOrBecomesNull) {
  // A date made from NaN has no calendar fields to write.
  const platform::Date nowhere(std::nan(""));
  EXPECT_THROW((void)encoded({{nowhere}, {}}), platform::EncodingError);
  EXPECT_EQ(encoded({{testing::utc(2024, 1, 1)}, {nowhere}}), R"({"start":"2024-01-01T00:00:00Z","end":null})");
}

TEST(ISO8601DateCodingTest, TheFarthestDatesRoundTrip) {
  struct Case {
    platform::Date date;
    const char* text;
  };
  const Case cases[] = {
      {platform::Date::distantPast(), "0001-01-01T00:00:00Z"},
      {platform::Date::distantFuture(), "4001-01-01T00:00:00Z"},
      {platform::Date::fromTimeIntervalSince1970(253402300799), "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    // The same date goes into both fields, so each row covers the required and the optional
    // wrapper.
    const Event event{{c.date}, {c.date}};
    const std::string json = encoded(event);
    EXPECT_EQ(json, std::string(R"({"start":")") + c.text + R"(","end":")" + c.text + R"("})");
    EXPECT_EQ(decoded(json).start, event.start) << c.text;
    EXPECT_EQ(decoded(json).end, event.end) << c.text;
  }
}

TEST(ISO8601DateCodingTest, EqualityAndHashing) {
  EXPECT_EQ(ISO8601StringOptional{}, ISO8601StringOptional{});
  EXPECT_EQ(std::hash<ISO8601StringOptional>{}({}), std::hash<ISO8601StringOptional>{}({}));
  // No date must stay distinct from the date whose interval is zero.
  EXPECT_NE(ISO8601StringOptional{}, ISO8601StringOptional{platform::Date(0)});
  // The repeated date collapses only if equal wrappers also hash alike, leaving two entries out of
  // three.
  std::unordered_set<ISO8601String> set{{platform::Date(1)}, {platform::Date(1)}, {platform::Date(2)}};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace pelmora
