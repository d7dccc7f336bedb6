/*
 * Wraps a framework object as a property value whose equality and hash both rest on the object's
 * address, not its contents.
 */
#include "Platform/Frameworks/RuntimeObjectValue.hpp"

#include <functional>

namespace platform {

CFTypeID CFRuntimeObject::typeIdentifier() {
  static const CFTypeID identifier = CFRegisterType("RuntimeObject");
  return identifier;
}

bool CFRuntimeObject::isEqual(const CFType& other) const {
  // The cast is unchecked, so `other` must already be known to be of this kind.
  return object_ == static_cast<const CFRuntimeObject&>(other).object_;
}

std::size_t CFRuntimeObject::hash() const { return std::hash<const void*>{}(object_.get()); }

std::string CFRuntimeObject::description() const { return object_ ? "<RuntimeObject>" : "<RuntimeObject (null)>"; }

CFTypeRef runtimeObjectValue(std::shared_ptr<RuntimeObject> object) {
  if (!object) return nullptr;
  return std::make_shared<CFRuntimeObject>(std::move(object));
}

}  // namespace platform
