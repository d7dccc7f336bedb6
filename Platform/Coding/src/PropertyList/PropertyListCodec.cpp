/*
 * Holds what the codecs share: raising errors, tracking where a writer is in the tree, calendar
 * arithmetic and the choice of integer kind. The XML writer pairs enter with leave around a
 * container and a push with pop around a child, so when fail throws, parts_ still names the
 * offending object. The two date functions are inverses of each other and count years from March.
 */
#include "PropertyList/PropertyListCodec.hpp"

#include <algorithm>
#include <limits>

namespace platform::plist_detail {

void throwCorrupt(const std::string& message) {
  throw PropertyListError(PropertyListError::Kind::corruptData, "Property list is corrupt: " + message);
}

void WritePath::fail(const std::string& what) const {
  std::string where = "root";
  for (const auto& part : parts_) where += part;
  throw PropertyListError(PropertyListError::Kind::invalidObject,
                          "Property list cannot be written: " + what + " at " + where);
}

void WritePath::enter(const CFType* container) {
  // Only containers still open are searched, so one container used twice side by side is accepted.
  if (std::find(open_.begin(), open_.end(), container) != open_.end()) fail("a container holds itself");
  if (open_.size() >= static_cast<std::size_t>(PropertyListSerialization::kMaximumDepth)) {
    fail("containers are nested too deeply");
  }
  open_.push_back(container);
}

void WritePath::leave(const CFType* container) {
  if (!open_.empty() && open_.back() == container) open_.pop_back();
}

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // January and February count as the end of the previous year, which puts the leap day last:
  // 1970-01-01 becomes year 1969, day 306, and the result is 0.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<std::int64_t>(year - era * 400);
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

CFNumberRef integerNumber(bool negative, std::uint64_t magnitude) {
  // The unsigned subtraction wraps modulo 2^64: 1 becomes 2^64 - 1, which casts to -1.
  if (negative) {
    // -magnitude, for magnitudes up to 2^63 (checked by the callers).
    return CFNumber::create(static_cast<std::int64_t>(0 - magnitude));
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return CFNumber::create(magnitude);
  }
  return CFNumber::create(static_cast<std::int64_t>(magnitude));
}

}  // namespace platform::plist_detail
