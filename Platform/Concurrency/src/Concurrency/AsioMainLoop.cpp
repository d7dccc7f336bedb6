// The default main loop: an Asio io_context run by the main thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "Concurrency/MainLoopWatches.hpp"
#include "Concurrency/RefusedJobs.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/MainLoop.hpp"

namespace platform {

namespace {

class AsioMainLoop final : public MainLoop {
 public:
  std::unique_ptr<MainLoopWatch> watchReadable(int descriptor, std::function<void()> onReadable) override {
    return detail::watchReadableWithAsio(context_, shutDown_, descriptor, std::move(onReadable), &MainLoop::runJob);
  }

  std::unique_ptr<MainLoopReader> readStream(int descriptor,
                                             std::function<void(std::string_view)> onBytes) override {
    return detail::readStreamWithAsio(context_, shutDown_, descriptor, std::move(onBytes), &MainLoop::runJob);
  }

  void post(Job job) override {
    // A post racing with shutdown() may still reach the context; it then
    // never runs, like every job queued at shutdown.
    if (shutDown_.load(std::memory_order_acquire)) {
      refused_.refuse(std::move(job));
      return;
    }
    boost::asio::post(context_, [this, job = std::move(job)]() mutable {
      if (shutDown_.load(std::memory_order_acquire)) {
        std::move(job).abandon();
      } else {
        runJob(job);
      }
    });
  }

  void run() override {
    {
      std::lock_guard lock(stateMutex_);
      if (shutDown_.load(std::memory_order_relaxed) || std::exchange(stopRequested_, false)) return;
      // Under the lock: a stop() from now on stops the context after this
      // restart, so run() sees it even before it has started.
      context_.restart();
    }
    context_.run();
    if (shutDown_.load(std::memory_order_acquire)) abandonQueued();  // shut down from another thread
    std::lock_guard lock(stateMutex_);
    stopRequested_ = false;
  }

  void stop() override {
    std::lock_guard lock(stateMutex_);
    stopRequested_ = true;
    context_.stop();
  }

  bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeLimit) override {
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    for (;;) {
      if (condition()) return true;
      if (shutDown_.load(std::memory_order_acquire)) {
        abandonQueued();
        return false;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      if (context_.stopped()) {
        // Stopped by stop(), which is meant for run() and stays pending.
        std::lock_guard lock(stateMutex_);
        if (shutDown_.load(std::memory_order_relaxed)) continue;
        context_.restart();
      }
      context_.run_one_for(
          std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(1)));
    }
  }

  void wakeUp() override {
    if (!shutDown_.load(std::memory_order_acquire)) boost::asio::post(context_, [] {});
  }

  void shutdown() override {
    {
      std::lock_guard lock(stateMutex_);
      shutDown_.store(true, std::memory_order_release);
      context_.stop();
    }
    // On the main thread, nothing runs the context any more: let go of the
    // jobs still queued. From another thread, the main thread does that when
    // it next returns from the loop.
    if (MainActor::isMainThread()) abandonQueued();
  }

 private:
  // The jobs still queued see the shutdown and are abandoned, not run. On
  // the main thread, after shutdown().
  void abandonQueued() {
    context_.restart();
    context_.poll();
    context_.stop();
  }

  // Not the one-thread hint: with it, the jobs a running job posts wait in a
  // queue of that job's own until it returns, so a `runUntil` inside a job
  // (a modal alert, a tracking loop) would never run them.
  boost::asio::io_context context_{BOOST_ASIO_CONCURRENCY_HINT_SAFE};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning_{
      context_.get_executor()};
  std::mutex stateMutex_;
  bool stopRequested_ = false;  // guarded by stateMutex_
  std::atomic<bool> shutDown_{false};
  detail::RefusedJobs refused_;
};

}  // namespace

std::unique_ptr<MainLoop> makeAsioMainLoop() { return std::make_unique<AsioMainLoop>(); }

}  // namespace platform
