#pragma once
// Executors: where the jobs of tasks run.
//
// Every piece of asynchronous code runs as a job on an executor: the shared
// task pool (concurrent, sized to the machine), the blocking pool (grows on
// demand, for work that may block a thread), a serial executor (one job at a
// time, the executor of an actor or a dispatch queue) or the main actor's run
// loop. A suspended coroutine is always resumed by enqueueing it on the
// executor it was running on, never inline on the thread that woke it.

#include <coroutine>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace detail {
class TaskState;
}  // namespace detail

class Executor;

/// One unit of work: a suspended coroutine of a task (resumed as part of that
/// task) or a plain function.
class Job {
 public:
  Job(std::coroutine_handle<> coroutine, detail::TaskState* task) noexcept
      : coroutine_(coroutine), task_(task) {}
  explicit Job(std::function<void()> function) noexcept : function_(std::move(function)) {}

  /// Marks a job enqueued by a job that ends right afterwards (a coroutine
  /// that suspends, a task that finishes): a pool may then run it next on
  /// the same thread instead of waking another one.
  Job&& asContinuation() && noexcept {
    continuation_ = true;
    return std::move(*this);
  }
  bool isContinuation() const noexcept { return continuation_; }

  /// A moved-from job is empty: running or abandoning it does nothing, so a
  /// queue may keep the places of the jobs it has handed out.
  Job(Job&& other) noexcept
      : coroutine_(std::exchange(other.coroutine_, {})),
        task_(std::exchange(other.task_, nullptr)),
        function_(std::exchange(other.function_, nullptr)),
        continuation_(std::exchange(other.continuation_, false)) {}
  Job& operator=(Job&& other) noexcept {
    if (this != &other) {
      coroutine_ = std::exchange(other.coroutine_, {});
      task_ = std::exchange(other.task_, nullptr);
      function_ = std::exchange(other.function_, nullptr);
      continuation_ = std::exchange(other.continuation_, false);
    }
    return *this;
  }

  /// Runs the job with `executor` as the current executor. For executors only.
  void run(Executor& executor);

  /// Drops a job that will never run (the process has shut its executors
  /// down): a block is destroyed, and a task is abandoned (see
  /// `TaskState::abandon`), so nothing it holds is leaked.
  void abandon() && noexcept;

 private:
  std::coroutine_handle<> coroutine_;
  detail::TaskState* task_ = nullptr;
  std::function<void()> function_;
  bool continuation_ = false;
};

/// Where jobs run. Implementations must accept `enqueue` from any thread.
class Executor {
 public:
  virtual ~Executor() = default;

  virtual void enqueue(Job job) = 0;

  /// Whether the calling code is running a job of this executor.
  virtual bool isCurrent() const noexcept;

  /// A serial executor runs one job at a time, in enqueue order.
  virtual bool isSerial() const noexcept { return false; }

  /// A name for diagnostics (a dispatch queue's label); empty by default.
  virtual const std::string& label() const noexcept;

  /// Runs `job` on the calling thread, now, as a job of this executor, when
  /// that keeps every promise of the executor (a serial executor with no job
  /// running or waiting); otherwise returns false and leaves `job` alone.
  /// For a thread that would hand the job over and then wait for nothing
  /// itself (a thread that waits on a pipe), so that the job does not pay
  /// for waking another thread. The default runs nothing.
  virtual bool runHereIfIdle(Job& job);
};

namespace detail {

/// What the current thread is running: the executor of the current job and
/// the task it belongs to (both null outside jobs).
struct ExecutionContext {
  Executor* executor = nullptr;
  TaskState* task = nullptr;
};

inline thread_local constinit ExecutionContext currentContext{};

/// The executor a suspended coroutine of the calling code resumes on: the
/// current one, or the shared pool outside any job.
Executor& resumptionExecutor() noexcept;

/// Enqueues where no error can be handed back (resuming a suspended task):
/// an executor that cannot take the job stops the process with the reason.
void enqueueOrStop(Executor& executor, Job job) noexcept;

}  // namespace detail

/// The executor of the job the calling thread runs, or null.
inline Executor* currentExecutor() noexcept { return detail::currentContext.executor; }

/// The shared pool that runs tasks and actors (at least two threads).
const std::shared_ptr<Executor>& globalConcurrentExecutor();

/// A pool that starts another thread whenever all of its threads are busy, for
/// work that may block (a write to a pipe nobody reads, a synchronous hop to
/// the main queue), so that the task pool never starves. It has at most
/// `blockingPoolThreadLimit()` threads; further work waits in its queue (and a
/// warning is reported once). Enqueueing throws `std::system_error` only when
/// the pool has no thread at all and cannot start one.
const std::shared_ptr<Executor>& blockingExecutor();

/// The most threads the blocking pool runs at once.
std::size_t blockingPoolThreadLimit() noexcept;

/// Runs jobs one at a time, in enqueue order, on a target executor.
class SerialExecutor final : public Executor, public std::enable_shared_from_this<SerialExecutor> {
  struct PrivateTag {};

 public:
  /// A new serial executor over `target` (the shared pool when null).
  static std::shared_ptr<SerialExecutor> make(std::string label = {},
                                              std::shared_ptr<Executor> target = nullptr);

  SerialExecutor(PrivateTag, std::string label, std::shared_ptr<Executor> target);

  void enqueue(Job job) override;
  bool isSerial() const noexcept override { return true; }
  const std::string& label() const noexcept override { return label_; }
  bool runHereIfIdle(Job& job) override;

 private:
  void schedule(bool continuation);
  void drain();
  // For a drain that will never run: abandons the jobs waiting for it.
  void abandonPending() noexcept;

  std::string label_;
  std::shared_ptr<Executor> target_;
  std::mutex mutex_;
  std::vector<Job> pending_;
  std::vector<Job> running_;  // touched only by the one draining job
  bool scheduled_ = false;
};

}  // namespace platform
