#pragma once
// Task groups: structured child tasks.
//
//   auto call = platform::withTaskGroup<int>(
//       [&](platform::TaskGroup<int>& group) -> platform::Async<int> {
//         group.addTask([]() -> platform::Async<int> { co_return 1; });
//         group.addTask([]() -> platform::Async<int> { co_return 2; });
//         int total = 0;
//         for (;;) {
//           std::optional<int> value = co_await group.next();
//           if (!value) break;
//           total += *value;
//         }
//         co_return total;
//       });
//   int sum = co_await call;
//
// Children run concurrently (each on its own isolation, the shared pool by
// default) and inherit the group task's priority, task-local values and
// executor preference. `next()` yields results in the order the children
// finish. Cancelling the task that runs the group, or `cancelAll()`, cancels
// every child. When the body returns the group waits for the children still
// running; when it throws, it cancels them first, waits, then rethrows.
// Only the group's own task may use the group object.

#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Fatal.hpp"

// GCC gives the coroutine frames of templates external linkage (its bug
// 101118) and then warns when a template argument lives in an anonymous
// namespace, so that warning is silenced for the coroutines defined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace platform {

namespace detail {

/// Stops the process: a child of a group that cannot fail threw.
[[noreturn]] void childOfNonThrowingGroupThrew(const TaskState& child, const std::exception_ptr& error);

class TaskGroupCore {
 public:
  bool isCancelled() const noexcept;
  void cancelAll() noexcept;

 protected:

  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::list<std::shared_ptr<TaskState>> running_;
  std::size_t pending_ = 0;
  Resumption* waiter_ = nullptr;
};

template <class T>
struct ChildOutcome {
  std::optional<Stored<T>> value;
  std::exception_ptr error;
};

template <class T>
class TaskGroupState;

template <class T>
class GroupChild final : public TaskState {
 public:
  GroupChild(TaskOptions options, std::shared_ptr<TaskGroupState<T>> group)
      : TaskState(std::move(options), TaskKind::child), group_(std::move(group)) {}

  void complete(std::optional<Stored<T>> value, std::exception_ptr error) noexcept {
    // A child that gave up because it was cancelled has no outcome: a
    // non-throwing group cannot fail, and its `next()` skips the child.
    const bool cancelledOut = !group_->throwing() && isCancelled() && isCancellationError(error);
    if (error && !cancelledOut && !group_->throwing()) childOfNonThrowingGroupThrew(*this, error);
    group_->childFinished(position, ChildOutcome<T>{std::move(value), std::move(error)}, cancelledOut);
    markFinished();
  }

  std::list<std::shared_ptr<TaskState>>::iterator position;

 private:
  // An abandoned child never finishes: it leaves its group as a child that
  // was cancelled out does, so that the group's task is told rather than
  // waiting for it for ever, and the group and this child, which hold each
  // other, can both go.
  void destroyCoroutines(std::coroutine_handle<> root) noexcept override {
    const std::shared_ptr<TaskGroupState<T>> group = group_;
    root.destroy();  // the group still holds this child
    group->childFinished(position, ChildOutcome<T>{}, /*skipped=*/true);
  }

