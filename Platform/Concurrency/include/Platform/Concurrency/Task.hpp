#pragma once
// Tasks: units of asynchronous work with cooperative cancellation.
//
//   platform::Task task([]() -> platform::Async<int> { co_return 7; });
//   int seven = co_await task.value();
//   platform::Task onMain(operation, platform::TaskOptions().withIsolation(platform::MainActor::shared()));
//
// A new task is enqueued, never run inline: when the creating call returns
// its operation has not started (unless it asks to start immediately, see
// `TaskOptions::startsImmediately`). Its operation runs where `TaskOptions::
// isolation` says (an actor, the main actor, or by default the shared pool);
// it never takes over the creating code's actor. The handle is a shared
// reference compared and hashed by identity; dropping it neither cancels nor
// stops the task. The operation callable is owned by the task until it ends,
// so lambda captures stay valid for the whole run.
//
// Cancellation is cooperative: `cancel()` sets the task's flag and runs its
// cancellation handlers; the runtime's waits (sleeps, stream `next`, ...)
// wake up, and code checks with `checkCancellation()`. Cancelling a task
// reaches the children of its task groups, not tasks it created otherwise.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Executor.hpp"

// GCC gives the coroutine frames of templates external linkage (its bug
// 101118) and then warns when a template argument lives in an anonymous
// namespace, so that warning is silenced for the coroutines defined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace platform {

/// Thrown by the runtime's waits when the waiting task is cancelled.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override;
};

/// The priority of a task (stored and inherited; the pools do not reorder).
enum class TaskPriority : std::uint8_t {
  background = 9,
  utility = 17,
  low = 17,
  medium = 21,
  high = 25,
  userInitiated = 25,
};

/// How a task is created:
///   `TaskOptions().withIsolation(actor).withName("reader")`.
/// Not an aggregate on purpose (see the note on g++ in Async.hpp).
class TaskOptions {
 public:
  TaskOptions() noexcept {}

  /// Shown by diagnostics.
  std::optional<std::string> name;
  /// Absent: the creating task's priority (ordinary and child tasks), or
  /// `medium` (detached tasks and outside any task).
  std::optional<TaskPriority> priority;
  /// Where the operation runs: an actor, `MainActor::shared()`, or none
  /// (the shared pool).
  Isolation isolation;
  /// Where work of the task that is not isolated to an actor runs, in place of
  /// the shared pool.
  std::shared_ptr<Executor> executorPreference;
  /// When the creating code already runs on the task's first executor (its
  /// isolation's, for example the main thread for the main actor), the
  /// operation starts inside the creating call and runs until it first
  /// suspends or ends, as if its first job had been run next; elsewhere, and
  /// once the runtime has shut down, the task is enqueued as usual.
  bool startsImmediately = false;

  TaskOptions withName(std::string value) && {
    name = std::move(value);
    return std::move(*this);
  }
  TaskOptions withPriority(TaskPriority value) && {
    priority = value;
    return std::move(*this);
  }
  TaskOptions withIsolation(Isolation value) && {
    isolation = std::move(value);
    return std::move(*this);
  }
  TaskOptions withExecutorPreference(std::shared_ptr<Executor> value) && {
    executorPreference = std::move(value);
    return std::move(*this);
  }
  TaskOptions startingImmediately() && {
    startsImmediately = true;
    return std::move(*this);
  }
};

namespace detail {

/// A registered cancellation handler; the owner keeps it alive until it has
/// been unregistered.
struct CancellationHandlerNode {
  void (*invoke)(CancellationHandlerNode*) noexcept = nullptr;
  CancellationHandlerNode* next = nullptr;
  CancellationHandlerNode* previous = nullptr;
  std::atomic<int> phase{0};
};

/// Told when a task finishes.
struct CompletionWaitNode {
  void (*finished)(CompletionWaitNode*) noexcept = nullptr;
  CompletionWaitNode* next = nullptr;
};

struct TaskLocalNode;
using TaskLocals = std::shared_ptr<const TaskLocalNode>;

enum class TaskKind { ordinary, detached, child };

class TaskState {
 public:
  /// Resolves priority, name, task-local values and the first executor from
  /// the options and the creating context.
  TaskState(TaskOptions options, TaskKind kind, bool startCancelled = false);
  virtual ~TaskState();
  TaskState(const TaskState&) = delete;
  TaskState& operator=(const TaskState&) = delete;

  bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
  /// Sets the flag once and runs the registered handlers on this thread.
  void cancel() noexcept;

  /// False (and nothing registered) when the task is already cancelled.
  bool registerCancellationHandler(CancellationHandlerNode& node) noexcept;
  /// Removes the handler; waits while a concurrent `cancel()` is running it.
  void unregisterCancellationHandler(CancellationHandlerNode& node) noexcept;

  bool isFinished() const noexcept { return finished_.load(std::memory_order_acquire); }
  /// False (and nothing registered) when the task has already finished.
  bool addCompletionWaiter(CompletionWaitNode& node) noexcept;

  TaskPriority priority() const noexcept { return priority_; }
  const std::optional<std::string>& name() const noexcept { return name_; }
  const std::shared_ptr<Executor>& executorPreference() const noexcept { return preference_; }

  /// Enqueues the task's root coroutine on its first executor, or runs it
  /// here when `immediately` and that executor is the current one.
  void start(std::coroutine_handle<> root, bool immediately = false);

  /// Gives up a task that can never run again (a job of it was refused after
  /// the process shut down): its coroutines are destroyed from its root, and
  /// it lets go of its actor and executors as a finished task does. The job
  /// that suspended the task may still be returning on another thread, so
  /// until the runtime's threads have been joined the destruction waits for
  /// that join. May destroy this state.
  void abandon() noexcept;

  /// Destroys the coroutines of an abandoned task from `root` (taken by
  /// `abandon`). For the runtime, once no job of the task can be running.
  /// May destroy this state.
  void destroyAbandoned(std::coroutine_handle<> root) noexcept;

  /// Task-local values in effect; changed only by the task's own code.
  TaskLocals locals;

 protected:
  /// Marks the task finished and tells the completion waiters.
  void markFinished() noexcept;

  /// Destroys the coroutines of an abandoned task from `root`, which holds
  /// the last reference to this state unless someone else keeps one. A task
  /// that has a place elsewhere (a group's child) gives it up here too.
  virtual void destroyCoroutines(std::coroutine_handle<> root) noexcept { root.destroy(); }

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
  std::mutex mutex_;
  CancellationHandlerNode* handlers_ = nullptr;
  CompletionWaitNode* waiters_ = nullptr;
  TaskPriority priority_ = TaskPriority::medium;
  std::optional<std::string> name_;
  Isolation isolation_;
  std::shared_ptr<Executor> preference_;
  Executor* firstExecutor_ = nullptr;
  std::atomic<void*> root_{nullptr};
};

inline TaskState* currentTask() noexcept { return currentContext.task; }

/// "task \"name\"", "an unnamed task" or "code outside any task", for messages.
std::string describeTask(const TaskState* task);
/// The text of a caught error, for messages ("unknown error" when it has none).
std::string describeError(const std::exception_ptr& error);
/// Whether `error` holds a `CancellationError`.
bool isCancellationError(const std::exception_ptr& error) noexcept;
/// Reports, through the platform's diagnostics hook, an error that ended a task
/// whose value nobody took.
void reportUnobservedTaskError(const TaskState& task, const std::exception_ptr& error) noexcept;

template <class T>
class TaskBox final : public TaskState {
 public:
  using TaskState::TaskState;
  ~TaskBox() override {
    if (error_ && !observed_.load(std::memory_order_acquire)) reportUnobservedTaskError(*this, error_);
  }

  void complete(std::optional<Stored<T>> value, std::exception_ptr error) noexcept {
    value_ = std::move(value);
    error_ = std::move(error);
    markFinished();
  }

  /// The result of a finished task: its value, or its error rethrown.
  T get() const {
    observed_.store(true, std::memory_order_release);
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<T>) return *value_;
  }

 private:
  std::optional<Stored<T>> value_;
  std::exception_ptr error_;
  mutable std::atomic<bool> observed_{false};
};

