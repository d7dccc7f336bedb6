#pragma once
// The asynchronous-sequence interface that streams and sequence operators
// share.
//
// A sequence `S` names its `Element` and its `Failure` (`Never` when it
// cannot fail, `AnyError` when it may throw any error) and makes iterators
// with `makeAsyncIterator()`. An iterator's `next()` is awaited and yields
// `std::optional<Element>` (empty at the end); a failing sequence throws its
// error from `next()`. `next(isolation)` does the same and resumes the caller
// on `isolation`'s executor (for an iterator whose `next` is an `Async`
// function, that is the caller's own executor, which is the same whenever
// the caller is isolated there). One iterator serves one consumer at a time.
//
//   auto iterator = sequence.makeAsyncIterator();
//   for (;;) {
//     auto element = co_await iterator.next();  // not in a loop condition: see Async.hpp
//     if (!element) break;
//     use(*element);
//   }

#include <concepts>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Actor.hpp"

namespace platform {

/// The failure type of sequences that cannot fail (it has no values).
struct Never {
  Never() = delete;
};

/// The failure type of sequences that may fail with any error.
using AnyError = std::exception_ptr;

namespace detail {

template <class Awaitable>
auto awaitResult(Awaitable&& awaitable) {
  if constexpr (requires { std::forward<Awaitable>(awaitable).operator co_await(); }) {
    return std::forward<Awaitable>(awaitable).operator co_await().await_resume();
  } else {
    return std::forward<Awaitable>(awaitable).await_resume();
  }
}

template <class Awaitable>
using AwaitResult = decltype(awaitResult(std::declval<Awaitable>()));

}  // namespace detail

template <class I>
concept AsyncIteratorProtocol = requires(I& iterator, const Isolation& isolation) {
  typename I::Element;
  { detail::awaitResult(iterator.next()) } -> std::same_as<std::optional<typename I::Element>>;
  { detail::awaitResult(iterator.next(isolation)) } -> std::same_as<std::optional<typename I::Element>>;
};

template <class S>
concept AsyncSequence = requires(S& sequence) {
  typename S::Element;
  typename S::Failure;
  { sequence.makeAsyncIterator() } -> AsyncIteratorProtocol;
} && std::same_as<typename decltype(std::declval<S&>().makeAsyncIterator())::Element,
                  typename S::Element>;

/// Whether a sequence can fail.
template <AsyncSequence S>
inline constexpr bool isThrowingSequence = !std::is_same_v<typename S::Failure, Never>;

}  // namespace platform
