#include "XPCRuntime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace platform::xpc {
namespace {

constexpr int kHandlerThreads = 2;
thread_local bool isIOThread = false;

/// The frames posted, queued or being written, over every connection.
struct PendingWrites {
  std::mutex mutex;
  std::condition_variable drained;
  std::size_t count = 0;
};

PendingWrites& pendingWrites() {
  static PendingWrites* shared = new PendingWrites;  // used until the process ends
  return *shared;
}

void runForever(boost::asio::io_context& context, bool io) {
  std::thread([&context, io] {
    isIOThread = io;
    auto guard = boost::asio::make_work_guard(context);
    for (;;) {
      try {
        context.run();
        return;
      } catch (...) {
        // A handler must not throw; when one does, the others still run.
      }
    }
  }).detach();
}

}  // namespace

Runtime::Runtime() {
  runForever(io_, true);
  for (int index = 0; index < kHandlerThreads; ++index) runForever(handlers_, false);
}

Runtime& Runtime::shared() {
  // Never destroyed: its threads serve sessions until the process ends.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

bool Runtime::onIOThread() const noexcept { return isIOThread; }

void pendingWriteBegan() noexcept {
  PendingWrites& writes = pendingWrites();
  std::lock_guard lock(writes.mutex);
  ++writes.count;
}

void pendingWriteEnded() noexcept {
  PendingWrites& writes = pendingWrites();
  std::lock_guard lock(writes.mutex);
  if (--writes.count == 0) writes.drained.notify_all();
}

XPCHandlerQueue Runtime::makeSerialQueue() {
  auto strand = std::make_shared<boost::asio::strand<boost::asio::io_context::executor_type>>(
      boost::asio::make_strand(handlers_));
  return [strand](std::function<void()> job) { boost::asio::post(*strand, std::move(job)); };
}

}  // namespace platform::xpc

namespace platform {

bool flushXPCWrites(std::chrono::milliseconds limit) {
  xpc::PendingWrites& writes = xpc::pendingWrites();
  std::unique_lock lock(writes.mutex);
  // The I/O thread writes them: waiting there would only pass the limit.
  if (xpc::isIOThread) return writes.count == 0;
  return writes.drained.wait_for(lock, limit, [&] { return writes.count == 0; });
}

}  // namespace platform
