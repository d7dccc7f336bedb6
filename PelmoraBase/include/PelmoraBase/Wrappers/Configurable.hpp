#pragma once
// `configure(body)` for setting up an object or a value inline. A type adopts
// one of these by deriving from it with itself as the argument.

#include <utility>

namespace pelmora {

/// For objects (reference types): `body` receives the object itself and the
/// same object is returned, already changed. Errors of `body` propagate.
template <class Derived>
class ConfigurableReference {
 public:
  template <class Body>
  Derived& configure(Body&& body) {
    auto& self = static_cast<Derived&>(*this);
    std::forward<Body>(body)(self);
    return self;
  }

 protected:
  ConfigurableReference() = default;
};

/// For values: the value is moved (or copied) into the result, `body` changes
/// the result in place and the result is returned; the caller's own copy stays
/// as it was. When `body` throws, the result is dropped and the error propagates.
template <class Derived>
class ConfigurableValue {
 public:
  template <class Body>
  Derived configure(Body&& body) const& {
    Derived result = static_cast<const Derived&>(*this);
    std::forward<Body>(body)(result);
    return result;
  }
  template <class Body>
  Derived configure(Body&& body) && {
    Derived result = std::move(static_cast<Derived&>(*this));
    std::forward<Body>(body)(result);
    return result;
  }

 protected:
  ConfigurableValue() = default;
};

}  // namespace pelmora
