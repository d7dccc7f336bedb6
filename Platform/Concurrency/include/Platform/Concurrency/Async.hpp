#pragma once
// `Async<T>`: the return type of every asynchronous function.
//
// An `Async<T>` is a lazily started coroutine. Awaiting it (`co_await f()`)
// runs it as part of the awaiting task and yields its value or rethrows its
// error. It runs on the caller's executor unless it is isolated to an actor
// (see Actor.hpp), and when it ends the caller continues on the executor it
// was on before the call, whatever the callee did in between.
//
// Two faults of g++ 12.2 to steer clear of in coroutines:
//  - Awaiting in the condition of a `while`, `if` or `switch` can give the
//    coroutine a wrong frame layout (GCC bug 106188; it then never runs).
//    Await into a variable first:
//      for (;;) {
//        std::optional<int> element = co_await iterator.next();
//        if (!element) break;
//        ...
//      }
//  - A temporary of a class without constructors created inside a
//    `co_await` expression is destroyed twice. That covers aggregates (a
//    `std::array` of strings or shared pointers among them), built
//    with braces, parentheses or designated initializers (`f(Agg{p, 0})`,
//    or `f({p, 0})` for an aggregate parameter), and every lambda: a lambda that
//    captures a `shared_ptr`, a string or anything else by value frees it
//    twice when it is written inside the `co_await` expression, whether it is
//    passed to an `Async` function, a helper or a constructor. Build such
//    values in a statement of their own before the `co_await`:
//      auto wait = withCheckedContinuation<int>([state](auto continuation) {...});
//      int value = co_await wait;
//    The runtime's helpers that take a callable (`MainActor::run`,
//    `performBlocking`, `withTaskGroup`, `withCheckedContinuation`,
//    `withTaskCancellationHandler`, ...) return an `AsyncCall`, which does
//    not compile when awaited as a temporary; `scripts/check-coroutines`
//    (run by `scripts/test`) finds the remaining forms in the sources.

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Executor.hpp"

namespace platform {

template <class T = void>
class Async;

namespace detail {

/// How a result of type `T` is kept (`void` as `std::monostate`).
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

/// A suspended coroutine and the executor to resume it on; resumed at most
/// once. Set-up code calls `capture`, publishes the object to whoever will
/// resume it, then calls `arm`: when the resume came first (even from another
/// thread while set-up ran), `arm` returns false and the caller goes on
/// without suspending.
class Resumption {
 public:
  void capture(std::coroutine_handle<> handle, Executor* executor = nullptr) noexcept {
    handle_ = handle;
    executor_ = executor != nullptr ? executor : &resumptionExecutor();
    task_ = currentContext.task;
  }

  bool arm() noexcept {
    int expected = kSettingUp;
    return phase_.compare_exchange_strong(expected, kArmed, std::memory_order_acq_rel);
  }

  /// Enqueues the coroutine on its executor (or lets `arm` report it).
  /// `fromEndingJob`: the calling job ends right afterwards (see
  /// `Job::asContinuation`). Touches nothing of `this` after enqueueing.
  void resume(bool fromEndingJob = false) noexcept {
    int expected = kSettingUp;
    if (phase_.compare_exchange_strong(expected, kResumedEarly, std::memory_order_acq_rel)) return;
    Executor* executor = executor_;
    Job job(handle_, task_);
    enqueueOrStop(*executor, fromEndingJob ? std::move(job).asContinuation() : std::move(job));
  }

  /// As `resume`, but runs the coroutine on the calling thread when its
  /// executor allows it (`Executor::runHereIfIdle`). Only for a caller that
  /// runs no job and holds no lock: the coroutine runs inside this call.
  void resumeHereIfIdle() noexcept {
    int expected = kSettingUp;
    if (phase_.compare_exchange_strong(expected, kResumedEarly, std::memory_order_acq_rel)) return;
    Executor* executor = executor_;
    Job job(handle_, task_);
    if (executor->runHereIfIdle(job)) return;
    enqueueOrStop(*executor, std::move(job));
  }

