#pragma once
// Ranges: the platform's location-and-length range of text and collection
// positions, half-open and closed ranges over any ordered bound, and index
// paths (a list of positions into nested collections).

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace platform {

/// A location and a length, counted in whatever unit the owner uses.
struct NSRange {
  std::size_t location = 0;
  std::size_t length = 0;

  std::size_t upperBound() const { return location + length; }
  /// "{location, length}", as "{2, 5}".
  std::string description() const;

  friend constexpr bool operator==(const NSRange&, const NSRange&) = default;
};

/// The values from `lowerBound` up to, not including, `upperBound`.
template <class Bound>
struct Range {
  Bound lowerBound;
  Bound upperBound;

  bool contains(const Bound& value) const { return !(value < lowerBound) && value < upperBound; }
  bool isEmpty() const { return !(lowerBound < upperBound); }
  friend bool operator==(const Range&, const Range&) = default;
};

/// The values from `lowerBound` up to and including `upperBound`.
template <class Bound>
struct ClosedRange {
  Bound lowerBound;
  Bound upperBound;

  bool contains(const Bound& value) const { return !(value < lowerBound) && !(upperBound < value); }
  friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

/// A path of positions into nested collections (section, then row, ...).
class IndexPath {
 public:
  IndexPath() = default;
  IndexPath(std::initializer_list<std::size_t> indexes) : indexes_(indexes) {}
  explicit IndexPath(std::vector<std::size_t> indexes) : indexes_(std::move(indexes)) {}

  const std::vector<std::size_t>& indexes() const { return indexes_; }
  std::size_t count() const { return indexes_.size(); }
  std::size_t operator[](std::size_t position) const { return indexes_.at(position); }
  IndexPath appending(std::size_t index) const {
    IndexPath copy = *this;
    copy.indexes_.push_back(index);
    return copy;
  }

  /// The indexes in square brackets, separated by a comma and a blank: "[0, 3]".
  std::string description() const;

  friend bool operator==(const IndexPath&, const IndexPath&) = default;
  friend auto operator<=>(const IndexPath& a, const IndexPath& b) { return a.indexes_ <=> b.indexes_; }

 private:
  std::vector<std::size_t> indexes_;
};

}  // namespace platform

template <>
struct std::hash<platform::NSRange> {
  std::size_t operator()(const platform::NSRange& r) const noexcept {
    return std::hash<std::size_t>{}(r.location) * 31 + std::hash<std::size_t>{}(r.length);
  }
};
template <>
struct std::hash<platform::IndexPath> {
  std::size_t operator()(const platform::IndexPath& p) const noexcept {
    std::size_t seed = p.count();
    for (std::size_t i : p.indexes()) seed = seed * 31 + std::hash<std::size_t>{}(i);
    return seed;
  }
};
