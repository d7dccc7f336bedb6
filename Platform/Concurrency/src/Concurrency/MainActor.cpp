/*
 * Ties the main actor to the main thread: its jobs are posted to the installed MainLoop, which
 * hands each one back through runJob to run with the main executor as current. Running the loop
 * and waiting on it are allowed on the main thread only, while stop has no such check. Waiting for
 * a task keeps iterating the loop, so main actor jobs the task depends on can still run.
 */
#include "Platform/Concurrency/MainActor.hpp"

#include <unistd.h>

#include <stdexcept>

#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Fatal.hpp"

namespace platform {

namespace {

// The main actor's jobs go to the installed main loop, which runs them on
// the main thread (through MainLoop::runJob, with this executor as theirs).
class MainExecutor final : public Executor {
 public:
  explicit MainExecutor(MainLoop& loop) : loop_(loop) {}

  void enqueue(Job job) override { loop_.post(std::move(job)); }
  // Goes by the thread instead of the running job, so it also holds on the main thread outside any
  // job.
  bool isCurrent() const noexcept override { return MainActor::isMainThread(); }
  bool isSerial() const noexcept override { return true; }
  const std::string& label() const noexcept override { return label_; }

  MainLoop& loop() const noexcept { return loop_; }

 private:
  MainLoop& loop_;
  std::string label_ = "main";
};

// The loop is looked up once, at the first call, and that reference is used from then on.
MainExecutor& mainExecutor() {
  // Never destroyed: jobs may be posted during exit.
  static auto* executor = new MainExecutor(MainLoop::current());
  return *executor;
}

void requireMainThread(const char* function) {
  if (!MainActor::isMainThread()) {
    fatalErrorWithoutLocation(std::string(function) + " must be called on the main thread");
  }
}

// Wakes the loop when the awaited task finishes, so that runUntil checks its condition again. Once
// registered, the node belongs to the task's completion and deletes itself here, even if the wait
// has timed out by then.
struct WakeMainLoop final : detail::CompletionWaitNode {
  static void wake(detail::CompletionWaitNode* node) noexcept {
    mainExecutor().loop().wakeUp();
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
  // On Linux the main thread's id equals the process id; the answer is cached per thread to save
  // the system calls.
  static thread_local const bool isMain = ::gettid() == ::getpid();
  return isMain;
}

void MainActor::assertIsolated(std::source_location where) {
  if (!isMainThread()) fatalError("Incorrect actor executor assumption: not running on the main actor", where);
}

void MainLoop::runJob(Job& job) { job.run(mainExecutor()); }

void MainRunLoop::run() {
  requireMainThread("MainRunLoop::run");
  mainExecutor().loop().run();
}

void MainRunLoop::stop() { mainExecutor().loop().stop(); }

bool MainRunLoop::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeLimit) {
  requireMainThread("MainRunLoop::runUntil");
  return mainExecutor().loop().runUntil(condition, timeLimit);
}

void MainRunLoop::waitUntilFinished(detail::TaskState& task, std::chrono::milliseconds timeLimit) {
  if (!task.isFinished()) {
    auto* wake = new WakeMainLoop;
    wake->finished = &WakeMainLoop::wake;
    // A refused node will never be woken, so it is freed here; runUntil then finds the task's
    // state by its condition.
    if (!task.addCompletionWaiter(*wake)) delete wake;
  }
  if (!runUntil([&task] { return task.isFinished(); }, timeLimit)) {
    throw std::runtime_error("MainRunLoop::waitFor: the task did not finish within the time limit");
  }
}

}  // namespace platform