 private:
  static constexpr int kSettingUp = 0;
  static constexpr int kArmed = 1;
  static constexpr int kResumedEarly = 2;

  std::coroutine_handle<> handle_;
  Executor* executor_ = nullptr;
  TaskState* task_ = nullptr;
  std::atomic<int> phase_{kSettingUp};
};

class AsyncPromiseBase;

/// Isolates a coroutine to `first` when it is an actor. A function template
/// of its own: g++ may build the promise while a member function's class is
/// still incomplete, and instantiates this body only later.
template <class First>
void isolateIfActor(AsyncPromiseBase& promise, First& first);

class AsyncPromiseBase {
 public:
  AsyncPromiseBase() = default;

  /// For a member function of an actor (or a function whose first
  /// parameter is an actor): the body runs isolated to that actor, which
  /// stays alive meanwhile.
  void isolateTo(const Actor& actor) {
    isolation_ = actor.executor();
    keepAlive_ = actor.weak_from_this().lock();
  }

  std::suspend_always initial_suspend() noexcept { return {}; }

  // Who continues the caller: a callee that finishes before its caller has
  // suspended leaves it to the caller (no nesting on the stack, whatever the
  // compiler does with symmetric transfer); otherwise the callee resumes it.
  static constexpr int kRunning = 0;
  static constexpr int kFinishedFirst = 1;
  static constexpr int kCallerSuspended = 2;

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
      AsyncPromiseBase& promise = self.promise();
      int expected = kRunning;
      if (promise.handoff_.compare_exchange_strong(expected, kFinishedFirst, std::memory_order_acq_rel)) {
        return std::noop_coroutine();
      }
      Executor* caller = promise.callerExecutor_;
      if (caller != nullptr && caller != currentContext.executor) {
        enqueueOrStop(*caller, Job(promise.continuation_, currentContext.task).asContinuation());
        return std::noop_coroutine();
      }
      return promise.continuation_;
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }

  /// Keeps `executor` alive for the rest of this call (after a hop to it).
  void retainExecutor(std::shared_ptr<Executor> executor) noexcept { isolation_ = std::move(executor); }

  std::coroutine_handle<> continuation_;
  Executor* callerExecutor_ = nullptr;
  std::atomic<int> handoff_{kRunning};
  std::shared_ptr<Executor> isolation_;
  std::shared_ptr<const void> keepAlive_;
};

template <class First>
void isolateIfActor(AsyncPromiseBase& promise, First& first) {
  if constexpr (std::is_base_of_v<Actor, std::remove_cv_t<First>>) promise.isolateTo(first);
}

template <class T>
class AsyncResult {
 public:
  template <class U>
  void return_value(U&& value) {
    result_.template emplace<1>(std::forward<U>(value));
  }
  void unhandled_exception() noexcept { result_.template emplace<2>(std::current_exception()); }
  T take() {
    if (result_.index() == 2) std::rethrow_exception(std::get<2>(result_));
    return std::move(std::get<1>(result_));
  }

 private:
  std::variant<std::monostate, T, std::exception_ptr> result_;
};

template <>
class AsyncResult<void> {
 public:
  void return_void() noexcept {}
  void unhandled_exception() noexcept { error_ = std::current_exception(); }
  void take() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
};

[[noreturn]] void awaitedTwice();

template <class T>
struct IsAsync : std::false_type {};
template <class T>
struct IsAsync<Async<T>> : std::true_type {};

}  // namespace detail

template <class T>
class [[nodiscard]] Async {
 public:
  using value_type = T;

