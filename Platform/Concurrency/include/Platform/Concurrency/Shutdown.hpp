#pragma once
// Structured shutdown: the process's root task scope.
//
// Long-lived services (a backend connection's reader, a file watcher, a
// window controller's loop) register their tasks with the root scope when
// they start them:
//
//   platform::Task<void> reader(readLoop(), platform::TaskOptions().withName("backend reader"));
//   platform::RootTaskScope::shared().add(reader);
//
// At the end of the process, the main thread calls
// `RootTaskScope::shared().shutdown(deadline)`: it cancels the registered
// tasks, runs the main loop until they have ended or the deadline has
// passed, then stops the main loop and joins the runtime's threads (the task
// pool, the blocking and dispatch-queue pools, the reactor), so that the
// process can return from `main` with no thread of ours running into static
// destructors. Work submitted afterwards is dropped, with one warning.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Concurrency/Task.hpp"

namespace platform {

class RootTaskScope {
 public:
  /// The process's scope.
  static RootTaskScope& shared();

  /// Registers a long-lived task. After `shutdown` has begun the task is
  /// cancelled at once instead, and false is returned.
  template <class T>
  bool add(const Task<T>& task) {
    return add(std::static_pointer_cast<detail::TaskState>(task.state()));
  }
  bool add(std::shared_ptr<detail::TaskState> task);

  /// How the shutdown went.
  struct Outcome {
    /// Registered tasks that had not ended by the deadline.
    std::size_t tasksStillRunning = 0;
    /// Whether every thread of the runtime was joined (see `shutdown`).
    bool threadsJoined = false;
    bool clean() const noexcept { return tasksStillRunning == 0 && threadsJoined; }
  };

  /// Cancels the registered tasks, awaits them until `deadline` while running
  /// the main loop, then stops the main loop and joins the runtime's threads
  /// (waiting for them no later than the deadline, unless none of them runs
  /// a job any more: idle threads are joined even when the tasks used up the
  /// deadline). Runs once: later calls return the first outcome. Call it on
  /// the main thread, outside any job.
  Outcome shutdown(std::chrono::steady_clock::time_point deadline);

  /// Whether `shutdown` has begun.
  bool isShuttingDown() const;

 private:
  RootTaskScope() = default;

  mutable std::mutex mutex_;
  bool shuttingDown_ = false;
  std::optional<Outcome> outcome_;
  std::vector<std::shared_ptr<detail::TaskState>> tasks_;
};

}  // namespace platform
