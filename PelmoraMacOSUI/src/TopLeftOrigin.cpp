/*
 * Describes a rectangle's position by its top-left corner in coordinates where y grows upwards,
 * and converts between that corner and the usual bottom-left origin. The corner can also be
 * printed, and encoded or decoded under the keys x and y.
 */
#include "PelmoraMacOSUI/TopLeftOrigin.hpp"

#include <span>

#include "PelmoraFoundation/Geometry/CGPointSize.hpp"
#include "Platform/Coding/Codable.hpp"
#include "Platform/Windowing/Window.hpp"

namespace pelmora {
namespace {

enum class TopLeftOriginKeys { x, y };

// These texts are the stored format: changing one makes data encoded earlier unreadable to decode.
std::span<const platform::CodingKeyEntry<TopLeftOriginKeys>> codingKeyTable(TopLeftOriginKeys) {
  static constexpr platform::CodingKeyEntry<TopLeftOriginKeys> keys[] = {{TopLeftOriginKeys::x, "x"},
                                                                         {TopLeftOriginKeys::y, "y"}};
  return keys;
}

}  // namespace

std::string TopLeftOrigin::description() const { return pelmora::description(platform::CGPoint{x, y}); }

void TopLeftOrigin::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<TopLeftOriginKeys>();
  container.encode(x, TopLeftOriginKeys::x);
  container.encode(y, TopLeftOriginKeys::y);
}

TopLeftOrigin TopLeftOrigin::decode(platform::Decoder& decoder) {
  auto container = decoder.container<TopLeftOriginKeys>();
  const auto x = container.decode<platform::CGFloat>(TopLeftOriginKeys::x);
  const auto y = container.decode<platform::CGFloat>(TopLeftOriginKeys::y);
  return {x, y};
}

TopLeftOrigin topLeftOrigin(const platform::Window& window) { return topLeftOrigin(window.frame()); }

// The top edge is the bottom plus the height: a rectangle at y 100 with height 300 has its
// top-left corner at y 400.
TopLeftOrigin topLeftOrigin(const platform::CGRect& rect) { return {rect.minX(), rect.minY() + rect.height()}; }

// The inverse of topLeftOrigin: corner y 400 with height 300 gives origin y 100 again.
platform::CGRect rectWithTopLeft(TopLeftOrigin origin, platform::CGSize size) {
  return platform::CGRect(origin.x, origin.y - size.height, size.width, size.height);
}

// Moves the rectangle and keeps its size. To resize around a fixed top-left corner, read the
// corner first, change the size, then call this.
void setTopLeftOrigin(platform::CGRect& rect, TopLeftOrigin origin) {
  rect.origin = platform::CGPoint{origin.x, origin.y - rect.size.height};
}

}  // namespace pelmora
