#include "Platform/Concurrency/Executor.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <iterator>
#include <limits>
#include <list>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "Concurrency/Pools.hpp"
#include "Concurrency/Reactor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Fatal.hpp"

namespace platform {

void Job::run(Executor& executor) {
  const detail::ExecutionContext saved = detail::currentContext;
  detail::currentContext = detail::ExecutionContext{&executor, task_};
  if (coroutine_) {
    coroutine_.resume();
  } else if (function_) {
    try {
      function_();
    } catch (...) {
      const std::string& label = executor.label();
      fatalErrorWithoutLocation("Uncaught exception in a block submitted to " +
                                (label.empty() ? std::string("an executor") : "\"" + label + "\"") +
                                " (" + detail::describeTask(task_) + "): " +
                                detail::describeError(std::current_exception()));
    }
  }
  detail::currentContext = saved;
}

void Job::abandon() && noexcept {
  function_ = nullptr;
  if (coroutine_ && task_ != nullptr) task_->abandon();
  coroutine_ = {};
}

bool Executor::isCurrent() const noexcept { return detail::currentContext.executor == this; }

const std::string& Executor::label() const noexcept {
  static const std::string empty;
  return empty;
}

bool Executor::runHereIfIdle(Job&) { return false; }

namespace {
thread_local constinit bool threadOnlyWaits = false;

std::atomic<bool> shutDown{false};
}  // namespace

void detail::markThreadAsOnlyWaiting() noexcept { threadOnlyWaits = true; }

namespace {

class TaskPool final : public Executor {
 public:
  TaskPool() : pool_(std::max(2u, std::thread::hardware_concurrency())) {}

  void enqueue(Job job) override {
    if (detail::dropAfterShutdown(job, "task pool")) return;
    if (job.isContinuation()) {
      boost::asio::defer(pool_, [this, job = std::move(job)]() mutable { runUnlessShutDown(job); });
    } else {
      boost::asio::post(pool_, [this, job = std::move(job)]() mutable { runUnlessShutDown(job); });
    }
  }

  /// Lets the threads finish the jobs they are running and abandon the ones
  /// still queued, then joins them. Call after the executors were shut down.
  void join() noexcept { pool_.join(); }

  /// Whether a thread runs a job. Once the executors are shut down no job
  /// starts any more, so false then stays false.
  bool busy() const noexcept { return running_.load() > 0; }

 private:
  // Once the executors are shut down, what is still queued is abandoned, as
  // the main loops do with theirs: nothing may start any more, and nothing
  // queued may be lost with what it holds. (Counted before the shutdown is
  // read, so that `busy` never misses a job that goes on to run.)
  void runUnlessShutDown(Job& job) {
    running_.fetch_add(1);
    if (shutDown.load()) {
      std::move(job).abandon();
    } else {
      job.run(*this);
    }
    running_.fetch_sub(1);
  }

  std::atomic<int> running_{0};

  boost::asio::thread_pool pool_;
};

// Threads are started when every thread is busy (up to `limit`, beyond which
// jobs wait in the queue) and end after a while idle.
class ThreadGrowingPool final : public Executor {
 public:
  ThreadGrowingPool(std::string label, std::size_t limit) : label_(std::move(label)), limit_(limit) {}

  void enqueue(Job job) override {
    if (detail::dropAfterShutdown(job, label_)) return;
    std::unique_lock lock(mutex_);
    joinExited(lock);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size()) {
      lock.unlock();
      wake_.notify_one();
      return;
    }
    if (threads_.size() >= limit_) {
      const bool first = !warnedAtLimit_;
      warnedAtLimit_ = true;
      lock.unlock();
      if (first) {
        reportWarning("The " + label_ + " has all of its " + std::to_string(limit_) +
                      " threads busy; further work waits for one of them");
      }
      return;
    }
    try {
      threads_.emplace_back();
      auto self = std::prev(threads_.end());
      *self = std::thread([this, self] { work(self); });
    } catch (const std::system_error& error) {
      threads_.pop_back();
      if (threads_.empty()) {
        // Nothing could ever run the job: give it back to the caller.
        queue_.pop_back();
        throw;
      }
      lock.unlock();
      reportWarning("The " + label_ + " could not start another thread (" + error.what() +
                    "); the work waits for a busy one");
    }
  }

  const std::string& label() const noexcept override { return label_; }

  /// The next time every thread is busy is reported again.
  void rearmLimitWarning() noexcept {
    std::lock_guard lock(mutex_);
    warnedAtLimit_ = false;
  }

  /// Whether a thread runs a job or a job waits for one.
  bool busy() noexcept {
    std::lock_guard lock(mutex_);
    return running_ > 0 || !queue_.empty();
  }

  /// Ends every thread once the queue is empty and waits for them.
  void join() noexcept {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    while (!threads_.empty()) {
      std::thread thread = std::move(threads_.front());
      threads_.pop_front();
      lock.unlock();
      if (thread.joinable()) thread.join();
      lock.lock();
    }
    joinExited(lock);
  }

