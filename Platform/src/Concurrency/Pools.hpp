#pragma once
// Internal: the runtime's thread pools as the rest of the runtime sees them.
// Included only by the runtime's own .cpp files.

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

/// Refuses further work, lets the pools' threads finish their queued jobs and
/// joins them. Called once, by the process shutdown.
void shutDownPools() noexcept;

}  // namespace platform::detail
