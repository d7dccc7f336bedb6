#pragma once
// Item references: the opaque texts that event and reminder records carry
// and that the methods reading, changing or deleting one item take back.
// A reference is a small JSON payload written as unpadded base64url.
//
//   CalendarItemReferenceDTO ref = eventItemReference("cal/uid", occurrence);
//   CalendarItemReferencePayload payload = decodeItemReference(ref.value, "event");
//   const std::string& identifier = *payload.itemIdentifier();

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Coding/Described.hpp"
#include "Platform/Values/Date.hpp"

namespace tovel {

/// What a reference holds; every member is written only when present.
struct CalendarItemReferencePayload {
  /// Writers put 1; readers ignore it.
  std::optional<std::int64_t> version;
  /// "event" or "reminder".
  std::optional<std::string> kind;
  std::optional<std::string> identifier;
  /// Read when "identifier" is absent; writers leave it out.
  std::optional<std::string> eventIdentifier;
  /// An event's occurrence, as seconds since 2001-01-01 00:00:00 UTC.
  std::optional<platform::Date> occurrenceDate;

  /// "identifier" when present, else "eventIdentifier".
  const std::optional<std::string>& itemIdentifier() const { return identifier ? identifier : eventIdentifier; }
};
BOOST_DESCRIBE_STRUCT(CalendarItemReferencePayload, (), (version, kind, identifier, eventIdentifier, occurrenceDate))

/// A reference as records carry it: {"value": reference text}.
struct CalendarItemReferenceDTO {
  std::string value;
};
BOOST_DESCRIBE_STRUCT(CalendarItemReferenceDTO, (), (value))

/// The payload's JSON bytes in base64url without padding.
std::string itemReferenceText(const CalendarItemReferencePayload& payload);

/// An event's reference: version 1, kind "event", its identifier and its
/// occurrence date when it has one.
CalendarItemReferenceDTO eventItemReference(std::string identifier, std::optional<platform::Date> occurrenceDate);
/// A reminder's reference: version 1, kind "reminder", its identifier.
CalendarItemReferenceDTO reminderItemReference(std::string identifier);

/// Reads a reference text (base64url, padded or not, standard base64's
/// characters accepted too). Fails with INVALID_REFERENCE "The item
/// reference is invalid." when it does not decode, names no non-empty
/// identifier, or names a kind other than `expectedKind`.
CalendarItemReferencePayload decodeItemReference(std::string_view text, std::string_view expectedKind);

}  // namespace tovel
