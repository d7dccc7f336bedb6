#pragma once
// The two reference clocks that snowflake identifiers count from: Apple,
// from 2001-01-01T00:00:00Z (the platform's reference date), and Unix, from
// 1970-01-01T00:00:00Z. Both count double seconds and use `platform::Date`.

#include "PelmoraBase/Wrappers/Epoch.hpp"
#include "Platform/Values/Date.hpp"

namespace pelmora::Epoch {

struct Apple {
  using Instant = platform::Date;
  static platform::Date now() { return platform::Date::now(); }
  static platform::Date makeInstant(double seconds) { return platform::Date::fromTimeIntervalSinceReferenceDate(seconds); }
  static double secondsFromReferenceTime() { return now().timeIntervalSinceReferenceDate(); }
  static double secondsFromReferenceTime(platform::Date to) { return to.timeIntervalSinceReferenceDate(); }
  static double seconds(platform::Date from, platform::Date to) { return to.timeIntervalSince(from); }
};

struct Unix {
  using Instant = platform::Date;
  static platform::Date now() { return platform::Date::now(); }
  static platform::Date makeInstant(double seconds) { return platform::Date::fromTimeIntervalSince1970(seconds); }
  static double secondsFromReferenceTime() {
    return now().timeIntervalSinceReferenceDate() + platform::Date::timeIntervalBetween1970AndReferenceDate;
  }
  static double secondsFromReferenceTime(platform::Date to) { return to.timeIntervalSince1970(); }
  static double seconds(platform::Date from, platform::Date to) { return to.timeIntervalSince(from); }
};

static_assert(EpochProtocol<Apple> && EpochProtocol<Unix>);

}  // namespace pelmora::Epoch
