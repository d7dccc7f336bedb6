/*
 * Runs submitted blocks and coroutine resumptions on thread pools and on serial executors layered
 * over them. Each job passes through Job::run, which publishes the executor and task as the
 * thread's current context while the job runs. A SerialExecutor owns no thread: it queues jobs
 * under its mutex and sends a single drain job to its target, so its jobs run one after another on
 * whichever target thread picks the drain up. Both pools are created on first use and never
 * destroyed, so the shared pointers handed out for them have deleters that do nothing.
 */
#include "Platform/Concurrency/Executor.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <string>
#include <thread>

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "Platform/Fatal.hpp"

namespace platform {

// The previous context is saved and put back because runs nest: a serial executor's drain is
// itself a job on the target, and inside it each queued job switches the context to the serial
// executor. An exception leaving a plain function ends the process, as no caller is waiting to
// receive it.
void Job::run(Executor& executor) {
  const detail::ExecutionContext saved = detail::currentContext;
  detail::currentContext = detail::ExecutionContext{&executor, task_};
  if (coroutine_) {
    coroutine_.resume();
  } else if (function_) {
    try {
      function_();
    } catch (const std::exception& error) {
      fatalErrorWithoutLocation(std::string("Uncaught exception in a submitted block: ") + error.what());
    } catch (...) {
      fatalErrorWithoutLocation("Uncaught exception in a submitted block");
    }
  }
  detail::currentContext = saved;
}

bool Executor::isCurrent() const noexcept { return detail::currentContext.executor == this; }

const std::string& Executor::label() const noexcept {
  static const std::string empty;
  return empty;
}

namespace {

class TaskPool final : public Executor {
 public:
  // hardware_concurrency() may return 0 when the count is unknown, so the pool has at least two
  // threads.
  TaskPool() : pool_(std::max(2u, std::thread::hardware_concurrency())) {}

  void enqueue(Job job) override {
    // defer tells Asio that the job continues the running one, so it may queue it without waking
    // another thread; post is for new work.
    if (job.isContinuation()) {
      boost::asio::defer(pool_, [this, job = std::move(job)]() mutable { job.run(*this); });
    } else {
      boost::asio::post(pool_, [this, job = std::move(job)]() mutable { job.run(*this); });
    }
  }

 private:
  boost::asio::thread_pool pool_;
};

// Threads are started when every thread is busy and end after a while idle.
class BlockingPool final : public Executor {
 public:
  void enqueue(Job job) override {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    // The new job is already counted in the queue, so this asks whether there is an idle thread
    // for each waiting job. With one idle thread and two queued jobs, 1 >= 2 fails and a new
    // thread is started.
    if (idle_ >= queue_.size()) {
      lock.unlock();
      wake_.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this] { work(); }).detach();
  }

 private:
  static constexpr std::chrono::seconds kIdleLifetime{10};

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      // The predicate is tested before sleeping, so a new thread takes waiting work at once. It is
      // tested again at the timeout, so a job queued at the last moment is still run.
      const bool hasWork = wake_.wait_for(lock, kIdleLifetime, [this] { return !queue_.empty(); });
      --idle_;
      if (!hasWork) return;
      {
        // The inner block destroys the job before the mutex is taken again, so destructors of
        // captured objects may enqueue here without deadlock.
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job.run(*this);
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::size_t idle_ = 0;
};

TaskPool& taskPool() {
  static auto* pool = new TaskPool;  // never destroyed: tasks may run during exit
  return *pool;
}

}  // namespace

namespace detail {

Executor& resumptionExecutor() noexcept {
  Executor* current = currentContext.executor;
  return current != nullptr ? *current : *globalConcurrentExecutor();
}

}  // namespace detail

const std::shared_ptr<Executor>& globalConcurrentExecutor() {
  static const auto* executor = new std::shared_ptr<Executor>(&taskPool(), [](Executor*) {});
  return *executor;
}

const std::shared_ptr<Executor>& blockingExecutor() {
  static const auto* executor = new std::shared_ptr<Executor>(new BlockingPool, [](Executor*) {});
  return *executor;
}

std::shared_ptr<SerialExecutor> SerialExecutor::make(std::string label, std::shared_ptr<Executor> target) {
  if (!target) target = globalConcurrentExecutor();
  return std::make_shared<SerialExecutor>(PrivateTag{}, std::move(label), std::move(target));
}

SerialExecutor::SerialExecutor(PrivateTag, std::string label, std::shared_ptr<Executor> target)
    : label_(std::move(label)), target_(std::move(target)) {}

void SerialExecutor::enqueue(Job job) {
  const bool continuation = job.isContinuation();
  std::unique_lock lock(mutex_);
  pending_.push_back(std::move(job));
  // While scheduled_ is set, a drain is queued or running and will find this job in pending_; a
  // second drain could run jobs in parallel.
  if (scheduled_) return;
  scheduled_ = true;
  lock.unlock();
  schedule(continuation);
}

void SerialExecutor::schedule(bool continuation) {
  // The local copy keeps the target alive through the enqueue, even if the drain ends on another
  // thread and releases this executor. The job's own reference keeps this executor alive until it
  // is drained.
  const std::shared_ptr<Executor> target = target_;
  Job drainJob([self = shared_from_this()] { self->drain(); });
  target->enqueue(continuation ? std::move(drainJob).asContinuation() : std::move(drainJob));
}

void SerialExecutor::drain() {
  {
    std::lock_guard lock(mutex_);
    // running_ was left empty by the last drain, so the swap empties pending_. The batch then runs
    // without the lock, and jobs may enqueue more for the next drain.
    running_.swap(pending_);
  }
  for (Job& job : running_) job.run(*this);
  running_.clear();
  {
    std::lock_guard lock(mutex_);
    // Testing pending_ and clearing scheduled_ under one lock leaves no gap in which a job could
    // be added without a drain to run it.
    if (pending_.empty()) {
      scheduled_ = false;
      return;
    }
  }
  // More jobs arrived: let other work on the target run first.
  schedule(false);
}

}  // namespace platform
