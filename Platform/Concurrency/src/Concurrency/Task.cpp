#include "Platform/Concurrency/Task.hpp"

#include <exception>
#include <string>

#include "Concurrency/Pools.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Fatal.hpp"

namespace platform {

const char* CancellationError::what() const noexcept { return "CancellationError()"; }

namespace detail {

namespace {

constexpr int kIdle = 0;
constexpr int kRegistered = 1;
constexpr int kRunning = 2;
constexpr int kDone = 3;

thread_local TaskLocals threadLocals;

// The cancellation handler the calling thread is running, if any.
thread_local CancellationHandlerNode* runningHandler = nullptr;

void callCancellationHandler(const std::function<void()>& handler, const TaskState* task) noexcept {
  if (!handler) return;
  try {
    handler();
  } catch (...) {
    fatalErrorWithoutLocation("A cancellation handler of " + describeTask(task) + " threw: " +
                              describeError(std::current_exception()));
  }
}

}  // namespace

void awaitedTwice() { fatalErrorWithoutLocation("An AsyncCall was awaited more than once"); }

std::string describeTask(const TaskState* task) {
  if (task == nullptr) return "code outside any task";
  if (task->name()) return "task \"" + *task->name() + "\"";
  return "an unnamed task";
}

std::string describeError(const std::exception_ptr& error) {
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& thrown) {
    return thrown.what();
  } catch (...) {
  }
  return "unknown error";
}

void reportUnobservedTaskError(const TaskState& task, const std::exception_ptr& error) noexcept {
  if (isCancellationError(error)) return;  // a cancelled task that nobody waits for is not news
  try {
    reportError("The error of " + describeTask(&task) + " was never taken: " + describeError(error));
  } catch (...) {
  }
}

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
  if (isolation_) {
    firstExecutor_ = isolation_.executor().get();
  } else if (preference_) {
    firstExecutor_ = preference_.get();
  } else {
    firstExecutor_ = globalConcurrentExecutor().get();
  }
}

TaskState::~TaskState() = default;

void TaskState::start(std::coroutine_handle<> root, bool immediately) {
  root_.store(root.address(), std::memory_order_release);
  Job first(root, this);
  if (immediately && firstExecutor_->isCurrent() && !runtimeShutDown()) {
    // The job runs nested in the creating one, which gets its own context
    // back once the task first suspends or ends.
    first.run(*firstExecutor_);
    return;
  }
  firstExecutor_->enqueue(std::move(first));
}

void TaskState::abandon() noexcept {
  if (finished_.load(std::memory_order_acquire)) return;
  void* root = root_.exchange(nullptr, std::memory_order_acq_rel);
  // Never destroyed here: the refused job may have been enqueued by a callee
  // that armed its resumption while the task's own thread is still on its way
  // out of the suspension, in frames that destroying the root would free.
  if (root != nullptr) disposeOfAbandonedTask(*this, std::coroutine_handle<>::from_address(root));
}

void TaskState::destroyAbandoned(std::coroutine_handle<> root) noexcept {
  // Let go of the actor and executors as `markFinished` does, but only once
  // the coroutines (which may hold the last reference to this state) are gone.
  Isolation isolation = std::move(isolation_);
  std::shared_ptr<Executor> preference = std::move(preference_);
  firstExecutor_ = nullptr;
  // Every coroutine of the task is suspended below its root, each owned by
  // its caller's frame: destroying the root destroys them all.
  destroyCoroutines(root);
}

void TaskState::cancel() noexcept {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  CancellationHandlerNode* taken = nullptr;
  {
    std::lock_guard lock(mutex_);
    taken = std::exchange(handlers_, nullptr);
    for (CancellationHandlerNode* node = taken; node != nullptr; node = node->next) {
      node->phase.store(kRunning, std::memory_order_relaxed);
    }
  }
  while (taken != nullptr) {
    CancellationHandlerNode* next = taken->next;
    CancellationHandlerNode* outer = std::exchange(runningHandler, taken);
    taken->invoke(taken);
    runningHandler = outer;
    // The owner may free the node once it sees kDone; the wake-up that follows
    // uses only the address (a futex wake), never the node's memory.
    taken->phase.store(kDone, std::memory_order_release);
    taken->phase.notify_all();
    taken = next;
  }
}

bool TaskState::registerCancellationHandler(CancellationHandlerNode& node) noexcept {
  std::lock_guard lock(mutex_);
  if (cancelled_.load(std::memory_order_acquire)) return false;
  node.previous = nullptr;
  node.next = handlers_;
  if (handlers_ != nullptr) handlers_->previous = &node;
  handlers_ = &node;
  node.phase.store(kRegistered, std::memory_order_relaxed);
  return true;
}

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
  // Taken by a cancel(): unless this thread is the one running the handler
  // (the handler itself ends the wait it belongs to), block until it has
  // returned. Handlers are short and never wait for the task (see Task.hpp),
  // so this wait is brief.
  if (runningHandler == &node) return;
  node.phase.wait(kRunning, std::memory_order_acquire);  // returns once the phase has moved on
}

bool TaskState::addCompletionWaiter(CompletionWaitNode& node) noexcept {
  std::lock_guard lock(mutex_);
  if (finished_.load(std::memory_order_relaxed)) return false;
  node.next = waiters_;
  waiters_ = &node;
  return true;
}

void TaskState::markFinished() noexcept {
  root_.store(nullptr, std::memory_order_release);
  // The task no longer runs anywhere: let go of its actor and executors, so
  // that an actor holding the handle of its own finished task is not kept
  // alive by it.
  {
    Isolation isolation = std::move(isolation_);
    std::shared_ptr<Executor> preference = std::move(preference_);
    firstExecutor_ = nullptr;
  }
  CompletionWaitNode* taken = nullptr;
  {
    std::lock_guard lock(mutex_);
    finished_.store(true, std::memory_order_release);
    taken = std::exchange(waiters_, nullptr);
  }
  // Tell the waiters in the order they began to wait.
  CompletionWaitNode* ordered = nullptr;
  while (taken != nullptr) {
    CompletionWaitNode* next = taken->next;
    taken->next = ordered;
    ordered = taken;
    taken = next;
  }
  while (ordered != nullptr) {
    CompletionWaitNode* next = ordered->next;
    ordered->finished(ordered);
    ordered = next;
  }
}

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
  invoke = &CancellationScope::run;
  TaskState* task = currentTask();
  if (task == nullptr) return;
  owner_ = task;  // set before a cancel() can run the handler
  if (task->registerCancellationHandler(*this)) {
    task_ = task;
  } else {
    callCancellationHandler(onCancel_, task);
  }
}

CancellationScope::~CancellationScope() {
  if (task_ != nullptr) task_->unregisterCancellationHandler(*this);
}

void CancellationScope::run(CancellationHandlerNode* node) noexcept {
  auto* scope = static_cast<CancellationScope*>(node);
  callCancellationHandler(scope->onCancel_, scope->owner_);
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
    children.assign(running_.begin(), running_.end());
  }
  for (const auto& child : children) child->cancel();
}

void childOfNonThrowingGroupThrew(const TaskState& child, const std::exception_ptr& error) {
  fatalErrorWithoutLocation("A child task of a non-throwing task group threw: " + describeError(error) +
                            " (" + describeTask(&child) + ")");
}

bool isCancellationError(const std::exception_ptr& error) noexcept {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
  }
  return false;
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
