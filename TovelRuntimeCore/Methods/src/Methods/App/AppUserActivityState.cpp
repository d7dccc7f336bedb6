/*
 * Turns a user activity, with its loosely typed info dictionary, into a payload that can be
 * encoded. AppUserActivityState::payload copies the type and web page address and sends each info
 * value through activityJSONValue, which recurses into nested containers and hands Core Foundation
 * objects to objectJSONValue. Both converters end in a text description for a type they don't
 * know, so an odd value becomes a string instead of an error. The result is a tree of
 * AppUserActivityJSONValue, which the encode methods walk and write out through the encoder's
 * containers.
 */
#include "TovelRuntimeCore/Methods/App/AppUserActivityState.hpp"

#include <cxxabi.h>

#include <any>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "Platform/Application/AdvertisedUserActivity.hpp"
#include "Platform/Application/ApplicationDelegate.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Values/UserInfo.hpp"

namespace tovel {

namespace appuseractivity {

using Keys = platform::KeyedEncodingContainer<platform::AnyCodingKey>;

using Storage = AppUserActivityJSONValue::Storage;

/// Milliseconds since 1970 of `date`, the fraction kept.
AppUserActivityJSONValue dateJSONValue(platform::Date date) {
  return Storage(date.timeIntervalSince1970() * 1000.0);
}

/// An unsigned number beyond the signed 64-bit range as a double, so that
/// it keeps its sign and size.
template <class Unsigned>
std::optional<AppUserActivityJSONValue> largeUnsignedJSONValue(const std::any& value) {
  // The result is empty both for another type and for a number that fits, and the caller then goes
  // on to its ordinary integer case. With a 64-bit type, 9223372036854775807 is left alone while
  // 9223372036854775808 comes back as a double. Doubles of that size can't hold every integer, so
  // low digits may be rounded.
  const auto* number = std::any_cast<Unsigned>(&value);
  if (number == nullptr || *number <= static_cast<Unsigned>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return Storage(static_cast<double>(*number));
}

/// "<type>" for a value of a type with no description of its own.
std::string typeDescription(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so the pointer must release it with free and
  // not delete. On a nonzero status the raw type name is used.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return "<" + std::string(status == 0 && name ? name.get() : type.name()) + ">";
}

/// Adds `key` to `object`; a key already there (two keys with one
/// description) takes the later value.
void setMember(AppUserActivityJSONValue::Object& object, std::string key, AppUserActivityJSONValue value) {
  // The linear search keeps members in the order they were first added, and replacing a value
  // leaves its key in place. The cost grows with the square of the member count.
  for (auto& [existing, held] : object) {
    if (existing == key) {
      held = std::move(value);
      return;
    }
  }
  object.emplace_back(std::move(key), std::move(value));
}

AppUserActivityJSONValue objectJSONValue(const platform::CFTypeRef& object) {
  using namespace platform;
  const CFTypeID type = CFGetTypeID(object);
  if (!object || type == CFNullGetTypeID()) return AppUserActivityJSONValue();
  if (auto text = cfCast<CFString>(object)) return Storage(std::string(text->view()));
  if (auto flag = cfCast<CFBoolean>(object)) return Storage(flag->value());
  if (auto number = cfCast<CFNumber>(object)) {
    if (number->isFloatType()) return Storage(number->doubleValue());
    return Storage(number->value<std::int64_t>());
  }
  if (auto date = cfCast<CFDate>(object)) return dateJSONValue(date->date());
  if (auto url = cfCast<CFURL>(object)) return Storage(url->url().absoluteString());
  if (auto data = cfCast<CFData>(object)) return Storage(data->data().base64EncodedString());
  if (auto dictionary = cfCast<CFDictionary>(object)) {
    AppUserActivityJSONValue::Object members;
    for (const auto& entry : dictionary->entries()) {
      auto keyText = cfCast<CFString>(entry.key);
      // Member names must be strings, so any other key is replaced by its description. Different
      // keys can then end up with the same name, which is why members go through setMember and not
      // a plain append.
      setMember(members, keyText ? std::string(keyText->view()) : CFCopyDescription(entry.key),
                objectJSONValue(entry.value));
    }
    return Storage(std::move(members));
  }
  if (auto array = cfCast<CFArray>(object)) {
    AppUserActivityJSONValue::Array elements;
    for (const auto& element : *array) elements.push_back(objectJSONValue(element));
    return Storage(std::move(elements));
  }
  return Storage(CFCopyDescription(object));
}

AppUserActivityJSONValue::Object jsonObject(const platform::UserInfo& userInfo) {
  AppUserActivityJSONValue::Object object;
  for (const auto& [key, value] : userInfo) object.emplace_back(key, activityJSONValue(value));
  return object;
}

}  // namespace appuseractivity

// std::any_cast matches the exact stored type with no conversion, so a const char* is not taken
// for a std::string. Container values call this function again for their elements.
AppUserActivityJSONValue activityJSONValue(const std::any& value) {
  using appuseractivity::Storage;
  if (!value.has_value() || std::any_cast<std::nullptr_t>(&value) != nullptr) return AppUserActivityJSONValue();
  if (const auto* object = std::any_cast<platform::CFTypeRef>(&value)) return appuseractivity::objectJSONValue(*object);
  if (const auto* text = std::any_cast<std::string>(&value)) return Storage(*text);
  if (const auto* flag = std::any_cast<bool>(&value)) return Storage(*flag);
  // These two tests must come before integerValue, whose result could not hold such a number.
  // unsigned long and unsigned long long are distinct types even at the same width, hence one test
  // for each.
  if (auto large = appuseractivity::largeUnsignedJSONValue<unsigned long>(value)) return *large;
  if (auto large = appuseractivity::largeUnsignedJSONValue<unsigned long long>(value)) return *large;
  if (const auto integer = platform::UserInfo::integerValue(value)) return Storage(*integer);
  if (const auto* number = std::any_cast<double>(&value)) return Storage(*number);
  if (const auto* number = std::any_cast<float>(&value)) return Storage(static_cast<double>(*number));
  if (const auto* date = std::any_cast<platform::Date>(&value)) return appuseractivity::dateJSONValue(*date);
  if (const auto* url = std::any_cast<platform::URL>(&value)) return Storage(url->absoluteString());
  if (const auto* data = std::any_cast<platform::Data>(&value)) return Storage(data->base64EncodedString());
  if (const auto* nested = std::any_cast<platform::UserInfo>(&value)) {
    return Storage(appuseractivity::jsonObject(*nested));
  }
  // A std::map iterates in key order, so the members come out sorted by key.
  if (const auto* map = std::any_cast<std::map<std::string, std::any>>(&value)) {
    AppUserActivityJSONValue::Object object;
    for (const auto& [key, element] : *map) object.emplace_back(key, activityJSONValue(element));
    return Storage(std::move(object));
  }
  if (const auto* list = std::any_cast<platform::UserInfoArray>(&value)) {
    AppUserActivityJSONValue::Array array;
    for (const auto& element : *list) array.push_back(activityJSONValue(element));
    return Storage(std::move(array));
  }
  if (const auto* texts = std::any_cast<std::vector<std::string>>(&value)) {
    AppUserActivityJSONValue::Array array;
    for (const auto& text : *texts) array.push_back(Storage(text));
    return Storage(std::move(array));
  }
  if (const auto* error = std::any_cast<platform::Error>(&value)) return Storage(error->localizedDescription());
  return Storage(appuseractivity::typeDescription(value.type()));
}


void AppUserActivityJSONValue::encode(platform::Encoder& encoder) const {
  // The branch is picked at compile time for each alternative of the variant. Arrays and objects
  // encode elements of this same type, so nesting is followed by recursion. The container is
  // opened before the loop, and thus also for an empty array or object.
  std::visit(
      [&encoder](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          encoder.singleValueContainer()->encodeNil();
        } else if constexpr (std::is_same_v<T, Array>) {
          auto container = encoder.unkeyedContainer();
          for (const auto& element : value) container->encode(element);
        } else if constexpr (std::is_same_v<T, Object>) {
          appuseractivity::Keys container = encoder.container<platform::AnyCodingKey>();
          for (const auto& [key, element] : value) container.encode(element, platform::AnyCodingKey(key));
        } else {
          encoder.singleValueContainer()->encode(value);
        }
      },
      storage_);
}

void AppUserActivityDetails::encode(platform::Encoder& encoder) const {
  appuseractivity::Keys container = encoder.container<platform::AnyCodingKey>();
  // The key is left out when there is no address.
  container.encodeIfPresent(webpageURL, "webpageURL");
}

void AppUserActivityPayload::encode(platform::Encoder& encoder) const {
  appuseractivity::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(type, "type");
  // The nested container is requested whether or not userInfo has entries, and details is encoded
  // unconditionally, even when it holds no address.
  auto info = container.nestedContainer<platform::AnyCodingKey>("userInfo");
  for (const auto& [key, value] : userInfo) info.encode(value, platform::AnyCodingKey(key));
  container.encode(details, "details");
}

AppUserActivityPayload AppUserActivityState::payload(const platform::UserActivity& activity) {
  AppUserActivityPayload payload;
  payload.type = activity.activityType;
  for (const auto& [key, value] : activity.userInfo) payload.userInfo.emplace(key, activityJSONValue(value));
  if (activity.webpageURL) payload.details.webpageURL = activity.webpageURL->absoluteString();
  return payload;
}

AppUserActivityPayload AppUserActivityState::payload(const platform::AdvertisedUserActivity& activity) {
  // Type, info and address all come from a single snapshot, so they belong to the same moment.
  return payload(activity.snapshot());
}

}  // namespace tovel
