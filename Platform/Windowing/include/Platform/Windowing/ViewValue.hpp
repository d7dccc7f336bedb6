#pragma once
// A view as a property value, so that a window's properties read by key
// (Platform/Objects/KeyValueObject.hpp) can hold views:
//
//   auto frameView = bridgedValue<std::shared_ptr<View>>(window.valueForKey("_themeFrame"));
//
// Such a value is of a kind of its own ("NSView"); it equals another exactly
// when both hold the same view.

#include <memory>
#include <optional>

#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Objects/ObjectBridging.hpp"
#include "Platform/Views/View.hpp"

namespace platform {

class CFViewValue final : public CFType {
 public:
  explicit CFViewValue(std::shared_ptr<View> view) : view_(std::move(view)) {}

  static CFTypeID typeIdentifier();
  CFTypeID typeID() const override { return typeIdentifier(); }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;

  const std::shared_ptr<View>& view() const { return view_; }

 private:
  std::shared_ptr<View> view_;
};

/// `view` as a property value; empty for a null view.
CFTypeRef viewValue(std::shared_ptr<View> view);

template <>
struct ObjectBridging<std::shared_ptr<View>> {
  static std::optional<std::shared_ptr<View>> fromObject(const CFTypeRef& value) {
    if (CFGetTypeID(value) != CFViewValue::typeIdentifier()) return std::nullopt;
    return static_cast<const CFViewValue&>(*value).view();
  }
  static CFTypeRef toObject(const std::shared_ptr<View>& view) { return viewValue(view); }
};

}  // namespace platform
