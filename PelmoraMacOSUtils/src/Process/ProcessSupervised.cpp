/*
 * Keeps child processes running under supervision: a Supervised starts the process its initializer
 * makes, waits for its exit, and starts a new one after a failure. Its run task loops over run(),
 * and handleFailure() decides between a restart and the end. An exit with status zero, a stop or
 * too many quick crashes in a row ends the loop. supervise() registers a supervisor and replaces
 * an earlier one with the same identifier, whose run task must end before the new one begins. The
 * other two public functions look a supervisor up to stop it or to forbid restarts.
 */
#include "PelmoraMacOSUtils/Process/ProcessSupervised.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <source_location>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Values/Date.hpp"

namespace pelmora::NSTask {
namespace {

constexpr std::string_view supervisedSourceFile = "PelmoraMacOSUtils/Process+Supervised";

Log::SourceCodeLocation supervisedAt(std::string_view function,
                                     std::source_location where = std::source_location::current()) {
  return Log::SourceCodeLocation(supervisedSourceFile, function, where.line(), where.column());
}

/// The exit status of one launched process, handed from its termination
/// handler (any thread, perhaps before anyone waits) to the waiting run.
class ExitSignal {
 public:
  // Either side may come first. A waiter that is already there is taken out under the lock and
  // resumed after its release; otherwise the status is stored for wait() to find.
  void deliver(int status) {
    std::optional<platform::CheckedContinuation<int>> waiter;
    {
      std::lock_guard lock(mutex_);
      if (waiter_) {
        waiter = std::move(waiter_);
        waiter_.reset();
      } else {
        status_ = status;
      }
    }
    if (waiter) waiter->resume(status);
  }

  // Meant for a single waiter, as one continuation is stored. A status delivered earlier resumes
  // it at once.
  platform::Async<int> wait(std::shared_ptr<ExitSignal> self) {
    auto call = platform::withCheckedContinuation<int>([self](platform::CheckedContinuation<int> continuation) {
      std::unique_lock lock(self->mutex_);
      if (self->status_) {
        const int status = *self->status_;
        lock.unlock();
        continuation.resume(status);
        return;
      }
      self->waiter_.emplace(std::move(continuation));
    });
    int status = co_await call;
    co_return status;
  }

 private:
  std::mutex mutex_;
  std::optional<int> status_;
  std::optional<platform::CheckedContinuation<int>> waiter_;
};

class Supervised final : public platform::Actor {
 public:
  Supervised(Identifier identifier, Initializer initializer, CrashLoopHandler onCrashLoop)
      : identifier_(std::move(identifier)),
        initializer_(std::move(initializer)),
        onCrashLoop_(std::move(onCrashLoop)) {}

  ~Supervised() override { stop(); }

  /// Creates the run task, which first waits for `predecessor` (the run task
  /// of the supervision this one replaced) to end. Nothing when stopped.
  void start(std::optional<platform::Task<void>> predecessor) {
    std::weak_ptr<Supervised> weak = std::static_pointer_cast<Supervised>(shared_from_this());
    std::lock_guard lock(mutex_);
    // supervise() publishes the supervisor before calling start(), so cancelSupervision() may have
    // stopped it in between; it then never gets a task.
    if (stopped_ || task_) return;
    task_.emplace(
        [weak, predecessor]() -> platform::Async<void> {
          if (predecessor) co_await predecessor->value();
          // Locked only after the predecessor has ended, so a supervisor dropped during that wait
          // is not kept alive and starts nothing.
          std::shared_ptr<Supervised> self = weak.lock();
          if (!self) co_return;
          // Errors end here, the crash-loop callback's among them, so the task itself completes
          // normally for a successor that awaits its value().
          try {
            co_await self->runLoop();
          } catch (...) {
            platform::reportError("Supervision of " + self->identifier_.rawValue +
                                  " ended with an error: " + platform::detail::describeError(std::current_exception()));
          }
        },
        platform::TaskOptions().withName("supervision " + identifier_.rawValue));
  }

  /// Cancels the run task and terminates the current process. Any thread.
  void stop() {
    std::optional<platform::Task<void>> task;
    std::shared_ptr<platform::Process> process;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      task = task_;
      process = process_;
    }
    // Cancelled before the process is terminated: handleFailure() then finds the task cancelled
    // and does not take this exit for a crash to restart.
    if (task) task->cancel();
    if (process) process->terminate();
  }