  std::shared_ptr<TaskGroupState<T>> group_;
};

template <class T>
class TaskGroupState final : public TaskGroupCore,
                             public std::enable_shared_from_this<TaskGroupState<T>> {
 public:
  explicit TaskGroupState(bool throwing) noexcept : throwing_(throwing) {}

  template <class F>
  void add(F operation, TaskOptions options, bool parentCancelled) {
    auto child = std::make_shared<GroupChild<T>>(std::move(options), this->shared_from_this());
    RootCoroutine root = runTask(child, std::make_unique<F>(std::move(operation)));
    bool cancelNow = parentCancelled;
    {
      std::lock_guard lock(mutex_);
      child->position = running_.insert(running_.end(), child);
      ++pending_;
      cancelNow = cancelNow || cancelled_;
    }
    if (cancelNow) child->cancel();
    child->start(root.handle);
  }

  /// Records a finished child; a `skipped` child leaves no outcome for `next()`.
  void childFinished(std::list<std::shared_ptr<TaskState>>::iterator position, ChildOutcome<T> outcome,
                     bool skipped) noexcept {
    Resumption* waiter = nullptr;
    std::shared_ptr<TaskState> finished;
    {
      std::lock_guard lock(mutex_);
      finished = std::move(*position);
      running_.erase(position);
      if (!skipped) ready_.push_back(std::move(outcome));
      --pending_;
      // A waiter wakes for an outcome, or for the end of the children.
      if (!skipped || pending_ == 0) waiter = std::exchange(waiter_, nullptr);
    }
    if (waiter != nullptr) waiter->resume(/*fromEndingJob=*/true);
  }

  bool throwing() const noexcept { return throwing_; }

  bool isEmpty() const {
    std::lock_guard lock(mutex_);
    return pending_ == 0 && ready_.empty();
  }

  /// Awaits the next finished child; empty when no child is left.
  class NextAwaiter {
   public:
    explicit NextAwaiter(TaskGroupState& group) noexcept : group_(&group) {}
    bool await_ready() { return group_->take(outcome_, nullptr); }
    bool await_suspend(std::coroutine_handle<> caller) {
      resumption_.capture(caller);
      if (group_->take(outcome_, &resumption_)) return false;
      return resumption_.arm();
    }
    std::optional<ChildOutcome<T>> await_resume() {
      if (!outcome_) group_->take(outcome_, nullptr);
      return std::move(outcome_);
    }

   private:
    TaskGroupState* group_;
    std::optional<ChildOutcome<T>> outcome_;
    Resumption resumption_;
  };

 private:
  // True when there is an outcome to take (now in `out`) or no child left;
  // otherwise registers `waiter` (when given) and returns false.
  bool take(std::optional<ChildOutcome<T>>& out, Resumption* waiter) {
    std::lock_guard lock(mutex_);
    if (!ready_.empty()) {
      out.emplace(std::move(ready_.front()));
      ready_.pop_front();
      return true;
    }
    if (pending_ == 0) return true;
    if (waiter != nullptr) waiter_ = waiter;
    return false;
  }

  std::deque<ChildOutcome<T>> ready_;
  bool throwing_;
};

template <class ChildResult, bool Throwing>
class BasicTaskGroup : CancellationHandlerNode {
 public:
  BasicTaskGroup() : state_(std::make_shared<TaskGroupState<ChildResult>>(Throwing)) {
    parent_ = currentTask();
    invoke = &BasicTaskGroup::parentCancelled;
    if (parent_ != nullptr && !parent_->registerCancellationHandler(*this)) {
      state_->cancelAll();
      parent_ = nullptr;
    }
  }
  ~BasicTaskGroup() {
    if (parent_ != nullptr) parent_->unregisterCancellationHandler(*this);
  }
  BasicTaskGroup(const BasicTaskGroup&) = delete;
  BasicTaskGroup& operator=(const BasicTaskGroup&) = delete;

  /// Starts a child task. Options: name, priority, isolation (the child's
  /// own actor), executor preference. A child added to a cancelled group
  /// starts cancelled.
  template <class F>
    requires AsyncOperation<F, ChildResult>
  void addTask(F operation, TaskOptions options = {}) {
    state_->add(std::move(operation), std::move(options), isCancelled());
  }

  /// Like `addTask`, but adds nothing and returns false when the group is
  /// cancelled.
  template <class F>
    requires AsyncOperation<F, ChildResult>
  bool addTaskUnlessCancelled(F operation, TaskOptions options = {}) {
    if (isCancelled()) return false;
    addTask(std::move(operation), std::move(options));
    return true;
  }

