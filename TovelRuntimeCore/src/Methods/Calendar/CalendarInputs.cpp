/*
 * Checks the text given for calendar colors, event availability and recurring-event spans and
 * turns it into platform values. Text that does not match exactly is refused with a
 * VALIDATION_FAILED error; nothing is trimmed or defaulted.
 */
#include "TovelRuntimeCore/Methods/Calendar/CalendarInputs.hpp"

#include <optional>
#include <utility>
#include <vector>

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

platform::Color parseCalendarColor(std::string_view text) {
  const auto invalid = [] { return personalDataError("VALIDATION_FAILED", "color must use #RRGGBB."); };
  // The length is tested first, so the reads of text[0] and of both digits in the loop stay in
  // range.
  if (text.size() != 7 || text[0] != '#') throw invalid();
  std::vector<platform::CGFloat> components;
  for (std::size_t i = 1; i < 7; i += 2) {
    const std::optional<int> high = calendarHexDigit(text[i]);
    const std::optional<int> low = calendarHexDigit(text[i + 1]);
    if (!high || !low) throw invalid();
    // Each pair of digits becomes a share of 255: "#FF8000" gives 255/255 = 1, 128/255 = about
    // 0.502 and 0.
    components.push_back(static_cast<platform::CGFloat>(*high * 16 + *low) / 255);
  }
  // The fourth component is alpha: the color is fully opaque.
  components.push_back(1);
  return platform::Color::withComponents(platform::ColorSpace::genericRGB(), std::move(components));
}

// The comparison is case-sensitive, so "Busy" is refused.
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

}  // namespace tovel
