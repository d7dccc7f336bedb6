#pragma once
// Reading and writing properties of platform objects by name without letting
// a platform exception escape (see ExceptionBridge.hpp). Values are converted
// from and to their objects by the platform's conditional bridging
// (Platform/Objects/ObjectBridging.hpp).

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "PelmoraFoundation/Log/FoundationLogDomain.hpp"
#include "PelmoraFoundation/Objects/ExceptionBridge.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "Platform/Coding/TypeName.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Objects/KeyValueObject.hpp"
#include "Platform/Objects/ObjectBridging.hpp"

namespace pelmora {

namespace kvc_detail {
/// "Value for key \"<key>\" canot be casted to expected type '<type>'", in
/// five unmasked fragments.
Log::Message castFailure(std::string_view key, std::string_view expectedType);
/// The error `safeValue` throws for a value that does not convert.
CommonError<Log::Domains::Foundation> castError(std::string_view key, std::string_view expectedType);
}  // namespace kvc_detail

/// The property `key` of `object` as a `T` (bridged as in ObjectBridging.hpp;
/// no value converts only to an optional `T`, as absent). A platform
/// exception (no such key) is thrown as its error record; a value that does
/// not convert as a `CommonError` of the foundation domain naming the key and
/// the expected type.
template <class T>
T safeValue(const platform::KeyValueObject& object, std::string_view key) {
  std::optional<T> converted = NSException::catch_([&] { return platform::bridgedValue<T>(object.valueForKey(key)); });
  if (!converted) throw kvc_detail::castError(key, platform::typeName<T>());
  return std::move(*converted);
}

/// Sets the property `key` of `object` to `value` (in its object form).
/// A platform exception (no such key, a value the property cannot take)
/// is thrown as its error record.
template <class V>
void safelySetValue(platform::KeyValueObject& object, const V& value, std::string_view key) {
  NSException::catch_([&] { object.setValue(platform::bridgedObject(value), key); });
}

/// The same with the key read from `object` itself: `keyPath` names a text
/// property of the object (a data member, a member function or any callable
/// taking the object) that holds the name of the property to set.
template <class Object, class V, class KeyPath>
  requires std::derived_from<Object, platform::KeyValueObject> &&
           std::convertible_to<std::invoke_result_t<KeyPath, const Object&>, std::string_view>
void safelySetValue(Object& object, const V& value, KeyPath&& keyPath) {
  const std::string key(std::string_view(std::invoke(std::forward<KeyPath>(keyPath), std::as_const(object))));
  safelySetValue(static_cast<platform::KeyValueObject&>(object), value, key);
}

}  // namespace pelmora
