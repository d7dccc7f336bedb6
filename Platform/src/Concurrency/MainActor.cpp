/*
 * Makes the process's main thread an executor and an actor, and runs its event loop. Jobs from any
 * thread are posted to one io_context and run only while the main thread is inside
 * MainRunLoop::run or runUntil. Waiting for a task builds on runUntil: the task's completion posts
 * an empty job, so the loop wakes and tests the task again.
 */
#include "Platform/Concurrency/MainActor.hpp"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "Platform/Fatal.hpp"

namespace platform {

namespace {

// Today the main thread runs an Asio io_context; a GLib main loop can take
// its place behind the same Executor interface.
class MainExecutor final : public Executor {
 public:
  void enqueue(Job job) override {
    boost::asio::post(context_, [this, job = std::move(job)]() mutable { job.run(*this); });
  }
  // Asks about the thread rather than the current job, so code on the main thread outside any job
  // also counts as being on this executor.
  bool isCurrent() const noexcept override { return MainActor::isMainThread(); }
  bool isSerial() const noexcept override { return true; }
  const std::string& label() const noexcept override { return label_; }

  boost::asio::io_context& context() noexcept { return context_; }

 private:
  boost::asio::io_context context_{1};
  // Without the work guard, run() would return as soon as no job was waiting. It is declared after
  // context_ because its initializer uses it.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning_{
      context_.get_executor()};
  std::string label_ = "main";
};

MainExecutor& mainExecutor() {
  static auto* executor = new MainExecutor;  // never destroyed: jobs may be posted during exit
  return *executor;
}

void requireMainThread(const char* function) {
  if (!MainActor::isMainThread()) {
    fatalErrorWithoutLocation(std::string(function) + " must be called on the main thread");
  }
}

// A heap node that deletes itself when called. The posted job does nothing; its arrival alone ends
// the loop's wait.
struct WakeMainLoop final : detail::CompletionWaitNode {
  static void wake(detail::CompletionWaitNode* node) noexcept {
    mainExecutor().enqueue(Job([] {}));
    delete static_cast<WakeMainLoop*>(node);
  }
};

}  // namespace

MainActor::MainActor() : Actor(std::shared_ptr<Executor>(&mainExecutor(), [](Executor*) {})) {}

MainActor& MainActor::shared() {
  static auto* actor = new MainActor;  // never destroyed
  return *actor;
}

bool MainActor::isMainThread() noexcept {
  // On Linux the main thread's id equals the process id. The answer is kept per thread, so the
  // system calls are made once in each.
  static thread_local const bool isMain = ::gettid() == ::getpid();
  return isMain;
}

void MainActor::assertIsolated(std::source_location where) {
  if (!isMainThread()) fatalError("Incorrect actor executor assumption: not running on the main actor", where);
}

void MainRunLoop::run() {
  requireMainThread("MainRunLoop::run");
  boost::asio::io_context& context = mainExecutor().context();
  // A stopped context would make run() return at once, so the stop left by an earlier stop() is
  // cleared first.
  context.restart();
  context.run();
}

void MainRunLoop::stop() { mainExecutor().context().stop(); }

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// limit. A job that is running is not interrupted, so the call can last longer than the limit.
bool MainRunLoop::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeLimit) {
  requireMainThread("MainRunLoop::runUntil");
  boost::asio::io_context& context = mainExecutor().context();
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  for (;;) {
    if (condition()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // stop() ends only the current slice of the wait; without the restart each further slice would
    // return at once and the loop would spin.
    if (context.stopped()) context.restart();
    // At most one job is run before the condition is tested again. The 1 ms cap is for conditions
    // that become true without any job being posted here.
    context.run_one_for(std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                      std::chrono::milliseconds(1)));
  }
}

void MainRunLoop::waitUntilFinished(detail::TaskState& task, std::chrono::milliseconds timeLimit) {
  if (!task.isFinished()) {
    // The node is on the heap because this function may time out and throw while the task still
    // has it linked. Once added, it belongs to the completion call; if the task has already
    // finished, it was not linked and is deleted here.
    auto* wake = new WakeMainLoop;
    wake->finished = &WakeMainLoop::wake;
    if (!task.addCompletionWaiter(*wake)) delete wake;
  }
  if (!runUntil([&task] { return task.isFinished(); }, timeLimit)) {
    throw std::runtime_error("MainRunLoop::waitFor: the task did not finish within the time limit");
  }
}

}  // namespace platform
