/*
 * Ends the application in step with a backend, and runs the last steps of the process. Beginning a
 * termination arms a fallback timer, and an acknowledgement replaces it with a second one; a timer
 * that runs out approves the termination and requests it without waiting longer. Approval is a
 * flag that stays set until `consumeApprovedTermination` takes it. The termination state has no
 * lock and relies on the main actor, while the end function and its preceding steps are guarded by
 * a mutex.
 */
#include "TovelRuntimeCore/AppHost/AppTerminationRuntime.hpp"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace appterminationruntime {

struct State {
  // Having a value also means that an answer from the backend is awaited, so it is reset as soon
  // as the wait is over.
  std::optional<platform::Task<void>> pendingFallbackTask;
  // Raised by each schedule, cancel and approved request, so that a fallback task from before the
  // change can tell that it is out of date.
  std::int64_t fallbackGeneration = 0;
  bool isTerminationApproved = false;
};

State& state() {
  static State instance;
  return instance;
}

void terminateApplication() { platform::Application::shared()->terminate(); }

void cancelPendingTask(State& current) {
  if (current.pendingFallbackTask) current.pendingFallbackTask->cancel();
  current.pendingFallbackTask.reset();
}

// Replaces a pending fallback by one that, after `delay`, logs `message`, approves the termination
// and requests it.
void scheduleFallback(platform::Duration delay, std::string_view message) {
  auto& current = state();
  cancelPendingTask(current);
  const std::int64_t generation = ++current.fallbackGeneration;
  platform::TaskOptions options;
  options.name = "AppTerminationRuntime.fallback";
  options.isolation = platform::MainActor::shared();
  current.pendingFallbackTask = platform::Task<void>(
      [delay, generation, message = std::string(message)]() -> platform::Async<void> {
        bool cancelled = false;
        try {
          co_await platform::ContinuousClock().sleep(delay, platform::Duration::zero());
        } catch (const platform::CancellationError&) {
          cancelled = true;
        }
        // The flag is checked as well as the exception, because a cancellation can arrive after
        // the sleep has ended normally.
        if (cancelled || platform::isCurrentTaskCancelled()) co_return;
        auto& now = state();
        // With a begin at generation 1 and an acknowledgement at 2, a first task that still gets
        // here holds 1 and leaves the second one's handle alone.
        if (now.fallbackGeneration != generation) co_return;
        now.pendingFallbackTask.reset();
        // Set before the request, so that code running during the termination already finds the
        // approval.
        now.isTerminationApproved = true;
        pelmora::logger::warning(pelmora::Log::Domains::app, message);
        terminateApplication();
      },
      std::move(options));
}

struct ProcessEndState {
  std::mutex mutex;
  AppTerminationRuntime::ProcessEnd end;
  std::vector<std::function<void()>> steps;
};

ProcessEndState& processEndState() {
  static auto* instance = new ProcessEndState;  // used at the very end of the process
  return *instance;
}

}  // namespace appterminationruntime

using appterminationruntime::state;

bool AppTerminationRuntime::beginBackendCoordinatedTermination() {
  platform::MainActor::assertIsolated();
  // A second begin does not restart the running timer; false tells the caller that a termination
  // is already under way.
  if (state().pendingFallbackTask) return false;
  appterminationruntime::scheduleFallback(acknowledgeTimeout, acknowledgeTimeoutMessage);
  return true;
}

void AppTerminationRuntime::acknowledgeBackendCoordinatedTermination() {
  platform::MainActor::assertIsolated();
  // An acknowledgement that comes after a cancel or an expired timer must not arm a new fallback.
  if (!state().pendingFallbackTask) return;
  appterminationruntime::scheduleFallback(completionTimeout, completionTimeoutMessage);
}

void AppTerminationRuntime::cancelPendingTermination() {
  platform::MainActor::assertIsolated();
  auto& current = state();
  appterminationruntime::cancelPendingTask(current);
  ++current.fallbackGeneration;
}

void AppTerminationRuntime::requestApprovedTermination() {
  platform::MainActor::assertIsolated();
  auto& current = state();
  appterminationruntime::cancelPendingTask(current);
  ++current.fallbackGeneration;
  current.isTerminationApproved = true;
  appterminationruntime::terminateApplication();
}

bool AppTerminationRuntime::consumeApprovedTermination() {
  platform::MainActor::assertIsolated();
  // Reading clears the flag, so one approval lets one termination through and a later quit has to
  // be approved again.
  return std::exchange(state().isTerminationApproved, false);
}

bool AppTerminationRuntime::isAwaitingBackendApproval() { return state().pendingFallbackTask.has_value(); }

void AppTerminationRuntime::setProcessEnd(ProcessEnd end) {
  auto& ending = appterminationruntime::processEndState();
  std::lock_guard lock(ending.mutex);
  ending.end = std::move(end);
}

void AppTerminationRuntime::addStepBeforeProcessEnd(std::function<void()> step) {
  auto& ending = appterminationruntime::processEndState();
  std::lock_guard lock(ending.mutex);
  ending.steps.push_back(std::move(step));
}

void AppTerminationRuntime::endProcess(int exitCode) {
  auto& ending = appterminationruntime::processEndState();
  std::vector<std::function<void()>> steps;
  ProcessEnd end;
  {
    std::lock_guard lock(ending.mutex);
    steps = ending.steps;
    end = ending.end;
  }
  for (const auto& step : steps) step();
  // A function set by `setProcessEnd` replaces the whole default ending below, including the
  // flushes.
  if (end) {
    end(exitCode);
    return;
  }
  // Defaults whose file write waits would be lost with the process.
  platform::UserDefaults::writePendingChanges();
  // `_exit` skips the stdio flush and the exit handlers of a normal exit, so buffered output has
  // to be written out here.
  std::fflush(nullptr);
  ::_exit(exitCode);
}

std::int64_t AppTerminationRuntime::fallbackGeneration() { return state().fallbackGeneration; }

void AppTerminationRuntime::resetForTesting() {
  auto& current = state();
  appterminationruntime::cancelPendingTask(current);
  current = appterminationruntime::State{};
}

}  // namespace tovel
