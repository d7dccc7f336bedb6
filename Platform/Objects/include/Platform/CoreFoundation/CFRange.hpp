#pragma once
// A location and a length of signed positions, as property-list strings and
// arrays count them.

#include <cstdint>

namespace platform {

using CFIndex = std::int64_t;

struct CFRange {
  CFIndex location = 0;
  CFIndex length = 0;
  friend constexpr bool operator==(const CFRange&, const CFRange&) = default;
};

}  // namespace platform
