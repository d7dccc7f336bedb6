#pragma once
// Asynchronous sequences for tests whose progress a test can observe without
// waiting on the real clock.

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/AsyncSequence.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace pelmora::testing {

/// A fixed list of elements, then the end (or `error`), each available at
/// once. `requests` counts calls of `next`; `alive` has one owner per copy of
/// the sequence, so a test can tell when the task that read it has ended.
template <class T, bool Throwing = false>
struct ScriptedSequence {
  using Element = T;
  using Failure = std::conditional_t<Throwing, platform::AnyError, platform::Never>;

  explicit ScriptedSequence(std::vector<T> elements, std::exception_ptr error = nullptr)
      : elements(std::move(elements)), error(std::move(error)) {}

  std::vector<T> elements;
  std::exception_ptr error;
  std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<const int> alive = std::make_shared<const int>(0);

  struct Iterator {
    using Element = T;
    std::vector<T> elements;
    std::exception_ptr error;
    std::shared_ptr<std::atomic<int>> requests;
    std::size_t position = 0;

    platform::Async<std::optional<T>> next() {
      ++*requests;
      if (position < elements.size()) co_return elements[position++];
      if (error) std::rethrow_exception(error);
      co_return std::nullopt;
    }
    platform::Async<std::optional<T>> next(const platform::Isolation&) { return next(); }
  };
  Iterator makeAsyncIterator() const { return Iterator{elements, error, requests}; }
};

/// A live stream fed by the test; `requests` counts calls of `next`, so after
/// n + 1 requests the reader has handled the first n elements.
template <class T>
struct CountedStream {
  using Element = T;
  using Failure = platform::Never;

  platform::AsyncStream<T> stream;
  std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>>(0);

  struct Iterator {
    using Element = T;
    typename platform::AsyncStream<T>::Iterator inner;
    std::shared_ptr<std::atomic<int>> requests;
    auto next() const {
      ++*requests;
      return inner.next();
    }
    auto next(const platform::Isolation& isolation) const {
      ++*requests;
      return inner.next(isolation);
    }
  };
  Iterator makeAsyncIterator() const { return Iterator{stream.makeAsyncIterator(), requests}; }

  /// A counted stream and the continuation that feeds it.
  static std::pair<CountedStream, typename platform::AsyncStream<T>::Continuation> make() {
    auto parts = platform::AsyncStream<T>::makeStream();
    return {CountedStream{std::move(parts.stream)}, std::move(parts.continuation)};
  }
};

}  // namespace pelmora::testing

#pragma GCC diagnostic pop
