/*
 * Holds the state behind a task: its options, cancellation, completion and task-local values. The
 * constructor settles what a new task inherits from the one creating it, and start() queues the
 * coroutine on the executor chosen there. Cancellation handlers and completion waiters are
 * intrusive lists guarded by the task's mutex; cancel() and markFinished() detach the whole list
 * under the lock and call the nodes after releasing it. The free functions at the end read the
 * current task and have a fallback for code that runs outside one.
 */
#include "Platform/Concurrency/Task.hpp"

#include <exception>
#include <string>
#include <thread>

#include "Platform/Concurrency/TaskGroup.hpp"
#include "Platform/Fatal.hpp"

namespace platform {

const char* CancellationError::what() const noexcept { return "CancellationError()"; }

namespace detail {

namespace {

// Phases of a cancellation handler node. Unregistering takes it from registered back to idle,
// while cancel() takes it from registered to running and then to done.
constexpr int kIdle = 0;
constexpr int kRegistered = 1;
constexpr int kRunning = 2;
constexpr int kDone = 3;

// Task-local values for code that runs on a thread outside any task.
thread_local TaskLocals threadLocals;

void callCancellationHandler(const std::function<void()>& handler) noexcept {
  if (!handler) return;
  try {
    handler();
  } catch (...) {
    fatalErrorWithoutLocation("A task cancellation handler threw");
  }
}

}  // namespace

// An explicit priority wins; otherwise the creator's is used unless the task is detached. Detached
// tasks also start without the creator's task-local values, and only child tasks inherit the
// executor preference.
TaskState::TaskState(TaskOptions options, TaskKind kind, bool startCancelled)
    : cancelled_(startCancelled),
      name_(std::move(options.name)),
      isolation_(std::move(options.isolation)),
      preference_(std::move(options.executorPreference)) {
  TaskState* creator = currentTask();
  if (options.priority) {
    priority_ = *options.priority;
  } else if (kind != TaskKind::detached && creator != nullptr) {
    priority_ = creator->priority();
  }
  if (kind != TaskKind::detached) locals = currentTaskLocals();
  if (!preference_ && kind == TaskKind::child && creator != nullptr) {
    preference_ = creator->executorPreference();
  }
  // Isolation decides before a preference: a task isolated to an actor starts on that actor's
  // executor even if it also prefers another one.
  if (isolation_) {
    firstExecutor_ = isolation_.executor().get();
  } else if (preference_) {
    firstExecutor_ = preference_.get();
  } else {
    firstExecutor_ = globalConcurrentExecutor().get();
  }
}

TaskState::~TaskState() = default;

void TaskState::start(std::coroutine_handle<> root) { firstExecutor_->enqueue(Job(root, this)); }

void TaskState::cancel() noexcept {
  // Only the first call gets past the exchange, so handlers run at most once.
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  CancellationHandlerNode* taken = nullptr;
  {
    std::lock_guard lock(mutex_);
    taken = std::exchange(handlers_, nullptr);
    for (CancellationHandlerNode* node = taken; node != nullptr; node = node->next) {
      // Marked under the lock, so a concurrent unregister either unlinks the node before this or
      // sees that it must wait for the handler.
      node->phase.store(kRunning, std::memory_order_relaxed);
    }
  }
  while (taken != nullptr) {
    // Read before the phase becomes done, since the node may be gone after that.
    CancellationHandlerNode* next = taken->next;
    taken->invoke(taken);
    taken->phase.store(kDone, std::memory_order_release);  // the owner may free it from here on
    taken = next;
  }
}

bool TaskState::registerCancellationHandler(CancellationHandlerNode& node) noexcept {
  std::lock_guard lock(mutex_);
  // cancel() sets the flag before it takes the mutex. A node added here while the flag is still
  // clear is therefore in the list when cancel() collects it; otherwise false is returned and the
  // caller must run the handler itself.
  if (cancelled_.load(std::memory_order_acquire)) return false;
  node.previous = nullptr;
  node.next = handlers_;
  if (handlers_ != nullptr) handlers_->previous = &node;
  handlers_ = &node;
  node.phase.store(kRegistered, std::memory_order_relaxed);
  return true;
}

// When this returns, the handler is not running and will not be called, so the owner may destroy
// the node.
void TaskState::unregisterCancellationHandler(CancellationHandlerNode& node) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (node.phase.load(std::memory_order_relaxed) == kRegistered) {
      if (node.previous != nullptr) node.previous->next = node.next;
      if (node.next != nullptr) node.next->previous = node.previous;
      if (handlers_ == &node) handlers_ = node.next;
      node.phase.store(kIdle, std::memory_order_relaxed);
      return;
    }
  }
  // Taken by a concurrent cancel(): wait until the handler has returned.
  while (node.phase.load(std::memory_order_acquire) == kRunning) std::this_thread::yield();
}

