#pragma once
// The coded texts the calendar-writing methods take: a colour, an event
// availability and the span of a change to a recurring event.
//
//   const platform::Color color = parseCalendarColor("#1a2b3c");
//   const platform::eventkit::Span span = parseEventSpan("future-events");

#include <cstdint>
#include <string_view>

#include "Platform/Color/Color.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"

namespace tovel {

/// "#RRGGBB" (hexadecimal digits of either case) as an opaque colour in the
/// generic RGB space; any other text fails with VALIDATION_FAILED "color
/// must use #RRGGBB."
platform::Color parseCalendarColor(std::string_view text);

/// "busy", "free", "tentative" or "unavailable", exactly, as the store's
/// availability; otherwise VALIDATION_FAILED "Unknown event availability."
std::int64_t parseEventAvailability(std::string_view text);

/// "this-event" or "future-events", exactly; otherwise VALIDATION_FAILED
/// "Unknown recurring-event span."
platform::eventkit::Span parseEventSpan(std::string_view text);

}  // namespace tovel
