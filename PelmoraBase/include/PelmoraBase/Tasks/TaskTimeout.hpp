#pragma once
// `withTaskTimeout`: runs an operation with a time limit measured on a clock.
// The operation and a timer race as two children of a task group; the first
// to finish decides, the other is cancelled, and the call returns only after
// both have ended. So an operation that ignores cancellation keeps the call
// waiting until it ends, and only then is `TimeoutError` thrown.
//
//   auto call = pelmora::withTaskTimeout(std::chrono::seconds(5), std::nullopt,
//                                        [state]() -> platform::Async<int> { ... });
//   int value = co_await std::move(call);
//
// (The call is made before the co_await: a lambda with captures built inside
// a co_await expression trips g++ 12, see Async.hpp.)

#include <concepts>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace pelmora {

/// The time limit passed before the operation finished. Every TimeoutError
/// equals every other.
class TimeoutError : public std::exception {
 public:
  const char* what() const noexcept override { return "TimeoutError()"; }
  friend bool operator==(const TimeoutError&, const TimeoutError&) noexcept { return true; }
};

namespace detail {

template <class T>
using TimeoutStored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class Clock, class T>
platform::Async<T> timeoutTimer(Clock clock, typename Clock::Instant deadline,
                                std::optional<typename Clock::Duration> tolerance) {
  co_await clock.sleep(deadline, tolerance);  // a cancelled sleep throws its error
  throw TimeoutError();
}

}  // namespace detail

/// Runs `operation` (on `isolation`, the shared pool by default) with the time
/// limit `limit` on `clock`. Throws the cancellation error when the calling
/// task is already cancelled and `TimeoutError` at once for a limit of zero or
/// less, in both cases without running the operation.
template <platform::Clock Clock, class Operation>
  requires std::invocable<Operation&> && platform::detail::IsAsync<std::invoke_result_t<Operation&>>::value
auto withTaskTimeout(typename Clock::Duration limit, std::optional<typename Clock::Duration> tolerance, Clock clock,
                     Operation operation, platform::Isolation isolation = {})
    -> platform::Async<typename std::invoke_result_t<Operation&>::value_type> {
  using T = typename std::invoke_result_t<Operation&>::value_type;
  platform::checkCancellation();
  if (!(limit > Clock::Duration::zero())) throw TimeoutError();
  const typename Clock::Instant deadline = clock.now() + limit;

  auto race = [&](platform::ThrowingTaskGroup<T>& group) -> platform::Async<T> {
    group.addTask([clock, deadline, tolerance]() { return detail::timeoutTimer<Clock, T>(clock, deadline, tolerance); });
    platform::TaskOptions options;
    options.isolation = isolation;
    group.addTask(std::move(operation), std::move(options));

    std::optional<detail::TimeoutStored<T>> first;
    std::exception_ptr error;
    try {
      first = co_await group.next();
    } catch (...) {
      error = std::current_exception();
    }
    group.cancelAll();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*first);
  };
  auto racing = platform::withThrowingTaskGroup<T>(std::move(race));
  co_return co_await racing;
}

/// `withTaskTimeout` on the continuous clock.
template <class Operation>
  requires std::invocable<Operation&> && platform::detail::IsAsync<std::invoke_result_t<Operation&>>::value
auto withTaskTimeout(platform::Duration limit, std::optional<platform::Duration> tolerance, Operation operation,
                     platform::Isolation isolation = {}) {
  return withTaskTimeout(limit, tolerance, platform::ContinuousClock(), std::move(operation), std::move(isolation));
}

}  // namespace pelmora

#pragma GCC diagnostic pop
