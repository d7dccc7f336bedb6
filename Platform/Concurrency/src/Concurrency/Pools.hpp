#pragma once
// Internal: the runtime's thread pools as the rest of the runtime sees them.
// Included only by the runtime's own .cpp files.

#include <chrono>
#include <coroutine>
#include <memory>
#include <string_view>

#include "Platform/Concurrency/Executor.hpp"

namespace platform::detail {

/// The executor the serial executors of dispatch queues run on: a pool of
/// its own, beside the capped blocking pool.
const std::shared_ptr<Executor>& dispatchQueueTarget();

/// After the executors have been shut down: abandons `job` (see
/// `Job::abandon`), reports the first such drop of the process as a warning
/// naming `where`, and returns true. Before: returns false and leaves `job`.
bool dropAfterShutdown(Job& job, std::string_view where) noexcept;
/// Whether the runtime's executors have been shut down.
bool runtimeShutDown() noexcept;

/// Refuses further work, lets the pools' threads finish the jobs they have,
/// and joins them and the reactor thread; false when that did not end by
/// `deadline` while a thread was still running a job (the joining then goes
/// on in the background). Threads that run no job are joined even after the
/// deadline. Once joined, it destroys the tasks abandoned so far. Called
/// once, by the process shutdown.
bool joinRuntimeThreads(std::chrono::steady_clock::time_point deadline) noexcept;

/// Destroys an abandoned task (`TaskState::destroyAbandoned`) once no job of
/// it can be running any more: at once after `joinRuntimeThreads` has joined
/// the runtime's threads, otherwise when it does (never, when it does not).
void disposeOfAbandonedTask(TaskState& task, std::coroutine_handle<> root) noexcept;

/// Marks the calling thread as one that only waits between the jobs it
/// lends itself to (`Executor::runHereIfIdle`), such as a thread that waits
/// on a pipe: a serial executor it ran a job for then also runs the jobs
/// that arrived meanwhile on it (one round), instead of waking a thread of
/// its target for them.
void markThreadAsOnlyWaiting() noexcept;

/// Lets the blocking pool warn again the next time it reaches its limit, as
/// it does the first time in a process. For tests of that warning.
void rearmBlockingPoolLimitWarning() noexcept;

}  // namespace platform::detail
