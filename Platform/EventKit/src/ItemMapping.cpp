/*
 * Refreshes the stamps of a written component: the old DTSTAMP and LAST-MODIFIED go first so that
 * one of each remains, both come from a single UTC reading, and an existing CREATED is kept.
 */
#include "ItemMapping.hpp"

namespace platform::eventkit {

void stampItem(icalcomponent* component, bool addCreated) {
  eventmapping::removeProperties(component, ICAL_DTSTAMP_PROPERTY);
  eventmapping::removeProperties(component, ICAL_LASTMODIFIED_PROPERTY);
  const icaltimetype now = icaltime_current_time_with_zone(icaltimezone_get_utc_timezone());
  icalcomponent_add_property(component, icalproperty_new_dtstamp(now));
  icalcomponent_add_property(component, icalproperty_new_lastmodified(now));
  if (addCreated && !icalcomponent_get_first_property(component, ICAL_CREATED_PROPERTY)) {
    icalcomponent_add_property(component, icalproperty_new_created(now));
  }
}

}  // namespace platform::eventkit
