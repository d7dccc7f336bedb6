/*
 * Builds a calendar's default capabilities from the single entity type it holds, and keeps a
 * reminder's completed flag and completion date in step whichever of the two is set.
 */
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

void Reminder::setCompleted(bool completed) {
  completed_ = completed;
  if (!completed) {
    completionDate_.reset();
  } else if (!completionDate_) {
    // Reached only without a date, so completing a reminder twice keeps the first date.
    completionDate_ = Date::now();
  }
}

void Reminder::setCompletionDate(std::optional<Date> date) {
  completionDate_ = date;
  completed_ = date.has_value();
}

}  // namespace platform::eventkit
