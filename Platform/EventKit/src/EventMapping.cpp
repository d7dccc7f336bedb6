#include "EventMapping.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include "Platform/Values/Error.hpp"

namespace platform::eventkit {

namespace eventmapping {

// Our own properties, where iCalendar has none.
constexpr const char* availabilityProperty = "X-TOVEL-AVAILABILITY";
constexpr const char* locationTitleProperty = "X-TOVEL-LOCATION-TITLE";
constexpr const char* locationRadiusProperty = "X-TOVEL-LOCATION-RADIUS";
constexpr const char* locationGeoProperty = "X-TOVEL-LOCATION-GEO";
constexpr const char* proximityProperty = "X-TOVEL-PROXIMITY";

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {year + (month <= 2), month, day};
}

/// Seconds since 1970 of a wall-clock time read as UTC.
std::int64_t wallSeconds(const icaltimetype& time) {
  const std::int64_t days = daysFromCivil(time.year, static_cast<unsigned>(time.month), static_cast<unsigned>(time.day));
  if (time.is_date) return days * 86400;
  return days * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

/// The instant at which `zone`'s clocks show `wall`. A time the clocks skip
/// counts from the offset before the change; a time they show twice is the
/// earlier instant.
std::int64_t instantOfWall(std::int64_t wall, const platform::TimeZone& zone) {
  auto offsetAt = [&](std::int64_t seconds) {
    return static_cast<std::int64_t>(zone.secondsFromGMT(Date::fromTimeIntervalSince1970(static_cast<double>(seconds))));
  };
  const std::int64_t before = offsetAt(wall - 86400);
  const std::int64_t after = offsetAt(wall + 86400);
  std::optional<std::int64_t> best;
  for (std::int64_t offset : {before, after}) {
    const std::int64_t candidate = wall - offset;
    if (offsetAt(candidate) == offset && (!best || candidate < *best)) best = candidate;
  }
  return best ? *best : wall - before;
}

void requireStorableYear(std::int64_t year, std::string_view what) {
  if (year < 1 || year > 9999) {
    std::string text = "The ";
    text += what;
    text += " falls in the year ";
    text += std::to_string(year);
    text += ", outside the years 1 to 9999 that a calendar can store.";
    throwStoreError(std::move(text));
  }
}

icaltimetype wallTime(std::int64_t wall, bool isDate) {
  const std::int64_t days = wall >= 0 ? wall / 86400 : (wall - 86399) / 86400;
  const std::int64_t secondsOfDay = wall - days * 86400;
  const Civil civil = civilFromDays(days);
  icaltimetype time = icaltime_null_time();
  time.year = static_cast<int>(std::clamp<std::int64_t>(civil.year, -99999, 99999));
  time.month = static_cast<int>(civil.month);
  time.day = static_cast<int>(civil.day);
  if (isDate) {
    time.is_date = 1;
  } else {
    time.hour = static_cast<int>(secondsOfDay / 3600);
    time.minute = static_cast<int>(secondsOfDay / 60 % 60);
    time.second = static_cast<int>(secondsOfDay % 60);
  }
  return time;
}

std::int64_t wholeSeconds(Date date) {
  const double seconds = std::floor(date.timeIntervalSince1970());
  // Dates beyond any calendar's years are caught by the year check.
  return static_cast<std::int64_t>(std::clamp(seconds, -4.0e11, 4.0e11));
}

std::string formatDouble(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::optional<double> parseDouble(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  double value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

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
  if (!value) value = icalproperty_get_value_as_string(property);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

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

void addXProperty(icalcomponent* component, const char* name, const std::string& value) {
  icalproperty* property = icalproperty_new_x(value.c_str());
  icalproperty_set_x_name(property, name);
  icalcomponent_add_property(component, property);
}

std::optional<std::string> textProperty(icalcomponent* component, icalproperty_kind kind) {
  icalproperty* property = icalcomponent_get_first_property(component, kind);
  if (!property) return std::nullopt;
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
  if (kind == ICAL_CN_PARAMETER) text = icalparameter_get_cn(parameter);
  return text ? std::optional<std::string>(text) : std::nullopt;
}

std::string lowercaseASCII(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string addressOf(std::string_view url) {
  std::string lower = lowercaseASCII(std::string(url));
  if (lower.starts_with("mailto:")) lower.erase(0, 7);
  return lower;
}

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
  participant.isCurrentUser =
      !address.empty() && std::find(context.ownAddresses.begin(), context.ownAddresses.end(), address) !=
                              context.ownAddresses.end();
  return participant;
}

icalproperty* participantProperty(const Participant& participant, bool organizer) {
  icalproperty* property = organizer ? icalproperty_new_organizer(participant.url.c_str())
                                     : icalproperty_new_attendee(participant.url.c_str());
  if (participant.name) icalproperty_add_parameter(property, icalparameter_new_cn(participant.name->c_str()));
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
      if (latitude && longitude) geo = GeoLocation{*latitude, *longitude};
    }
  }
  auto title = xValue(component, locationTitleProperty);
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
  if (location.radius != 0 && std::isfinite(location.radius)) {
    addXProperty(component, locationRadiusProperty, formatDouble(location.radius));
  }
}

Alarm alarmOf(icalcomponent* valarm, double eventLength, ZoneResolver& zones) {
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
      alarm.absoluteDate = instantOfICalTime(value.time, tzidOf(trigger), zones);
    } else {
      double offset = icaldurationtype_as_int(value.duration);
      icalparameter* related = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
      if (related && icalparameter_get_related(related) == ICAL_RELATED_END) offset += eventLength;
      alarm.relativeOffset = offset;
    }
  }
  if (alarm.type == 3) {
    if (icalproperty* attendee = icalcomponent_get_first_property(valarm, ICAL_ATTENDEE_PROPERTY)) {
      const char* value = icalproperty_get_attendee(attendee);
      if (value) {
        std::string address = value;
        if (lowercaseASCII(address.substr(0, 7)) == "mailto:") address.erase(0, 7);
        alarm.emailAddress = address;
      }
    }
  }
  if (alarm.type == 1) {
    if (icalproperty* attach = icalcomponent_get_first_property(valarm, ICAL_ATTACH_PROPERTY)) {
      icalattach* value = icalproperty_get_attach(attach);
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

icalcomponent* alarmComponent(const Alarm& alarm, const std::optional<std::string>& title) {
  ICalComponentPtr owner(icalcomponent_new(ICAL_VALARM_COMPONENT));
  icalcomponent* valarm = owner.get();
  static constexpr icalproperty_action actions[] = {ICAL_ACTION_DISPLAY, ICAL_ACTION_AUDIO, ICAL_ACTION_PROCEDURE,
                                                    ICAL_ACTION_EMAIL};
  const icalproperty_action action = alarm.type >= 0 && alarm.type <= 3 ? actions[alarm.type] : ICAL_ACTION_DISPLAY;
  icalcomponent_add_property(valarm, icalproperty_new_action(action));
  icaltriggertype trigger{};
  trigger.time = icaltime_null_time();
  trigger.duration = icaldurationtype_null_duration();
  if (alarm.absoluteDate) {
    const std::int64_t seconds = wholeSeconds(*alarm.absoluteDate);
    const icaltimetype utc = wallTime(seconds, false);
    requireStorableYear(utc.year, "alarm's time");
    trigger.time = utc;
    trigger.time.zone = icaltimezone_get_utc_timezone();
  } else {
    const double offset = std::round(alarm.relativeOffset);
    // libical keeps a trigger's offset in an int of seconds.
    if (!std::isfinite(offset) || std::fabs(offset) > 2147483647.0) {
      throwStoreError("The alarm offset of " + formatDouble(alarm.relativeOffset) +
                      " seconds is more than a calendar can store.");
    }
    trigger.duration = icaldurationtype_from_int(static_cast<int>(offset));
  }
  icalproperty* triggerProperty = icalproperty_new_trigger(trigger);
  if (alarm.absoluteDate) icalproperty_add_parameter(triggerProperty, icalparameter_new_value(ICAL_VALUE_DATETIME));
  icalcomponent_add_property(valarm, triggerProperty);
  const std::string text = title.value_or("Reminder");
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
    icalattach_unref(attach);
  }
  if (alarm.proximity == 1) addXProperty(valarm, proximityProperty, "ENTER");
  if (alarm.proximity == 2) addXProperty(valarm, proximityProperty, "LEAVE");
  if (alarm.structuredLocation) writeStructuredLocation(valarm, *alarm.structuredLocation, false);
  return owner.release();
}

icaltimetype timeWithZone(Date date, bool isDate, const std::optional<platform::TimeZone>& zone,
                          std::set<std::string>& tzids, icalproperty*& property, bool start) {
  const icaltimetype time = icalTimeOfInstant(date, isDate, zone);
  requireStorableYear(time.year, start ? "event's start" : "event's end");
  property = start ? icalproperty_new_dtstart(time) : icalproperty_new_dtend(time);
  if (isDate) {
    icalproperty_add_parameter(property, icalparameter_new_value(ICAL_VALUE_DATE));
  } else if (zone && !icaltime_is_utc(time)) {
    const std::string tzid = zone->identifier();
    icalproperty_add_parameter(property, icalparameter_new_tzid(tzid.c_str()));
    tzids.insert(tzid);
  }
  return time;
}

}  // namespace eventmapping

using namespace eventmapping;

ICalComponentPtr parseComponent(std::string_view text) {
  const std::string copy(text);
  return ICalComponentPtr(icalparser_parse_string(copy.c_str()));
}

icalcomponent* firstEvent(icalcomponent* component) {
  if (!component) return nullptr;
  if (icalcomponent_isa(component) == ICAL_VEVENT_COMPONENT) return component;
  return icalcomponent_get_first_component(component, ICAL_VEVENT_COMPONENT);
}

std::string componentText(icalcomponent* component) {
  char* text = icalcomponent_as_ical_string_r(component);
  std::string result = text ? text : "";
  free(text);
  return result;
}

std::string tzidOf(icalproperty* property) {
  icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  const char* tzid = parameter ? icalparameter_get_tzid(parameter) : nullptr;
  return tzid ? tzid : "";
}

std::string recurrenceIdText(icaltimetype time) {
  const char* text = icaltime_as_ical_string(time);
  return text ? text : "";
}

namespace eventmapping {

icaltimezone* builtinZone(const std::string& name) {
  if (name.empty()) return nullptr;
  if (name == "UTC" || name == "GMT" || name == "Etc/UTC" || name == "Z") return icaltimezone_get_utc_timezone();
  return icaltimezone_get_builtin_timezone(name.c_str());
}

}  // namespace eventmapping

struct ZoneResolver::Impl {
  VTimezoneLookup lookup;
  struct Entry {
    icaltimezone* zone = nullptr;
    std::optional<platform::TimeZone> platformZone;
  };
  std::map<std::string, Entry, std::less<>> entries;
  std::vector<icaltimezone*> owned;

