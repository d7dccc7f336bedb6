#pragma once
// A dictionary from text keys to values of any type: the user info of error
// records and of notifications.
//
// Values are `std::any`. So that readers know what to look for, values are
// stored by these conventions:
// - text as `std::string` (a `const char*` or `std::string_view` handed to
//   the constructor or `set` is copied into a `std::string`);
// - numbers as a built-in integer type, `double` or `bool`; `integer()` reads
//   every integer width and `bool`;
// - an error record as `platform::Error`, a platform exception as
//   `platform::Exception`, a URL as `platform::URL`, a property-list object
//   as `CFTypeRef`, any other object as whatever type its owner documents;
// - a list as `UserInfoArray` (a vector of `std::any` following the same
//   conventions), a list of texts as `std::vector<std::string>`.
// Entries iterate in key order.

#include <any>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using UserInfoArray = std::vector<std::any>;

class UserInfo {
 public:
  using Storage = std::map<std::string, std::any, std::less<>>;
  using const_iterator = Storage::const_iterator;

  UserInfo() = default;
  UserInfo(std::initializer_list<std::pair<const std::string, std::any>> entries) {
    for (const auto& [key, value] : entries) set(key, value);
  }

  /// Stores `value` under `key`, replacing an earlier value; C strings and
  /// string views become `std::string`.
  void set(std::string key, std::any value) { entries_[std::move(key)] = normalized(std::move(value)); }
  void remove(std::string_view key) {
    if (auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
  }

  const std::any* find(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  /// The value under `key` when it is stored exactly as a `T`.
  template <class T>
  const T* get(std::string_view key) const {
    const std::any* value = find(key);
    return value ? std::any_cast<T>(value) : nullptr;
  }

  /// The text under `key`, absent when the value is missing or not text.
  std::optional<std::string> string(std::string_view key) const {
    if (const auto* text = get<std::string>(key)) return *text;
    return std::nullopt;
  }

  /// The integer under `key` (any integer width or bool; unsigned values
  /// keep their bits), absent for other values.
  std::optional<std::int64_t> integer(std::string_view key) const {
    const std::any* value = find(key);
    return value ? integerValue(*value) : std::nullopt;
  }

  static std::optional<std::int64_t> integerValue(const std::any& value);

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  static std::any normalized(std::any value) {
    if (const auto* text = std::any_cast<const char*>(&value)) return std::string(*text ? *text : "");
    if (const auto* text = std::any_cast<char*>(&value)) return std::string(*text ? *text : "");
    if (const auto* text = std::any_cast<std::string_view>(&value)) return std::string(*text);
    return value;
  }

  Storage entries_;
};

inline std::optional<std::int64_t> UserInfo::integerValue(const std::any& value) {
  if (const auto* v = std::any_cast<bool>(&value)) return *v ? 1 : 0;
  if (const auto* v = std::any_cast<int>(&value)) return *v;
  if (const auto* v = std::any_cast<long>(&value)) return *v;
  if (const auto* v = std::any_cast<long long>(&value)) return *v;
  if (const auto* v = std::any_cast<short>(&value)) return *v;
  if (const auto* v = std::any_cast<signed char>(&value)) return *v;
  if (const auto* v = std::any_cast<unsigned>(&value)) return *v;
  if (const auto* v = std::any_cast<unsigned long>(&value)) return static_cast<std::int64_t>(*v);
  if (const auto* v = std::any_cast<unsigned long long>(&value)) return static_cast<std::int64_t>(*v);
  if (const auto* v = std::any_cast<unsigned short>(&value)) return *v;
  if (const auto* v = std::any_cast<unsigned char>(&value)) return *v;
  return std::nullopt;
}

}  // namespace platform
