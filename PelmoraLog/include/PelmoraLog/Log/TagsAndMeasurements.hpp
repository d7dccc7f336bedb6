#pragma once
// Tags (short text pairs sent to crash reporting) and measurements (named
// numbers with a unit that traces record). Both keep their entries in the
// order of first insertion; replacing a value keeps its place.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CrashReporting/CrashReporting.hpp"

namespace pelmora::Log {

class Tags {
 public:
  Tags() = default;
  explicit Tags(std::ptrdiff_t minimumCapacity) {
    if (minimumCapacity > 0) entries_.reserve(static_cast<std::size_t>(minimumCapacity));
  }
  Tags(std::initializer_list<std::pair<std::string, std::string>> entries) : entries_(entries) {}

  std::optional<std::string> operator[](std::string_view key) const;
  /// Absent removes the entry; a value replaces in place or is appended.
  void set(std::string_view key, std::optional<std::string> value);
  template <class Body>
  void modify(std::string_view key, Body&& body) {
    std::optional<std::string> value = (*this)[key];
    std::forward<Body>(body)(value);
    set(key, std::move(value));
  }

  std::size_t count() const { return entries_.size(); }
  bool isEmpty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  /// Null when there are no tags; otherwise every key with its value.
  platform::CFDictionaryRef dictionaryForSinks() const;

  friend bool operator==(const Tags&, const Tags&) = default;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

/// The units of measurements, each with its symbol (its raw value).
enum class DurationMeasurementUnit { seconds, milliseconds };
enum class FractionMeasurementUnit { ratio, percent };
enum class InformationMeasurementUnit { bytes, kilobytes };

/// "s", "ms"; "" and "%"; "B" and "KB".
std::string_view symbol(DurationMeasurementUnit unit);
std::string_view symbol(FractionMeasurementUnit unit);
std::string_view symbol(InformationMeasurementUnit unit);

/// The unit of a symbol (exact, case-sensitive), or absent.
template <class Unit>
std::optional<Unit> measurementUnitFromRaw(std::string_view raw);
template <>
std::optional<DurationMeasurementUnit> measurementUnitFromRaw<DurationMeasurementUnit>(std::string_view raw);
template <>
std::optional<FractionMeasurementUnit> measurementUnitFromRaw<FractionMeasurementUnit>(std::string_view raw);
template <>
std::optional<InformationMeasurementUnit> measurementUnitFromRaw<InformationMeasurementUnit>(std::string_view raw);

/// The crash reporter's unit of each of our units.
platform::crashreporting::MeasurementUnit crashReporterUnit(DurationMeasurementUnit unit);
platform::crashreporting::MeasurementUnit crashReporterUnit(FractionMeasurementUnit unit);
platform::crashreporting::MeasurementUnit crashReporterUnit(InformationMeasurementUnit unit);

/// The number type of each unit: double for durations and fractions, a
/// machine-word integer for amounts of data.
template <class Unit>
struct MeasurementValueType;
template <>
struct MeasurementValueType<DurationMeasurementUnit> {
  using type = double;
};
template <>
struct MeasurementValueType<FractionMeasurementUnit> {
  using type = double;
};
template <>
struct MeasurementValueType<InformationMeasurementUnit> {
  using type = std::int64_t;
};

/// A measured value: a number and its unit.
class Measurement {
 public:
  virtual ~Measurement() = default;
  /// The value's text, a blank and the unit's symbol: "12.5 ms", "2.0 s", "512 KB".
  virtual std::string description() const = 0;
  /// The value as a new number object.
  virtual platform::CFNumberRef asNSNumber() const = 0;
  /// The crash reporter's unit, when the unit has one.
  virtual std::optional<platform::crashreporting::MeasurementUnit> crashReporterUnit() const = 0;
  virtual bool isEqual(const Measurement& other) const = 0;
  virtual std::size_t hash() const = 0;

  template <class Unit>
  class Box;

  static Box<DurationMeasurementUnit> seconds(double value);
  static Box<DurationMeasurementUnit> milliseconds(double value);
  static Box<FractionMeasurementUnit> ratio(double value);
  static Box<FractionMeasurementUnit> percent(double value);
  static Box<InformationMeasurementUnit> bytes(std::int64_t value);
  static Box<InformationMeasurementUnit> kilobytes(std::int64_t value);
};

namespace detail {
std::string measurementValueText(double value);
std::string measurementValueText(std::int64_t value);
}  // namespace detail

template <class Unit>
class Measurement::Box final : public Measurement {
 public:
  using Value = typename MeasurementValueType<Unit>::type;
  Box(Unit unit, Value value) : unit_(unit), value_(value) {}

  Unit unit() const { return unit_; }
  Value value() const { return value_; }

  std::string description() const override {
    return detail::measurementValueText(value_) + " " + std::string(symbol(unit_));
  }
  platform::CFNumberRef asNSNumber() const override { return platform::CFNumber::create(value_); }
  std::optional<platform::crashreporting::MeasurementUnit> crashReporterUnit() const override {
    return Log::crashReporterUnit(unit_);
  }
  bool isEqual(const Measurement& other) const override {
    auto* box = dynamic_cast<const Box*>(&other);
    return box && box->unit_ == unit_ && box->value_ == value_;
  }
  std::size_t hash() const override {
    return std::hash<std::string_view>{}(symbol(unit_)) * 31 + std::hash<Value>{}(value_);
  }
  friend bool operator==(const Box& a, const Box& b) { return a.unit_ == b.unit_ && a.value_ == b.value_; }

 private:
  Unit unit_;
  Value value_;
};

template <class Unit>
using MeasurementBox = Measurement::Box<Unit>;

/// Any measurement, type-erased; copies share it.
class AnyMeasurement {
 public:
  template <class Unit>
  AnyMeasurement(Measurement::Box<Unit> box)  // NOLINT: every measurement converts
      : box_(std::make_shared<const Measurement::Box<Unit>>(std::move(box))) {}
  explicit AnyMeasurement(std::shared_ptr<const Measurement> measurement) : box_(std::move(measurement)) {}

  const Measurement& get() const { return *box_; }
  const Measurement* operator->() const { return box_.get(); }
  std::string description() const { return box_->description(); }
  friend bool operator==(const AnyMeasurement& a, const AnyMeasurement& b) { return a.box_->isEqual(*b.box_); }

 private:
  std::shared_ptr<const Measurement> box_;
};

class Measurements {
 public:
  Measurements() = default;
  explicit Measurements(std::ptrdiff_t minimumCapacity) {
    if (minimumCapacity > 0) entries_.reserve(static_cast<std::size_t>(minimumCapacity));
  }
  Measurements(std::initializer_list<std::pair<std::string, AnyMeasurement>> entries) : entries_(entries) {}

  std::optional<AnyMeasurement> operator[](std::string_view name) const;
  void set(std::string_view name, std::optional<AnyMeasurement> measurement);
  template <class Body>
  void modify(std::string_view name, Body&& body) {
    std::optional<AnyMeasurement> value = (*this)[name];
    std::forward<Body>(body)(value);
    set(name, std::move(value));
  }

  std::size_t count() const { return entries_.size(); }
  bool isEmpty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  /// Null when empty; otherwise each name with the measurement's text.
  platform::CFDictionaryRef dictionaryForSinks() const;

 private:
  std::vector<std::pair<std::string, AnyMeasurement>> entries_;
};

}  // namespace pelmora::Log

template <class Unit>
struct std::hash<pelmora::Log::Measurement::Box<Unit>> {
  std::size_t operator()(const pelmora::Log::Measurement::Box<Unit>& box) const noexcept { return box.hash(); }
};
