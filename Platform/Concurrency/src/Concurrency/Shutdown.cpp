/*
 * Registers root tasks and winds them down at process exit. shutdown() first closes the registry,
 * then cancels the tasks and runs the main loop until they finish or the deadline passes. Only
 * then does it shut the loop down and join the runtime's threads.
 */
#include "Platform/Concurrency/Shutdown.hpp"

#include <algorithm>

#include "Concurrency/Pools.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Diagnostics.hpp"

namespace platform {

RootTaskScope& RootTaskScope::shared() {
  static auto* scope = new RootTaskScope;  // never destroyed: tasks may register during exit
  return *scope;
}

bool RootTaskScope::add(std::shared_ptr<detail::TaskState> task) {
  if (!task) return false;
  {
    std::lock_guard lock(mutex_);
    if (!shuttingDown_) {
      // Finished tasks are pruned on each add, so the list does not grow with every task ever
      // started.
      std::erase_if(tasks_, [](const auto& registered) { return registered->isFinished(); });
      tasks_.push_back(std::move(task));
      return true;
    }
  }
  // Cancelled after the lock is released, because cancel() runs cancellation handlers on this
  // thread and one may call back into this scope.
  task->cancel();
  return false;
}

bool RootTaskScope::isShuttingDown() const {
  std::lock_guard lock(mutex_);
  return shuttingDown_;
}

RootTaskScope::Outcome RootTaskScope::shutdown(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<detail::TaskState>> tasks;
  {
    std::lock_guard lock(mutex_);
    if (outcome_) return *outcome_;
    shuttingDown_ = true;
    tasks.swap(tasks_);
  }
  for (const auto& task : tasks) task->cancel();

  // Tasks may need the main actor to end, so the main loop runs meanwhile.
  const auto allEnded = [&tasks] {
    return std::all_of(tasks.begin(), tasks.end(), [](const auto& task) { return task->isFinished(); });
  };
  const auto now = std::chrono::steady_clock::now();
  if (!allEnded() && deadline > now) {
    // Rounded up, so 0.4 ms left becomes a 1 ms wait, not zero.
    MainRunLoop::runUntil(allEnded, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
  }

  Outcome outcome;
  outcome.tasksStillRunning = static_cast<std::size_t>(
      std::count_if(tasks.begin(), tasks.end(), [](const auto& task) { return !task->isFinished(); }));
  if (outcome.tasksStillRunning > 0) {
    reportWarning(std::to_string(outcome.tasksStillRunning) +
                  " long-lived task(s) had not ended when the process shut down");
  }
  MainLoop::current().shutdown();
  // The deadline is shared: if it was 5 s away and the tasks took 3 s, about 2 s remain for
  // joining.
  outcome.threadsJoined = detail::joinRuntimeThreads(deadline);
  if (!outcome.threadsJoined) reportWarning("Some of the runtime's threads were still busy when the process shut down");

  std::lock_guard lock(mutex_);
  outcome_ = outcome;
  return outcome;
}

}  // namespace platform
