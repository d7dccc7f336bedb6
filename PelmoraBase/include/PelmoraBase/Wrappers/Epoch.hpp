#pragma once
// The interface of a reference clock that converts between its instants and
// seconds since a fixed reference time. An adopter is a type with static
// members; the two defaults below apply unless it provides them itself.

#include <concepts>

namespace pelmora {

template <class E>
concept EpochProtocol = requires(double seconds, const typename E::Instant& instant) {
  typename E::Instant;
  { E::now() } -> std::convertible_to<typename E::Instant>;
  { E::makeInstant(seconds) } -> std::convertible_to<typename E::Instant>;
  { E::secondsFromReferenceTime(instant) } -> std::convertible_to<double>;
};

/// Seconds from the epoch's reference time to now.
template <EpochProtocol E>
double secondsFromReferenceTime() {
  if constexpr (requires { { E::secondsFromReferenceTime() } -> std::convertible_to<double>; }) {
    return E::secondsFromReferenceTime();
  } else {
    return E::secondsFromReferenceTime(E::now());
  }
}

/// Seconds from `from` to `to`.
template <EpochProtocol E>
double seconds(const typename E::Instant& from, const typename E::Instant& to) {
  if constexpr (requires { { E::seconds(from, to) } -> std::convertible_to<double>; }) {
    return E::seconds(from, to);
  } else {
    return E::secondsFromReferenceTime(to) - E::secondsFromReferenceTime(from);
  }
}

}  // namespace pelmora
