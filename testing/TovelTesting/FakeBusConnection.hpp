#pragma once
// A connection of a fake service to a private bus (DBusDaemonTesting.hpp),
// served by a thread of its own: the fake adds its objects and names on
// `bus()`, then calls `serve()`; from then on the connection is used on the
// serving thread only, by its handlers and by jobs handed to `run`.
// Destroying it closes the connection, so the fake's names leave the bus as
// when a daemon stops.

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace platform::testing {

/// A connection to a bus served by a thread of its own.
class FakeBusConnection {
 public:
  explicit FakeBusConnection(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_negotiate_fds(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
      sd_bus_flush_close_unref(bus_);
      throw std::runtime_error("a fake service cannot connect to the private bus");
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~FakeBusConnection() {
    if (thread_.joinable()) {
      post([this] { stopping_ = true; });
      thread_.join();
    }
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    ::close(wake_);
  }
  FakeBusConnection(const FakeBusConnection&) = delete;
  FakeBusConnection& operator=(const FakeBusConnection&) = delete;

  /// The connection; on the serving thread only once `serve` was called.
  sd_bus* bus() const { return bus_; }
  /// Starts the serving thread.
  void serve() {
    thread_ = std::thread([this] { loop(); });
  }
  /// From the serving thread (a handler): leave the bus once the message
  /// is handled, as a service that stops answering and goes away.
  void leaveBus() { leaving_ = true; }
  /// Runs `job` on the serving thread, then flushes, and waits for both
  /// (the job gets null once the connection left the bus).
  void run(std::function<void(sd_bus*)> job) {
    std::promise<void> done;
    auto finished = done.get_future();
    post([this, &job, &done] {
      job(bus_);
      if (bus_ != nullptr) sd_bus_flush(bus_);
      done.set_value();
    });
    finished.get();
  }

 private:
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
  }

  void loop() {
    while (!stopping_) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto drained = ::read(wake_, &count, sizeof count);
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job();
      if (stopping_) break;
      pollfd descriptors[2] = {{wake_, POLLIN, 0}, {-1, 0, 0}};  // poll skips a negative descriptor
      int timeout = -1;
      if (bus_ != nullptr) {
        int processed = 0;
        do {
          processed = sd_bus_process(bus_, nullptr);
        } while (processed > 0 && !leaving_);
        if (leaving_) {
          sd_bus_flush_close_unref(std::exchange(bus_, nullptr));
        } else if (processed < 0) {
          break;
        } else {
          descriptors[1] = {sd_bus_get_fd(bus_), static_cast<short>(std::max(sd_bus_get_events(bus_), 0)), 0};
          timeout = busTimeout();
        }
      }
      ::poll(descriptors, 2, timeout);
    }
    // Jobs that came after the bus failed still finish (and release their
    // waiters).
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
  }

  /// Milliseconds until the connection's next deadline; -1 for none.
  int busTimeout() const {
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(bus_, &until) < 0 || until == std::numeric_limits<std::uint64_t>::max()) return -1;
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowMicroseconds =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    return until > nowMicroseconds ? static_cast<int>(std::min<std::uint64_t>((until - nowMicroseconds) / 1000 + 1, 60000))
                                   : 0;
  }

  sd_bus* bus_ = nullptr;
  int wake_ = -1;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;  // serving thread only
  bool leaving_ = false;   // serving thread only
  std::thread thread_;
};

}  // namespace platform::testing
