#pragma once
// A point in time: seconds since the reference date 2001-01-01 00:00:00 UTC,
// as a double (the property-list and coding layers store dates this way).

#include <compare>
#include <functional>

namespace platform {

class Date {
 public:
  /// Seconds between 1970-01-01 and 2001-01-01 (UTC).
  static constexpr double timeIntervalBetween1970AndReferenceDate = 978307200.0;

  constexpr Date() = default;
  constexpr explicit Date(double secondsSinceReferenceDate) : seconds_(secondsSinceReferenceDate) {}

  static constexpr Date fromTimeIntervalSinceReferenceDate(double s) { return Date(s); }
  static constexpr Date fromTimeIntervalSince1970(double s) {
    return Date(s - timeIntervalBetween1970AndReferenceDate);
  }

  /// The current date from the process's date source (the real-time clock,
  /// or whatever a test installed with `setDateSource`).
  static Date now();

  /// The largest and smallest representable dates the system uses as "never"
  /// and "always" (63113904000 s after / before the reference date).
  static constexpr Date distantFuture() { return Date(63113904000.0); }
  static constexpr Date distantPast() { return Date(-63114076800.0); }

  constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
  constexpr double timeIntervalSince1970() const {
    return seconds_ + timeIntervalBetween1970AndReferenceDate;
  }
  constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }
  constexpr Date addingTimeInterval(double s) const { return Date(seconds_ + s); }

  friend constexpr bool operator==(Date, Date) = default;
  friend constexpr auto operator<=>(Date, Date) = default;

 private:
  double seconds_ = 0;
};

/// Where `Date::now()` reads the current date. Empty restores the real-time
/// clock. Installed by manual test clocks; safe to call from any thread.
using DateSource = std::function<Date()>;
void setDateSource(DateSource source);

}  // namespace platform

template <>
struct std::hash<platform::Date> {
  std::size_t operator()(platform::Date d) const noexcept {
    return std::hash<double>{}(d.timeIntervalSinceReferenceDate());
  }
};
