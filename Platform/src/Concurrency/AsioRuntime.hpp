#pragma once
// Internal: the Asio objects behind the concurrency runtime. Included only by
// the runtime's own .cpp files.

#include <boost/asio/thread_pool.hpp>

namespace platform::detail {

/// The thread pool behind `globalConcurrentExecutor()`; also drives timers.
boost::asio::thread_pool& taskThreadPool();

}  // namespace platform::detail
