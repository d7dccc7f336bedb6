#include "XPCRuntime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <thread>

namespace platform::xpc {
namespace {

constexpr int kHandlerThreads = 2;
thread_local bool isIOThread = false;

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

XPCHandlerQueue Runtime::makeSerialQueue() {
  auto strand = std::make_shared<boost::asio::strand<boost::asio::io_context::executor_type>>(
      boost::asio::make_strand(handlers_));
  return [strand](std::function<void()> job) { boost::asio::post(*strand, std::move(job)); };
}

}  // namespace platform::xpc