// Returns false when the task has already finished; the node is then not linked, will not be
// called and stays with the caller.
bool TaskState::addCompletionWaiter(CompletionWaitNode& node) noexcept {
  std::lock_guard lock(mutex_);
  if (finished_.load(std::memory_order_relaxed)) return false;
  node.next = waiters_;
  waiters_ = &node;
  return true;
}

void TaskState::markFinished() noexcept {
  CompletionWaitNode* taken = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock that takes the list, so a waiter is either in the list or refused by
    // addCompletionWaiter, never forgotten.
    finished_.store(true, std::memory_order_release);
    taken = std::exchange(waiters_, nullptr);
  }
  // Tell the waiters in the order they began to wait.
  CompletionWaitNode* ordered = nullptr;
  // Waiters are added at the head, so A, B, C are taken as C, B, A. Moving each one to the front
  // of the new list restores A, B, C.
  while (taken != nullptr) {
    CompletionWaitNode* next = taken->next;
    taken->next = ordered;
    ordered = taken;
    taken = next;
  }
  while (ordered != nullptr) {
    // Read first because the callback may delete its node, as the main run loop's waiter does.
    CompletionWaitNode* next = ordered->next;
    ordered->finished(ordered);
    ordered = next;
  }
}

// The reference is to the live storage that setCurrentTaskLocals assigns over, so copy the values
// if they must survive such a call.
const TaskLocals& currentTaskLocals() noexcept {
  if (TaskState* task = currentTask()) return task->locals;
  return threadLocals;
}

void setCurrentTaskLocals(TaskLocals locals) noexcept {
  if (TaskState* task = currentTask()) {
    task->locals = std::move(locals);
  } else {
    threadLocals = std::move(locals);
  }
}

CancellationScope::CancellationScope(std::function<void()> onCancel) : onCancel_(std::move(onCancel)) {
  // Set before registering, because another thread may cancel the task and call the node right
  // after that.
  invoke = &CancellationScope::run;
  TaskState* task = currentTask();
  if (task == nullptr) return;
  if (task->registerCancellationHandler(*this)) {
    task_ = task;
  } else {
    // The task was already cancelled, so the handler runs now on this thread, and with no task
    // recorded the destructor has nothing to unregister.
    callCancellationHandler(onCancel_);
  }
}

CancellationScope::~CancellationScope() {
  // May wait for a handler running on another thread, which keeps onCancel_ alive until that call
  // returns.
  if (task_ != nullptr) task_->unregisterCancellationHandler(*this);
}

void CancellationScope::run(CancellationHandlerNode* node) noexcept {
  callCancellationHandler(static_cast<CancellationScope*>(node)->onCancel_);
}

bool TaskGroupCore::isCancelled() const noexcept {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void TaskGroupCore::cancelAll() noexcept {
  std::vector<std::shared_ptr<TaskState>> children;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // The copied pointers keep the children alive, and cancelling them outside the lock lets their
    // handlers call back into the group.
    children.assign(running_.begin(), running_.end());
  }
  for (const auto& child : children) child->cancel();
}

void TaskGroupCore::childOfNonThrowingGroupThrew(const std::exception_ptr& error) {
  std::string message = "A child task of a non-throwing task group threw";
  try {
    // Rethrowing is the way to reach the exception's message; one not derived from std::exception
    // leaves the general text.
    std::rethrow_exception(error);
  } catch (const std::exception& thrown) {
    message += ": ";
    message += thrown.what();
  } catch (...) {
  }
  fatalErrorWithoutLocation(message);
}

}  // namespace detail

bool isCurrentTaskCancelled() noexcept {
  detail::TaskState* task = detail::currentTask();
  return task != nullptr && task->isCancelled();
}

void checkCancellation() {
  if (isCurrentTaskCancelled()) throw CancellationError();
}

TaskPriority currentTaskPriority() noexcept {
  detail::TaskState* task = detail::currentTask();
  return task != nullptr ? task->priority() : TaskPriority::medium;
}

std::optional<std::string> currentTaskName() {
  detail::TaskState* task = detail::currentTask();
  return task != nullptr ? task->name() : std::nullopt;
}

}  // namespace platform
