/*
 * Keeps tags and measurements as lists of pairs in order of insertion, and turns them into
 * dictionaries of strings for the sinks. Both lists are searched from the front, and `set`
 * replaces, adds or removes so that a name occurs once. The unit functions map each unit to its
 * symbol, back from raw text, and to the crash reporter's unit.
 */
#include "PelmoraLog/Log/TagsAndMeasurements.hpp"

#include "Log/TextSupport.hpp"

namespace pelmora::Log {

using platform::crashreporting::MeasurementUnit;

std::optional<std::string> Tags::operator[](std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// A known key keeps its place in the order and only its value changes. nullopt removes the entry,
// and for an unknown key it does nothing.
void Tags::set(std::string_view key, std::optional<std::string> value) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != key) continue;
    if (value) {
      it->second = std::move(*value);
    } else {
      // Erasing invalidates `it`, so the loop must be left right after, as the return below does.
      entries_.erase(it);
    }
    return;
  }
  if (value) entries_.emplace_back(std::string(key), std::move(*value));
}

platform::CFDictionaryRef Tags::dictionaryForSinks() const {
  // Null rather than an empty dictionary lets callers skip the block with a plain null test.
  if (entries_.empty()) return nullptr;
  auto dictionary = platform::CFDictionary::create(entries_.size());
  for (const auto& [key, value] : entries_) dictionary->set(std::string_view(key), platform::CFString::create(value));
  return dictionary;
}

std::string_view symbol(DurationMeasurementUnit unit) {
  return unit == DurationMeasurementUnit::seconds ? "s" : "ms";
}
std::string_view symbol(FractionMeasurementUnit unit) { return unit == FractionMeasurementUnit::ratio ? "" : "%"; }
std::string_view symbol(InformationMeasurementUnit unit) {
  return unit == InformationMeasurementUnit::bytes ? "B" : "KB";
}

// The match is exact and case-sensitive: "ms" is read, "MS" gives nullopt.
template <>
std::optional<DurationMeasurementUnit> measurementUnitFromRaw<DurationMeasurementUnit>(std::string_view raw) {
  if (raw == "s") return DurationMeasurementUnit::seconds;
  if (raw == "ms") return DurationMeasurementUnit::milliseconds;
  return std::nullopt;
}
template <>
std::optional<FractionMeasurementUnit> measurementUnitFromRaw<FractionMeasurementUnit>(std::string_view raw) {
  // Empty text is a valid raw value here, not a missing one, so callers must not treat it as an
  // absent unit.
  if (raw.empty()) return FractionMeasurementUnit::ratio;
  if (raw == "%") return FractionMeasurementUnit::percent;
  return std::nullopt;
}
template <>
std::optional<InformationMeasurementUnit> measurementUnitFromRaw<InformationMeasurementUnit>(std::string_view raw) {
  if (raw == "B") return InformationMeasurementUnit::bytes;
  // Only the upper-case form is read; "kB" and "kb" give nullopt.
  if (raw == "KB") return InformationMeasurementUnit::kilobytes;
  return std::nullopt;
}

MeasurementUnit crashReporterUnit(DurationMeasurementUnit unit) {
  return unit == DurationMeasurementUnit::seconds ? MeasurementUnit::second() : MeasurementUnit::millisecond();
}
MeasurementUnit crashReporterUnit(FractionMeasurementUnit unit) {
  return unit == FractionMeasurementUnit::ratio ? MeasurementUnit::ratio() : MeasurementUnit::percent();
}
MeasurementUnit crashReporterUnit(InformationMeasurementUnit unit) {
  return unit == InformationMeasurementUnit::bytes ? MeasurementUnit::byte() : MeasurementUnit::kilobyte();
}

// The value is stored as given beside its unit, without conversion: `seconds(1.5)` holds 1.5, not
// 1500.
Measurement::Box<DurationMeasurementUnit> Measurement::seconds(double value) {
  return {DurationMeasurementUnit::seconds, value};
}
Measurement::Box<DurationMeasurementUnit> Measurement::milliseconds(double value) {
  return {DurationMeasurementUnit::milliseconds, value};
}
Measurement::Box<FractionMeasurementUnit> Measurement::ratio(double value) { return {FractionMeasurementUnit::ratio, value}; }
// Percent is not scaled to a ratio, so 50 stays 50.
Measurement::Box<FractionMeasurementUnit> Measurement::percent(double value) {
  return {FractionMeasurementUnit::percent, value};
}
// Information amounts are whole numbers; a caller with a fraction has to round it first.
Measurement::Box<InformationMeasurementUnit> Measurement::bytes(std::int64_t value) {
  return {InformationMeasurementUnit::bytes, value};
}
Measurement::Box<InformationMeasurementUnit> Measurement::kilobytes(std::int64_t value) {
  return {InformationMeasurementUnit::kilobytes, value};
}

namespace detail {
// The overload decides the look of the number: a double 2 is written "2.0", an integer 2 below is
// written "2".
std::string measurementValueText(double value) { return shortestDecimal(value); }
std::string measurementValueText(std::int64_t value) { return std::to_string(value); }
}  // namespace detail

std::optional<AnyMeasurement> Measurements::operator[](std::string_view name) const {
  for (const auto& [k, v] : entries_) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// Works as `Tags::set` does: replace in place, append if new, remove on nullopt.
void Measurements::set(std::string_view name, std::optional<AnyMeasurement> measurement) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != name) continue;
    if (measurement) {
      it->second = std::move(*measurement);
    } else {
      entries_.erase(it);
    }
    return;
  }
  if (measurement) entries_.emplace_back(std::string(name), std::move(*measurement));
}

platform::CFDictionaryRef Measurements::dictionaryForSinks() const {
  if (entries_.empty()) return nullptr;
  auto dictionary = platform::CFDictionary::create(entries_.size());
  for (const auto& [name, measurement] : entries_) {
    // Sinks get the measurement's description as a string, not a number;
    // `Trace::State::Sentri::end` passes number and unit separately.
    dictionary->set(std::string_view(name), platform::CFString::create(measurement.description()));
  }
  return dictionary;
}

}  // namespace pelmora::Log
