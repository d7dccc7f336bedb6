#pragma once
// A window position as the toolkit hands it out: the left edge and the top
// edge of a frame, both in global coordinates (y up; `y` is the frame's
// maxY, not a flipped coordinate). A frame at this origin with size (w, h)
// is (x, y - h, w, h).
//
// Text form "{x, y}" (numbers in English notation, no grouping, up to three
// fraction digits); coded as a keyed record {"x", "y"}.

#include <cstddef>
#include <functional>
#include <string>

#include "Platform/Geometry/Geometry.hpp"

namespace platform {
class Encoder;
class Decoder;
class Window;
}  // namespace platform

namespace pelmora {

struct TopLeftOrigin {
  platform::CGFloat x = 0;
  platform::CGFloat y = 0;

  std::string description() const;

  void encode(platform::Encoder& encoder) const;
  static TopLeftOrigin decode(platform::Decoder& decoder);

  friend bool operator==(const TopLeftOrigin&, const TopLeftOrigin&) = default;
};

/// The window frame's top-left origin.
TopLeftOrigin topLeftOrigin(const platform::Window& window);
/// (minX, minY + height) of `rect`.
TopLeftOrigin topLeftOrigin(const platform::CGRect& rect);
/// The rectangle of `size` whose top-left origin is `origin`.
platform::CGRect rectWithTopLeft(TopLeftOrigin origin, platform::CGSize size);
/// Moves `rect` so that its top-left origin is `origin`, keeping its size.
void setTopLeftOrigin(platform::CGRect& rect, TopLeftOrigin origin);

}  // namespace pelmora

template <>
struct std::hash<pelmora::TopLeftOrigin> {
  std::size_t operator()(const pelmora::TopLeftOrigin& origin) const noexcept {
    const std::size_t x = std::hash<double>{}(origin.x);
    return x ^ (std::hash<double>{}(origin.y) + 0x9e3779b97f4a7c15ULL + (x << 6) + (x >> 2));
  }
};
