#pragma once
// `AnyTask`: one handle type for a running task, whatever its result type.
// Copies share one wrapper; when the last copy (or other holder of the
// wrapper) is gone, the task is cancelled. The platform's own task handle does
// not cancel when dropped; this one does, so owners keep an `AnyTask` for as
// long as the work behind it should go on.
//
//   pelmora::AnyTask loop([]() -> platform::Async<void> { ... },
//                         platform::TaskOptions().withName("observer"));
//
// Handles compare equal when they stand for the same task with the same
// result and failure types, and hash by the task's identity.

#include <any>
#include <concepts>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/AsyncSequence.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"
#include "PelmoraBase/Extensions/Result.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace pelmora {

/// The interface behind `AnyTask`.
class AnyTaskable {
 public:
  virtual ~AnyTaskable() = default;

  /// The concrete task type wrapped (task type with its success and failure types).
  virtual std::type_index typeID() const noexcept = 0;
  virtual bool isEqual(const AnyTaskable& other) const noexcept = 0;
  virtual std::size_t hashValue() const noexcept = 0;
  virtual bool isCancelled() const noexcept = 0;
  virtual void cancel() const noexcept = 0;
  /// Waits for the task; its success value as an untyped value (empty for a
  /// task without a result), or its error rethrown.
  virtual platform::Async<std::any> value() const = 0;
};

/// Owns one platform task; destroying the wrapper cancels the task (it does
/// not wait for it). `Failure` is platform::AnyError for tasks that may fail
/// and platform::Never for those that cannot; it takes part in the type identity.
template <class Success, class Failure = platform::AnyError>
class AnyTaskWrapper final : public AnyTaskable {
 public:
  explicit AnyTaskWrapper(platform::Task<Success> task) : task_(std::move(task)) {}
  ~AnyTaskWrapper() override { task_.cancel(); }
  AnyTaskWrapper(const AnyTaskWrapper&) = delete;
  AnyTaskWrapper& operator=(const AnyTaskWrapper&) = delete;

  const platform::Task<Success>& task() const noexcept { return task_; }

  std::type_index typeID() const noexcept override { return typeid(AnyTaskWrapper); }
  bool isEqual(const AnyTaskable& other) const noexcept override {
    if (other.typeID() != typeID()) return false;
    return static_cast<const AnyTaskWrapper&>(other).task_ == task_;
  }
  std::size_t hashValue() const noexcept override { return std::hash<platform::Task<Success>>{}(task_); }
  bool isCancelled() const noexcept override { return task_.isCancelled(); }
  void cancel() const noexcept override { task_.cancel(); }
  platform::Async<std::any> value() const override {
    platform::Task<Success> task = task_;
    if constexpr (std::is_void_v<Success>) {
      co_await task.value();
      co_return std::any();
    } else {
      Success result = co_await task.value();
      co_return std::any(std::move(result));
    }
  }

 private:
  platform::Task<Success> task_;
};

namespace detail {

template <class F>
concept AsyncTaskOperation =
    std::invocable<F&> && platform::detail::IsAsync<std::invoke_result_t<F&>>::value;

template <class F>
using TaskOperationResult = typename std::invoke_result_t<F&>::value_type;

}  // namespace detail

class AnyTask {
 public:
  explicit AnyTask(std::shared_ptr<AnyTaskable> wrapper) noexcept : wrapper_(std::move(wrapper)) {}

  /// Wraps an existing task without starting anything. The last copy of the
  /// handle cancels the task, even while other holders of it remain.
  template <class Success>
  explicit AnyTask(platform::Task<Success> task)
      : wrapper_(std::make_shared<AnyTaskWrapper<Success>>(std::move(task))) {}

  /// Starts an ordinary task: it copies the creating task's task-local values
  /// and inherits its priority unless `options` gives one; `options` also
  /// carries the name, the operation's isolation and an executor preference.
  template <detail::AsyncTaskOperation F>
  explicit AnyTask(F operation, platform::TaskOptions options = {})
      : AnyTask(platform::Task<detail::TaskOperationResult<F>>(std::move(operation), std::move(options))) {}

