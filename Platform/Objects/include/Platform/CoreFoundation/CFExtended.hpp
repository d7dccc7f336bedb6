#pragma once
// The extended kinds of the object model: URL, locale, time zone, calendar,
// character set, run-loop timer and attributed string. The first five wrap
// the shared value types of Platform/Foundation (and CharacterSet).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/CoreFoundation/CharacterSet.hpp"
#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/Locale.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

namespace cf_detail {
// An object holding one value type, equal when the values are equal.
template <class Value, CFTypeID ID>
class ValueObject : public CFType {
 public:
  static constexpr CFTypeID kTypeID = ID;
  CFTypeID typeID() const override { return kTypeID; }
  bool isEqual(const CFType& other) const override {
    return value_ == static_cast<const ValueObject&>(other).value_;
  }
  std::size_t hash() const override { return std::hash<Value>{}(value_); }

  explicit ValueObject(Value value) : value_(std::move(value)) {}

 protected:
  Value value_;
};
}  // namespace cf_detail

class CFURL final : public cf_detail::ValueObject<URL, cf_type_id::url> {
 public:
  using ValueObject::ValueObject;
  static std::shared_ptr<CFURL> create(URL url) { return std::make_shared<CFURL>(std::move(url)); }
  const URL& url() const { return value_; }
  std::string description() const override { return value_.absoluteString(); }
};
using CFURLRef = std::shared_ptr<CFURL>;
constexpr CFTypeID CFURLGetTypeID() { return CFURL::kTypeID; }

class CFLocale final : public cf_detail::ValueObject<Locale, cf_type_id::locale> {
 public:
  using ValueObject::ValueObject;
  static std::shared_ptr<CFLocale> create(Locale locale) { return std::make_shared<CFLocale>(std::move(locale)); }
  const Locale& locale() const { return value_; }
  std::string description() const override { return value_.identifier(); }
};
using CFLocaleRef = std::shared_ptr<CFLocale>;
constexpr CFTypeID CFLocaleGetTypeID() { return CFLocale::kTypeID; }

class CFTimeZone final : public cf_detail::ValueObject<TimeZone, cf_type_id::timeZone> {
 public:
  using ValueObject::ValueObject;
  static std::shared_ptr<CFTimeZone> create(TimeZone zone) { return std::make_shared<CFTimeZone>(std::move(zone)); }
  const TimeZone& timeZone() const { return value_; }
  std::string description() const override { return value_.identifier(); }
};
using CFTimeZoneRef = std::shared_ptr<CFTimeZone>;
constexpr CFTypeID CFTimeZoneGetTypeID() { return CFTimeZone::kTypeID; }

class CFCalendar final : public cf_detail::ValueObject<Calendar, cf_type_id::calendar> {
 public:
  using ValueObject::ValueObject;
  static std::shared_ptr<CFCalendar> create(Calendar calendar) {
    return std::make_shared<CFCalendar>(std::move(calendar));
  }
  const Calendar& calendar() const { return value_; }
  std::string description() const override { return std::string(Calendar::identifierName(value_.identifier())); }
};
using CFCalendarRef = std::shared_ptr<CFCalendar>;
constexpr CFTypeID CFCalendarGetTypeID() { return CFCalendar::kTypeID; }

class CFCharacterSet final : public cf_detail::ValueObject<CharacterSet, cf_type_id::characterSet> {
 public:
  using ValueObject::ValueObject;
  static std::shared_ptr<CFCharacterSet> create(CharacterSet set) {
    return std::make_shared<CFCharacterSet>(std::move(set));
  }
  const CharacterSet& characterSet() const { return value_; }
  std::string description() const override;
};
using CFCharacterSetRef = std::shared_ptr<CFCharacterSet>;
constexpr CFTypeID CFCharacterSetGetTypeID() { return CFCharacterSet::kTypeID; }

// ---------------------------------------------------------------- timer

/// A timer object: a block to run at a fire date, once or repeatedly every
/// `timeInterval` seconds. Its identity is the object (equality is
/// identity). The object only holds the timer's state; whoever schedules
/// it (a run loop or a clock) calls `fire()` when it is due.
/// Thread-safe.
class CFRunLoopTimer final : public CFType {
 public:
  static constexpr CFTypeID kTypeID = cf_type_id::runLoopTimer;
  CFTypeID typeID() const override { return kTypeID; }

  using Block = std::function<void(CFRunLoopTimer&)>;

  /// A valid timer due at `fireDate`. A non-positive interval makes a
  /// repeating timer fire every 0.1 ms at most often (as the platform does).
  static std::shared_ptr<CFRunLoopTimer> create(Date fireDate, double timeInterval, bool repeats, Block block);

  Date fireDate() const;
  void setFireDate(Date date);
  /// The repeat interval; 0 for a timer that does not repeat.
  double timeInterval() const { return repeats_ ? interval_ : 0; }
  bool repeats() const { return repeats_; }
  double tolerance() const;
  void setTolerance(double seconds);
  bool isValid() const { return valid_.load(); }

  /// Runs the block now (when the timer is valid). A repeating timer moves
  /// its fire date on by one interval; a one-shot timer becomes invalid.
  void fire();
  /// Stops the timer for good and releases its block.
  void invalidate();

  CFRunLoopTimer(Date fireDate, double interval, bool repeats, Block block);

 private:
  mutable std::mutex mutex_;
  Date fireDate_;
  double interval_;
  double tolerance_ = 0;
  bool repeats_;
  Block block_;
  std::atomic<bool> valid_{true};
};
using CFRunLoopTimerRef = std::shared_ptr<CFRunLoopTimer>;
constexpr CFTypeID CFRunLoopTimerGetTypeID() { return CFRunLoopTimer::kTypeID; }

// ---------------------------------------------------------------- attributed string

/// A text with attribute dictionaries over ranges of it. Positions count
/// UTF-16 code units, as platform text ranges do. Immutable: the attribute
/// dictionaries are copied when the object is made.
class CFAttributedString final : public CFType {
 public:
  static constexpr CFTypeID kTypeID = cf_type_id::attributedString;
  CFTypeID typeID() const override { return kTypeID; }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;
  std::string description() const override { return text_; }

  struct Run {
    std::size_t location;
    std::size_t length;
    CFDictionaryRef attributes;
  };

  /// `runs` must be in order, not overlap and lie inside the text; stops
  /// the process otherwise. Empty runs and runs without attributes are
  /// dropped, and neighbours with equal attributes merged, so equal texts
  /// with equal attributes compare equal however their runs were cut.
  static std::shared_ptr<CFAttributedString> create(std::string text, std::vector<Run> runs = {});

  const std::string& string() const { return text_; }
  /// The length in UTF-16 code units.
  std::size_t length() const { return length_; }
  const std::vector<Run>& runs() const { return runs_; }
  /// The attributes at `index`, or empty where no run covers it.
  CFDictionaryRef attributesAt(std::size_t index) const;

  CFAttributedString(std::string text, std::size_t length, std::vector<Run> runs)
      : text_(std::move(text)), length_(length), runs_(std::move(runs)) {}

 private:
  std::string text_;
  std::size_t length_;
  std::vector<Run> runs_;
};
using CFAttributedStringRef = std::shared_ptr<CFAttributedString>;
constexpr CFTypeID CFAttributedStringGetTypeID() { return CFAttributedString::kTypeID; }

}  // namespace platform
