/*
 * Converts between libical VEVENT components and the Event model. Reading starts at
 * eventFromOccurrence, which combines one occurrence's component with its series; writing starts
 * at writeEventToComponent, which strips the properties it manages from a VEVENT and adds them
 * again from the model. Both lean on the eventmapping helpers, where participants, locations and
 * alarms have a reader and a writer that must agree on the same numbers and X-TOVEL- texts. Values
 * a calendar cannot hold end in throwStoreError, which raises a platform::Error.
 */
#include "EventMapping.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include "ItemMapping.hpp"
#include "Platform/Values/Error.hpp"

namespace platform::eventkit {

namespace eventmapping {

// Our own properties, where iCalendar has none.
constexpr const char* availabilityProperty = "X-TOVEL-AVAILABILITY";
constexpr const char* locationTitleProperty = "X-TOVEL-LOCATION-TITLE";
constexpr const char* locationRadiusProperty = "X-TOVEL-LOCATION-RADIUS";
constexpr const char* locationGeoProperty = "X-TOVEL-LOCATION-GEO";
constexpr const char* proximityProperty = "X-TOVEL-PROXIMITY";

// Gives the Gregorian year of a UTC instant with integer arithmetic alone, counting in 400-year
// eras of 146097 days whose years begin on 1 March, so that a leap day falls at the end of a year.
std::int64_t yearOfSeconds(std::int64_t seconds) {
  // Rounds towards minus infinity, which plain division would not do: second -1 gives (-1 - 86399)
  // / 86400 = -1, the day before 1970, rather than day 0.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  // Moves day 0 from 1 January 1970 to 1 March of year 0, the start of an era.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<std::int64_t>(days - era * 146097);
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Month index counted from March, so 10 and 11 are January and February, which belong to the
  // next calendar year. For second 0, dayOfEra is 135080, yearOfEra 369, dayOfYear 306 and mp 10,
  // giving 369 + 4 * 400 + 1 = 1970.
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  return yearOfEra + era * 400 + (mp >= 10 ? 1 : 0);
}

/// Fails for an instant whose year (in UTC or in the system's zone) a
/// calendar cannot hold.
void requireStorableDate(Date date, std::string_view what) {
  const double raw = std::floor(date.timeIntervalSince1970());
  // Converting a double beyond the range of int64 is undefined, so the value is bounded first. The
  // bounds lie some 31,000 years from 1970, so a clamped date still fails the year check below.
  const double bounded = std::clamp(raw, -1.0e12, 1.0e12);
  const auto seconds = static_cast<std::int64_t>(bounded);
  const std::int64_t offset = platform::TimeZone::current().secondsFromGMT(date);
  // Both years count because a time may be written in UTC or as local time: 23:30 UTC on 31
  // December 9999 is already in the year 10000 one hour further east.
  for (std::int64_t year : {yearOfSeconds(seconds), yearOfSeconds(seconds + offset)}) {
    if (year < 1 || year > 9999) {
      std::string text = "The ";
      text += what;
      text += " falls in the year ";
      text += std::to_string(year);
      text += ", outside the years 1 to 9999 that a calendar can store.";
      throwStoreError(std::move(text));
    }
  }
}

// Without a precision, std::to_chars writes the shortest text that reads back as the same double,
// and it ignores the locale, so the decimal separator is a point everywhere. That text is far
// shorter than 64 characters, so the result needs no error check.
std::string formatDouble(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Counterpart of formatDouble. std::from_chars does not skip blanks itself, hence the loop before
// it, and it accepts "inf" and "nan", hence the finite check. Parsing stops at the first character
// that does not fit, so text after a number is ignored.
std::optional<double> parseDouble(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  double value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The match is case sensitive and the first hit wins. libical keeps the position of a property
// walk inside the component, so calling this in the middle of another property walk over the same
// component would disturb that walk.
icalproperty* findXProperty(icalcomponent* component, std::string_view name) {
  for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_X_PROPERTY); property;
       property = icalcomponent_get_next_property(component, ICAL_X_PROPERTY)) {
    const char* xName = icalproperty_get_x_name(property);
    if (xName && std::string_view(xName) == name) return property;
  }
  return nullptr;
}

std::optional<std::string> xValue(icalcomponent* component, std::string_view name) {
  icalproperty* property = findXProperty(component, name);
  if (!property) return std::nullopt;
  const char* value = icalproperty_get_x(property);
  // Covers an X property whose value is not held as the plain X kind, by taking its serialized
  // text.
  if (!value) value = icalproperty_get_value_as_string(property);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Collects before removing, because taking a property out during the walk would upset the position
// libical keeps in the component. Removal hands ownership back to the caller, so each property
// must also be freed here.
void removeProperties(icalcomponent* component, icalproperty_kind kind) {
  std::vector<icalproperty*> found;
  for (icalproperty* property = icalcomponent_get_first_property(component, kind); property;
       property = icalcomponent_get_next_property(component, kind)) {
    found.push_back(property);
  }
  for (icalproperty* property : found) {
    icalcomponent_remove_property(component, property);
    icalproperty_free(property);
  }
}

// Same two passes as removeProperties, but chosen by the start of the name, so one call clears a
// whole family of X properties.
void removeXProperties(icalcomponent* component, std::string_view prefix) {
  std::vector<icalproperty*> found;
  for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_X_PROPERTY); property;
       property = icalcomponent_get_next_property(component, ICAL_X_PROPERTY)) {
    const char* name = icalproperty_get_x_name(property);
    if (name && std::string_view(name).starts_with(prefix)) found.push_back(property);
  }
  for (icalproperty* property : found) {
    icalcomponent_remove_property(component, property);
    icalproperty_free(property);
  }
}

// Adds without looking for an existing property of that name, so callers that rewrite a component
// remove the old ones first. The component owns the property afterwards.
void addXProperty(icalcomponent* component, const char* name, const std::string& value) {
  icalproperty* property = icalproperty_new_x(value.c_str());
  icalproperty_set_x_name(property, name);
  icalcomponent_add_property(component, property);
}

std::optional<std::string> textProperty(icalcomponent* component, icalproperty_kind kind) {
  icalproperty* property = icalcomponent_get_first_property(component, kind);
  if (!property) return std::nullopt;
  // The serialized value keeps iCalendar escaping, so a comma would come back as "\,". The three
  // text kinds below therefore replace it with their typed getter, which returns the plain text.
  const char* value = icalproperty_get_value_as_string(property);
  if (kind == ICAL_SUMMARY_PROPERTY) value = icalproperty_get_summary(property);
  if (kind == ICAL_LOCATION_PROPERTY) value = icalproperty_get_location(property);
  if (kind == ICAL_DESCRIPTION_PROPERTY) value = icalproperty_get_description(property);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> parameterText(icalproperty* property, icalparameter_kind kind) {
  icalparameter* parameter = icalproperty_get_first_parameter(property, kind);
  if (!parameter) return std::nullopt;
  const char* text = icalparameter_get_xvalue(parameter);
  // CN has its own getter; for other kinds the result is the parameter's x-value, which may be
  // absent.
  if (kind == ICAL_CN_PARAMETER) text = icalparameter_get_cn(parameter);
  return text ? std::optional<std::string>(text) : std::nullopt;
}

// Touches only the letters A to Z, whatever the locale, and leaves the bytes of UTF-8 text alone.
std::string lowercaseASCII(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Normal form for comparing participants: lower case and without the "mailto:" prefix. The result
// is meant for matching, not for display or storage.
std::string addressOf(std::string_view url) {
  std::string lower = lowercaseASCII(std::string(url));
  if (lower.starts_with("mailto:")) lower.erase(0, 7);
  return lower;
}

// Reads an ORGANIZER or ATTENDEE property. The numbers given to status, role and type are the
// indexes of the tables in participantProperty, so both places must change together. A parameter
// that is missing or has an unlisted value leaves the Participant's default.
Participant participantOf(icalproperty* property, const MappingContext& context) {
  Participant participant;
  const char* value = icalproperty_get_value_as_string(property);
  participant.url = value ? value : "";
  participant.name = parameterText(property, ICAL_CN_PARAMETER);
  if (icalparameter* p = icalproperty_get_first_parameter(property, ICAL_PARTSTAT_PARAMETER)) {
    switch (icalparameter_get_partstat(p)) {
      case ICAL_PARTSTAT_NEEDSACTION: participant.participantStatus = 1; break;
      case ICAL_PARTSTAT_ACCEPTED: participant.participantStatus = 2; break;
      case ICAL_PARTSTAT_DECLINED: participant.participantStatus = 3; break;
      case ICAL_PARTSTAT_TENTATIVE: participant.participantStatus = 4; break;
      case ICAL_PARTSTAT_DELEGATED: participant.participantStatus = 5; break;
      case ICAL_PARTSTAT_COMPLETED: participant.participantStatus = 6; break;
      case ICAL_PARTSTAT_INPROCESS: participant.participantStatus = 7; break;
      default: break;
    }
  }
  if (icalparameter* p = icalproperty_get_first_parameter(property, ICAL_ROLE_PARAMETER)) {
    switch (icalparameter_get_role(p)) {
      case ICAL_ROLE_REQPARTICIPANT: participant.participantRole = 1; break;
      case ICAL_ROLE_OPTPARTICIPANT: participant.participantRole = 2; break;
      case ICAL_ROLE_CHAIR: participant.participantRole = 3; break;
      case ICAL_ROLE_NONPARTICIPANT: participant.participantRole = 4; break;
      default: break;
    }
  }
  if (icalparameter* p = icalproperty_get_first_parameter(property, ICAL_CUTYPE_PARAMETER)) {
    switch (icalparameter_get_cutype(p)) {
      case ICAL_CUTYPE_INDIVIDUAL: participant.participantType = 1; break;
      case ICAL_CUTYPE_ROOM: participant.participantType = 2; break;
      case ICAL_CUTYPE_RESOURCE: participant.participantType = 3; break;
      case ICAL_CUTYPE_GROUP: participant.participantType = 4; break;
      default: break;
    }
  }
  const std::string address = addressOf(participant.url);
  // Only the participant's side is normalized here, so entries of ownAddresses match only if they
  // are already lower case and without "mailto:". An empty address never counts as the user.
  participant.isCurrentUser =
      !address.empty() && std::find(context.ownAddresses.begin(), context.ownAddresses.end(), address) !=
                              context.ownAddresses.end();
  return participant;
}

// Inverse of participantOf. The returned property belongs to the caller until it is added to a
// component.
icalproperty* participantProperty(const Participant& participant, bool organizer) {
  icalproperty* property = organizer ? icalproperty_new_organizer(participant.url.c_str())
                                     : icalproperty_new_attendee(participant.url.c_str());
  if (participant.name) icalproperty_add_parameter(property, icalparameter_new_cn(participant.name->c_str()));
  // Indexed by the model's numbers, which start at 1; the NONE entries only fill slot 0. The range
  // checks below keep 0 and unknown numbers from being written or from reading past a table.
  static constexpr icalparameter_partstat statuses[] = {
      ICAL_PARTSTAT_NONE,      ICAL_PARTSTAT_NEEDSACTION, ICAL_PARTSTAT_ACCEPTED, ICAL_PARTSTAT_DECLINED,
      ICAL_PARTSTAT_TENTATIVE, ICAL_PARTSTAT_DELEGATED,   ICAL_PARTSTAT_COMPLETED, ICAL_PARTSTAT_INPROCESS};
  static constexpr icalparameter_role roles[] = {ICAL_ROLE_NONE, ICAL_ROLE_REQPARTICIPANT, ICAL_ROLE_OPTPARTICIPANT,
                                                 ICAL_ROLE_CHAIR, ICAL_ROLE_NONPARTICIPANT};
  static constexpr icalparameter_cutype types[] = {ICAL_CUTYPE_NONE, ICAL_CUTYPE_INDIVIDUAL, ICAL_CUTYPE_ROOM,
                                                   ICAL_CUTYPE_RESOURCE, ICAL_CUTYPE_GROUP};
  if (participant.participantStatus >= 1 && participant.participantStatus <= 7) {
    icalproperty_add_parameter(property, icalparameter_new_partstat(statuses[participant.participantStatus]));
  }
  if (participant.participantRole >= 1 && participant.participantRole <= 4) {
    icalproperty_add_parameter(property, icalparameter_new_role(roles[participant.participantRole]));
  }
  if (participant.participantType >= 1 && participant.participantType <= 4) {
    icalproperty_add_parameter(property, icalparameter_new_cutype(types[participant.participantType]));
  }
  return property;
}

// Events keep coordinates in the standard GEO property, while alarms, for which iCalendar defines
// no GEO, keep them in an X property as "latitude;longitude". The flag picks the form and must
// match the one given to writeStructuredLocation.
std::optional<StructuredLocation> structuredLocationOf(icalcomponent* component, bool withGeoProperty) {
  std::optional<GeoLocation> geo;
  if (withGeoProperty) {
    if (icalproperty* property = icalcomponent_get_first_property(component, ICAL_GEO_PROPERTY)) {
      icalgeotype value = icalproperty_get_geo(property);
      geo = GeoLocation{value.lat, value.lon};
    }
  } else if (auto text = xValue(component, locationGeoProperty)) {
    const auto separator = text->find(';');
    if (separator != std::string::npos) {
      auto latitude = parseDouble(std::string_view(*text).substr(0, separator));
      auto longitude = parseDouble(std::string_view(*text).substr(separator + 1));
      // Both halves must parse: "48.5;2.25" gives 48.5 and 2.25, while "48.5;" gives no
      // coordinates at all.
      if (latitude && longitude) geo = GeoLocation{*latitude, *longitude};
    }
  }
  auto title = xValue(component, locationTitleProperty);
  // A radius alone does not make a location, and neither does a plain LOCATION text; that text
  // only serves as the title when coordinates are present.
  if (!title && !geo) return std::nullopt;
  StructuredLocation location;
  location.title = title ? title : textProperty(component, ICAL_LOCATION_PROPERTY);
  location.geoLocation = geo;
  if (auto radius = xValue(component, locationRadiusProperty)) {
    if (auto value = parseDouble(*radius)) location.radius = *value;
  }
  return location;
}

void writeStructuredLocation(icalcomponent* component, const StructuredLocation& location, bool withGeoProperty) {
  if (location.title) addXProperty(component, locationTitleProperty, *location.title);
  if (location.geoLocation) {
    if (withGeoProperty) {
      icalgeotype geo{};
      geo.lat = location.geoLocation->latitude;
      geo.lon = location.geoLocation->longitude;
      icalcomponent_add_property(component, icalproperty_new_geo(geo));
    } else {
      addXProperty(component, locationGeoProperty,
                   formatDouble(location.geoLocation->latitude) + ";" + formatDouble(location.geoLocation->longitude));
    }
  }
  // A zero radius is left out, so on reading it comes back as the StructuredLocation default.
  // Infinite and NaN values are also dropped, since parseDouble would refuse them.
  if (location.radius != 0 && std::isfinite(location.radius)) {
    addXProperty(component, locationRadiusProperty, formatDouble(location.radius));
  }
}

// Turns a VALARM into the model's alarm, with eventLength in seconds. The type numbers match the
// actions table in alarmComponent; a missing action keeps the Alarm default, and an unlisted one
// becomes 0, a display alarm.
Alarm alarmOf(icalcomponent* valarm, double eventLength, const TimeZoneResolver& zones) {
  Alarm alarm;
  if (icalproperty* action = icalcomponent_get_first_property(valarm, ICAL_ACTION_PROPERTY)) {
    switch (icalproperty_get_action(action)) {
      case ICAL_ACTION_AUDIO: alarm.type = 1; break;
      case ICAL_ACTION_PROCEDURE: alarm.type = 2; break;
      case ICAL_ACTION_EMAIL: alarm.type = 3; break;
      default: alarm.type = 0; break;
    }
  }
  if (icalproperty* trigger = icalcomponent_get_first_property(valarm, ICAL_TRIGGER_PROPERTY)) {
    icaltriggertype value = icalproperty_get_trigger(trigger);
    if (!icaltime_is_null_time(value.time)) {
      icaltimetype wallClock = value.time;
      // Must be read before the next line clears the zone, because that zone is what marks the
      // time as UTC. From then on the anchor alone says how the wall clock is read: as UTC, or by
      // the trigger's TZID.
      const bool isUtc = icaltime_is_utc(wallClock);
      wallClock.zone = nullptr;
      alarm.absoluteDate = instantFromWallClock(wallClock, isUtc ? TimeAnchor::utc() : anchorForTZID(tzidOf(trigger), zones));
    } else {
      double offset = icaldurationtype_as_int(value.duration);
      icalparameter* related = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
      // The model counts offsets from the start. For an event of 3600 seconds, a trigger 10
      // minutes before the end becomes -600 + 3600 = 3000 seconds after the start.
      if (related && icalparameter_get_related(related) == ICAL_RELATED_END) offset += eventLength;
      alarm.relativeOffset = offset;
    }
  }
  if (alarm.type == 3) {
    if (icalproperty* attendee = icalcomponent_get_first_property(valarm, ICAL_ATTENDEE_PROPERTY)) {
      const char* value = icalproperty_get_attendee(attendee);
      if (value) {
        std::string address = value;
        // Lower case is used only for testing the prefix, so the address itself keeps its
        // spelling.
        if (lowercaseASCII(address.substr(0, 7)) == "mailto:") address.erase(0, 7);
        alarm.emailAddress = address;
      }
    }
  }
  if (alarm.type == 1) {
    if (icalproperty* attach = icalcomponent_get_first_property(valarm, ICAL_ATTACH_PROPERTY)) {
      icalattach* value = icalproperty_get_attach(attach);
      // Only attachments given by URL name a sound; inline data is passed over.
      if (value && icalattach_get_is_url(value) && icalattach_get_url(value)) alarm.soundName = icalattach_get_url(value);
    }
  }
  if (auto proximity = xValue(valarm, proximityProperty)) {
    if (*proximity == "ENTER") alarm.proximity = 1;
    if (*proximity == "LEAVE") alarm.proximity = 2;
  }
  alarm.structuredLocation = structuredLocationOf(valarm, false);
  return alarm;
}

// Builds a VALARM for the caller to own. The smart pointer frees the half-built component if one
// of the checks below throws, and release hands it over at the end.
icalcomponent* alarmComponent(const Alarm& alarm, const std::optional<std::string>& title) {
  ICalComponentPtr owner(icalcomponent_new(ICAL_VALARM_COMPONENT));
  icalcomponent* valarm = owner.get();
  static constexpr icalproperty_action actions[] = {ICAL_ACTION_DISPLAY, ICAL_ACTION_AUDIO, ICAL_ACTION_PROCEDURE,
                                                    ICAL_ACTION_EMAIL};
  // Type numbers outside the table become a display alarm, so the index stays in range.
  const icalproperty_action action = alarm.type >= 0 && alarm.type <= 3 ? actions[alarm.type] : ICAL_ACTION_DISPLAY;
  icalcomponent_add_property(valarm, icalproperty_new_action(action));
  icaltriggertype trigger{};
  // An all-zero trigger is not the same as an empty one to libical's checks, so both halves are
  // set to null and then only one is filled: a time for an absolute alarm, a duration for a
  // relative one.
  trigger.time = icaltime_null_time();
  trigger.duration = icaldurationtype_null_duration();
  if (alarm.absoluteDate) {
    requireStorableDate(*alarm.absoluteDate, "alarm's time");
    trigger.time = icalTimeForWriting(*alarm.absoluteDate, TimeAnchor::utc());
    trigger.time.zone = icaltimezone_get_utc_timezone();
  } else {
    // The format counts whole seconds, so fractions are rounded to the nearest one, with halves
    // going away from zero: -90.5 becomes -91. No RELATED parameter is written, which iCalendar
    // reads as relative to the start, the same base alarmOf produces.
    const double offset = std::round(alarm.relativeOffset);
    // libical keeps a trigger's offset in an int of seconds.
    if (!std::isfinite(offset) || std::fabs(offset) > 2147483647.0) {
      throwStoreError("The alarm offset of " + formatDouble(alarm.relativeOffset) +
                      " seconds is more than a calendar can store.");
    }
    trigger.duration = icaldurationtype_from_int(static_cast<int>(offset));
  }
  icalproperty* triggerProperty = icalproperty_new_trigger(trigger);
  // TRIGGER holds a duration by default, so a date and time has to be announced by this parameter.
  if (alarm.absoluteDate) icalproperty_add_parameter(triggerProperty, icalparameter_new_value(ICAL_VALUE_DATETIME));
  icalcomponent_add_property(valarm, triggerProperty);
  const std::string text = title.value_or("Reminder");
  // iCalendar requires a DESCRIPTION for display and email alarms, and a SUMMARY for email ones,
  // so a fallback text stands in when the event has no title.
  if (action == ICAL_ACTION_DISPLAY || action == ICAL_ACTION_EMAIL) {
    icalcomponent_add_property(valarm, icalproperty_new_description(text.c_str()));
  }
  if (action == ICAL_ACTION_EMAIL) {
    icalcomponent_add_property(valarm, icalproperty_new_summary(text.c_str()));
    if (alarm.emailAddress) {
      const std::string address = "mailto:" + *alarm.emailAddress;
      icalcomponent_add_property(valarm, icalproperty_new_attendee(address.c_str()));
    }
  }
  if (action == ICAL_ACTION_AUDIO && alarm.soundName) {
    icalattach* attach = icalattach_new_from_url(alarm.soundName->c_str());
    icalcomponent_add_property(valarm, icalproperty_new_attach(attach));
    // The property's value holds its own reference to the attachment, so the one from the
    // constructor is given up here.
    icalattach_unref(attach);
  }
  if (alarm.proximity == 1) addXProperty(valarm, proximityProperty, "ENTER");
  if (alarm.proximity == 2) addXProperty(valarm, proximityProperty, "LEAVE");
  if (alarm.structuredLocation) writeStructuredLocation(valarm, *alarm.structuredLocation, false);
  return owner.release();
}

}  // namespace eventmapping


// Accepts either the VEVENT itself or a component that directly contains one, such as a VCALENDAR.
// The result is borrowed from the argument, and is null for a null argument or when there is no
// event.
icalcomponent* firstEvent(icalcomponent* component) {
  if (!component) return nullptr;
  if (icalcomponent_isa(component) == ICAL_VEVENT_COMPONENT) return component;
  return icalcomponent_get_first_component(component, ICAL_VEVENT_COMPONENT);
}

// An empty string means that the property names no zone. The cast is there because libical's
// getters take non-const pointers.
std::string tzidOf(const icalproperty* property) {
  icalparameter* parameter =
      icalproperty_get_first_parameter(const_cast<icalproperty*>(property), ICAL_TZID_PARAMETER);
  const char* tzid = parameter ? icalparameter_get_tzid(parameter) : nullptr;
  return tzid ? tzid : "";
}

// Adds to the set without clearing it, so several components can be gathered into one. The
// recursion reaches nested components such as alarms. Although the argument is const, the walk
// moves the positions libical keeps in it, so callers must not be in the middle of their own walk
// over it.
void collectTzids(const icalcomponent* component, std::set<std::string>& tzids) {
  auto* mutableComponent = const_cast<icalcomponent*>(component);
  for (icalproperty* property = icalcomponent_get_first_property(mutableComponent, ICAL_ANY_PROPERTY); property;
       property = icalcomponent_get_next_property(mutableComponent, ICAL_ANY_PROPERTY)) {
    if (auto tzid = tzidOf(property); !tzid.empty()) tzids.insert(tzid);
  }
  for (icalcomponent* child = icalcomponent_get_first_component(mutableComponent, ICAL_ANY_COMPONENT); child;
       child = icalcomponent_get_next_component(mutableComponent, ICAL_ANY_COMPONENT)) {
    collectTzids(child, tzids);
  }
}

std::string itemIdentifier(const std::string& calendarUid, const std::string& uid) { return calendarUid + "/" + uid; }

// Splits at the first slash, so a uid may contain slashes but a calendar uid may not: "cal/a/b"
// gives "cal" and "a/b". Without a slash, or with either side empty, there is no result.
std::optional<std::pair<std::string, std::string>> splitItemIdentifier(const std::string& identifier) {
  const auto slash = identifier.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == identifier.size()) return std::nullopt;
  return std::pair{identifier.substr(0, slash), identifier.substr(slash + 1)};
}

// Does not return. The domain and code are the same for each failure raised here, so only the
// description tells them apart.
void throwStoreError(std::string description) {
  throw platform::Error("TovelEventStoreErrorDomain", 1,
                        platform::UserInfo{{std::string(platform::NSLocalizedDescriptionKey), std::move(description)}});
}

// Builds the model event for one occurrence. Its own properties come from the occurrence's
// component, which can differ from the series master; the identifier comes from the series and the
// times from the occurrence. The component is only read, though libical needs it non-const.
Event eventFromOccurrence(const Occurrence& occurrence, const MappingContext& context) {
  auto* vevent = const_cast<icalcomponent*>(occurrence.component);
  const Series& series = *occurrence.series;
  const TimeZoneResolver& zones = series.timeZones;
  Event event;
  event.eventIdentifier = itemIdentifier(context.calendar.calendarIdentifier, series.uid);
  event.calendarItemIdentifier = *event.eventIdentifier;
  event.calendarItemExternalIdentifier = series.uid;
  event.calendar = context.calendar;
  readItemProperties(vevent, zones, event);
  event.isAllDay = occurrence.isAllDay;
  event.startDate = occurrence.start;
  Date end = occurrence.end;
  if (event.isAllDay) {
    // The model's all-day end is the last second of the last day.
    end = end > occurrence.start ? end.addingTimeInterval(-1) : occurrence.start.addingTimeInterval(86399);
  } else if (end < occurrence.start) {
    end = occurrence.start;
  }
  event.endDate = end;
  if (!event.isAllDay) {
    // A start that is neither in UTC nor in a named zone leaves the event's time zone as it was
    // constructed.
    if (auto start = readTime(vevent, ICAL_DTSTART_PROPERTY, zones)) {
      if (start->anchor.kind == TimeAnchor::Kind::utc) event.timeZone = platform::TimeZone::fromIdentifier("UTC");
      if (start->anchor.kind == TimeAnchor::Kind::zone) event.timeZone = start->anchor.timeZone;
    }
  }

  event.structuredLocation = eventmapping::structuredLocationOf(vevent, true);

  event.availability = eventAvailabilityBusy;
  if (icalproperty* transp = icalcomponent_get_first_property(vevent, ICAL_TRANSP_PROPERTY)) {
    const icalproperty_transp value = icalproperty_get_transp(transp);
    if (value == ICAL_TRANSP_TRANSPARENT || value == ICAL_TRANSP_TRANSPARENTNOCONFLICT) {
      event.availability = eventAvailabilityFree;
    }
  }
  // Read after TRANSP because it refines it: TRANSP can only say busy or free, so tentative and
  // unavailable are written as opaque plus this property, and the property wins.
  if (auto availability = eventmapping::xValue(vevent, eventmapping::availabilityProperty)) {
    if (*availability == "TENTATIVE") event.availability = eventAvailabilityTentative;
    if (*availability == "UNAVAILABLE") event.availability = eventAvailabilityUnavailable;
  }
  if (icalproperty* status = icalcomponent_get_first_property(vevent, ICAL_STATUS_PROPERTY)) {
    switch (icalproperty_get_status(status)) {
      case ICAL_STATUS_CONFIRMED: event.status = eventStatusConfirmed; break;
      case ICAL_STATUS_TENTATIVE: event.status = eventStatusTentative; break;
      case ICAL_STATUS_CANCELLED: event.status = eventStatusCanceled; break;
      default: break;
    }
  }

  if (icalproperty* organizer = icalcomponent_get_first_property(vevent, ICAL_ORGANIZER_PROPERTY)) {
    event.organizer = eventmapping::participantOf(organizer, context);
  }
  for (icalproperty* attendee = icalcomponent_get_first_property(vevent, ICAL_ATTENDEE_PROPERTY); attendee;
       attendee = icalcomponent_get_next_property(vevent, ICAL_ATTENDEE_PROPERTY)) {
    event.attendees.push_back(eventmapping::participantOf(attendee, context));
  }
  // Uses the occurrence's own end, not the adjusted one, so alarms tied to the end of a one-day
  // all-day event count from the full 86400 seconds. A negative length is raised to 0 below.
  const double length = occurrence.end.timeIntervalSince(occurrence.start);
  for (icalcomponent* valarm = icalcomponent_get_first_component(vevent, ICAL_VALARM_COMPONENT); valarm;
       valarm = icalcomponent_get_next_component(vevent, ICAL_VALARM_COMPONENT)) {
    event.alarms.push_back(eventmapping::alarmOf(valarm, std::max(length, 0.0), zones));
  }
  // Rules are taken from the master even when this occurrence has a component of its own, so a
  // changed occurrence still shows the rules of its series.
  if (series.master && isRecurring(series.master.get())) {
    event.recurrenceRules = rulesOfComponent(series.master.get(), zones);
  }

  event.occurrenceDate = occurrence.recurrenceId;
  // A changed occurrence counts as detached only while there is a master for it to be detached
  // from.
  event.isDetached = occurrence.detached && series.master != nullptr;

  if (context.isBirthdays) {
    std::string contact = series.uid;
    for (std::string_view suffix : {std::string_view("-birthday"), std::string_view("-anniversary")}) {
      // The strict comparison keeps the contact identifier from becoming empty. At most one suffix
      // goes: "abc-birthday" becomes "abc", and a uid with neither suffix is used whole.
      if (contact.size() > suffix.size() && std::string_view(contact).ends_with(suffix)) {
        contact.erase(contact.size() - suffix.size());
        break;
      }
    }
    if (context.bookOfContact) {
      if (auto book = context.bookOfContact(contact)) event.birthdayContactIdentifier = itemIdentifier(*book, contact);
    }
  }
  return event;
}

// Rewrites vevent in place from the model. Properties not managed here, such as the UID, stay as
// they are. The zone used is added to tzidsWritten for the caller; isNew decides whether
// participants are written, and withRules whether the recurrence rules are.
void writeEventToComponent(const Event& event, icalcomponent* vevent, std::set<std::string>& tzidsWritten,
                           bool isNew, bool withRules) {
  // This check runs before vevent is touched; the ones further down throw after the old properties
  // are gone.
  if (!event.startDate || !event.endDate) throwStoreError("The event needs a start and an end.");
  // Each kind is removed even when the model has no value for it, so clearing a field clears it in
  // the calendar too, and adding it again cannot leave duplicates. Organizer, attendees and rules
  // are missing from the list because they are rewritten only on request.
  for (icalproperty_kind kind :
       {ICAL_SUMMARY_PROPERTY, ICAL_DTSTART_PROPERTY, ICAL_DTEND_PROPERTY, ICAL_DURATION_PROPERTY,
        ICAL_LOCATION_PROPERTY, ICAL_GEO_PROPERTY, ICAL_DESCRIPTION_PROPERTY, ICAL_URL_PROPERTY, ICAL_TRANSP_PROPERTY,
        ICAL_STATUS_PROPERTY, ICAL_LASTMODIFIED_PROPERTY, ICAL_DTSTAMP_PROPERTY}) {
    eventmapping::removeProperties(vevent, kind);
  }
  // Must cover each X property that this function and its helpers write, or old values would pile
  // up beside new ones.
  eventmapping::removeXProperties(vevent, "X-TOVEL-");
  // As with the properties, the alarms are collected first so that removing them does not disturb
  // the walk.
  std::vector<icalcomponent*> alarms;
  for (icalcomponent* valarm = icalcomponent_get_first_component(vevent, ICAL_VALARM_COMPONENT); valarm;
       valarm = icalcomponent_get_next_component(vevent, ICAL_VALARM_COMPONENT)) {
    alarms.push_back(valarm);
  }
  for (icalcomponent* valarm : alarms) {
    icalcomponent_remove_component(vevent, valarm);
    icalcomponent_free(valarm);
  }

  if (event.title) icalcomponent_add_property(vevent, icalproperty_new_summary(event.title->c_str()));

  eventmapping::requireStorableDate(*event.startDate, "event's start");
  // An all-day end is checked one second later, as that is the date DTEND will hold: an event
  // whose last day is 31 December 9999 needs 1 January 10000 and is refused.
  eventmapping::requireStorableDate(event.isAllDay ? event.endDate->addingTimeInterval(1) : *event.endDate, "event's end");
  const TimeAnchor anchor = TimeAnchor::forEvent(event.timeZone, event.isAllDay);
  if (anchor.kind == TimeAnchor::Kind::zone) {
    // A named zone is usable only if a VTIMEZONE text can be produced for it, so this is checked
    // before its TZID is written.
    if (!vtimezoneText(*anchor.timeZone)) {
      throwStoreError("The time zone “" + anchor.tzid + "” cannot be stored in a calendar.");
    }
    tzidsWritten.insert(anchor.tzid);
  }
  setTimeProperty(vevent, ICAL_DTSTART_PROPERTY, *event.startDate, anchor);
  if (event.isAllDay) {
    // DTEND of a date is exclusive: the day after the last second, at
    // least one day after the start.
    const Date startDay = instantFromWallClock(icalTimeForWriting(*event.startDate, anchor), anchor);
    Date end = event.endDate->addingTimeInterval(1);
    // Compares whole days by converting both ends the same way. An end of 23:59:59 on 3 May
    // becomes 4 May and passes; an end equal to the start stays on 3 May and is replaced.
    if (instantFromWallClock(icalTimeForWriting(end, anchor), anchor) <= startDay) {
      icaltimetype next = icalTimeForWriting(*event.startDate, anchor);
      // Steps the calendar date rather than adding 86400 seconds, since a day can last 23 or 25
      // hours when clocks change. libical carries over month ends, so 31 January becomes 1
      // February.
      icaltime_adjust(&next, 1, 0, 0, 0);
      end = instantFromWallClock(next, anchor);
    }
    setTimeProperty(vevent, ICAL_DTEND_PROPERTY, end, anchor);
  } else {
    // An end before the start is raised to the start, giving an event of no length.
    setTimeProperty(vevent, ICAL_DTEND_PROPERTY, std::max(*event.endDate, *event.startDate), anchor);
  }
  // When false, the rules already in the component are left alone.
  if (withRules) setRulesOfComponent(vevent, event.recurrenceRules, anchor);

  // An explicit location text wins over the structured title. The title is also stored in its own
  // X property, so two different texts both survive a round trip.
  const std::optional<std::string> location =
      event.location ? event.location : (event.structuredLocation ? event.structuredLocation->title : std::nullopt);
  if (location) icalcomponent_add_property(vevent, icalproperty_new_location(location->c_str()));
  if (event.structuredLocation) eventmapping::writeStructuredLocation(vevent, *event.structuredLocation, true);
  if (event.notes) icalcomponent_add_property(vevent, icalproperty_new_description(event.notes->c_str()));
  if (event.url) icalcomponent_add_property(vevent, icalproperty_new_url(event.url->absoluteString().c_str()));

  // Mirrors the reading side. An availability outside these four writes no TRANSP, and the event
  // then reads back as busy.
  switch (event.availability) {
    case eventAvailabilityFree:
      icalcomponent_add_property(vevent, icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT));
      break;
    case eventAvailabilityTentative:
    case eventAvailabilityUnavailable:
      icalcomponent_add_property(vevent, icalproperty_new_transp(ICAL_TRANSP_OPAQUE));
      eventmapping::addXProperty(vevent, eventmapping::availabilityProperty,
                   event.availability == eventAvailabilityTentative ? "TENTATIVE" : "UNAVAILABLE");
      break;
    case eventAvailabilityBusy:
      icalcomponent_add_property(vevent, icalproperty_new_transp(ICAL_TRANSP_OPAQUE));
      break;
    default:
      break;
  }
  switch (event.status) {
    case eventStatusConfirmed: icalcomponent_add_property(vevent, icalproperty_new_status(ICAL_STATUS_CONFIRMED)); break;
    case eventStatusTentative: icalcomponent_add_property(vevent, icalproperty_new_status(ICAL_STATUS_TENTATIVE)); break;
    case eventStatusCanceled: icalcomponent_add_property(vevent, icalproperty_new_status(ICAL_STATUS_CANCELLED)); break;
    // Other statuses write nothing, so the event has no STATUS property after saving.
    default: break;
  }

  // For an existing event the participants in the component are kept untouched, so edits to them
  // in the model are not stored, and parameters the model does not carry are not lost.
  if (isNew) {
    eventmapping::removeProperties(vevent, ICAL_ORGANIZER_PROPERTY);
    eventmapping::removeProperties(vevent, ICAL_ATTENDEE_PROPERTY);
    if (event.organizer) icalcomponent_add_property(vevent, eventmapping::participantProperty(*event.organizer, true));
    for (const auto& attendee : event.attendees) {
      icalcomponent_add_property(vevent, eventmapping::participantProperty(attendee, false));
    }
  }
  // The old alarms were removed above, so the model's list replaces them completely. Adding passes
  // ownership of each new VALARM to vevent.
  for (const auto& alarm : event.alarms) icalcomponent_add_component(vevent, eventmapping::alarmComponent(alarm, event.title));

  stampItem(vevent, true);
}

}  // namespace platform::eventkit