  class NextAwaiter {
   public:
    explicit NextAwaiter(TaskGroupState<ChildResult>& state) noexcept : inner_(state) {}
    bool await_ready() { return inner_.await_ready(); }
    bool await_suspend(std::coroutine_handle<> caller) { return inner_.await_suspend(caller); }
    std::optional<Stored<ChildResult>> await_resume() {
      std::optional<ChildOutcome<ChildResult>> outcome = inner_.await_resume();
      if (!outcome) return std::nullopt;
      if (outcome->error) std::rethrow_exception(outcome->error);
      return std::move(outcome->value);
    }

   private:
    typename TaskGroupState<ChildResult>::NextAwaiter inner_;
  };

  /// `co_await group.next()`: the result of the next child to finish
  /// (`std::monostate` for `void` children), or empty when none is left. In
  /// a throwing group a child's error is rethrown here.
  NextAwaiter next() { return NextAwaiter(*state_); }

  /// Waits until every child has finished (a throwing group rethrows the
  /// first child error it meets).
  Async<void> waitForAll() {
    for (;;) {
      std::optional<Stored<ChildResult>> result = co_await next();
      if (!result) break;
    }
  }

  void cancelAll() noexcept { state_->cancelAll(); }
  /// Whether the group, or the task running it, is cancelled.
  bool isCancelled() const noexcept {
    return state_->isCancelled() || (parent_ != nullptr && parent_->isCancelled());
  }
  /// Whether no child is running or waiting to be taken.
  bool isEmpty() const { return state_->isEmpty(); }

  /// Waits for every child, ignoring the outcomes. For `withTaskGroup`.
  Async<void> drainIgnoringOutcomes() {
    for (;;) {
      std::optional<ChildOutcome<ChildResult>> outcome =
          co_await typename TaskGroupState<ChildResult>::NextAwaiter(*state_);
      if (!outcome) break;
    }
  }

 private:
  static void parentCancelled(CancellationHandlerNode* node) noexcept {
    static_cast<BasicTaskGroup*>(node)->state_->cancelAll();
  }

  std::shared_ptr<TaskGroupState<ChildResult>> state_;
  TaskState* parent_ = nullptr;
};

template <class Group, class Body,
          class R = typename std::invoke_result_t<Body&, Group&>::value_type>
Async<R> runTaskGroup(Body body) {
  Group group;
  std::optional<Stored<R>> result;
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<R>) {
      co_await body(group);
      result.emplace();
    } else {
      result.emplace(co_await body(group));
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) group.cancelAll();
  co_await group.drainIgnoringOutcomes();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace detail

/// A group whose children cannot fail: a child that throws stops the process.
template <class ChildResult>
class TaskGroup : public detail::BasicTaskGroup<ChildResult, false> {};

/// A group whose children may throw; `next()` rethrows their errors.
template <class ChildResult>
class ThrowingTaskGroup : public detail::BasicTaskGroup<ChildResult, true> {};

/// Runs `body` with a new group; see the top of this file. Name the call,
/// then await it.
template <class ChildResult, class Body>
  requires std::invocable<Body&, TaskGroup<ChildResult>&>
auto withTaskGroup(Body body)
    -> AsyncCallOf<typename std::invoke_result_t<Body&, TaskGroup<ChildResult>&>::value_type> {
  using R = typename std::invoke_result_t<Body&, TaskGroup<ChildResult>&>::value_type;
  return AsyncCallOf<R>(detail::runTaskGroup<TaskGroup<ChildResult>>(std::move(body)));
}

template <class ChildResult, class Body>
  requires std::invocable<Body&, ThrowingTaskGroup<ChildResult>&>
auto withThrowingTaskGroup(Body body)
    -> AsyncCallOf<typename std::invoke_result_t<Body&, ThrowingTaskGroup<ChildResult>&>::value_type> {
  using R = typename std::invoke_result_t<Body&, ThrowingTaskGroup<ChildResult>&>::value_type;
  return AsyncCallOf<R>(detail::runTaskGroup<ThrowingTaskGroup<ChildResult>>(std::move(body)));
}

}  // namespace platform

#pragma GCC diagnostic pop
