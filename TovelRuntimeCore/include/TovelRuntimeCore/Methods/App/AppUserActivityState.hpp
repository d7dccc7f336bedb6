#pragma once
// A user activity handed over to be continued, as the backend receives it:
// {"type": the activity type, "userInfo": its user info as JSON values,
//  "details": {"webpageURL": the page's absolute URL, left out without one}}.
//
// User-info values become JSON as follows: texts, Booleans, integers and
// doubles as themselves; nested user info (and string-keyed dictionaries of
// `std::any`) as objects; lists (`UserInfoArray`, lists of texts) as
// arrays; `nullptr` as null. A value JSON cannot carry (a date, a URL, an
// object) becomes null under its key, so the payload is always made.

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
};

}  // namespace tovel
