#pragma once
// A time zone value: a zone of the time-zone database ("Europe/Berlin"), or
// a fixed offset from GMT ("GMT", "GMT+0130"). A database zone's rules come
// from the system's tz database (the TZif files under /usr/share/zoneinfo
// or $TZDIR, which the C library and the calendar service read too); ICU's
// own zones serve the fixed offsets, and a name only when its file there is
// missing or unreadable.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Values/Date.hpp"

namespace platform {

class TimeZone {
 public:
  /// The zone named `identifier`: a database name ("America/New_York"),
  /// "GMT" or "UTC", or a fixed offset "GMT+hh", "GMT+hhmm", "GMT+hh:mm"
  /// (also with "-"); nullopt for a name the database does not know.
  static std::optional<TimeZone> fromIdentifier(std::string_view identifier);

  /// A fixed offset of `seconds` east of GMT, named "GMT" or "GMT+hhmm" /
  /// "GMT-hhmm"; nullopt beyond 18 hours.
  static std::optional<TimeZone> fromSecondsFromGMT(int seconds);

  /// GMT itself.
  static TimeZone gmt();

  /// The system's zone, read afresh on every call: the TZ variable, else the
  /// zone /etc/localtime links to; GMT when neither names a known zone.
  static TimeZone current();
  /// A zone that is the system's zone at every use: each question it is
  /// asked reads `current()` again.
  static TimeZone autoupdatingCurrent();
  bool isAutoupdating() const { return autoupdating_; }

  std::string identifier() const;
  /// The offset from GMT, in seconds, in force at `date`.
  int secondsFromGMT(Date date) const;
  int secondsFromGMT() const { return secondsFromGMT(Date::now()); }

  friend bool operator==(const TimeZone&, const TimeZone&) = default;

 private:
  TimeZone(std::string identifier, std::optional<int> fixedOffset)
      : identifier_(std::move(identifier)), fixedOffset_(fixedOffset) {}

  std::string identifier_;
  std::optional<int> fixedOffset_;  // seconds east of GMT, for fixed zones
  bool autoupdating_ = false;
};

}  // namespace platform

template <>
struct std::hash<platform::TimeZone> {
  std::size_t operator()(const platform::TimeZone& zone) const noexcept {
    return zone.isAutoupdating() ? 1 : std::hash<std::string>{}(zone.identifier());
  }
};
