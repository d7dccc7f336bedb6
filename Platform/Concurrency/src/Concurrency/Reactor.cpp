/*
 * Runs one io_context on a thread that starts with the first reactorContext() call and ends in
 * stopReactor().
 */
#include "Concurrency/Reactor.hpp"

#include <pthread.h>

#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

namespace platform::detail {

namespace {

class Reactor {
 public:
  boost::asio::io_context& context() {
    std::call_once(started_, [this] {
      thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "tovel-reactor");
        context_.run();
      });
    });
    return context_;
  }

  void stop() noexcept {
    keepRunning_.reset();
    context_.stop();
    std::lock_guard lock(joinMutex_);
    // Not joinable if the thread never started or was already joined. A stop called on the reactor
    // thread skips the join, since a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  boost::asio::io_context context_;
  // Without this guard run() would return whenever nothing was pending, and call_once would not
  // start the thread again.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning_{
      context_.get_executor()};
  std::once_flag started_;
  std::mutex joinMutex_;
  std::thread thread_;
};

Reactor& reactor() {
  static auto* instance = new Reactor;  // never destroyed: timers may be armed during exit
  return *instance;
}

}  // namespace

boost::asio::io_context& reactorContext() { return reactor().context(); }

void stopReactor() noexcept { reactor().stop(); }

}  // namespace platform::detail
