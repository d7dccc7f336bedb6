#pragma once
// Points, sizes and rectangles as property values, so that properties read
// by key (Platform/Objects/KeyValueObject.hpp) can hold geometry:
//
//   auto size = bridgedValue<CGSize>(view.valueForKey("anchorSize"));
//
// Such a value is of a kind of its own ("NSValue"); it bridges only to the
// geometry type it holds, and equals another holding the same geometry.

#include <optional>
#include <variant>

#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Objects/ObjectBridging.hpp"

namespace platform {

class CFGeometryValue final : public CFType {
 public:
  using Geometry = std::variant<CGPoint, CGSize, CGRect>;

  explicit CFGeometryValue(Geometry geometry) : geometry_(geometry) {}

  static CFTypeID typeIdentifier();
  CFTypeID typeID() const override { return typeIdentifier(); }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;

  const Geometry& geometry() const { return geometry_; }

 private:
  Geometry geometry_;
};

/// `geometry` as a property value.
CFTypeRef geometryValue(CFGeometryValue::Geometry geometry);

namespace geometry_value_detail {
template <class T>
struct Bridging {
  static std::optional<T> fromObject(const CFTypeRef& value) {
    if (CFGetTypeID(value) != CFGeometryValue::typeIdentifier()) return std::nullopt;
    const auto& geometry = static_cast<const CFGeometryValue&>(*value).geometry();
    if (const T* held = std::get_if<T>(&geometry)) return *held;
    return std::nullopt;
  }
  static CFTypeRef toObject(const T& geometry) { return geometryValue(geometry); }
};
}  // namespace geometry_value_detail

template <>
struct ObjectBridging<CGPoint> : geometry_value_detail::Bridging<CGPoint> {};
template <>
struct ObjectBridging<CGSize> : geometry_value_detail::Bridging<CGSize> {};
template <>
struct ObjectBridging<CGRect> : geometry_value_detail::Bridging<CGRect> {};

}  // namespace platform
