#pragma once
// How a view or a layer follows a change of its superview's (superlayer's)
// size: which of its left margin, width and right margin (and bottom or
// top margin, height and the opposite margin) are flexible. A change is
// shared evenly among the flexible parts of each axis; with none flexible
// the frame stays. Margins are measured in the superview's coordinates:
// `minYMargin` is the margin at the smaller y (the bottom of an unflipped
// superview, the top of a flipped one).

#include <cstdint>

namespace platform {

enum class AutoresizingMask : std::uint64_t {
  none = 0,
  minXMargin = 1,
  widthSizable = 2,
  maxXMargin = 4,
  minYMargin = 8,
  heightSizable = 16,
  maxYMargin = 32,
};

constexpr AutoresizingMask operator|(AutoresizingMask a, AutoresizingMask b) {
  return static_cast<AutoresizingMask>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}
constexpr AutoresizingMask operator&(AutoresizingMask a, AutoresizingMask b) {
  return static_cast<AutoresizingMask>(static_cast<std::uint64_t>(a) & static_cast<std::uint64_t>(b));
}
/// Whether every flag of `wanted` is set in `mask`.
constexpr bool contains(AutoresizingMask mask, AutoresizingMask wanted) { return (mask & wanted) == wanted; }

}  // namespace platform
