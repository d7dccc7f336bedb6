#pragma once
// Time-zone rules from the system's tz database, the compiled TZif files
// under /usr/share/zoneinfo (or $TZDIR) that the C library and the calendar
// libraries read too, so that every part of the system agrees on a zone's
// offsets even where ICU's own data is older.

#include <unicode/basictz.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::zoneinfo {

/// One local time type of a TZif file.
struct LocalTimeType {
  std::int32_t utcOffset = 0;  // seconds east of UTC
  bool isDaylight = false;
  std::string designation;
};

/// A TZif file's 64-bit data: transitions (seconds since 1970, ascending)
/// each to a type, the types, and the POSIX TZ rule for times after the
/// last transition ("" when none).
struct ZoneRules {
  std::vector<std::int64_t> transitionTimes;
  std::vector<std::uint8_t> transitionTypes;
  std::vector<LocalTimeType> types;
  std::string footer;
};

/// Reads TZif data (versions 1 to 4; the 64-bit section from version 2);
/// nothing when the bytes are not a well-formed TZif file or carry leap
/// seconds.
std::optional<ZoneRules> parseTZif(std::string_view bytes);

/// An ICU zone named `identifier` with `rules`; nothing when the footer is
/// not a POSIX TZ rule this reader knows or ICU refuses the rules.
std::unique_ptr<icu::BasicTimeZone> makeRuleBasedZone(const std::string& identifier, const ZoneRules& rules);

/// $TZDIR when set and not empty, else /usr/share/zoneinfo.
std::string directory();

/// Whether `name` has the form of a zone name: components of letters,
/// digits, "_", "-" and "+" joined by single "/", no "." anywhere, so it
/// can name no file outside the folder.
bool hasZoneNameForm(std::string_view name);

/// The ICU zone with the rules of the folder's TZif file for `name`, built
/// once per folder and name and shared (its const members may be used from
/// any thread); null when the name has no zone-name form, the file is
/// missing, unreadable, leads out of the folder or is no TZif file.
std::shared_ptr<const icu::BasicTimeZone> sharedSystemZone(std::string_view name);
/// A zone of its own for ICU objects that take one over, answering from that
/// shared zone's rules: copying it (as ICU's formatters do for every
/// string) copies no transitions.
std::unique_ptr<icu::TimeZone> systemZone(std::string_view name);

}  // namespace platform::zoneinfo
