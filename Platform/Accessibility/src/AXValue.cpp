/*
 * Boxes points, sizes, rectangles, ranges and error codes as one reference type that can be
 * compared, hashed and printed. A create function puts the value into a variant, and type()
 * derives the kind from whichever alternative is active. The AXValueGetValue overloads all go
 * through read, which copies the value out only when the object, the requested kind and the output
 * type agree. Text markers and marker ranges keep the same contract: equal objects give equal
 * hashes.
 */
#include "Platform/Accessibility/AXValue.hpp"

#include <functional>
#include <type_traits>

namespace platform {
namespace {

// Multiplying the seed before adding makes the order of the fields count, so the points (1, 2) and
// (2, 1) normally hash apart.
std::size_t combine(std::size_t seed, double value) {
  return seed * 31 + std::hash<double>{}(value);
}

// Maps a payload type to its tag at compile time. Both type() and read rely on this one mapping.
template <class T>
AXValueType kindOf() {
  if constexpr (std::is_same_v<T, CGPoint>) return AXValueType::cgPoint;
  if constexpr (std::is_same_v<T, CGSize>) return AXValueType::cgSize;
  if constexpr (std::is_same_v<T, CGRect>) return AXValueType::cgRect;
  if constexpr (std::is_same_v<T, CFRange>) return AXValueType::cfRange;
  if constexpr (std::is_same_v<T, AXError>) return AXValueType::axError;
}

// Copies the payload into out, or returns false and leaves out untouched.
template <class T>
bool read(const CFTypeRef& value, AXValueType type, T* out) {
  // The type ID has to match before the static_cast below is valid. The last test rejects a tag
  // that does not belong to T, such as cgSize with a CGPoint pointer.
  if (out == nullptr || CFGetTypeID(value) != AXValueGetTypeID() || type != kindOf<T>()) return false;
  const auto& payload = static_cast<const AXValue&>(*value).payload();
  // The tag only states what the caller wants. Asking for cgSize with a CGSize pointer gets this
  // far even when the box holds a CGPoint, and is refused here.
  if (!std::holds_alternative<T>(payload)) return false;
  *out = std::get<T>(payload);
  return true;
}

}  // namespace

std::string_view describe(AXValueType type) {
  switch (type) {
    case AXValueType::cgPoint: return "kAXValueCGPointType";
    case AXValueType::cgSize: return "kAXValueCGSizeType";
    case AXValueType::cgRect: return "kAXValueCGRectType";
    case AXValueType::cfRange: return "kAXValueCFRangeType";
    case AXValueType::axError: return "kAXValueAXErrorType";
    // Leaves the switch, so illegal and a number outside the enumeration share the final return.
    case AXValueType::illegal: break;
  }
  return "kAXValueIllegalType";
}

CFTypeID AXValueGetTypeID() {
  // Registered on the first call; later calls return the same ID.
  static const CFTypeID id = CFRegisterType("AXValue");
  return id;
}
CFTypeID AXTextMarkerGetTypeID() {
  static const CFTypeID id = CFRegisterType("AXTextMarker");
  return id;
}
CFTypeID AXTextMarkerRangeGetTypeID() {
  static const CFTypeID id = CFRegisterType("AXTextMarkerRange");
  return id;
}

AXValueType AXValue::type() const {
  return std::visit([](const auto& value) { return kindOf<std::decay_t<decltype(value)>>(); }, payload_);
}

// Precondition: other is an AXValue, because the cast is unchecked.
bool AXValue::isEqual(const CFType& other) const {
  const auto& that = static_cast<const AXValue&>(other).payload_;
  // Must come first: std::get on a different alternative would throw.
  if (that.index() != payload_.index()) return false;
  return std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        const T& theirs = std::get<T>(that);
        if constexpr (std::is_same_v<T, CGRect>) {
          return value.origin == theirs.origin && value.size == theirs.size;
        } else {
          return value == theirs;
        }
      },
      payload_);
}