  /// No start after the current run; the current process is left alone.
  /// Any thread.
  void stopRestarting() { restartsStopped_ = true; }

  std::optional<platform::Task<void>> task() const {
    std::lock_guard lock(mutex_);
    return task_;
  }

 private:
  /// Runs and restarts one after another until a run ends the supervision.
  platform::Async<void> runLoop() {
    std::optional<InitializationReason> reason = InitializationReason::initial();
    while (reason) {
      std::optional<InitializationReason> next = co_await run(*reason);
      reason = next;
    }
  }

  /// One run; the reason of the next one, or absent when supervision ends.
  platform::Async<std::optional<InitializationReason>> run(InitializationReason reason) {
    if (platform::isCurrentTaskCancelled()) co_return std::nullopt;
    std::shared_ptr<platform::Process> process;
    std::exception_ptr failure;
    try {
      platform::Async<std::shared_ptr<platform::Process>> made = initializer_(reason);
      process = co_await std::move(made);
      if (!process) throw std::invalid_argument("The initializer returned no process");
    } catch (...) {
      failure = std::current_exception();
    }
    // Stopped while the initializer ran: the process is never launched.
    if (platform::isCurrentTaskCancelled() || restartsStopped_) co_return std::nullopt;

    auto exited = std::make_shared<ExitSignal>();
    platform::Date start = platform::Date::now();
    if (!failure) {
      // Our handler is in place before the launch, so no exit can be missed.
      platform::Process::TerminationHandler own = process->terminationHandler();
      process->setTerminationHandler([own, exited](platform::Process& ended) {
        if (own) own(ended);
        exited->deliver(ended.terminationStatus());
      });
      {
        // Published under the mutex before the launch, so stop() on another thread can reach the
        // process from its first moment.
        std::lock_guard lock(mutex_);
        process_ = process;
      }
      start = platform::Date::now();
      try {
        process->launch();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) {
      logger::error(Log::Domains::desktopUtils, Log::Message{"Failed to start or run process ", identifier_.rawValue},
                    {.underlying = AnyError::fromException(failure)}, supervisedAt("run(reason:)"));
      // A failed start, a null process included, counts as a run of zero seconds, so repeated
      // failures lead to the same growing delays and the same giving up as quick crashes.
      std::optional<InitializationReason> next = co_await handleFailure(0.0);
      co_return next;
    }
    logger::info(Log::Domains::desktopUtils, Log::Message{"Started process ", identifier_.rawValue},
                 {.submit = Log::Submission(false)}, supervisedAt("run(reason:)"));

    // The wait does not react to cancellation by itself. The handler terminates the process, and
    // the exit that follows ends the wait.
    std::function<void()> onCancel = [process] { process->terminate(); };
    auto wait = platform::withTaskCancellationHandler(exited->wait(exited), std::move(onCancel));
    const int status = co_await wait;
    const double duration = platform::Date::now().timeIntervalSince(start);
    // Status zero ends the supervision however short the run was; any other status goes to
    // handleFailure().
    if (status == 0) {
      logger::info(Log::Domains::desktopUtils,
                   Log::Message{"Process ", identifier_.rawValue, " terminated normally after running for ", duration,
                                " seconds"},
                   {.submit = Log::Submission(false)}, supervisedAt("run(reason:)"));
      co_return std::nullopt;
    }
    logger::error(Log::Domains::desktopUtils,
                  Log::Message{"Process ", identifier_.rawValue, " terminated with status: ",
                               static_cast<std::int64_t>(status), " after running for ", duration, " seconds"},
                  {}, supervisedAt("run(reason:)"));
    std::optional<InitializationReason> next = co_await handleFailure(duration);
    co_return next;
  }

  // Quick crashes one to four wait 1, 2, 4 and 8 seconds before the restart, and the fifth in a
  // row gives up. A run of at least 5 seconds clears the count and restarts at once, so the next
  // quick crash waits 1 second again.
  platform::Async<std::optional<InitializationReason>> handleFailure(double runDuration) {
    if (platform::isCurrentTaskCancelled() || restartsStopped_) co_return std::nullopt;
    if (runDuration < crashThreshold_) {
      ++consecutiveQuickCrashes_;
      if (consecutiveQuickCrashes_ >= maxConsecutiveQuickCrashes_) {
        logger::error(Log::Domains::desktopUtils,
                      Log::Message{"Process ", identifier_.rawValue, " crash-looped ",
                                   static_cast<std::int64_t>(consecutiveQuickCrashes_), " times; giving up"},
                      {}, supervisedAt("handleFailure(runDuration:)"));
        if (onCrashLoop_) {
          // Awaited within the run task, so a supervision that replaces this one from the callback
          // starts only after the callback has ended.
          platform::Async<void> callback = onCrashLoop_();
          co_await std::move(callback);
        }
        co_return std::nullopt;
      }
      logger::info(Log::Domains::desktopUtils,
                   Log::Message{"Process ", identifier_.rawValue, " crashed quickly (attempt ",
                                static_cast<std::int64_t>(consecutiveQuickCrashes_), "). Applying backoff delay of ",
                                backoffDelay_, " seconds"},
                   {.submit = Log::Submission(false)}, supervisedAt("handleFailure(runDuration:)"));
      try {
        const auto delay = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(backoffDelay_));
        co_await platform::ContinuousClock().sleep(delay);
      } catch (const platform::CancellationError&) {
        // Cut short; the restart below then finds the task cancelled.
      }
      backoffDelay_ *= 2;
    } else {
      consecutiveQuickCrashes_ = 0;
      backoffDelay_ = 1.0;
    }
    // Checked again because endSupervisionAfterCurrentRun() may have been called during the delay,
    // which it does not cut short.
    if (restartsStopped_) co_return std::nullopt;
    logger::info(Log::Domains::desktopUtils, Log::Message{"Restarting process ", identifier_.rawValue},
                 {.submit = Log::Submission(false)}, supervisedAt("handleFailure(runDuration:)"));
    co_return InitializationReason::restart(runDuration);
  }

