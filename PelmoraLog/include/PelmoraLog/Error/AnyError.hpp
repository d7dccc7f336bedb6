#pragma once
// How "any error" is held: `pelmora::AnyError`.
//
// The decision, for every library and feature of the system: an underlying
// error, an error stored in metadata or carried through a trace is one
// shared, immutable error object. `AnyError` owns it through a shared
// pointer to its `std::exception` base, so
// - copies are cheap (one reference count) and may cross threads;
// - type tests are a `dynamic_cast` (`as<E>()`, `is<E>()`), with no
//   rethrowing, which keeps the error-chain searches cheap;
// - the original object can be thrown again with its dynamic type (`raise()`)
//   and bridged to the platform error record (`bridged()`).
//
// Make one from an error at hand (`AnyError(CommonError(...))`, copied once)
// or, in a catch block, from the exception being handled
// (`AnyError::current()`, one rethrow to reach the object, which the
// exception pointer keeps alive). A thrown object that is not a
// `std::exception` is held as the platform error record that describes it.

#include <concepts>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "Platform/Values/Error.hpp"

namespace pelmora {

class AnyError {
 public:
  template <class E>
    requires(std::derived_from<std::decay_t<E>, std::exception> && !std::same_as<std::decay_t<E>, AnyError>)
  AnyError(E&& error)  // NOLINT: every error converts
      : object_(std::make_shared<const std::decay_t<E>>(std::forward<E>(error))),
        thrower_(&throwCopy<std::decay_t<E>>) {}

  /// The error of a thrown object (see the top of this file).
  static AnyError fromException(std::exception_ptr exception);
  /// The error being handled; call inside a catch block.
  static AnyError current() { return fromException(std::current_exception()); }
  /// An error record becomes itself; one made from a thrown object (that
  /// kept it) becomes that object again.
  static AnyError fromPlatformError(const platform::Error& error);
  /// A view of an error that lives elsewhere, valid only while it lives.
  static AnyError unowned(const std::exception& error);

  const std::exception& get() const { return *object_; }
  const std::exception* operator->() const { return object_.get(); }

  template <class E>
  const E* as() const {
    return dynamic_cast<const E*>(object_.get());
  }
  template <class E>
  bool is() const {
    return as<E>() != nullptr;
  }

  /// Throws the error with its own type.
  [[noreturn]] void raise() const;
  /// An exception pointer to the error (a new copy unless it was made from one).
  std::exception_ptr exceptionPointer() const;
  /// The platform error record of the error.
  platform::Error bridged() const;

  /// The identity of the error object: copies of one error record or one
  /// platform exception share it.
  const void* identity() const;

  friend bool operator==(const AnyError& a, const AnyError& b) { return a.identity() == b.identity(); }

 private:
  using Thrower = void (*)(const std::exception&);
  AnyError(std::shared_ptr<const std::exception> object, Thrower thrower, std::exception_ptr source)
      : object_(std::move(object)), thrower_(thrower), source_(std::move(source)) {}

  template <class E>
  [[noreturn]] static void throwCopy(const std::exception& error) {
    throw static_cast<const E&>(error);
  }

  std::shared_ptr<const std::exception> object_;
  Thrower thrower_ = nullptr;
  std::exception_ptr source_;
};

}  // namespace pelmora
