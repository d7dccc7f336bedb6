#pragma once
// What the calendar and reminder stores decide before each operation: the
// access name a page sees, the full-access check, and the source a new
// calendar or reminder list goes into when the caller names none.
//
//   std::optional<EventKitAccessGrantedByRequest> granted;  // the store's remembered grant
//   requireEventKitFullAccess(platform::eventkit::EntityType::event, granted);
//   const std::string name = eventKitAccessStatusName(platform::eventkit::EntityType::event, granted);
//
// A grant remembered from a request made in this process stands in for the
// platform's status while that still answers not determined.
//
// The overloads that take the entity type or the store are inline on
// purpose: they only read the store and hand over to the functions that
// take plain values, which is where the rules live.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/EventKit/EventStore.hpp"

namespace tovel {

/// The level an access request made by a store in this process was granted.
enum class EventKitAccessGrantedByRequest { writeOnly, fullAccess };

/// The platform status with the remembered grant standing in while it is
/// not determined (full access 3, write only 4).
std::int64_t effectiveEventKitStatus(std::int64_t platformStatus, std::optional<EventKitAccessGrantedByRequest> granted);

/// "not-determined", "restricted", "denied", "full-access", "write-only" or
/// "unknown" for a status outside 0...4.
std::string eventKitAccessStatusName(std::int64_t platformStatus, std::optional<EventKitAccessGrantedByRequest> granted);

/// Passes with full access; otherwise throws PERMISSION_NOT_DETERMINED,
/// FULL_ACCESS_REQUIRED or PERMISSION_DENIED.
void requireEventKitFullAccess(std::int64_t platformStatus, std::optional<EventKitAccessGrantedByRequest> granted);

/// The two above for the platform's current status of `entity`, read afresh.
inline std::string eventKitAccessStatusName(platform::eventkit::EntityType entity,
                                            std::optional<EventKitAccessGrantedByRequest> granted) {
  const auto status = platform::eventkit::EventStore::authorizationStatus(entity);
  return eventKitAccessStatusName(static_cast<std::int64_t>(status), granted);
}
inline void requireEventKitFullAccess(platform::eventkit::EntityType entity,
                                      std::optional<EventKitAccessGrantedByRequest> granted) {
  const auto status = platform::eventkit::EventStore::authorizationStatus(entity);
  requireEventKitFullAccess(static_cast<std::int64_t>(status), granted);
}

/// The source a new calendar goes into, first match wins: the default
/// calendar's source; the first local source of `sources()`; the source of
/// the first calendar of `calendars()` that allows changes (when that one
/// has no source, the search ends there). Otherwise NOT_FOUND "No writable
/// calendar source is available." Each list is read only when needed.
platform::eventkit::Source writableSourceAmong(
    const std::optional<platform::eventkit::Calendar>& defaultCalendar,
    const std::function<std::vector<platform::eventkit::Source>()>& sources,
    const std::function<std::vector<platform::eventkit::Calendar>()>& calendars);

/// `writableSourceAmong` over `store`'s sources and its calendars of `entity`.
inline platform::eventkit::Source writableSource(platform::eventkit::EventStore& store,
                                                 platform::eventkit::EntityType entity,
                                                 const std::optional<platform::eventkit::Calendar>& defaultCalendar) {
  return writableSourceAmong(
      defaultCalendar, [&store] { return store.sources(); },
      [&store, entity] { return store.calendarsForEntityType(entity); });
}

}  // namespace tovel
