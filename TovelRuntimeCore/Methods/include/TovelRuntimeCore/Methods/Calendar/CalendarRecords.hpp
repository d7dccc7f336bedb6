#pragma once
// The records in which calendars (and reminder lists), their sources and the
// people attached to events reach pages and the backend, and the words that
// stand for the store's numeric codes.
//
//   CalendarDTO record = calendarDTO(calendar);   // encode with the JSON encoder

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Coding/Described.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/ExplicitNull.hpp"

namespace tovel {

struct CalendarDTO {
  std::string id;
  std::string title;
  /// "#rrggbb"; null when the calendar has no readable colour.
  ExplicitNull<std::string> color;
  /// "local", "caldav", "exchange", "subscription", "birthday" or "unknown".
  std::string type;
  /// The title of the calendar's source; null when the source is gone.
  ExplicitNull<std::string> source;
  std::string sourceId;
  /// "event", then "reminder", as the calendar allows them.
  std::vector<std::string> entityTypes;
  std::vector<std::string> supportedAvailabilities;
  bool allowsContentModifications = false;
  bool isSubscribed = false;
  bool isImmutable = false;
};
BOOST_DESCRIBE_STRUCT(CalendarDTO, (),
                      (id, title, color, type, source, sourceId, entityTypes, supportedAvailabilities,
                       allowsContentModifications, isSubscribed, isImmutable))

struct CalendarSourceDTO {
  std::string id;
  std::string title;
  /// "local", "exchange", "caldav", "mobileme", "subscribed", "birthdays" or "unknown".
  std::string type;
  bool isDelegate = false;
};
BOOST_DESCRIBE_STRUCT(CalendarSourceDTO, (), (id, title, type, isDelegate))

struct CalendarParticipantDTO {
  ExplicitNull<std::string> name;
  std::string url;
  std::string status;
  std::string role;
  std::string type;
  bool isCurrentUser = false;
};
BOOST_DESCRIBE_STRUCT(CalendarParticipantDTO, (), (name, url, status, role, type, isCurrentUser))

CalendarDTO calendarDTO(const platform::eventkit::Calendar& calendar);
CalendarSourceDTO calendarSourceDTO(const platform::eventkit::Source& source);
CalendarParticipantDTO participantDTO(const platform::eventkit::Participant& participant);

/// "#rrggbb" of the colour in sRGB (a colour that does not convert is read
/// as it is): each component times 255, rounded half away from zero.
/// Components past 0...1 (extended range) count as 0 or 1, one that is not
/// a number as 0. Nothing for a colour without red, green and blue
/// components (a pattern, for one).
std::optional<std::string> hexColorString(const platform::Color& color);

/// The words of the set bits of a supported-availability mask, in the order
/// "busy" (1), "free" (2), "tentative" (4), "unavailable" (8).
std::vector<std::string> availabilityNames(std::int64_t mask);

}  // namespace tovel
