#pragma once
// A value that holds one of two types. Equal, ordered and hashed when both
// types are; a `left` sorts before every `right`. When both types are errors
// (derive from std::exception), an Either is an error too.

#include <compare>
#include <concepts>
#include <cstddef>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace pelmora {

template <class Left, class Right>
class Either;

namespace detail {

struct EitherPlainBase {};

template <class Derived>
struct EitherErrorBase : std::exception {
  const char* what() const noexcept override {
    const auto& self = static_cast<const Derived&>(*this);
    return self.isLeft() ? self.leftValue()->what() : self.rightValue()->what();
  }
};

template <class Left, class Right>
using EitherBase = std::conditional_t<std::is_base_of_v<std::exception, Left> &&
                                          std::is_base_of_v<std::exception, Right>,
                                      EitherErrorBase<Either<Left, Right>>, EitherPlainBase>;

}  // namespace detail

template <class Left, class Right>
class Either : public detail::EitherBase<Left, Right> {
 public:
  /// `left` from a Left, `right` from a Right (use `left`/`right` when both types are one).
  template <class L = Left>
    requires(!std::same_as<L, Right>)
  Either(std::type_identity_t<L> value) : storage_(std::in_place_index<0>, std::move(value)) {}
  template <class R = Right>
    requires(!std::same_as<Left, R>)
  Either(std::type_identity_t<R> value) : storage_(std::in_place_index<1>, std::move(value)) {}

  static Either left(Left value) { return Either(std::in_place_index<0>, std::move(value)); }
  static Either right(Right value) { return Either(std::in_place_index<1>, std::move(value)); }

  bool isLeft() const noexcept { return storage_.index() == 0; }
  bool isRight() const noexcept { return storage_.index() == 1; }

  /// The payload of the case, or null for the other case.
  const Left* leftValue() const noexcept { return isLeft() ? &std::get<0>(storage_) : nullptr; }
  const Right* rightValue() const noexcept { return isRight() ? &std::get<1>(storage_) : nullptr; }

  friend bool operator==(const Either& a, const Either& b)
    requires std::equality_comparable<Left> && std::equality_comparable<Right>
  {
    if (a.storage_.index() != b.storage_.index()) return false;
    return a.isLeft() ? std::get<0>(a.storage_) == std::get<0>(b.storage_)
                      : std::get<1>(a.storage_) == std::get<1>(b.storage_);
  }

  friend bool operator<(const Either& a, const Either& b)
    requires std::totally_ordered<Left> && std::totally_ordered<Right>
  {
    if (a.isLeft() != b.isLeft()) return a.isLeft();
    return a.isLeft() ? std::get<0>(a.storage_) < std::get<0>(b.storage_)
                      : std::get<1>(a.storage_) < std::get<1>(b.storage_);
  }
  friend bool operator>(const Either& a, const Either& b)
    requires std::totally_ordered<Left> && std::totally_ordered<Right>
  {
    return b < a;
  }
  friend bool operator<=(const Either& a, const Either& b)
    requires std::totally_ordered<Left> && std::totally_ordered<Right>
  {
    return !(b < a);
  }
  friend bool operator>=(const Either& a, const Either& b)
    requires std::totally_ordered<Left> && std::totally_ordered<Right>
  {
    return !(a < b);
  }

  /// The case number (0 for left, 1 for right), then the payload's hash.
  std::size_t hashValue() const {
    std::size_t seed = std::hash<std::size_t>{}(storage_.index());
    const std::size_t payload = isLeft() ? std::hash<Left>{}(std::get<0>(storage_))
                                         : std::hash<Right>{}(std::get<1>(storage_));
    return seed ^ (payload + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  }

 private:
  template <std::size_t I, class V>
  Either(std::in_place_index_t<I> index, V&& value) : storage_(index, std::forward<V>(value)) {}

  std::variant<Left, Right> storage_;
};

}  // namespace pelmora

template <class Left, class Right>
struct std::hash<pelmora::Either<Left, Right>> {
  std::size_t operator()(const pelmora::Either<Left, Right>& value) const { return value.hashValue(); }
};
