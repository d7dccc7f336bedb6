#pragma once
// A user activity handed over to be continued, as the backend receives it:
// {"type": the activity type, "userInfo": its user info as JSON values,
//  "details": {"webpageURL": the page's absolute URL, left out without one}}.
//
// User-info values become JSON by the first of these rules that matches:
//  1. no value (and `nullptr`, the null of JSON user info; and the null
//     property-list object): null;
//  2. text: a string;
//  3. a Boolean: true or false (a property-list Boolean too; the numbers 0
//     and 1 stay numbers);
//  4. a number (any integer width, float, double, a property-list number):
//     a number;
//  5. a date: a number, its milliseconds since 1970-01-01T00:00:00Z, the
//     fraction kept;
//  6. a URL: a string, its absolute text;
//  7. raw bytes (`Data`): a string, their Base64 text without line breaks;
//  8. nested user info, a string-keyed map of `std::any`, a property-list
//     dictionary: an object, each value converted by these rules;
//  9. a property-list dictionary with keys that are no text: an object, each
//     key written as its description;
// 10. a list (`UserInfoArray`, lists of texts, a property-list array): an
//     array, each element converted in order;
// 11. anything else: a string, the value's description (an error's
//     description; for other objects their type's name in angle brackets).
// So the payload is always made.

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Coding/Codable.hpp"

namespace platform {
struct UserActivity;
class AdvertisedUserActivity;
}  // namespace platform

namespace tovel {

/// One JSON value of a user activity's user info.
class AppUserActivityJSONValue {
 public:
  using Array = std::vector<AppUserActivityJSONValue>;
  /// Members in key order.
  using Object = std::vector<std::pair<std::string, AppUserActivityJSONValue>>;
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object>;

  AppUserActivityJSONValue() = default;
  AppUserActivityJSONValue(Storage storage) : storage_(std::move(storage)) {}  // NOLINT: values convert implicitly

  const Storage& storage() const { return storage_; }
  void encode(platform::Encoder& encoder) const;

  friend bool operator==(const AppUserActivityJSONValue&, const AppUserActivityJSONValue&) = default;

 private:
  Storage storage_ = nullptr;
};

struct AppUserActivityDetails {
  /// The absolute text of the activity's web page URL, when it has one.
  std::optional<std::string> webpageURL;

  void encode(platform::Encoder& encoder) const;
  friend bool operator==(const AppUserActivityDetails&, const AppUserActivityDetails&) = default;
};

struct AppUserActivityPayload {
  std::string type;
  std::map<std::string, AppUserActivityJSONValue> userInfo;
  AppUserActivityDetails details;

  void encode(platform::Encoder& encoder) const;
  friend bool operator==(const AppUserActivityPayload&, const AppUserActivityPayload&) = default;
};

struct AppUserActivityState {
  /// The payload of `activity`; cannot fail.
  static AppUserActivityPayload payload(const platform::UserActivity& activity);
  /// The payload of `activity` as it is now.
  static AppUserActivityPayload payload(const platform::AdvertisedUserActivity& activity);
};

/// One user-info value as JSON (the rules at the top of the file).
AppUserActivityJSONValue activityJSONValue(const std::any& value);

}  // namespace tovel