  ~Impl() {
    for (icaltimezone* zone : owned) icaltimezone_free(zone, 1);
  }

  Entry& resolve(const std::string& tzid) {
    if (auto it = entries.find(tzid); it != entries.end()) return it->second;
    Entry entry;
    // The name itself, then what follows each "/" of a prefixed name
    // ("/freeassociation.sourceforge.net/Europe/Paris").
    std::vector<std::string> names{tzid};
    for (std::size_t slash = tzid.find('/'); slash != std::string::npos; slash = tzid.find('/', slash + 1)) {
      names.push_back(tzid.substr(slash + 1));
    }
    for (const auto& name : names) {
      if (icaltimezone* zone = builtinZone(name)) {
        entry.zone = zone;
        entry.platformZone = platform::TimeZone::fromIdentifier(name == "Z" ? "UTC" : name);
        break;
      }
    }
    if (!entry.zone && lookup) {
      std::optional<std::string> text;
      try {
        text = lookup(tzid);
      } catch (const std::exception&) {
        text.reset();
      }
      if (text) {
        ICalComponentPtr component = parseComponent(*text);
        icalcomponent* vtimezone = component && icalcomponent_isa(component.get()) == ICAL_VTIMEZONE_COMPONENT
                                       ? component.get()
                                       : (component ? icalcomponent_get_first_component(component.get(),
                                                                                        ICAL_VTIMEZONE_COMPONENT)
                                                    : nullptr);
        if (vtimezone) {
          icaltimezone* zone = icaltimezone_new();
          if (icaltimezone_set_component(zone, icalcomponent_new_clone(vtimezone))) {
            owned.push_back(zone);
            entry.zone = zone;
            for (const auto& name : names) {
              if ((entry.platformZone = platform::TimeZone::fromIdentifier(name))) break;
            }
          } else {
            icaltimezone_free(zone, 1);
          }
        }
      }
    }
    return entries.emplace(tzid, std::move(entry)).first->second;
  }
};

ZoneResolver::ZoneResolver(VTimezoneLookup lookup) : impl_(std::make_unique<Impl>()) {
  impl_->lookup = std::move(lookup);
}
ZoneResolver::~ZoneResolver() = default;

icaltimezone* ZoneResolver::zone(const std::string& tzid) { return impl_->resolve(tzid).zone; }

std::optional<platform::TimeZone> ZoneResolver::platformZone(const std::string& tzid) {
  return impl_->resolve(tzid).platformZone;
}

Date instantOfICalTime(icaltimetype time, const std::string& tzid, ZoneResolver& zones) {
  const std::int64_t wall = wallSeconds(time);
  std::int64_t seconds = 0;
  if (time.is_date) {
    seconds = instantOfWall(wall, platform::TimeZone::current());
  } else if (icaltime_is_utc(time)) {
    seconds = wall;
  } else if (icaltimezone* zone = tzid.empty() ? nullptr : zones.zone(tzid)) {
    if (zone == icaltimezone_get_utc_timezone()) {
      seconds = wall;
    } else {
      icaltimetype local = time;
      local.zone = nullptr;
      seconds = static_cast<std::int64_t>(icaltime_as_timet_with_zone(local, zone));
    }
  } else {
    seconds = instantOfWall(wall, platform::TimeZone::current());
  }
  return Date::fromTimeIntervalSince1970(static_cast<double>(seconds));
}

icaltimezone* libicalZone(const platform::TimeZone& zone) {
  return builtinZone(zone.identifier());
}

icaltimetype icalTimeOfInstant(Date date, bool isDate, const std::optional<platform::TimeZone>& zone) {
  const std::int64_t seconds = wholeSeconds(date);
  if (isDate || !zone) {
    const platform::TimeZone current = platform::TimeZone::current();
    return wallTime(seconds + current.secondsFromGMT(date), isDate);
  }
  icaltimezone* libical = libicalZone(*zone);
  if (!libical) {
    throwStoreError("The time zone “" + zone->identifier() + "” cannot be stored in a calendar.");
  }
  if (libical == icaltimezone_get_utc_timezone()) {
    icaltimetype time = wallTime(seconds, false);
    time.zone = libical;
    return time;
  }
  icaltimetype time = icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0, libical);
  time.zone = nullptr;
  return time;
}