  struct promise_type : detail::AsyncPromiseBase, detail::AsyncResult<T> {
    promise_type() = default;
    // Sees the coroutine's parameters (first the object, for a member
    // function). g++ deduces `First` as a reference type here.
    template <class First, class... Rest>
    explicit promise_type(First&& first, Rest&&...) {
      detail::isolateIfActor(*this, first);
    }
    Async get_return_object() noexcept {
      return Async(std::coroutine_handle<promise_type>::from_promise(*this));
    }
  };

  Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Async& operator=(Async&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Async() {
    if (handle_) handle_.destroy();
  }

  struct Awaiter {
    std::coroutine_handle<promise_type> handle;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> caller) noexcept {
      promise_type& promise = handle.promise();
      Executor* current = detail::currentContext.executor;
      promise.continuation_ = caller;
      promise.callerExecutor_ = current;
      // `isCurrent`, not pointer identity: an executor that hands its jobs to
      // another (a queue's serial executor) is current while they run.
      if (promise.isolation_ && promise.isolation_.get() != current && !promise.isolation_->isCurrent()) {
        promise.handoff_.store(promise_type::kCallerSuspended, std::memory_order_relaxed);
        detail::enqueueOrStop(*promise.isolation_, Job(handle, detail::currentContext.task).asContinuation());
        return true;
      }
      handle.resume();  // runs the callee here until it suspends or finishes
      int expected = promise_type::kRunning;
      return promise.handoff_.compare_exchange_strong(expected, promise_type::kCallerSuspended,
                                                      std::memory_order_acq_rel);
    }
    T await_resume() { return handle.promise().take(); }
  };

  /// Starts the function; the caller resumes when it ends.
  Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

 private:
  explicit Async(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

namespace detail {
template <class>
inline constexpr bool kAlwaysFalse = false;
}  // namespace detail

/// A call of a helper that takes a callable, awaited once and only by name:
///   auto call = MainActor::run([state] { return state->count; });
///   int count = co_await call;
/// Awaiting it as a temporary (`co_await MainActor::run(...)`) does not
/// compile, because g++ 12 would destroy the callable twice (see above).
template <class Awaitable>
class [[nodiscard]] AsyncCall {
 public:
  explicit AsyncCall(Awaitable awaitable) noexcept(std::is_nothrow_move_constructible_v<Awaitable>)
      : awaitable_(std::move(awaitable)) {}
  AsyncCall(AsyncCall&&) noexcept = default;
  AsyncCall(const AsyncCall&) = delete;
  AsyncCall& operator=(const AsyncCall&) = delete;

  decltype(auto) operator co_await() & {
    if (awaited_) detail::awaitedTwice();
    awaited_ = true;
    if constexpr (requires { std::move(awaitable_).operator co_await(); }) {
      return std::move(awaitable_).operator co_await();
    } else {
      return (awaitable_);
    }
  }

  template <class Unused = void>
  void operator co_await() && {
    static_assert(detail::kAlwaysFalse<Unused>,
                  "Name this call before awaiting it (`auto call = ...; co_await call;`): g++ 12 "
                  "destroys a callable built inside a co_await expression twice");
  }

 private:
  Awaitable awaitable_;
  bool awaited_ = false;
};

template <class T>
using AsyncCallOf = AsyncCall<Async<T>>;

/// `co_await hopTo(executor)`: the rest of the calling `Async` function runs
/// on `executor` (its caller still continues on its own executor).
struct HopAwaiter {
  std::shared_ptr<Executor> target;

  bool await_ready() const noexcept {
    return target.get() == detail::currentContext.executor || target->isCurrent();
  }
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> caller) {
    static_assert(std::is_base_of_v<detail::AsyncPromiseBase, Promise>,
                  "hopTo is awaited inside an Async function");
    caller.promise().retainExecutor(target);
    target->enqueue(Job(caller, detail::currentContext.task).asContinuation());
  }
  void await_resume() const noexcept {}
};

inline HopAwaiter hopTo(std::shared_ptr<Executor> executor) { return HopAwaiter{std::move(executor)}; }
inline HopAwaiter hopTo(const Isolation& isolation) {
  return HopAwaiter{isolation ? isolation.executor() : globalConcurrentExecutor()};
}

/// `co_await yield()`: lets other jobs run; the caller is enqueued again on
/// its executor.
struct YieldAwaiter {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> caller) {
    detail::resumptionExecutor().enqueue(Job(caller, detail::currentContext.task).asContinuation());
  }
  void await_resume() const noexcept {}
};

inline YieldAwaiter yield() noexcept { return {}; }

}  // namespace platform
