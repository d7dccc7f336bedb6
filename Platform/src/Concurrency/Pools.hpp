#pragma once
// Internal: the runtime's thread pools as the rest of the runtime sees them.
// Included only by the runtime's own .cpp files.

#include <chrono>
#include <memory>
#include <string>

#include "Platform/Concurrency/Executor.hpp"

namespace platform::detail {

/// The executor the serial executors of dispatch queues run on: a pool of
/// its own, beside the capped blocking pool.
const std::shared_ptr<Executor>& dispatchQueueTarget();

/// True (after one logged warning per process) when the executors have been
/// shut down and work for `where` must be dropped.
bool refuseAfterShutdown(const std::string& where) noexcept;

/// From now on every executor drops the work it is given (with one warning).
void refuseFurtherWork() noexcept;

/// Refuses further work, lets the pools' threads finish the jobs they have,
/// and joins them and the reactor thread; false when that did not end by
/// `deadline` (the joining then goes on in the background). Called once, by
/// the process shutdown.
bool joinRuntimeThreads(std::chrono::steady_clock::time_point deadline) noexcept;

}  // namespace platform::detail
