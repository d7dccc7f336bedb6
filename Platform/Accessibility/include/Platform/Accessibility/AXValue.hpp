#pragma once
// The objects of the accessibility interface that are values: boxed
// geometry, ranges and statuses (`AXValue`), opaque text positions
// (`AXTextMarker`, `AXTextMarkerRange`), and the role, subrole and
// menu-modifier names. Each object kind has its own type identifier,
// registered in the property-list object model on first use.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/CoreFoundation/CFRange.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Geometry/Geometry.hpp"

namespace platform {

/// The status of an accessibility call (any 32-bit value may arrive).
enum class AXError : std::int32_t {};
inline constexpr AXError kAXErrorSuccess{0};
inline constexpr AXError kAXErrorFailure{-25200};
inline constexpr AXError kAXErrorIllegalArgument{-25201};
inline constexpr AXError kAXErrorInvalidUIElement{-25202};
inline constexpr AXError kAXErrorInvalidUIElementObserver{-25203};
inline constexpr AXError kAXErrorCannotComplete{-25204};
inline constexpr AXError kAXErrorAttributeUnsupported{-25205};
inline constexpr AXError kAXErrorActionUnsupported{-25206};
inline constexpr AXError kAXErrorNotificationUnsupported{-25207};
inline constexpr AXError kAXErrorNotImplemented{-25208};
inline constexpr AXError kAXErrorNotificationAlreadyRegistered{-25209};
inline constexpr AXError kAXErrorNotificationNotRegistered{-25210};
inline constexpr AXError kAXErrorAPIDisabled{-25211};
inline constexpr AXError kAXErrorNoValue{-25212};
inline constexpr AXError kAXErrorParameterizedAttributeUnsupported{-25213};
inline constexpr AXError kAXErrorNotEnoughPrecision{-25214};

/// What an `AXValue` holds.
enum class AXValueType : std::uint32_t { illegal = 0, cgPoint = 1, cgSize = 2, cgRect = 3, cfRange = 4, axError = 5 };
/// "kAXValueCGPointType", ..., "kAXValueIllegalType".
std::string_view describe(AXValueType type);

CFTypeID AXValueGetTypeID();

/// A box around a point, size, rectangle, range or status.
class AXValue final : public CFType {
 public:
  using Payload = std::variant<CGPoint, CGSize, CGRect, CFRange, AXError>;

  CFTypeID typeID() const override { return AXValueGetTypeID(); }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;
  std::string description() const override;

  AXValueType type() const;
  const Payload& payload() const { return payload_; }

  explicit AXValue(Payload payload) : payload_(payload) {}

 private:
  Payload payload_;
};
using AXValueRef = std::shared_ptr<AXValue>;

/// A new box; empty when it cannot be made.
AXValueRef AXValueCreate(CGPoint value);
AXValueRef AXValueCreate(CGSize value);
AXValueRef AXValueCreate(CGRect value);
AXValueRef AXValueCreate(CFRange value);
AXValueRef AXValueCreateError(AXError value);
/// What `value` holds (`illegal` for an object that is no `AXValue`).
AXValueType AXValueGetType(const CFTypeRef& value);
/// The held value when `value` is an `AXValue` of `type`; false otherwise.
bool AXValueGetValue(const CFTypeRef& value, AXValueType type, CGPoint* out);
bool AXValueGetValue(const CFTypeRef& value, AXValueType type, CGSize* out);
bool AXValueGetValue(const CFTypeRef& value, AXValueType type, CGRect* out);
bool AXValueGetValue(const CFTypeRef& value, AXValueType type, CFRange* out);
bool AXValueGetValue(const CFTypeRef& value, AXValueType type, AXError* out);

CFTypeID AXTextMarkerGetTypeID();
CFTypeID AXTextMarkerRangeGetTypeID();

/// A position in an application's text, opaque to everyone but that
/// application: its bytes. Equal when the bytes are.
class AXTextMarker final : public CFType {
 public:
  CFTypeID typeID() const override { return AXTextMarkerGetTypeID(); }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;
  const std::string& bytes() const { return bytes_; }
  explicit AXTextMarker(std::string bytes) : bytes_(std::move(bytes)) {}

 private:
  std::string bytes_;
};
using AXTextMarkerRef = std::shared_ptr<AXTextMarker>;

/// Two text markers: where a range of text starts and ends.
class AXTextMarkerRange final : public CFType {
 public:
  CFTypeID typeID() const override { return AXTextMarkerRangeGetTypeID(); }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;
  const AXTextMarkerRef& start() const { return start_; }
  const AXTextMarkerRef& end() const { return end_; }
  AXTextMarkerRange(AXTextMarkerRef start, AXTextMarkerRef end) : start_(std::move(start)), end_(std::move(end)) {}

 private:
  AXTextMarkerRef start_;
  AXTextMarkerRef end_;
};
using AXTextMarkerRangeRef = std::shared_ptr<AXTextMarkerRange>;

namespace NSAccessibility {
/// The role of an element ("AXButton", "AXWindow", ...): any text.
struct Role {
  std::string rawValue;
  static std::optional<Role> fromRaw(std::string raw) { return Role{std::move(raw)}; }
  friend bool operator==(const Role&, const Role&) = default;
};
/// The subrole of an element ("AXCloseButton", ...): any text.
struct Subrole {
  std::string rawValue;
  static std::optional<Subrole> fromRaw(std::string raw) { return Subrole{std::move(raw)}; }
  friend bool operator==(const Subrole&, const Subrole&) = default;
};
}  // namespace NSAccessibility

/// The modifier keys of a menu item's shortcut, as bits: shift 1, option 2,
/// control 4, no command 8.
struct AXMenuItemModifiers {
  std::uint32_t rawValue = 0;
  static constexpr std::uint32_t shift = 1, option = 2, control = 4, noCommand = 8;
  static std::optional<AXMenuItemModifiers> fromRaw(std::uint32_t raw) { return AXMenuItemModifiers{raw}; }
  friend bool operator==(const AXMenuItemModifiers&, const AXMenuItemModifiers&) = default;
};

}  // namespace platform
