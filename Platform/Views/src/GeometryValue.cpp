/*
 * Wraps a point, size or rectangle as a CF object that compares and hashes by kind and value.
 */
#include "Platform/Views/GeometryValue.hpp"

#include <functional>
#include <type_traits>

namespace platform {

CFTypeID CFGeometryValue::typeIdentifier() {
  // Registered on first use, then the same identifier for the whole process.
  static const CFTypeID identifier = CFRegisterType("NSValue");
  return identifier;
}

bool CFGeometryValue::isEqual(const CFType& other) const {
  // The type test must come before the cast. The variant compares its alternatives too, so a point
  // (1, 2) differs from a size (1, 2).
  return other.typeID() == typeIdentifier() && static_cast<const CFGeometryValue&>(other).geometry_ == geometry_;
}

std::size_t CFGeometryValue::hash() const {
  auto mix = [](std::size_t seed, CGFloat value) {
    return seed ^ (std::hash<CGFloat>()(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  };
  // Starting from the alternative's index gives a point and a size with the same numbers different
  // seeds.
  std::size_t seed = geometry_.index();
  std::visit(
      [&](const auto& geometry) {
        using T = std::decay_t<decltype(geometry)>;
        if constexpr (std::is_same_v<T, CGPoint>) {
          seed = mix(mix(seed, geometry.x), geometry.y);
        } else if constexpr (std::is_same_v<T, CGSize>) {
          seed = mix(mix(seed, geometry.width), geometry.height);
        } else {
          seed = mix(mix(mix(mix(seed, geometry.origin.x), geometry.origin.y), geometry.size.width),
                     geometry.size.height);
        }
      },
      geometry_);
  return seed;
}

CFTypeRef geometryValue(CFGeometryValue::Geometry geometry) { return std::make_shared<CFGeometryValue>(geometry); }

}  // namespace platform
