/*
 * Runs one thread that owns a D-Bus connection and does all work on it. Other threads hand over
 * jobs through a mutex-guarded queue and a write to an eventfd; the loop wakes, runs the jobs,
 * lets sd-bus handle its traffic, then sleeps in poll until the eventfd, the bus socket or an
 * sd-bus deadline is due. The connection is opened when a job first asks for it and again after a
 * loss. A call's handler gets a reply or an error, the latter also when the connection closes
 * first. Destruction stops the loop and joins the thread.
 */
#include "Platform/Foundation/BusThread.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace platform::bus {

namespace {

constexpr const char* disconnectedErrorName = "org.freedesktop.DBus.Error.Disconnected";

/// One call in flight; freed with its sd-bus slot.
struct PendingCall {
  BusThread::ReplyHandler handler;
  // Set before the handler runs, so that the destroy callback does not report a second result for
  // the same call.
  bool answered = false;
};

// Receives method returns and error replies alike. The reply belongs to sd-bus, so a handler that
// keeps it past its return must take its own reference.
int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* call = static_cast<PendingCall*>(userdata);
  call->answered = true;
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    const sd_bus_error* failure = sd_bus_message_get_error(reply);
    CallError error{failure != nullptr && failure->name != nullptr ? failure->name : "org.freedesktop.DBus.Error.Failed",
                    failure != nullptr && failure->message != nullptr ? failure->message : ""};
    call->handler(nullptr, &error);
  } else {
    call->handler(reply, nullptr);
  }
  return 0;
}

// Runs when the slot is released, after a reply or with the connection. A call without an answer
// by then fails as disconnected, so its handler still hears of it.
void onSlotDestroyed(void* userdata) {
  auto* call = static_cast<PendingCall*>(userdata);
  if (!call->answered) {
    call->answered = true;
    CallError error{disconnectedErrorName, "The connection to the bus was closed"};
    call->handler(nullptr, &error);
  }
  delete call;
}

std::uint64_t monotonicMicroseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

int openBus(const std::optional<std::string>& address, DefaultBus fallback, sd_bus** opened) {
  *opened = nullptr;
  sd_bus* bus = nullptr;
  int result = 0;
  if (!address) {
    result = fallback == DefaultBus::system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
  } else if ((result = sd_bus_new(&bus)) >= 0) {
    // A bus opened by address must be marked as a bus client before it starts, or sd-bus would
    // skip the Hello exchange that a message bus expects.
    if ((result = sd_bus_set_address(bus, address->c_str())) < 0 || (result = sd_bus_set_bus_client(bus, 1)) < 0 ||
        (result = sd_bus_negotiate_fds(bus, 1)) < 0 || (result = sd_bus_start(bus)) < 0) {
      sd_bus_unref(bus);
    }
  }
  if (result < 0) return result;
  *opened = bus;
  return 0;
}

CallError systemCallError(int negativeErrno) {
  return {"org.freedesktop.DBus.Error.Failed", std::strerror(-negativeErrno)};
}

BusThread::BusThread(std::string threadName, Opener opener)
    : opener_(std::move(opener)), threadName_(std::move(threadName)) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  thread_ = std::thread([this] { run(); });
}

BusThread::~BusThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
  // The loop reads the eventfd until it ends, so the join has to come before the close.
  thread_.join();
  ::close(wakeFd_);
}

void BusThread::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

sd_bus* BusThread::connection() {
  if (bus_ != nullptr) return bus_;
  bus_ = opener_();
  // The connection is stored before the hook runs, so a call to connection() from the hook returns
  // it instead of opening another.
  if (bus_ != nullptr && onOpen_) onOpen_(bus_);
  return bus_;
}

// Takes over the caller's reference to the message and drops it on each path, with or without a
// connection.
void BusThread::callAsync(sd_bus_message* call, std::chrono::microseconds timeout, ReplyHandler handler) {
  sd_bus* bus = connection();
  if (bus == nullptr) {
    sd_bus_message_unref(call);
    CallError error{disconnectedErrorName, "No connection to the bus"};
    handler(nullptr, &error);
    return;
  }
  auto* pending = new PendingCall{std::move(handler)};
  sd_bus_slot* slot = nullptr;
  const int result = sd_bus_call_async(bus, &slot, call, onReply, pending, static_cast<std::uint64_t>(timeout.count()));
  sd_bus_message_unref(call);
  if (result < 0) {
    CallError error = systemCallError(result);
    // No destroy callback is set yet at this point, so the failure is reported and the record
    // freed by hand.
    pending->handler(nullptr, &error);
    delete pending;
    return;
  }
  // The bus owns the slot from here on; freeing it (after the reply, or
  // when the connection goes) frees the call.
  sd_bus_slot_set_destroy_callback(slot, onSlotDestroyed);
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
}

void BusThread::runJobs() {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    // Jobs run outside the lock, since one that posts another job would otherwise deadlock. Such a
    // job waits for the next round.
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job(*this);
}

bool BusThread::processConnection() {
  if (bus_ == nullptr) return true;
  for (;;) {
    // A positive result means that something was handled and more may wait; zero means that poll
    // may sleep.
    const int result = sd_bus_process(bus_, nullptr);
    if (result < 0) {
      dropConnection();
      return false;
    }
    if (result == 0) return true;
  }
}

void BusThread::dropConnection() {
  if (bus_ == nullptr) return;
  // The member is cleared first because closing can run the handlers of calls in flight, which
  // must not find the closing bus.
  sd_bus* bus = std::exchange(bus_, nullptr);
  sd_bus_flush_close_unref(bus);
  if (onLost_) onLost_();
}

void BusThread::run() {
  ::pthread_setname_np(::pthread_self(), threadName_.substr(0, 15).c_str());
  for (;;) {
    std::uint64_t count = 0;
    // Draining comes before the queue is taken: a job posted later makes the eventfd readable
    // again, so poll cannot sleep past it.
    [[maybe_unused]] auto drained = ::read(wakeFd_, &count, sizeof count);
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      stopping = stopping_;
    }
    runJobs();
    if (stopping) break;
    processConnection();

    pollfd descriptors[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
    int timeout = -1;
    if (bus_ != nullptr) {
      const int events = sd_bus_get_events(bus_);
      const int fd = sd_bus_get_fd(bus_);
      if (events < 0 || fd < 0) {
        dropConnection();
        continue;
      }
      descriptors[1] = {fd, static_cast<short>(events), 0};
      std::uint64_t until = 0;
      if (sd_bus_get_timeout(bus_, &until) >= 0 && until != std::numeric_limits<std::uint64_t>::max()) {
        const std::uint64_t now = monotonicMicroseconds();
        // Rounded up to whole milliseconds, so poll does not wake just short of the deadline: 1500
        // microseconds left give (1500 + 999) / 1000 = 2.
        const std::uint64_t wait = until > now ? (until - now + 999) / 1000 : 0;
        timeout = static_cast<int>(std::min<std::uint64_t>(wait, std::numeric_limits<int>::max()));
      }
    }
    const int ready = ::poll(descriptors, descriptors[1].fd >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) break;
  }
  // Calls still in flight fail as the connection closes, and so do those
  // of jobs that came late.
  opener_ = [] { return static_cast<sd_bus*>(nullptr); };
  if (bus_ != nullptr) {
    sd_bus* bus = std::exchange(bus_, nullptr);
    sd_bus_flush_close_unref(bus);
  }
  runJobs();
}

}  // namespace platform::bus
