#pragma once
// `forEach` and `forEachDetached`: consume an asynchronous sequence in a new
// task, running `body` for every element, one at a time (the next element is
// requested only after `body` has returned). The task starts at the call and
// is returned as an `AnyTask`: dropping its last copy cancels the loop. A
// failure of the sequence or of `body` ends the task with that error.

#include <concepts>
#include <optional>
#include <utility>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/AsyncSequence.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "PelmoraBase/Tasks/AnyTask.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace pelmora {
namespace detail {

template <class S, class Body>
auto forEachOperation(S sequence, Body body) {
  return [sequence = std::move(sequence), body = std::move(body)]() mutable -> platform::Async<void> {
    auto iterator = sequence.makeAsyncIterator();
    for (;;) {
      std::optional<typename S::Element> element = co_await iterator.next();
      if (!element) co_return;
      platform::Async<void> handled = body(std::move(*element));  // not inside the co_await: see Async.hpp
      co_await std::move(handled);
    }
  };
}

inline platform::TaskOptions forEachOptions(std::optional<platform::TaskPriority> priority) {
  platform::TaskOptions options;
  options.priority = priority;
  return options;
}

}  // namespace detail

/// In an ordinary task: the caller's task-local values, and its priority
/// unless `priority` is given.
template <platform::AsyncSequence S, class Body>
  requires std::invocable<Body&, typename S::Element>
AnyTask forEach(S sequence, std::optional<platform::TaskPriority> priority, Body body) {
  return AnyTask(platform::Task<void>(detail::forEachOperation(std::move(sequence), std::move(body)),
                                      detail::forEachOptions(priority)));
}

template <platform::AsyncSequence S, class Body>
  requires std::invocable<Body&, typename S::Element>
AnyTask forEach(S sequence, Body body) {
  return forEach(std::move(sequence), std::nullopt, std::move(body));
}

/// In a detached task: nothing of the caller is inherited.
template <platform::AsyncSequence S, class Body>
  requires std::invocable<Body&, typename S::Element>
AnyTask forEachDetached(S sequence, std::optional<platform::TaskPriority> priority, Body body) {
  return AnyTask(platform::Task<void>::detached(detail::forEachOperation(std::move(sequence), std::move(body)),
                                                detail::forEachOptions(priority)));
}

template <platform::AsyncSequence S, class Body>
  requires std::invocable<Body&, typename S::Element>
AnyTask forEachDetached(S sequence, Body body) {
  return forEachDetached(std::move(sequence), std::nullopt, std::move(body));
}

}  // namespace pelmora

#pragma GCC diagnostic pop
