/*
 * Makes and reads the text references handed out for calendar items. A payload with version, kind
 * and identifier, plus an optional occurrence date for events, is encoded as JSON and then as
 * URL-safe base64. decodeItemReference undoes both steps for one expected kind and raises
 * INVALID_REFERENCE when the text can't be used.
 */
#include "TovelRuntimeCore/Methods/Calendar/CalendarItemReference.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "PelmoraFoundation/Numbers/DataDigests.hpp"
#include "Platform/Coding/Codable.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace {

[[noreturn]] void throwInvalidItemReference() {
  throw personalDataError("INVALID_REFERENCE", "The item reference is invalid.");
}

}  // namespace

std::string itemReferenceText(const CalendarItemReferencePayload& payload) {
  return pelmora::base64URLEncoded(platform::JSONEncoder().encode(payload));
}

CalendarItemReferenceDTO eventItemReference(std::string identifier, std::optional<platform::Date> occurrenceDate) {
  CalendarItemReferencePayload payload;
  payload.version = 1;
  payload.kind = "event";
  payload.identifier = std::move(identifier);
  payload.occurrenceDate = occurrenceDate;
  return CalendarItemReferenceDTO{itemReferenceText(payload)};
}

CalendarItemReferenceDTO reminderItemReference(std::string identifier) {
  CalendarItemReferencePayload payload;
  payload.version = 1;
  payload.kind = "reminder";
  payload.identifier = std::move(identifier);
  return CalendarItemReferenceDTO{itemReferenceText(payload)};
}

CalendarItemReferencePayload decodeItemReference(std::string_view text, std::string_view expectedKind) {
  std::string base64(text);
  // Goes back from the URL-safe alphabet to the standard one, after which the text is padded to a
  // multiple of four: 10 characters get two equals signs.
  std::replace(base64.begin(), base64.end(), '-', '+');
  std::replace(base64.begin(), base64.end(), '_', '/');
  while (base64.size() % 4 != 0) base64.push_back('=');

  platform::Data bytes;
  if (!platform::Data::fromBase64(base64, bytes)) throwInvalidItemReference();

  CalendarItemReferencePayload payload;
  // A std::exception from decoding is replaced by the common reference error, so malformed JSON
  // and bad base64 look the same to callers.
  try {
    payload = platform::JSONDecoder().decode<CalendarItemReferencePayload>(bytes.asStringView());
  } catch (const std::exception&) {
    throwInvalidItemReference();
  }
  const std::optional<std::string>& identifier = payload.itemIdentifier();
  if (!identifier || identifier->empty()) throwInvalidItemReference();
  // A payload without a kind passes for either expected kind. A kind that is present must match,
  // so a reminder reference fails where an event is expected.
  if (payload.kind && *payload.kind != expectedKind) throwInvalidItemReference();
  return payload;
}

}  // namespace tovel