std::optional<std::string> builtinVTimezone(const std::string& tzid) {
  icaltimezone* zone = builtinZone(tzid);
  if (!zone || zone == icaltimezone_get_utc_timezone()) return std::nullopt;
  icalcomponent* source = icaltimezone_get_component(zone);
  if (!source) return std::nullopt;
  ICalComponentPtr copy(icalcomponent_new_clone(source));
  removeProperties(copy.get(), ICAL_TZID_PROPERTY);
  icalcomponent_add_property(copy.get(), icalproperty_new_tzid(tzid.c_str()));
  return componentText(copy.get());
}

std::string itemIdentifier(const std::string& calendarUid, const std::string& uid) { return calendarUid + "/" + uid; }

std::optional<std::pair<std::string, std::string>> splitItemIdentifier(const std::string& identifier) {
  const auto slash = identifier.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == identifier.size()) return std::nullopt;
  return std::pair{identifier.substr(0, slash), identifier.substr(slash + 1)};
}

void throwStoreError(std::string description) {
  throw platform::Error("TovelEventStoreErrorDomain", 1,
                        platform::UserInfo{{std::string(platform::NSLocalizedDescriptionKey), std::move(description)}});
}

std::optional<Event> eventFromComponent(icalcomponent* vevent, const MappingContext& context, ZoneResolver& zones) {
  icalproperty* startProperty = icalcomponent_get_first_property(vevent, ICAL_DTSTART_PROPERTY);
  if (!startProperty) return std::nullopt;
  const icaltimetype start = icalproperty_get_dtstart(startProperty);
  if (icaltime_is_null_time(start) || !icaltime_is_valid_time(start)) return std::nullopt;
  const std::string startZone = tzidOf(startProperty);

  Event event;
  const char* uid = icalcomponent_get_uid(vevent);
  const std::string uidText = uid ? uid : "";
  event.eventIdentifier = itemIdentifier(context.calendar.calendarIdentifier, uidText);
  event.calendarItemIdentifier = *event.eventIdentifier;
  event.calendarItemExternalIdentifier = uidText;
  event.calendar = context.calendar;
  event.title = textProperty(vevent, ICAL_SUMMARY_PROPERTY);
  event.isAllDay = start.is_date != 0;
  event.startDate = instantOfICalTime(start, startZone, zones);

  Date end = *event.startDate;
  if (icalproperty* endProperty = icalcomponent_get_first_property(vevent, ICAL_DTEND_PROPERTY)) {
    const icaltimetype value = icalproperty_get_dtend(endProperty);
    if (!icaltime_is_null_time(value) && icaltime_is_valid_time(value)) {
      end = instantOfICalTime(value, tzidOf(endProperty), zones);
    }
  } else if (icalproperty* durationProperty = icalcomponent_get_first_property(vevent, ICAL_DURATION_PROPERTY)) {
    const icaldurationtype duration = icalproperty_get_duration(durationProperty);
    if (!icaldurationtype_is_bad_duration(duration)) {
      end = instantOfICalTime(icaltime_add(start, duration), startZone, zones);
    }
  } else if (event.isAllDay) {
    icaltimetype next = start;
    icaltime_adjust(&next, 1, 0, 0, 0);
    end = instantOfICalTime(next, startZone, zones);
  }
  if (event.isAllDay) {
    // The model's all-day end is the last second of the last day.
    end = end > *event.startDate ? end.addingTimeInterval(-1) : event.startDate->addingTimeInterval(86399);
  } else if (end < *event.startDate) {
    end = *event.startDate;
  }
  event.endDate = end;
  if (!event.isAllDay) {
    if (icaltime_is_utc(start)) {
      event.timeZone = platform::TimeZone::fromIdentifier("UTC");
    } else if (!startZone.empty()) {
      event.timeZone = zones.platformZone(startZone);
    }
  }

  event.location = textProperty(vevent, ICAL_LOCATION_PROPERTY);
  event.structuredLocation = structuredLocationOf(vevent, true);
  event.notes = textProperty(vevent, ICAL_DESCRIPTION_PROPERTY);
  if (icalproperty* url = icalcomponent_get_first_property(vevent, ICAL_URL_PROPERTY)) {
    if (const char* text = icalproperty_get_url(url)) event.url = platform::URL::fromString(text);
  }
  if (icalproperty* created = icalcomponent_get_first_property(vevent, ICAL_CREATED_PROPERTY)) {
    const icaltimetype value = icalproperty_get_created(created);
    if (!icaltime_is_null_time(value)) event.creationDate = instantOfICalTime(value, tzidOf(created), zones);
  }
  if (icalproperty* modified = icalcomponent_get_first_property(vevent, ICAL_LASTMODIFIED_PROPERTY)) {
    const icaltimetype value = icalproperty_get_lastmodified(modified);
    if (!icaltime_is_null_time(value)) event.lastModifiedDate = instantOfICalTime(value, tzidOf(modified), zones);
  }

  event.availability = eventAvailabilityBusy;
  if (icalproperty* transp = icalcomponent_get_first_property(vevent, ICAL_TRANSP_PROPERTY)) {
    const icalproperty_transp value = icalproperty_get_transp(transp);
    if (value == ICAL_TRANSP_TRANSPARENT || value == ICAL_TRANSP_TRANSPARENTNOCONFLICT) {
      event.availability = eventAvailabilityFree;
    }
  }
  if (auto availability = xValue(vevent, availabilityProperty)) {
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
    event.organizer = participantOf(organizer, context);
  }
  for (icalproperty* attendee = icalcomponent_get_first_property(vevent, ICAL_ATTENDEE_PROPERTY); attendee;
       attendee = icalcomponent_get_next_property(vevent, ICAL_ATTENDEE_PROPERTY)) {
    event.attendees.push_back(participantOf(attendee, context));
  }
  const double length = event.endDate->timeIntervalSince(*event.startDate) + (event.isAllDay ? 1 : 0);
  for (icalcomponent* valarm = icalcomponent_get_first_component(vevent, ICAL_VALARM_COMPONENT); valarm;
       valarm = icalcomponent_get_next_component(vevent, ICAL_VALARM_COMPONENT)) {
    event.alarms.push_back(alarmOf(valarm, length, zones));
  }

  event.occurrenceDate = event.startDate;
  if (icalproperty* rid = icalcomponent_get_first_property(vevent, ICAL_RECURRENCEID_PROPERTY)) {
    const icaltimetype value = icalproperty_get_recurrenceid(rid);
    if (!icaltime_is_null_time(value)) {
      event.occurrenceDate = instantOfICalTime(value, tzidOf(rid), zones);
      event.isDetached = true;
    }
  }

  if (context.isBirthdays) {
    std::string contact = uidText;
    for (std::string_view suffix : {std::string_view("-birthday"), std::string_view("-anniversary")}) {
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

void writeEventToComponent(const Event& event, icalcomponent* vevent, std::set<std::string>& tzidsWritten,
                           bool isNew) {
  if (!event.startDate || !event.endDate) throwStoreError("The event needs a start and an end.");
  for (icalproperty_kind kind :
       {ICAL_SUMMARY_PROPERTY, ICAL_DTSTART_PROPERTY, ICAL_DTEND_PROPERTY, ICAL_DURATION_PROPERTY,
        ICAL_LOCATION_PROPERTY, ICAL_GEO_PROPERTY, ICAL_DESCRIPTION_PROPERTY, ICAL_URL_PROPERTY, ICAL_TRANSP_PROPERTY,
        ICAL_STATUS_PROPERTY, ICAL_LASTMODIFIED_PROPERTY, ICAL_DTSTAMP_PROPERTY}) {
    removeProperties(vevent, kind);
  }
  removeXProperties(vevent, "X-TOVEL-");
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

  const auto zone = event.isAllDay ? std::nullopt : event.timeZone;
  icalproperty* startProperty = nullptr;
  icalproperty* endProperty = nullptr;
  const icaltimetype start = timeWithZone(*event.startDate, event.isAllDay, zone, tzidsWritten, startProperty, true);
  icalcomponent_add_property(vevent, startProperty);
  if (event.isAllDay) {
    // DTEND of a date is exclusive: the day after the last second.
    icaltimetype end = icalTimeOfInstant(event.endDate->addingTimeInterval(1), true, std::nullopt);
    if (icaltime_compare_date_only(end, start) <= 0) {
      end = start;
      icaltime_adjust(&end, 1, 0, 0, 0);
    }
    requireStorableYear(end.year, "event's end");
    endProperty = icalproperty_new_dtend(end);
    icalproperty_add_parameter(endProperty, icalparameter_new_value(ICAL_VALUE_DATE));
  } else {
    const Date endDate = std::max(*event.endDate, *event.startDate);
    timeWithZone(endDate, false, zone, tzidsWritten, endProperty, false);
  }
  icalcomponent_add_property(vevent, endProperty);

  const std::optional<std::string> location =
      event.location ? event.location : (event.structuredLocation ? event.structuredLocation->title : std::nullopt);
  if (location) icalcomponent_add_property(vevent, icalproperty_new_location(location->c_str()));
  if (event.structuredLocation) writeStructuredLocation(vevent, *event.structuredLocation, true);
  if (event.notes) icalcomponent_add_property(vevent, icalproperty_new_description(event.notes->c_str()));
  if (event.url) icalcomponent_add_property(vevent, icalproperty_new_url(event.url->absoluteString().c_str()));

  switch (event.availability) {
    case eventAvailabilityFree:
      icalcomponent_add_property(vevent, icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT));
      break;
    case eventAvailabilityTentative:
    case eventAvailabilityUnavailable:
      icalcomponent_add_property(vevent, icalproperty_new_transp(ICAL_TRANSP_OPAQUE));
      addXProperty(vevent, availabilityProperty,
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
    default: break;
  }

  if (isNew) {
    removeProperties(vevent, ICAL_ORGANIZER_PROPERTY);
    removeProperties(vevent, ICAL_ATTENDEE_PROPERTY);
    if (event.organizer) icalcomponent_add_property(vevent, participantProperty(*event.organizer, true));
    for (const auto& attendee : event.attendees) {
      icalcomponent_add_property(vevent, participantProperty(attendee, false));
    }
  }
  for (const auto& alarm : event.alarms) icalcomponent_add_component(vevent, alarmComponent(alarm, event.title));

  const icaltimetype now = icaltime_current_time_with_zone(icaltimezone_get_utc_timezone());
  icalcomponent_add_property(vevent, icalproperty_new_dtstamp(now));
  icalcomponent_add_property(vevent, icalproperty_new_lastmodified(now));
  if (!icalcomponent_get_first_property(vevent, ICAL_CREATED_PROPERTY)) {
    icalcomponent_add_property(vevent, icalproperty_new_created(now));
  }
}

}  // namespace platform::eventkit
