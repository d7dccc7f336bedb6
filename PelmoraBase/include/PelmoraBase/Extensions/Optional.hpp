#pragma once
// Operations on optional values. Closures are evaluated only when needed and
// their errors propagate.

#include <optional>
#include <utility>

namespace pelmora {

template <class T>
constexpr bool isNone(const std::optional<T>& value) noexcept {
  return !value.has_value();
}
template <class T>
constexpr bool isSome(const std::optional<T>& value) noexcept {
  return value.has_value();
}

/// The wrapped value, or throws the error that `makeError` returns.
template <class T, class MakeError>
T valueOrThrow(std::optional<T> value, MakeError&& makeError) {
  if (!value) throw std::forward<MakeError>(makeError)();
  return std::move(*value);
}

/// When `value` is absent, stores what `make` returns (possibly absent again);
/// when present, `make` is not called.
template <class T, class Make>
void assignIfNone(std::optional<T>& value, Make&& make) {
  if (!value) value = std::forward<Make>(make)();
}

/// Runs `body` when absent; returns the optional unchanged.
template <class T, class Body>
const std::optional<T>& onNone(const std::optional<T>& value, Body&& body) {
  if (!value) std::forward<Body>(body)();
  return value;
}

/// Runs `body` with the wrapped value when present; returns the optional unchanged.
template <class T, class Body>
const std::optional<T>& onSome(const std::optional<T>& value, Body&& body) {
  if (value) std::forward<Body>(body)(*value);
  return value;
}

/// Clears `value`; if it held something, then runs `body` with it.
template <class T, class Body>
void unset(std::optional<T>& value, Body&& body) {
  if (!value) return;
  T taken = std::move(*value);
  value.reset();
  std::forward<Body>(body)(std::move(taken));
}

/// The stored value, made with `make` and stored first when absent. If `make`
/// throws, the optional stays absent.
template <class T, class Make>
T& set(std::optional<T>& value, Make&& make) {
  if (!value) value.emplace(std::forward<Make>(make)());
  return *value;
}

/// Like `set(value, make)`, but `operation` changes the new value in place
/// before it is stored. Neither closure runs when a value is present; when one
/// throws, the optional stays absent.
template <class T, class Make, class Operation>
T& set(std::optional<T>& value, Make&& make, Operation&& operation) {
  if (!value) {
    T made = std::forward<Make>(make)();
    std::forward<Operation>(operation)(made);
    value.emplace(std::move(made));
  }
  return *value;
}

}  // namespace pelmora