  /// Starts a detached task: no task-local values, the given priority or the
  /// default one.
  template <detail::AsyncTaskOperation F>
  static AnyTask detached(F operation, platform::TaskOptions options = {}) {
    return AnyTask(platform::Task<detail::TaskOperationResult<F>>::detached(std::move(operation), std::move(options)));
  }

  /// Starts the task through `_immediate` (an ordinary task here).
  template <detail::AsyncTaskOperation F>
  static AnyTask immediate(F operation, platform::TaskOptions options = {});

  /// Starts an ordinary task (bound to no actor) that runs `body` with a
  /// throwing task group whose children return `ChildResult`. When the body
  /// returns, the task waits for the children still running; when it throws,
  /// the children are cancelled and waited for, and the task fails with the
  /// body's error.
  template <class ChildResult, class Body>
    requires std::invocable<Body&, platform::ThrowingTaskGroup<ChildResult>&>
  static AnyTask group(Body body, std::optional<platform::TaskPriority> priority = std::nullopt) {
    return AnyTask(platform::Task(groupOperation<ChildResult>(std::move(body)), groupOptions(priority)));
  }

  /// As `group`, in a detached task.
  template <class ChildResult, class Body>
    requires std::invocable<Body&, platform::ThrowingTaskGroup<ChildResult>&>
  static AnyTask detachedGroup(Body body, std::optional<platform::TaskPriority> priority = std::nullopt) {
    using R = typename std::invoke_result_t<Body&, platform::ThrowingTaskGroup<ChildResult>&>::value_type;
    return AnyTask(platform::Task<R>::detached(groupOperation<ChildResult>(std::move(body)), groupOptions(priority)));
  }

  const std::shared_ptr<AnyTaskable>& wrapper() const noexcept { return wrapper_; }

  bool isCancelled() const noexcept { return wrapper_->isCancelled(); }
  void cancel() const noexcept { wrapper_->cancel(); }

  /// Waits for the task: its value untyped, or its error rethrown. The caller
  /// continues on its own executor.
  platform::Async<std::any> value() const { return wrapper_->value(); }

  /// Waits like `value()` and never throws: success with the value, or
  /// failure with the error `value()` would have thrown.
  platform::Async<Result<std::any>> result() const {
    std::shared_ptr<AnyTaskable> wrapper = wrapper_;
    std::exception_ptr error;
    std::any success;
    try {
      success = co_await wrapper->value();
    } catch (...) {
      error = std::current_exception();
    }
    if (error) co_return Result<std::any>::failure(error);
    co_return Result<std::any>::success(std::move(success));
  }

  friend bool operator==(const AnyTask& a, const AnyTask& b) noexcept { return a.wrapper_->isEqual(*b.wrapper_); }
  std::size_t hashValue() const noexcept { return wrapper_->hashValue(); }

 private:
  template <class ChildResult, class Body>
  static auto groupOperation(Body body) {
    using R = typename std::invoke_result_t<Body&, platform::ThrowingTaskGroup<ChildResult>&>::value_type;
    return [body = std::move(body)]() mutable -> platform::Async<R> {
      // Called before the co_await (see the note on g++ in Async.hpp).
      auto run = platform::withThrowingTaskGroup<ChildResult>(std::move(body));
      co_return co_await run;
    };
  }
  static platform::TaskOptions groupOptions(std::optional<platform::TaskPriority> priority) {
    platform::TaskOptions options;
    options.priority = priority;
    return options;
  }

  std::shared_ptr<AnyTaskable> wrapper_;
};

/// Starts a task that on systems with immediate tasks would run at once up to
/// its first suspension; this system has none, so it is an ordinary task with
/// the same name, priority and operation, enqueued and not yet started when
/// the call returns.
template <detail::AsyncTaskOperation F>
platform::Task<detail::TaskOperationResult<F>> _immediate(F operation, platform::TaskOptions options = {}) {
  return platform::Task<detail::TaskOperationResult<F>>(std::move(operation), std::move(options));
}

template <detail::AsyncTaskOperation F>
AnyTask AnyTask::immediate(F operation, platform::TaskOptions options) {
  return AnyTask(_immediate(std::move(operation), std::move(options)));
}

}  // namespace pelmora

template <>
struct std::hash<pelmora::AnyTask> {
  std::size_t operator()(const pelmora::AnyTask& task) const noexcept { return task.hashValue(); }
};

#pragma GCC diagnostic pop
