#pragma once
// What the event and task mappings share: helpers for the properties both
// write (texts, X-TOVEL- properties, alarms, the years a store can hold)
// and the properties every calendar item carries. The helpers in
// `eventmapping` are defined in EventMapping.cpp. Private to the module.

#include <libical/ical.h>

#include <optional>
#include <string>
#include <string_view>

#include "ICalTime.hpp"
#include "Platform/EventKit/EventKitTypes.hpp"

namespace platform::eventkit {

namespace eventmapping {

/// Fails with a readable store error for an instant whose year (in UTC or
/// in the system's zone) lies outside 1-9999; `what` names it ("event's start").
void requireStorableDate(Date date, std::string_view what);
/// The shortest text that reads back as `value`.
std::string formatDouble(double value);

icalproperty* findXProperty(icalcomponent* component, std::string_view name);
std::optional<std::string> xValue(icalcomponent* component, std::string_view name);
void removeProperties(icalcomponent* component, icalproperty_kind kind);
void removeXProperties(icalcomponent* component, std::string_view prefix);
void addXProperty(icalcomponent* component, const char* name, const std::string& value);
/// The text of the first `kind` property, unescaped; nothing when none.
std::optional<std::string> textProperty(icalcomponent* component, icalproperty_kind kind);

/// The alarm a VALARM describes; a relative offset counts from the start,
/// so a trigger RELATED=END gets `eventLength` added.
Alarm alarmOf(icalcomponent* valarm, double eventLength, const TimeZoneResolver& zones);
/// A new VALARM for `alarm` (its relative TRIGGER without RELATED); throws
/// for values a store cannot hold.
icalcomponent* alarmComponent(const Alarm& alarm, const std::optional<std::string>& title);

}  // namespace eventmapping

/// Reads SUMMARY, LOCATION, DESCRIPTION, URL, CREATED and LAST-MODIFIED
/// into an item's `title`, `location`, `notes`, `url`, `creationDate` and
/// `lastModifiedDate` (an `Event` or a `Reminder`).
template <class Item>
void readItemProperties(icalcomponent* component, const TimeZoneResolver& zones, Item& item) {
  item.title = eventmapping::textProperty(component, ICAL_SUMMARY_PROPERTY);
  item.location = eventmapping::textProperty(component, ICAL_LOCATION_PROPERTY);
  item.notes = eventmapping::textProperty(component, ICAL_DESCRIPTION_PROPERTY);
  if (icalproperty* url = icalcomponent_get_first_property(component, ICAL_URL_PROPERTY)) {
    if (const char* text = icalproperty_get_url(url)) item.url = platform::URL::fromString(text);
  }
  if (auto created = readTime(component, ICAL_CREATED_PROPERTY, zones)) item.creationDate = instant(*created);
  if (auto modified = readTime(component, ICAL_LASTMODIFIED_PROPERTY, zones)) {
    item.lastModifiedDate = instant(*modified);
  }
}

/// Stamps a written item: DTSTAMP and LAST-MODIFIED now, and CREATED now
/// when `addCreated` and the item has none.
void stampItem(icalcomponent* component, bool addCreated);

}  // namespace platform::eventkit