/// The coroutine at the bottom of every task: owns the operation, runs it,
/// and hands the outcome to the task's state.
struct RootCoroutine {
  struct promise_type {
    RootCoroutine get_return_object() noexcept {
      return {std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

template <class F>
using OperationResult = typename std::invoke_result_t<F&>::value_type;

template <class F, class T>
concept AsyncOperation = std::invocable<F&> && IsAsync<std::invoke_result_t<F&>>::value &&
                         std::is_same_v<OperationResult<F>, T>;

template <class State, class F>
RootCoroutine runTask(std::shared_ptr<State> state, std::unique_ptr<F> operation) {
  using T = OperationResult<F>;
  std::optional<Stored<T>> value;
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await (*operation)();
      value.emplace();
    } else {
      value.emplace(co_await (*operation)());
    }
  } catch (...) {
    error = std::current_exception();
  }
  operation.reset();  // captures are released before anyone sees the outcome
  state->complete(std::move(value), std::move(error));
}

template <class T, class F>
std::shared_ptr<TaskBox<T>> spawnTask(F operation, TaskOptions options, TaskKind kind) {
  const bool immediately = options.startsImmediately;
  auto box = std::make_shared<TaskBox<T>>(std::move(options), kind);
  RootCoroutine root = runTask(box, std::make_unique<F>(std::move(operation)));
  box->start(root.handle, immediately);
  return box;
}

template <class T>
class TaskValueAwaiter : CompletionWaitNode {
 public:
  explicit TaskValueAwaiter(std::shared_ptr<TaskBox<T>> box) noexcept : box_(std::move(box)) {}

  bool await_ready() const noexcept { return box_->isFinished(); }
  bool await_suspend(std::coroutine_handle<> caller) noexcept {
    resumption_.capture(caller);
    finished = &TaskValueAwaiter::wake;
    if (!box_->addCompletionWaiter(*this)) return false;
    return resumption_.arm();
  }
  T await_resume() const { return box_->get(); }

 private:
  static void wake(CompletionWaitNode* node) noexcept {
    static_cast<TaskValueAwaiter*>(node)->resumption_.resume(/*fromEndingJob=*/true);
  }
  std::shared_ptr<TaskBox<T>> box_;
  Resumption resumption_;
};

}  // namespace detail

/// A handle to a running task whose operation returns `Async<T>`.
template <class T = void>
class Task {
 public:
  using Success = T;

  /// Starts an ordinary task: it copies the creating task's task-local values
  /// and its priority (unless one is given).
  template <class F>
    requires detail::AsyncOperation<F, T>
  explicit Task(F operation, TaskOptions options = {})
      : state_(detail::spawnTask<T>(std::move(operation), std::move(options),
                                    detail::TaskKind::ordinary)) {}

  /// Starts a detached task: no task-local values, priority as given or
  /// `medium`.
  template <class F>
    requires detail::AsyncOperation<F, T>
  static Task detached(F operation, TaskOptions options = {}) {
    return Task(detail::spawnTask<T>(std::move(operation), std::move(options),
                                     detail::TaskKind::detached));
  }

  /// Requests cancellation (cooperative; see the top of this file).
  void cancel() const noexcept { state_->cancel(); }
  bool isCancelled() const noexcept { return state_->isCancelled(); }

  /// `co_await task.value()`: waits until the task has finished and returns
  /// its value or rethrows its error. Any number of tasks may wait at once;
  /// waiting is not ended by the waiter's own cancellation.
  detail::TaskValueAwaiter<T> value() const { return detail::TaskValueAwaiter<T>(state_); }

  /// Identity of the task (equal handles share it).
  const void* identity() const noexcept { return state_.get(); }

  friend bool operator==(const Task& a, const Task& b) noexcept { return a.state_ == b.state_; }

  /// For the runtime's own helpers.
  const std::shared_ptr<detail::TaskBox<T>>& state() const noexcept { return state_; }

