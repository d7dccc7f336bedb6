#pragma once
// A framework object as a property value, so that properties read and
// written by key (Platform/Objects/KeyValueObject.hpp) can hold objects:
//
//   declareProperty("inspector", [this] { return runtimeObjectValue(inspector_); });
//   auto inspector = bridgedValue<std::shared_ptr<RuntimeObject>>(object.valueForKey("inspector"));
//
// Such a value is of a kind of its own ("RuntimeObject"); it equals another
// exactly when both hold the same object.

#include <memory>
#include <optional>
#include <string>

#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Frameworks/FrameworkBundle.hpp"
#include "Platform/Objects/ObjectBridging.hpp"

namespace platform {

class CFRuntimeObject final : public CFType {
 public:
  explicit CFRuntimeObject(std::shared_ptr<RuntimeObject> object) : object_(std::move(object)) {}

  /// The kind's identifier (registered on first use).
  static CFTypeID typeIdentifier();
  CFTypeID typeID() const override { return typeIdentifier(); }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;
  std::string description() const override;

  const std::shared_ptr<RuntimeObject>& object() const { return object_; }

 private:
  std::shared_ptr<RuntimeObject> object_;
};

/// `object` as a property value; empty for a null object.
CFTypeRef runtimeObjectValue(std::shared_ptr<RuntimeObject> object);

template <>
struct ObjectBridging<std::shared_ptr<RuntimeObject>> {
  static std::optional<std::shared_ptr<RuntimeObject>> fromObject(const CFTypeRef& value) {
    if (CFGetTypeID(value) != CFRuntimeObject::typeIdentifier()) return std::nullopt;
    return static_cast<const CFRuntimeObject&>(*value).object();
  }
  static CFTypeRef toObject(const std::shared_ptr<RuntimeObject>& object) { return runtimeObjectValue(object); }
};

}  // namespace platform
