#pragma once
// The conditional bridging between property-list objects and C++ values:
// what a property read by key, or a value in a change notification, is as a
// value of a given type, and the object form of a value to write.
//
// An object bridges to a value only when the value holds it exactly:
//   bool                   a boolean, or a number that is exactly 0 or 1
//   integers, float, double
//                          a number or boolean whose value the type holds
//                          exactly (300 is no Int8, 1.5 no Int)
//   std::string            a string
//   Date, Data, URL, Locale, TimeZone, Calendar, CharacterSet
//                          the object of that kind
//   CFTypeRef              any object; std::shared_ptr<Kind> one of that kind
//   std::optional<U>       no object or the null object as absent, else U
// Other types take part by specialising `ObjectBridging<T>` (static
// `fromObject(const CFTypeRef&) -> std::optional<T>` and
// `toObject(const T&) -> CFTypeRef`).
// The object form of a value goes the other way; an absent optional becomes
// the null object.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <concepts>
#include <memory>

#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace platform {

/// The bridging of a type of its own (see above); empty by default.
template <class T>
struct ObjectBridging {};

namespace bridging_detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsObjectRef : std::false_type {};
template <class K>
  requires std::derived_from<K, CFType>
struct IsObjectRef<std::shared_ptr<K>> : std::true_type {};

/// The value of `number` as `T` when `T` holds it exactly.
template <class T>
std::optional<T> exactly(const CFNumberRef& number) {
  T value = number->template value<T>();
  if (!CFEqual(CFTypeRef(CFNumber::create(value)), CFTypeRef(number))) {
    return std::nullopt;
  }
  return value;
}
}  // namespace bridging_detail

/// `object` as a `T` by the bridging rules above; absent when it does not bridge.
template <class T>
std::optional<T> bridgedValue(const CFTypeRef& object) {
  if constexpr (requires { ObjectBridging<T>::fromObject(object); }) {
    return ObjectBridging<T>::fromObject(object);
  } else if constexpr (bridging_detail::IsOptional<T>::value) {
    using U = typename T::value_type;
    if (!object || CFGetTypeID(object) == CFNullGetTypeID()) return T(std::nullopt);
    auto inner = bridgedValue<U>(object);
    if (!inner) return std::nullopt;
    return T(std::move(*inner));
  } else if constexpr (std::is_same_v<T, CFTypeRef>) {
    if (!object) return std::nullopt;
    return object;
  } else if constexpr (bridging_detail::IsObjectRef<T>::value) {
    auto typed = cfCast<typename T::element_type>(object);
    if (!typed) return std::nullopt;
    return typed;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (auto boolean = cfCast<CFBoolean>(object)) return boolean->value();
    auto number = cfCast<CFNumber>(object);
    if (!number) return std::nullopt;
    auto value = bridging_detail::exactly<std::int64_t>(number);
    if (!value || (*value != 0 && *value != 1)) return std::nullopt;
    return *value == 1;
  } else if constexpr (std::is_arithmetic_v<T>) {
    auto number = CFNumber::fromNumberOrBoolean(object);
    if (!number) return std::nullopt;
    return bridging_detail::exactly<T>(number);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (auto text = cfCast<CFString>(object)) return text->string();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, Date>) {
    if (auto date = cfCast<CFDate>(object)) return date->date();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, Data>) {
    if (auto data = cfCast<CFData>(object)) return data->data();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, URL>) {
    if (auto url = cfCast<CFURL>(object)) return url->url();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, Locale>) {
    if (auto locale = cfCast<CFLocale>(object)) return locale->locale();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, TimeZone>) {
    if (auto zone = cfCast<CFTimeZone>(object)) return zone->timeZone();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, Calendar>) {
    if (auto calendar = cfCast<CFCalendar>(object)) return calendar->calendar();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, CharacterSet>) {
    if (auto set = cfCast<CFCharacterSet>(object)) return set->characterSet();
    return std::nullopt;
  } else {
    static_assert(sizeof(T) == 0, "no bridging for this type");
  }
}

/// The object form of `value`; an absent optional is the null object.
template <class V>
CFTypeRef bridgedObject(const V& value) {
  if constexpr (requires { ObjectBridging<V>::toObject(value); }) {
    return ObjectBridging<V>::toObject(value);
  } else if constexpr (bridging_detail::IsOptional<V>::value) {
    return value ? bridgedObject(*value) : CFTypeRef(kCFNull());
  } else if constexpr (std::is_same_v<V, CFTypeRef> || bridging_detail::IsObjectRef<V>::value) {
    return value ? CFTypeRef(value) : CFTypeRef(kCFNull());
  } else if constexpr (std::is_same_v<V, bool>) {
    return CFBoolean::get(value);
  } else if constexpr (std::is_arithmetic_v<V>) {
    return CFNumber::create(value);
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return CFString::create(std::string_view(value));
  } else if constexpr (std::is_same_v<V, Date>) {
    return CFDate::create(value);
  } else if constexpr (std::is_same_v<V, Data>) {
    return CFData::create(value);
  } else if constexpr (std::is_same_v<V, URL>) {
    return CFURL::create(value);
  } else if constexpr (std::is_same_v<V, Locale>) {
    return CFLocale::create(value);
  } else if constexpr (std::is_same_v<V, TimeZone>) {
    return CFTimeZone::create(value);
  } else if constexpr (std::is_same_v<V, Calendar>) {
    return CFCalendar::create(value);
  } else if constexpr (std::is_same_v<V, CharacterSet>) {
    return CFCharacterSet::create(value);
  } else {
    static_assert(sizeof(V) == 0, "no object form for this type");
  }
}

}  // namespace platform