  const Identifier identifier_;
  const Initializer initializer_;
  const CrashLoopHandler onCrashLoop_;
  // Touched only on the actor.
  double backoffDelay_ = 1.0;
  const double crashThreshold_ = 5.0;
  int consecutiveQuickCrashes_ = 0;
  const int maxConsecutiveQuickCrashes_ = 5;
  // Read by `stop()` from any thread.
  mutable std::mutex mutex_;
  std::shared_ptr<platform::Process> process_;
  std::optional<platform::Task<void>> task_;
  bool stopped_ = false;
  std::atomic<bool> restartsStopped_{false};
};

struct Registry {
  std::mutex mutex;
  // A supervision that ends by itself keeps its entry until cancelSupervision() removes it or
  // supervise() replaces it.
  std::unordered_map<Identifier, std::shared_ptr<Supervised>> supervisors;
};

Registry& registry() {
  static auto* shared = new Registry();  // lives for the process
  return *shared;
}

}  // namespace

// Returns without waiting: the old process is asked to end, and the new run task does the waiting.
void supervise(Identifier id, Initializer initializer, CrashLoopHandler onCrashLoop) {
  auto supervisor = std::make_shared<Supervised>(id, std::move(initializer), std::move(onCrashLoop));
  std::shared_ptr<Supervised> previous;
  {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    auto [entry, inserted] = shared.supervisors.try_emplace(id, supervisor);
    if (!inserted) previous = std::exchange(entry->second, supervisor);
  }
  std::optional<platform::Task<void>> predecessor;
  if (previous) {
    // Stopped before its task is read: a stopped supervisor cannot create a task any more, so
    // task() then gives its last one.
    previous->stop();
    predecessor = previous->task();
  }
  supervisor->start(std::move(predecessor));
}

// An unknown identifier is ignored. The entry is taken out under the lock and stopped after its
// release, and the call does not wait for the process to end.
void cancelSupervision(const Identifier& id) {
  std::shared_ptr<Supervised> removed;
  {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    auto entry = shared.supervisors.find(id);
    if (entry == shared.supervisors.end()) return;
    removed = std::move(entry->second);
    shared.supervisors.erase(entry);
  }
  removed->stop();
}

// The entry stays registered, so cancelSupervision() can still end the current process. Called
// while the initializer is still making a process, it prevents that launch too.
void endSupervisionAfterCurrentRun(const Identifier& id) {
  std::shared_ptr<Supervised> supervisor;
  {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    auto entry = shared.supervisors.find(id);
    if (entry == shared.supervisors.end()) return;
    supervisor = entry->second;
  }
  supervisor->stopRestarting();
}

}  // namespace pelmora::NSTask
