/*
 * Checks the parsers that turn the calendar methods' text inputs into platform values: a colour,
 * an event availability and a recurring-event span. Accepted words are compared with the value
 * they give. Refused ones go through failureOf, which turns the thrown NativeMethodError into its
 * text, so the full message is part of what is checked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/Color/Color.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarInputs.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

/// The message `action` throws, or "" when it returns.
std::string failureOf(const std::function<void()>& action) {
  // Another exception type is not caught here, so it fails the test instead of passing as a
  // message.
  try {
    action();
    return "";
  } catch (const NativeMethodError& error) {
    return error.text();
  }
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(CalendarInputs, ColourTextIsHashAndSixHexDigits) {
  const platform::Color color = parseCalendarColor("#1a2B3c");
  EXPECT_EQ(color.colorSpace(), platform::ColorSpace::genericRGB());
  EXPECT_EQ(color.components(), (std::vector<platform::CGFloat>{0x1a / 255.0, 0x2b / 255.0, 0x3c / 255.0, 1}));
  // The last two have the right length of seven and a hash, so a number parser that takes a sign
  // or an 0x prefix would let them through.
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
  // Case and spaces count, and "not-supported" is refused although EventKit has an availability of
  // that name.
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

}  // namespace tovel
