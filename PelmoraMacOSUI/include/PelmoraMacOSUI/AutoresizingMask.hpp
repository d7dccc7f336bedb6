#pragma once
// The autoresizing mask of a view that fills its superview.

#include "Platform/Views/Autoresizing.hpp"

namespace pelmora {

/// Width-sizable plus height-sizable (raw value 18).
inline constexpr platform::AutoresizingMask fillParent =
    platform::AutoresizingMask::widthSizable | platform::AutoresizingMask::heightSizable;

}  // namespace pelmora