 private:
  explicit Task(std::shared_ptr<detail::TaskBox<T>> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskBox<T>> state_;
};

template <class F>
Task(F) -> Task<detail::OperationResult<F>>;
template <class F>
Task(F, TaskOptions) -> Task<detail::OperationResult<F>>;

// The current task, for synchronous and asynchronous code alike.

/// Whether the task running the calling code is cancelled (false outside
/// any task). Never throws.
bool isCurrentTaskCancelled() noexcept;

/// Throws `CancellationError` when the task running the calling code is
/// cancelled.
void checkCancellation();

/// The priority of the current task (`medium` outside any task).
TaskPriority currentTaskPriority() noexcept;

/// The name of the current task, if it has one.
std::optional<std::string> currentTaskName();

namespace detail {

/// Registers `onCancel` with the current task for its lifetime; runs it at
/// once when the task is already cancelled.
class CancellationScope : CancellationHandlerNode {
 public:
  explicit CancellationScope(std::function<void()> onCancel);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  static void run(CancellationHandlerNode* node) noexcept;
  std::function<void()> onCancel_;
  TaskState* owner_ = nullptr;  // the task running the scope, for messages
  TaskState* task_ = nullptr;   // set while registered with it
};

}  // namespace detail

namespace detail {
template <class T>
Async<T> runWithCancellationHandler(Async<T> operation, std::function<void()> onCancel) {
  CancellationScope scope(std::move(onCancel));
  co_return co_await std::move(operation);
}
}  // namespace detail

/// Runs `operation`; when the current task is cancelled meanwhile, `onCancel`
/// runs once, on the cancelling thread, or at once (before the operation)
/// when the task is already cancelled. Returns only after a running handler
/// has returned. Name the call, then await it.
///
/// The handler runs on whichever thread cancels, while the task may be
/// running: it must be short and thread-safe and must never wait for the
/// task (the task, leaving the operation, waits for a running handler to
/// return, so such a wait never ends). It is for waking the operation up:
/// resuming a continuation, cancelling a timer, closing a descriptor.
template <class T>
AsyncCallOf<T> withTaskCancellationHandler(Async<T> operation, std::function<void()> onCancel) {
  return AsyncCallOf<T>(detail::runWithCancellationHandler(std::move(operation), std::move(onCancel)));
}

namespace detail {

struct TaskLocalNode {
  const void* key;
  std::shared_ptr<const void> value;
  TaskLocals next;
};

/// The task-local values of the calling code: the current task's, or the
/// calling thread's outside any task.
const TaskLocals& currentTaskLocals() noexcept;
void setCurrentTaskLocals(TaskLocals locals) noexcept;

class TaskLocalsRestorer {
 public:
  explicit TaskLocalsRestorer(TaskLocals saved) noexcept : saved_(std::move(saved)) {}
  ~TaskLocalsRestorer() { setCurrentTaskLocals(std::move(saved_)); }
  TaskLocalsRestorer(const TaskLocalsRestorer&) = delete;
  TaskLocalsRestorer& operator=(const TaskLocalsRestorer&) = delete;

 private:
  TaskLocals saved_;
};

}  // namespace detail

/// A value bound for the duration of an operation and seen by the task that
/// runs it, its task-group children and ordinary tasks it creates (copied at
/// creation); detached tasks start without any. Keep instances alive for as
/// long as tasks use them (typically `static`).
template <class T>
class TaskLocal {
 public:
  explicit TaskLocal(T defaultValue = T{}) : default_(std::move(defaultValue)) {}
  TaskLocal(const TaskLocal&) = delete;
  TaskLocal& operator=(const TaskLocal&) = delete;

  /// The innermost bound value, or the default.
  T get() const {
    for (const detail::TaskLocalNode* node = detail::currentTaskLocals().get(); node != nullptr;
         node = node->next.get()) {
      if (node->key == this) return *static_cast<const T*>(node->value.get());
    }
    return default_;
  }

  /// Runs `operation` with `value` bound.
  template <class R>
  Async<R> withValue(T value, Async<R> operation) const {
    detail::TaskLocalsRestorer restore(detail::currentTaskLocals());
    detail::setCurrentTaskLocals(bind(std::move(value)));
    co_return co_await std::move(operation);
  }

  /// Runs the synchronous `body` with `value` bound.
  template <class Body>
    requires std::invocable<Body&>
  decltype(auto) withValue(T value, Body&& body) const {
    detail::TaskLocalsRestorer restore(detail::currentTaskLocals());
    detail::setCurrentTaskLocals(bind(std::move(value)));
    return body();
  }

 private:
  detail::TaskLocals bind(T value) const {
    return std::make_shared<const detail::TaskLocalNode>(detail::TaskLocalNode{
        this, std::make_shared<const T>(std::move(value)), detail::currentTaskLocals()});
  }
  T default_;
};

}  // namespace platform

#pragma GCC diagnostic pop

template <class T>
struct std::hash<platform::Task<T>> {
  std::size_t operator()(const platform::Task<T>& task) const noexcept {
    return std::hash<const void*>{}(task.identity());
  }
};
