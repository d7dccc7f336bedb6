/*
 * Turns a user activity into a payload that can be encoded as JSON. The loosely typed userInfo
 * values are first converted, level by level, into a JSON variant, and only then written by the
 * encode methods. What JSON cannot carry becomes null instead of an error, so one odd value does
 * not cost the rest of the payload.
 */
#include "TovelRuntimeCore/Methods/App/AppUserActivityState.hpp"

#include <any>
#include <type_traits>

#include "Platform/Application/ApplicationDelegate.hpp"
#include "Platform/Values/UserInfo.hpp"

namespace tovel {

namespace appuseractivity {

using Keys = platform::KeyedEncodingContainer<platform::AnyCodingKey>;

// Declared ahead because jsonObject and jsonValue call each other for nested dictionaries.
AppUserActivityJSONValue jsonValue(const std::any& value);

AppUserActivityJSONValue::Object jsonObject(const platform::UserInfo& userInfo) {
  AppUserActivityJSONValue::Object object;
  for (const auto& [key, value] : userInfo) object.emplace_back(key, jsonValue(value));
  return object;
}

// Tries one stored type after another; the recursion goes as deep as the value is nested. An empty
// any and an unmatched type both end as null, with the key or list position kept.
AppUserActivityJSONValue jsonValue(const std::any& value) {
  using Storage = AppUserActivityJSONValue::Storage;
  if (!value.has_value()) return AppUserActivityJSONValue();
  if (const auto* text = std::any_cast<std::string>(&value)) return Storage(*text);
  if (const auto* flag = std::any_cast<bool>(&value)) return Storage(*flag);
  if (const auto* number = std::any_cast<double>(&value)) return Storage(*number);
  // any_cast matches the exact type only, so a float is not found by the double test above and is
  // widened here.
  if (const auto* number = std::any_cast<float>(&value)) return Storage(static_cast<double>(*number));
  // Integers of different widths would each need their own any_cast; integerValue covers them in
  // one step. Booleans have already returned above, so they stay true or false.
  if (const auto integer = platform::UserInfo::integerValue(value)) return Storage(*integer);
  if (const auto* nested = std::any_cast<platform::UserInfo>(&value)) return Storage(jsonObject(*nested));
  if (const auto* map = std::any_cast<std::map<std::string, std::any>>(&value)) {
    AppUserActivityJSONValue::Object object;
    for (const auto& [key, element] : *map) object.emplace_back(key, jsonValue(element));
    return Storage(std::move(object));
  }
  if (const auto* list = std::any_cast<platform::UserInfoArray>(&value)) {
    AppUserActivityJSONValue::Array array;
    for (const auto& element : *list) array.push_back(jsonValue(element));
    return Storage(std::move(array));
  }
  // A vector of strings is a different type from UserInfoArray, so it needs its own branch or it
  // would fall through to null.
  if (const auto* texts = std::any_cast<std::vector<std::string>>(&value)) {
    AppUserActivityJSONValue::Array array;
    for (const auto& text : *texts) array.push_back(Storage(text));
    return Storage(std::move(array));
  }
  // Null itself, and whatever JSON cannot carry.
  return AppUserActivityJSONValue();
}

}  // namespace appuseractivity

void AppUserActivityJSONValue::encode(platform::Encoder& encoder) const {
  std::visit(
      [&encoder](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        // The branch is picked at compile time for each alternative of the variant, so each one
        // compiles only against the container it needs.
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          encoder.singleValueContainer()->encodeNil();
        } else if constexpr (std::is_same_v<T, Array>) {
          auto container = encoder.unkeyedContainer();
          // Encoding an element comes back to this method, which is how nested lists and objects
          // are written.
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
  container.encodeIfPresent(webpageURL, "webpageURL");
}

void AppUserActivityPayload::encode(platform::Encoder& encoder) const {
  appuseractivity::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(type, "type");
  // Opened before the loop, so userInfo is requested even when there are no entries.
  auto info = container.nestedContainer<platform::AnyCodingKey>("userInfo");
  for (const auto& [key, value] : userInfo) info.encode(value, platform::AnyCodingKey(key));
  container.encode(details, "details");
}

AppUserActivityPayload AppUserActivityState::payload(const platform::UserActivity& activity) {
  AppUserActivityPayload payload;
  payload.type = activity.activityType;
  for (const auto& [key, value] : activity.userInfo) payload.userInfo.emplace(key, appuseractivity::jsonValue(value));
  // Without a page URL the field stays unset, while the details object itself is still encoded.
  if (activity.webpageURL) payload.details.webpageURL = activity.webpageURL->absoluteString();
  return payload;
}

}  // namespace tovel
