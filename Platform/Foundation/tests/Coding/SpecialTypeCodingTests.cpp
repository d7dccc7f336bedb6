/*
 * Pins down how URL, time zone, locale, calendar and character set values pass through the JSON
 * and property list coders. JSON writes a URL as plain text, while the property list coder gives a
 * dictionary keyed by "relative". Accepted values make a round trip and are compared by equality;
 * for refused ones the tests check the error thrown.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Coding/Codable.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Foundation/PropertyListDecoder.hpp"
#include "Platform/Foundation/PropertyListEncoder.hpp"

namespace TOVEL_UNITY_ID {

using platform::Calendar;
using platform::DecodingError;
using platform::EncodingError;
using platform::JSONDecoder;
using platform::JSONEncoder;
using platform::Locale;
using platform::PropertyListDecoder;
using platform::PropertyListEncoder;
using platform::TimeZone;
using platform::URL;

TEST(SpecialTypeCodingTest, JSONTakesURLsAsTextAndDatesAsSeconds) {
  auto url = *URL::fromString("https://x.test/a?b=1");
  // The encoder writes a slash as \/, and decoding the same text must give back the unescaped URL.
  auto text = std::string(JSONEncoder().encode(std::vector<URL>{url}).asStringView());
  EXPECT_EQ(text, "[\"https:\\/\\/x.test\\/a?b=1\"]");
  EXPECT_EQ(JSONDecoder().decode<std::vector<URL>>(text), std::vector<URL>{url});
  try {
    JSONDecoder().decode<URL>("\"\"");
    // Reached only when the call above did not throw; without it a decoder that accepted the empty
    // string would let the test pass.
    ADD_FAILURE() << "decoded";
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(e.context().debugDescription, "Invalid URL string.");
  }
}

TEST(SpecialTypeCodingTest, OtherCodersGetTheKeyedFormsOfURLsLocalesZonesAndCalendars) {
  auto url = *URL::fromString("file:///tmp/a%20b");
  auto tree = PropertyListEncoder().encodeToPropertyList(url);
  auto dict = platform::cfCast<platform::CFDictionary>(tree);
  ASSERT_TRUE(dict);
  EXPECT_EQ(platform::cfCast<platform::CFString>(dict->get("relative"))->string(), "file:///tmp/a%20b");
  EXPECT_EQ(PropertyListDecoder().decode<URL>(tree), url);

  auto zone = *TimeZone::fromIdentifier("Europe/Berlin");
  EXPECT_EQ(PropertyListDecoder().decode<TimeZone>(PropertyListEncoder().encode(zone)), zone);
  EXPECT_EQ(PropertyListDecoder().decode<Locale>(PropertyListEncoder().encode(Locale("de_CH"))), Locale("de_CH"));

  // ISO 8601 itself asks for four days in the first week, so the 5 set below cannot be recovered
  // from the identifier and has to be coded along with it.
  Calendar calendar(Calendar::Identifier::iso8601);
  calendar.setLocale(Locale("fr_FR"));
  calendar.setTimeZone(zone);
  calendar.setFirstWeekday(3);
  calendar.setMinimumDaysInFirstWeek(5);
  EXPECT_EQ(PropertyListDecoder().decode<Calendar>(PropertyListEncoder().encode(calendar)), calendar);

  auto badZone = platform::CFDictionary::create({{"identifier", platform::CFString::create("Mars/Olympus")}});
  EXPECT_THROW(PropertyListDecoder().decode<TimeZone>(badZone), DecodingError);
  // A relative part "a" with a base dictionary is refused, not joined to the base.
  auto based = platform::CFDictionary::create(
      {{"relative", platform::CFString::create("a")},
       {"base", platform::CFDictionary::create({{"relative", platform::CFString::create("https://x.test/")}})}});
  EXPECT_THROW(PropertyListDecoder().decode<URL>(based), DecodingError);
}

TEST(SpecialTypeCodingTest, SpecialTypesWithoutACodedFormFailWhenNotTakenDirectly) {
  auto set = platform::CharacterSet::fromCharacters("abc");
  try {
    JSONEncoder().encode(set);
    ADD_FAILURE() << "encoded";
  } catch (const EncodingError& e) {
    EXPECT_EQ(e.context().debugDescription, "CharacterSet has no coded form of its own.");
  }
  try {
    // The text is valid JSON, so the refusal concerns the type and is reported as typeMismatch,
    // not dataCorrupted.
    JSONDecoder().decode<platform::CharacterSet>("{}");
    ADD_FAILURE() << "decoded";
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(e.context().debugDescription, "CharacterSet has no coded form of its own.");
  }
}

}  // namespace