 private:
  static constexpr std::chrono::seconds kIdleLifetime{10};
  using Threads = std::list<std::thread>;

  void work(Threads::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool hasWork =
          wake_.wait_for(lock, kIdleLifetime, [this] { return !queue_.empty() || stopping_; }) &&
          !queue_.empty();
      --idle_;
      if (!hasWork) break;
      {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        job.run(*this);
      }
      lock.lock();
      --running_;
    }
    // Hand the thread's own handle over for joining (by the next enqueue or
    // by `join`); a thread cannot join itself. During `join` the handle has
    // already been taken.
    if (!stopping_) exited_.splice(exited_.end(), threads_, self);
  }

  void joinExited(std::unique_lock<std::mutex>& lock) {
    if (exited_.empty()) return;
    Threads exited;
    exited.swap(exited_);
    lock.unlock();
    for (std::thread& thread : exited) thread.join();
    lock.lock();
  }

  std::string label_;
  std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  Threads threads_;
  Threads exited_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool warnedAtLimit_ = false;
  bool stopping_ = false;
};

TaskPool& taskPool() {
  static auto* pool = new TaskPool;  // never destroyed: tasks may run during exit
  return *pool;
}

ThreadGrowingPool& blockingPool() {
  static auto* pool = new ThreadGrowingPool("blocking pool", blockingPoolThreadLimit());
  return *pool;
}

// Dispatch queues run here, beside the blocking pool and without its limit:
// blocked work often waits for a queue (`sync`), so queue blocks must never
// wait for a blocked job to end. Its threads are bounded by the number of
// queues with work at the same time.
ThreadGrowingPool& queuePool() {
  static auto* pool = new ThreadGrowingPool("dispatch queue pool", std::numeric_limits<std::size_t>::max());
  return *pool;
}

std::atomic<bool> warnedAfterShutdown{false};

// Abandoned tasks wait here until the runtime's threads have been joined:
// until then one of them may still be running a job of the task.
struct AbandonedTasks {
  std::mutex mutex;
  bool threadsJoined = false;
  std::vector<std::pair<detail::TaskState*, std::coroutine_handle<>>> waiting;
};

AbandonedTasks& abandonedTasks() {
  static auto* tasks = new AbandonedTasks;  // never destroyed: tasks may be abandoned during exit
  return *tasks;
}

void destroyAbandonedTasks() noexcept {
  AbandonedTasks& abandoned = abandonedTasks();
  std::vector<std::pair<detail::TaskState*, std::coroutine_handle<>>> waiting;
  {
    std::lock_guard lock(abandoned.mutex);
    abandoned.threadsJoined = true;  // tasks abandoned from now on are destroyed at once
    waiting.swap(abandoned.waiting);
  }
  for (auto& [task, root] : waiting) task->destroyAbandoned(root);
}

}  // namespace

namespace detail {

Executor& resumptionExecutor() noexcept {
  Executor* current = currentContext.executor;
  return current != nullptr ? *current : *globalConcurrentExecutor();
}

void enqueueOrStop(Executor& executor, Job job) noexcept {
  try {
    executor.enqueue(std::move(job));
  } catch (...) {
    const std::string& label = executor.label();
    fatalErrorWithoutLocation("A suspended task could not be resumed on " +
                              (label.empty() ? std::string("its executor") : "the " + label) + ": " +
                              describeError(std::current_exception()));
  }
}

void rearmBlockingPoolLimitWarning() noexcept { blockingPool().rearmLimitWarning(); }

bool runtimeShutDown() noexcept { return shutDown.load(std::memory_order_acquire); }

bool dropAfterShutdown(Job& job, std::string_view where) noexcept {
  if (!shutDown.load(std::memory_order_acquire)) return false;
  std::move(job).abandon();
  if (!warnedAfterShutdown.exchange(true, std::memory_order_acq_rel)) {
    try {
      reportWarning("Work was submitted to the " + std::string(where) +
                    " after the process shut its executors down; it is dropped");
    } catch (...) {
    }
  }
  return true;
}

void disposeOfAbandonedTask(TaskState& task, std::coroutine_handle<> root) noexcept {
  AbandonedTasks& abandoned = abandonedTasks();
  {
    std::lock_guard lock(abandoned.mutex);
    if (!abandoned.threadsJoined) {
      try {
        abandoned.waiting.emplace_back(&task, root);
      } catch (...) {
        // Out of memory: the task is never destroyed, which is safe.
      }
      return;
    }
  }
  task.destroyAbandoned(root);
}

bool joinRuntimeThreads(std::chrono::steady_clock::time_point deadline) noexcept {
  shutDown.store(true);  // from now on every executor drops its work
  // Joined from a thread of its own, so that a job that never ends (a read
  // nobody closes) costs the deadline, not a hang.
  auto joined = std::make_shared<std::promise<void>>();
  std::future<void> done = joined->get_future();
  try {
    std::thread([joined] {
      blockingPool().join();
      queuePool().join();
      taskPool().join();
      stopReactor();
      joined->set_value();
    }).detach();
  } catch (...) {
    return false;
  }
  if (done.wait_until(deadline) != std::future_status::ready) {
    // Past the deadline (which waiting for the tasks may have used up), the
    // joining is still waited for when no thread runs a job: it then ends as
    // soon as the idle threads wake, and nothing is left running into exit.
    if (taskPool().busy() || blockingPool().busy() || queuePool().busy()) return false;
    done.wait();
  }
  destroyAbandonedTasks();
  return true;
}

const std::shared_ptr<Executor>& dispatchQueueTarget() {
  static const auto* executor = new std::shared_ptr<Executor>(&queuePool(), [](Executor*) {});
  return *executor;
}

}  // namespace detail

