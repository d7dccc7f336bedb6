#pragma once
// A stored value kept inside a bounded range: every write is clamped. The
// optional form keeps absent as absent and clamps a present value.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "PelmoraBase/Wrappers/BoundedRange.hpp"

namespace pelmora {
namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Value>
class ClampRange {
 public:
  virtual ~ClampRange() = default;
  virtual Value clamp(Value value) const = 0;
};

template <BoundedRangeExpression R>
class ValueRange final : public ClampRange<typename R::Bound> {
 public:
  explicit ValueRange(R range) : range_(std::move(range)) {}
  typename R::Bound clamp(typename R::Bound value) const override { return range_.clamp(value); }

 private:
  R range_;
};

template <BoundedRangeExpression R>
class OptionalValueRange final : public ClampRange<std::optional<typename R::Bound>> {
 public:
  explicit OptionalValueRange(R range) : range_(std::move(range)) {}
  std::optional<typename R::Bound> clamp(std::optional<typename R::Bound> value) const override {
    if (!value) return value;
    return range_.clamp(*value);
  }

 private:
  R range_;
};

}  // namespace detail

template <class Wrapped>
class Clamp {
 public:
  template <BoundedRangeExpression R>
    requires std::same_as<typename R::Bound, Wrapped>
  Clamp(Wrapped initial, R range)
      : range_(std::make_shared<const detail::ValueRange<R>>(std::move(range))),
        value_(range_->clamp(std::move(initial))) {}

  template <BoundedRangeExpression R>
    requires detail::IsOptional<Wrapped>::value &&
             std::same_as<typename R::Bound, typename Wrapped::value_type>
  Clamp(Wrapped initial, R range)
      : range_(std::make_shared<const detail::OptionalValueRange<R>>(std::move(range))),
        value_(range_->clamp(std::move(initial))) {}

  const Wrapped& wrappedValue() const noexcept { return value_; }
  void setWrappedValue(Wrapped value) { value_ = range_->clamp(std::move(value)); }

  /// Hands the value to `body` for in-place change; the result is clamped
  /// when `body` returns and also when it throws.
  template <class Body>
  decltype(auto) modifyWrappedValue(Body&& body) {
    struct ClampOnExit {
      Clamp& owner;
      ~ClampOnExit() { owner.value_ = owner.range_->clamp(std::move(owner.value_)); }
    } guard{*this};
    return std::forward<Body>(body)(value_);
  }

 private:
  std::shared_ptr<const detail::ClampRange<Wrapped>> range_;
  Wrapped value_;
};

}  // namespace pelmora
