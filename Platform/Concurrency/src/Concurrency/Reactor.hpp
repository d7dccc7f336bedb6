#pragma once
// Internal: the reactor thread. One Asio io_context, run by a thread of its
// own, waits for timers and for descriptors to become ready. Its handlers only
// hand work over (enqueue a job, resume a suspended task) and never run task
// code themselves, so a busy task pool can never delay a timer or a read.
// Included only by the runtime's own .cpp files.

#include <boost/asio/io_context.hpp>

namespace platform::detail {

/// The reactor's io_context; its thread starts on first use.
boost::asio::io_context& reactorContext();

/// Stops the reactor and joins its thread (process shutdown only). Pending
/// waits are abandoned; handlers posted later never run.
void stopReactor() noexcept;

}  // namespace platform::detail