std::size_t AXValue::hash() const {
  return std::visit(
      [&](const auto& value) -> std::size_t {
        using T = std::decay_t<decltype(value)>;
        // Starting from the variant index gives a point and a size with the same two numbers
        // different seeds.
        std::size_t seed = payload_.index();
        if constexpr (std::is_same_v<T, CGPoint>) return combine(combine(seed, value.x), value.y);
        if constexpr (std::is_same_v<T, CGSize>) return combine(combine(seed, value.width), value.height);
        if constexpr (std::is_same_v<T, CGRect>) {
          return combine(combine(combine(combine(seed, value.origin.x), value.origin.y), value.size.width),
                         value.size.height);
        }
        if constexpr (std::is_same_v<T, CFRange>) {
          // Large integers may round to the same double. That only makes hashes collide, since
          // isEqual compares the fields themselves.
          return combine(combine(seed, static_cast<double>(value.location)), static_cast<double>(value.length));
        }
        if constexpr (std::is_same_v<T, AXError>) return combine(seed, static_cast<std::int32_t>(value));
      },
      payload_);
}

std::string AXValue::description() const {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        // std::to_string prints six decimals, so the point (1, 2.5) reads {x:1.000000 y:2.500000}.
        auto n = [](double d) { return std::to_string(d); };
        if constexpr (std::is_same_v<T, CGPoint>) return "{x:" + n(value.x) + " y:" + n(value.y) + "}";
        if constexpr (std::is_same_v<T, CGSize>) return "{w:" + n(value.width) + " h:" + n(value.height) + "}";
        if constexpr (std::is_same_v<T, CGRect>) {
          return "{x:" + n(value.origin.x) + " y:" + n(value.origin.y) + " w:" + n(value.size.width) +
                 " h:" + n(value.size.height) + "}";
        }
        if constexpr (std::is_same_v<T, CFRange>) {
          return "{loc:" + std::to_string(value.location) + " len:" + std::to_string(value.length) + "}";
        }
        if constexpr (std::is_same_v<T, AXError>) return "{error:" + std::to_string(static_cast<std::int32_t>(value)) + "}";
      },
      payload_);
}

AXValueRef AXValueCreate(CGPoint value) { return std::make_shared<AXValue>(value); }
AXValueRef AXValueCreate(CGSize value) { return std::make_shared<AXValue>(value); }
AXValueRef AXValueCreate(CGRect value) { return std::make_shared<AXValue>(value); }
AXValueRef AXValueCreate(CFRange value) { return std::make_shared<AXValue>(value); }
AXValueRef AXValueCreateError(AXError value) { return std::make_shared<AXValue>(AXValue::Payload(value)); }

AXValueType AXValueGetType(const CFTypeRef& value) {
  // Any other kind of object answers illegal, and the cast below is reached only by an AXValue.
  if (CFGetTypeID(value) != AXValueGetTypeID()) return AXValueType::illegal;
  return static_cast<const AXValue&>(*value).type();
}

bool AXValueGetValue(const CFTypeRef& value, AXValueType type, CGPoint* out) { return read(value, type, out); }
bool AXValueGetValue(const CFTypeRef& value, AXValueType type, CGSize* out) { return read(value, type, out); }
bool AXValueGetValue(const CFTypeRef& value, AXValueType type, CGRect* out) { return read(value, type, out); }
bool AXValueGetValue(const CFTypeRef& value, AXValueType type, CFRange* out) { return read(value, type, out); }
bool AXValueGetValue(const CFTypeRef& value, AXValueType type, AXError* out) { return read(value, type, out); }

bool AXTextMarker::isEqual(const CFType& other) const {
  return bytes_ == static_cast<const AXTextMarker&>(other).bytes_;
}
std::size_t AXTextMarker::hash() const { return std::hash<std::string>{}(bytes_); }

bool AXTextMarkerRange::isEqual(const CFType& other) const {
  const auto& that = static_cast<const AXTextMarkerRange&>(other);
  return CFEqual(start_, that.start_) && CFEqual(end_, that.end_);
}
// The factor 31 keeps a range and its reverse from hashing alike by construction.
std::size_t AXTextMarkerRange::hash() const { return CFHash(start_) * 31 + CFHash(end_); }

}  // namespace platform
