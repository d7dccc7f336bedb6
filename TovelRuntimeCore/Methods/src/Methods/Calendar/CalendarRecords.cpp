/*
 * Turns store calendars, sources and participants into plain records. Numeric codes become words
 * through fixed tables, bit masks become lists of names and colors become hex strings. A code
 * outside its table becomes "unknown", and a color that cannot be read as RGB leaves the record's
 * color unset.
 */
#include "TovelRuntimeCore/Methods/Calendar/CalendarRecords.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace tovel {

namespace {

/// The word at `code` of `words`, or "unknown".
template <std::size_t N>
std::string calendarRecordWord(const std::array<std::string_view, N>& words, std::int64_t code) {
  // The negative test comes before the cast, which would turn -1 into a huge index. With the five
  // calendar type words, code 1 gives "caldav" and code 5 is past the end and gives "unknown".
  if (code < 0 || static_cast<std::size_t>(code) >= N) return "unknown";
  return std::string(words[static_cast<std::size_t>(code)]);
}

// A word's position is its code, so the order must not change. The calendar and source tables
// differ: code 1 is "caldav" here but "exchange" for a source.
constexpr std::array<std::string_view, 5> calendarTypeWords{"local", "caldav", "exchange", "subscription", "birthday"};
constexpr std::array<std::string_view, 6> sourceTypeWords{"local",    "exchange",   "caldav",
                                                          "mobileme", "subscribed", "birthdays"};
// Index 0 is the store's "unknown".
constexpr std::array<std::string_view, 8> participantStatusWords{"unknown",   "pending",   "accepted",  "declined",
                                                                 "tentative", "delegated", "completed", "in-process"};
constexpr std::array<std::string_view, 5> participantRoleWords{"unknown", "required", "optional", "chair",
                                                               "non-participant"};
constexpr std::array<std::string_view, 5> participantTypeWords{"unknown", "person", "room", "resource", "group"};

/// A component as a byte: times 255, rounded half away from zero, held to
/// 0...255 (not a number: 0).
int colorByte(double component) {
  // A component of 0.5 gives 127.5, which rounds to 128 and is later written as 80.
  const double scaled = std::round(component * 255);
  // Written as a negation so that a value that is not a number, for which the comparison is false,
  // ends here too.
  if (!(scaled > 0)) return 0;
  if (scaled > 255) return 255;
  return static_cast<int>(scaled);
}

}  // namespace

std::optional<std::string> hexColorString(const platform::Color& color) {
  std::optional<platform::Color> rgb = color.usingColorSpace(platform::ColorSpace::sRGB());
  // Without an sRGB form, a component-based color in an RGB space is used with its own components;
  // other colors give nothing.
  if (!rgb) {
    if (color.type() != platform::Color::Type::componentBased) return std::nullopt;
    if (color.colorSpace()->model() != platform::ColorSpace::Model::rgb) return std::nullopt;
    rgb = color;
  }
  const std::vector<platform::CGFloat>& components = rgb->components();
  // Fewer than three components cannot fill the text; a fourth, if there is one, is not written.
  if (components.size() < 3) return std::nullopt;
  // Holds the '#', six digits and the closing null. Each colorByte stays within 0...255 and so
  // takes exactly two digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colorByte(components[0]), colorByte(components[1]),
                colorByte(components[2]));
  return std::string(text);
}

std::vector<std::string> availabilityNames(std::int64_t mask) {
  namespace ek = platform::eventkit;
  // The names come in this fixed order: a mask of busy and tentative gives ["busy", "tentative"],
  // and one with none of the four bits gives an empty list.
  std::vector<std::string> names;
  if (mask & ek::availabilityMaskBusy) names.emplace_back("busy");
  if (mask & ek::availabilityMaskFree) names.emplace_back("free");
  if (mask & ek::availabilityMaskTentative) names.emplace_back("tentative");
  if (mask & ek::availabilityMaskUnavailable) names.emplace_back("unavailable");
  return names;
}

CalendarDTO calendarDTO(const platform::eventkit::Calendar& calendar) {
  CalendarDTO record;
  record.id = calendar.calendarIdentifier;
  record.title = calendar.title;
  if (calendar.color) record.color = hexColorString(*calendar.color);
  record.type = calendarRecordWord(calendarTypeWords, calendar.type);
  if (calendar.source) record.source = calendar.source->title;
  // The attached source is preferred. Without one, the id still comes from the calendar's own
  // field, while the source title is left unset.
  record.sourceId = calendar.source ? calendar.source->sourceIdentifier : calendar.sourceIdentifier;
  if (calendar.allowedEntityTypes & platform::eventkit::entityMaskEvent) record.entityTypes.emplace_back("event");
  if (calendar.allowedEntityTypes & platform::eventkit::entityMaskReminder) record.entityTypes.emplace_back("reminder");
  record.supportedAvailabilities = availabilityNames(calendar.supportedEventAvailabilities);
  record.allowsContentModifications = calendar.allowsContentModifications;
  record.isSubscribed = calendar.isSubscribed;
  record.isImmutable = calendar.isImmutable;
  return record;
}

CalendarSourceDTO calendarSourceDTO(const platform::eventkit::Source& source) {
  // Filled by position, so the values must follow the record's field order.
  return CalendarSourceDTO{source.sourceIdentifier, source.title, calendarRecordWord(sourceTypeWords, source.sourceType),
                           source.isDelegate};
}

CalendarParticipantDTO participantDTO(const platform::eventkit::Participant& participant) {
  CalendarParticipantDTO record;
  record.name = participant.name;
  record.url = participant.url;
  // Each code has its own table: 2 gives "accepted" as a status, "optional" as a role and "room"
  // as a type.
  record.status = calendarRecordWord(participantStatusWords, participant.participantStatus);
  record.role = calendarRecordWord(participantRoleWords, participant.participantRole);
  record.type = calendarRecordWord(participantTypeWords, participant.participantType);
  record.isCurrentUser = participant.isCurrentUser;
  return record;
}

}  // namespace tovel
