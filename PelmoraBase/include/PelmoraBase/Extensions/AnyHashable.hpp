#pragma once
// A type-erased hashable value: equal to another only when both hold the same
// type and the values compare equal. Text literals are held as std::string.

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_set>
#include <utility>

namespace pelmora {

class AnyHashable;

namespace detail {
template <class T>
using AnyHashableStored =
    std::conditional_t<std::is_convertible_v<T, std::string_view> && !std::is_same_v<std::decay_t<T>, std::string>,
                       std::string, std::decay_t<T>>;
}  // namespace detail

class AnyHashable {
 public:
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, AnyHashable>) &&
            requires(const detail::AnyHashableStored<T>& v) {
              { std::hash<detail::AnyHashableStored<T>>{}(v) } -> std::convertible_to<std::size_t>;
              { v == v } -> std::convertible_to<bool>;
            }
  AnyHashable(T&& value)  // NOLINT: implicit on purpose, like inserting into a set of any values
      : box_(std::make_shared<const Model<detail::AnyHashableStored<T>>>(
            detail::AnyHashableStored<T>(std::forward<T>(value)))) {}

  std::type_index type() const noexcept { return box_->type(); }

  /// The held value when it is a `T`, else null.
  template <class T>
  const T* get() const noexcept {
    if (box_->type() != typeid(T)) return nullptr;
    return &static_cast<const Model<T>&>(*box_).value;
  }

  std::size_t hashValue() const noexcept { return box_->hash(); }

  friend bool operator==(const AnyHashable& a, const AnyHashable& b) {
    return a.box_->type() == b.box_->type() && a.box_->equals(*b.box_);
  }

 private:
  struct Box {
    virtual ~Box() = default;
    virtual std::type_index type() const noexcept = 0;
    virtual std::size_t hash() const noexcept = 0;
    virtual bool equals(const Box& other) const = 0;  // other holds the same type
  };
  template <class T>
  struct Model final : Box {
    explicit Model(T v) : value(std::move(v)) {}
    std::type_index type() const noexcept override { return typeid(T); }
    std::size_t hash() const noexcept override {
      return std::hash<T>{}(value) ^ std::type_index(typeid(T)).hash_code();
    }
    bool equals(const Box& other) const override { return value == static_cast<const Model&>(other).value; }
    T value;
  };

  std::shared_ptr<const Box> box_;
};

}  // namespace pelmora

template <>
struct std::hash<pelmora::AnyHashable> {
  std::size_t operator()(const pelmora::AnyHashable& value) const noexcept { return value.hashValue(); }
};

namespace pelmora {

using AnyHashableSet = std::unordered_set<AnyHashable>;

/// A set of one or more values of any hashable types.
template <class First, class... More>
AnyHashableSet makeAnyHashableSet(First&& first, More&&... more) {
  AnyHashableSet set;
  set.insert(AnyHashable(std::forward<First>(first)));
  (set.insert(AnyHashable(std::forward<More>(more))), ...);
  return set;
}

}  // namespace pelmora