std::size_t blockingPoolThreadLimit() noexcept {
  return std::max<std::size_t>(64, 4 * std::max(1u, std::thread::hardware_concurrency()));
}

const std::shared_ptr<Executor>& globalConcurrentExecutor() {
  static const auto* executor = new std::shared_ptr<Executor>(&taskPool(), [](Executor*) {});
  return *executor;
}

const std::shared_ptr<Executor>& blockingExecutor() {
  static const auto* executor = new std::shared_ptr<Executor>(&blockingPool(), [](Executor*) {});
  return *executor;
}

std::shared_ptr<SerialExecutor> SerialExecutor::make(std::string label, std::shared_ptr<Executor> target) {
  if (!target) target = globalConcurrentExecutor();
  return std::make_shared<SerialExecutor>(PrivateTag{}, std::move(label), std::move(target));
}

SerialExecutor::SerialExecutor(PrivateTag, std::string label, std::shared_ptr<Executor> target)
    : label_(std::move(label)), target_(std::move(target)) {}

void SerialExecutor::enqueue(Job job) {
  if (detail::dropAfterShutdown(job, label_.empty() ? std::string_view("serial executor") : label_)) return;
  const bool continuation = job.isContinuation();
  std::unique_lock lock(mutex_);
  pending_.push_back(std::move(job));
  if (scheduled_) return;
  scheduled_ = true;
  lock.unlock();
  schedule(continuation);
}

bool SerialExecutor::runHereIfIdle(Job& job) {
  if (shutDown.load(std::memory_order_acquire)) return false;
  {
    // Claimed as a drain would claim it: nothing else runs meanwhile, and
    // jobs enqueued meanwhile wait for the end of this one.
    std::lock_guard lock(mutex_);
    if (scheduled_) return false;
    scheduled_ = true;
  }
  // The job may let go of the last owner of this executor (its actor), as a
  // drain's own job keeps it alive.
  const std::shared_ptr<SerialExecutor> keepAlive = shared_from_this();
  job.run(*this);
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      scheduled_ = false;
      return true;
    }
  }
  // Still claimed: a thread that would only wait runs what arrived itself,
  // round after round as a drain would, for a while (what it runs may keep
  // it from its own waiting) and then leaves the rest to the target.
  if (threadOnlyWaits) {
    constexpr int roundsOnAWaitingThread = 16;
    for (int round = 0; round < roundsOnAWaitingThread; ++round) {
      {
        std::lock_guard lock(mutex_);
        running_.swap(pending_);
      }
      for (Job& arrived : running_) arrived.run(*this);
      running_.clear();
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        scheduled_ = false;
        return true;
      }
    }
  }
  schedule(false);
  return true;
}

void SerialExecutor::schedule(bool continuation) {
  // Drains once when run. Dropped unrun (the target refused it or abandoned
  // it at shutdown), it leaves the jobs waiting here with no drain to come:
  // they are abandoned too, or their tasks would be lost with all they hold.
  struct Drain {
    std::shared_ptr<SerialExecutor> executor;
    Drain(const Drain&) = default;
    Drain(Drain&&) noexcept = default;
    explicit Drain(std::shared_ptr<SerialExecutor> self) noexcept : executor(std::move(self)) {}
    ~Drain() {
      if (executor) executor->abandonPending();
    }
    void operator()() {
      const std::shared_ptr<SerialExecutor> self = std::move(executor);
      self->drain();
    }
  };
  const std::shared_ptr<Executor> target = target_;
  Job drainJob{std::function<void()>(Drain(shared_from_this()))};
  target->enqueue(continuation ? std::move(drainJob).asContinuation() : std::move(drainJob));
}

void SerialExecutor::abandonPending() noexcept {
  std::vector<Job> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(pending_);
    scheduled_ = false;  // the claim of the drain that will never run
  }
  for (Job& job : left) std::move(job).abandon();
}

void SerialExecutor::drain() {
  {
    std::lock_guard lock(mutex_);
    running_.swap(pending_);
  }
  for (Job& job : running_) job.run(*this);
  running_.clear();
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      scheduled_ = false;
      return;
    }
  }
  // More jobs arrived: let other work on the target run first.
  schedule(false);
}

}  // namespace platform
