#pragma once
// The user-info map every coder hands to the values it codes: options that
// values read for themselves, keyed by `CodingUserInfoKey`.

#include <any>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

namespace platform {

class CodingUserInfoKey {
 public:
  explicit CodingUserInfoKey(std::string rawValue) : rawValue_(std::move(rawValue)) {}
  const std::string& rawValue() const { return rawValue_; }
  friend bool operator==(const CodingUserInfoKey&, const CodingUserInfoKey&) = default;

 private:
  std::string rawValue_;
};

}  // namespace platform

template <>
struct std::hash<platform::CodingUserInfoKey> {
  std::size_t operator()(const platform::CodingUserInfoKey& k) const noexcept {
    return std::hash<std::string>{}(k.rawValue());
  }
};

namespace platform {

/// A map from `CodingUserInfoKey` to a value of any copyable type. A value is
/// read back only as the type it was stored as: asked for as any other type,
/// the entry reads as absent.
class CodingUserInfo {
 public:
  using Map = std::unordered_map<CodingUserInfoKey, std::any>;

  template <class T>
  void set(const CodingUserInfoKey& key, T value) {
    values_.insert_or_assign(key, std::any(std::move(value)));
  }
  void remove(const CodingUserInfoKey& key) { values_.erase(key); }

  /// The stored value when it is a `T`, otherwise null.
  template <class T>
  const T* get(const CodingUserInfoKey& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }

  bool contains(const CodingUserInfoKey& key) const { return values_.contains(key); }
  const std::any* find(const CodingUserInfoKey& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  Map::const_iterator begin() const { return values_.begin(); }
  Map::const_iterator end() const { return values_.end(); }

 private:
  Map values_;
};

}  // namespace platform
