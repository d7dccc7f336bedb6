// A main loop on GLib's default main context: a source of our own runs the
// main actor's jobs between the context's other work (toolkit events, GLib
// timeouts and idle callbacks), whoever iterates the context.

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "Concurrency/MainLoopWatches.hpp"
#include "Concurrency/RefusedJobs.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/MainLoop.hpp"

namespace platform {

namespace {

class GLibMainLoop final : public MainLoop {
 public:
  GLibMainLoop() : context_(g_main_context_ref(g_main_context_default())) {
    static GSourceFuncs functions{
        .prepare = &GLibMainLoop::prepare,
        .check = &GLibMainLoop::check,
        .dispatch = &GLibMainLoop::dispatch,
        .finalize = nullptr,
        .closure_callback = nullptr,
        .closure_marshal = nullptr,
    };
    source_ = g_source_new(&functions, sizeof(JobSource));
    reinterpret_cast<JobSource*>(source_)->loop = this;
    g_source_set_name(source_, "main actor jobs");
    // A job that waits on the loop itself (`runUntil` for a modal alert or a
    // tracking loop, or a toolkit's nested loop) iterates the context from
    // inside this source's dispatch: the source must run there too, or no
    // job runs until the waiting one returns.
    g_source_set_can_recurse(source_, TRUE);
    g_source_attach(source_, context_);
  }

  ~GLibMainLoop() override {
    g_source_destroy(source_);
    g_source_unref(source_);
    g_main_context_unref(context_);
  }

  GLibMainLoop(const GLibMainLoop&) = delete;
  GLibMainLoop& operator=(const GLibMainLoop&) = delete;

  std::unique_ptr<MainLoopWatch> watchReadable(int descriptor, std::function<void()> onReadable) override {
    return detail::watchReadableWithGLib(context_, shutDown_, descriptor, std::move(onReadable), &MainLoop::runJob);
  }

  std::unique_ptr<MainLoopReader> readStream(int descriptor,
                                             std::function<void(std::string_view)> onBytes) override {
    return detail::readStreamWithGLib(context_, shutDown_, descriptor, std::move(onBytes), &MainLoop::runJob);
  }

  void post(Job job) override {
    std::unique_lock lock(mutex_);
    if (shutDown_.load(std::memory_order_relaxed)) {
      lock.unlock();
      refused_.refuse(std::move(job));
      return;
    }
    const bool wasEmpty = pending_.empty();
    pending_.push_back(std::move(job));
    lock.unlock();
    // A non-empty queue has been signalled already. The main thread itself
    // is not waiting: the context looks at the queue before it waits again.
    if (wasEmpty && !MainActor::isMainThread()) g_main_context_wakeup(context_);
  }

  void run() override {
    if (shutDown_.load(std::memory_order_acquire)) {
      abandonReady();
      return;
    }
    if (stopRequested_.exchange(false, std::memory_order_acq_rel)) return;
    inRun_ = true;
    // stop() sets the flag before it wakes the context, so the flag is seen
    // at the latest after the iteration it interrupts.
    while (!stopRequested_.load(std::memory_order_acquire) && !shutDown_.load(std::memory_order_acquire)) {
      g_main_context_iteration(context_, TRUE);
    }
    inRun_ = false;
    stopRequested_.store(false, std::memory_order_release);
    if (shutDown_.load(std::memory_order_acquire)) abandonReady();  // shut down from another thread
  }

  void stop() override {
    stopRequested_.store(true, std::memory_order_release);
    g_main_context_wakeup(context_);
  }

  bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeLimit) override {
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    struct ConditionScope {
      GLibMainLoop& loop;
      const std::function<bool()>* saved;
      ~ConditionScope() { loop.condition_ = saved; }
    } scope{*this, std::exchange(condition_, &condition)};
    for (;;) {
      if (condition()) return true;
      if (shutDown_.load(std::memory_order_acquire)) {
        abandonReady();
        return false;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // While a condition is set, the source caps the wait at 1 ms and
      // checks the condition before each job.
      g_main_context_iteration(context_, TRUE);
      if (conditionError_) std::rethrow_exception(std::exchange(conditionError_, nullptr));
    }
  }

  void wakeUp() override { g_main_context_wakeup(context_); }

  void shutdown() override {
    std::vector<Job> dropped;
    {
      std::lock_guard lock(mutex_);
      shutDown_.store(true, std::memory_order_release);
      dropped.swap(pending_);
    }
    for (Job& job : dropped) std::move(job).abandon();
    // The jobs taken for running belong to the iterating (main) thread: it
    // lets go of them here, or when it next looks at the loop.
    if (MainActor::isMainThread()) abandonReady();
    g_main_context_wakeup(context_);
  }

 private:
  struct JobSource {
    GSource source;
    GLibMainLoop* loop;
  };

  static GLibMainLoop& loopOf(GSource* source) noexcept { return *reinterpret_cast<JobSource*>(source)->loop; }

  static gboolean prepare(GSource* source, gint* timeout) noexcept {
    GLibMainLoop& loop = loopOf(source);
    *timeout = loop.condition_ != nullptr ? 1 : -1;
    return loop.hasWork();
  }

  static gboolean check(GSource* source) noexcept { return loopOf(source).hasWork(); }

  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) noexcept {
    loopOf(source).runJobs();
    return G_SOURCE_CONTINUE;
  }

  // The members below without a lock are touched only by the thread that
  // iterates the context.

  bool hasWork() {
    if (shutDown_.load(std::memory_order_acquire)) {
      abandonReady();
      return false;
    }
    if (next_ < ready_.size()) return true;
    std::lock_guard lock(mutex_);
    return !pending_.empty();
  }

  // Re-entered when a job iterates the context: the inner call goes on with
  // the jobs after the running one, in order, and the outer one then finds
  // what is left.
  void runJobs() {
    if (next_ == ready_.size()) {
      ready_.clear();
      next_ = 0;
      std::lock_guard lock(mutex_);
      ready_.swap(pending_);
    }
    while (next_ < ready_.size()) {
      if (shouldYield()) return;  // the rest stays ready for the next dispatch
      Job job = std::move(ready_[next_++]);
      runJob(job);
    }
  }

  // After shutdown(): the jobs taken for running that have not run yet never
  // run, and are abandoned as the queued ones are. Those before `next_` have
  // run (or are running, further up this thread's stack): their tasks went on
  // elsewhere, ended or wait to be resumed, and are none of this loop's
  // business any more.
  void abandonReady() noexcept {
    std::vector<Job> left = std::move(ready_);
    const std::size_t firstNotRun = std::min(next_, left.size());
    ready_.clear();
    next_ = 0;
    for (std::size_t index = firstNotRun; index < left.size(); ++index) std::move(left[index]).abandon();
  }

  bool shouldYield() noexcept {
    if (shutDown_.load(std::memory_order_acquire)) return true;
    if (inRun_ && stopRequested_.load(std::memory_order_acquire)) return true;
    if (condition_ == nullptr) return false;
    try {
      return (*condition_)();
    } catch (...) {
      conditionError_ = std::current_exception();  // rethrown by runUntil, outside GLib's frames
      return true;
    }
  }

  GMainContext* context_;
  GSource* source_ = nullptr;

  std::mutex mutex_;
  std::vector<Job> pending_;  // guarded by mutex_
  std::atomic<bool> shutDown_{false};
  std::atomic<bool> stopRequested_{false};
  detail::RefusedJobs refused_;

  std::vector<Job> ready_;  // taken from pending_ when empty, run from next_ on
  std::size_t next_ = 0;
  bool inRun_ = false;
  const std::function<bool()>* condition_ = nullptr;  // while runUntil runs
  std::exception_ptr conditionError_;
};

}  // namespace

std::unique_ptr<MainLoop> makeGLibMainLoop() { return std::make_unique<GLibMainLoop>(); }

}  // namespace platform
