/*
 * Wraps a view as a CoreFoundation value that equals another only if both hold the same view
 * object; a null view gives null.
 */
#include "Platform/Windowing/ViewValue.hpp"

#include <functional>

namespace platform {

CFTypeID CFViewValue::typeIdentifier() {
  static const CFTypeID identifier = CFRegisterType("NSView");
  return identifier;
}

bool CFViewValue::isEqual(const CFType& other) const {
  // The type test comes first because the cast depends on it.
  return other.typeID() == typeIdentifier() && static_cast<const CFViewValue&>(other).view_ == view_;
}

std::size_t CFViewValue::hash() const { return std::hash<const View*>()(view_.get()); }

CFTypeRef viewValue(std::shared_ptr<View> view) {
  if (!view) return nullptr;
  return std::make_shared<CFViewValue>(std::move(view));
}

}  // namespace platform
