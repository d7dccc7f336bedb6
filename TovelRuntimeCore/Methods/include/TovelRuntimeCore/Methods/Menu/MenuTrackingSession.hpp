#pragma once
// Runs a menu's tracking outside the task that asked for it.
//
//   auto tracking = runMenuTrackingSession<bool>([menu]() -> platform::Async<bool> {
//     auto call = menu->popUp(nullptr, point, nullptr);
//     co_return co_await std::move(call);
//   });
//   const bool chosen = co_await std::move(tracking);
//
// The calling task suspends; the body is posted to the main loop as a block
// of its own and started there as a task on the main actor, so that the
// tracking runs from a plain turn of the loop, not inside the caller. The
// caller resumes with the body's result, or its error, once the body has
// finished (for a popup: once the menu closed). Callable from any task.

#include <exception>
#include <functional>
#include <utility>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace tovel {

namespace detail {

template <class T>
platform::Async<void> menuTrackingBody(std::function<platform::Async<T>()> body,
                                       platform::CheckedThrowingContinuation<T> continuation) {
  platform::MainActor::assertIsolated();
  std::exception_ptr failure;
  try {
    auto call = body();
    if constexpr (std::is_void_v<T>) {
      co_await std::move(call);
      continuation.resume();
    } else {
      T result = co_await std::move(call);
      continuation.resume(std::move(result));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) continuation.resumeThrowing(failure);
}

}  // namespace detail

template <class T>
platform::Async<T> runMenuTrackingSession(std::function<platform::Async<T>()> body) {
  auto wait = platform::withCheckedThrowingContinuation<T>(
      [&body](platform::CheckedThrowingContinuation<T> continuation) {
        platform::DispatchQueue::main().async([body = std::move(body), continuation]() mutable {
          platform::Task<void>(
              [body = std::move(body), continuation]() mutable {
                return detail::menuTrackingBody<T>(std::move(body), continuation);
              },
              platform::TaskOptions().withIsolation(platform::MainActor::shared()));
        });
      });
  if constexpr (std::is_void_v<T>) {
    co_await wait;
  } else {
    T result = co_await wait;
    co_return result;
  }
}

}  // namespace tovel
