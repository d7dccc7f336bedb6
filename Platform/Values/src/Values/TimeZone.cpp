/*
 * Makes time zones from names, fixed offsets or the host's settings, and answers what offset from
 * GMT holds at a date. A zone is either a fixed offset, a name whose rules are looked up when
 * asked, or an autoupdating one that asks current() again on each question. Names pass through
 * fromIdentifier(), which tries fixed offsets first, then ICU's data, then the system's zone
 * folder.
 */
#include "Platform/Values/TimeZone.hpp"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Values/ICUSupport.hpp"
#include "Values/ZoneInfo.hpp"

namespace platform {

namespace {

// The bound holds in both directions and for both ways in, parsed names and plain seconds; exactly
// 18 hours is still accepted.
constexpr int kMaximumOffset = 18 * 3600;

// The sign is split off first so the divisions work on a positive number: -12600 has magnitude
// 12600, which gives 3 hours and 30 minutes, "GMT-0330".
std::string offsetName(int seconds) {
  if (seconds == 0) return "GMT";
  int magnitude = seconds < 0 ? -seconds : seconds;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "GMT%c%02d%02d", seconds < 0 ? '-' : '+', magnitude / 3600,
                magnitude / 60 % 60);
  return buffer;
}

// The offset named by "GMT+hh", "GMT+hhmm" or "GMT+hh:mm" (or "-"), else
// nullopt.
std::optional<int> parseOffset(std::string_view text) {
  if (text.size() < 5 || text.substr(0, 3) != "GMT" || (text[3] != '+' && text[3] != '-')) return std::nullopt;
  int sign = text[3] == '-' ? -1 : 1;
  std::string_view digits = text.substr(4);
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  int hours = 0;
  int minutes = 0;
  if (digits.size() == 1 || digits.size() == 2) {
    for (char c : digits) {
      if (!isDigit(c)) return std::nullopt;
      hours = hours * 10 + (c - '0');
    }
  } else if (digits.size() == 4 || (digits.size() == 5 && digits[2] == ':')) {
    // The last two characters are the minutes with or without a colon, so "0530" and "05:30" both
    // give 5 and 30, which is 19800 seconds.
    std::string_view mm = digits.substr(digits.size() - 2);
    if (!isDigit(digits[0]) || !isDigit(digits[1]) || !isDigit(mm[0]) || !isDigit(mm[1])) return std::nullopt;
    hours = (digits[0] - '0') * 10 + (digits[1] - '0');
    minutes = (mm[0] - '0') * 10 + (mm[1] - '0');
  } else {
    return std::nullopt;
  }
  if (minutes >= 60) return std::nullopt;
  int seconds = sign * (hours * 3600 + minutes * 60);
  if (seconds > kMaximumOffset || seconds < -kMaximumOffset) return std::nullopt;
  return seconds;
}

std::optional<std::string> canonicalDatabaseName(std::string_view identifier) {
  icu::UnicodeString id = icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())));
  icu::UnicodeString canonical;
  UBool isSystem = false;
  UErrorCode status = U_ZERO_ERROR;
  icu::TimeZone::getCanonicalID(id, canonical, isSystem, status);
  // ICU only decides whether the name is one of its system zones. The caller's spelling is
  // returned, so an alias is not replaced by its canonical name.
  if (U_FAILURE(status) || !isSystem) return std::nullopt;
  return std::string(identifier);
}

}  // namespace

std::optional<TimeZone> TimeZone::fromIdentifier(std::string_view identifier) {
  if (identifier == "GMT" || identifier == "UTC") return TimeZone(std::string(identifier), 0);
  // The name is rebuilt from the offset, so "GMT+5" and "GMT+05:00" both become "GMT+0500", and
  // "GMT+0" becomes "GMT".
  if (auto offset = parseOffset(identifier)) return TimeZone(offsetName(*offset), *offset);
  // Only names of the zone-name form reach ICU or the zone folder.
  if (!zoneinfo::hasZoneNameForm(identifier)) return std::nullopt;
  if (auto name = canonicalDatabaseName(identifier)) return TimeZone(*name, std::nullopt);
  // A zone of the system's database that ICU's data does not have yet.
  if (zoneinfo::sharedSystemZone(identifier)) return TimeZone(std::string(identifier), std::nullopt);
  return std::nullopt;
}

std::optional<TimeZone> TimeZone::fromSecondsFromGMT(int seconds) {
  if (seconds > kMaximumOffset || seconds < -kMaximumOffset) return std::nullopt;
  return TimeZone(offsetName(seconds), seconds);
}

TimeZone TimeZone::gmt() { return TimeZone("GMT", 0); }

TimeZone TimeZone::current() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name = tz;
    // POSIX allows a colon before the zone name in TZ. A value that names no known zone falls
    // through to the host's zone, and then to GMT.
    if (name.front() == ':') name.remove_prefix(1);
    if (auto zone = fromIdentifier(name)) return *zone;
  }
  std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
  if (host) {
    icu::UnicodeString id;
    host->getID(id);
    std::string name;
    id.toUTF8String(name);
    if (auto zone = fromIdentifier(name)) return *zone;
  }
  return gmt();
}

TimeZone TimeZone::autoupdatingCurrent() {
  // The empty identifier is a placeholder: identifier() and secondsFromGMT() check the flag before
  // they read it.
  TimeZone zone("", std::nullopt);
  zone.autoupdating_ = true;
  return zone;
}

std::string TimeZone::identifier() const { return autoupdating_ ? current().identifier_ : identifier_; }

int TimeZone::secondsFromGMT(Date date) const {
  if (autoupdating_) return current().secondsFromGMT(date);
  if (fixedOffset_) return *fixedOffset_;
  // The shared zone of the tz database when there is one: no copy per question.
  std::shared_ptr<const icu::TimeZone> zone = zoneinfo::sharedSystemZone(identifier_);
  if (!zone) zone = icu_support::timeZone(*this);
  int32_t raw = 0;
  int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  // ICU takes milliseconds, and false says the date is UTC rather than local time. Raw offset and
  // daylight saving come back apart, so they are added.
  zone->getOffset(date.timeIntervalSince1970() * 1000.0, false, raw, dst, status);
  if (U_FAILURE(status)) return 0;
  return (raw + dst) / 1000;
}

}  // namespace platform
