#pragma once
// Windows that supply their own corner radius adopt this interface; the
// window frame's corner-radius hook asks them and uses the system radius
// when they give none.

#include <optional>

#include "Platform/Geometry/Geometry.hpp"

namespace pelmora {

class CustomizableCornerRadius {
 public:
  virtual ~CustomizableCornerRadius() = default;
  /// The radius in points; none: the system's.
  virtual std::optional<platform::CGFloat> cornerRadius() const = 0;
};

}  // namespace pelmora
