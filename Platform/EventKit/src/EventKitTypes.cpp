#include "Platform/EventKit/EventKitTypes.hpp"

namespace platform::eventkit {

Calendar Calendar::forEntityType(EntityType entity) {
  Calendar calendar;
  calendar.allowedEntityTypes = entity == EntityType::event ? entityMaskEvent : entityMaskReminder;
  calendar.allowsContentModifications = true;
  if (entity == EntityType::event) {
    calendar.supportedEventAvailabilities =
        availabilityMaskBusy | availabilityMaskFree | availabilityMaskTentative | availabilityMaskUnavailable;
  }
  return calendar;
}

}  // namespace platform::eventkit
