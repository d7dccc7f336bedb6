#include "PelmoraLog/Log/Logger.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <type_traits>
#include <vector>

#include "PelmoraLog/Log/Configuration.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"

namespace pelmora::logger {

namespace {

constexpr const char* sinkQueueLabel = "com.pelmora.log.sinks";

const platform::DispatchQueue& sinkQueue() {
  // Made on first use and never released: nothing joins or drains it when
  // the process ends.
  static const auto* queue = new platform::DispatchQueue(sinkQueueLabel, platform::DispatchQoS::utility);
  return *queue;
}

std::atomic<std::int64_t> pending{0};

/// How many events of a batch hand their file records over together.
constexpr std::size_t eventsPerFileHandover = 64;

/// A mutex for critical sections of a few instructions, taken by every log
/// call and by the sink queue: a contender spins briefly before it blocks,
/// so the holder seldom has to wake a sleeping thread (a system call) when
/// it lets go.
class BriefLock {
 public:
  void lock() {
    for (int attempt = 0; attempt < spinAttempts; ++attempt) {
      if (mutex_.try_lock()) return;
      relax();
    }
    mutex_.lock();
  }
  void unlock() { mutex_.unlock(); }

 private:
  static constexpr int spinAttempts = 100;
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  std::mutex mutex_;
};

/// Events handed to the sink queue and not yet taken by it. One block of the
/// queue is scheduled whenever events wait; it takes every waiting event at
/// once, so a flood costs one queue submission per batch instead of per
/// event. The events keep their order.
struct Handover {
  BriefLock lock;
  std::vector<Log::MessageEvent> events;
  std::vector<Log::MessageEvent> spare;  // emptied storage, reused by the next batch
  bool scheduled = false;
};

static_assert(std::is_nothrow_move_constructible_v<Log::MessageEvent>,
              "events are moved, never copied, when the batch storage grows");

Handover& handover() {
  static auto* instance = new Handover();  // never destroyed, like the queue
  return *instance;
}

/// Runs the sinks of every event handed over so far, in order; on the sink queue.
void runHandedOverEvents() {
  Handover& h = handover();
  std::vector<Log::MessageEvent> events;
  {
    std::lock_guard lock(h.lock);
    events.swap(h.events);
    h.events.swap(h.spare);
  }
  // The file's queue is woken once for the records of a run of events; the
  // events count as processed once that is done.
  for (std::size_t start = 0; start < events.size(); start += eventsPerFileHandover) {
    std::size_t end = std::min(events.size(), start + eventsPerFileHandover);
    {
      Log::File::AppendBatch records;
      for (std::size_t i = start; i < end; ++i) {
        try {
          Log::runSinks(events[i]);
        } catch (...) {
          // Each sink keeps its own failures; nothing reaches the batch.
        }
      }
    }
    pending.fetch_sub(static_cast<std::int64_t>(end - start), std::memory_order_acq_rel);
  }
  events.clear();
  std::lock_guard lock(h.lock);
  if (h.spare.capacity() < events.capacity()) h.spare.swap(events);
}

void runSinkBatch() {
  runHandedOverEvents();
  {
    Handover& h = handover();
    std::lock_guard lock(h.lock);
    if (h.events.empty()) {
      h.scheduled = false;
      return;
    }
  }
  // Later events go in a block of their own, so that blocks submitted
  // meanwhile (a drain) are not held up by a flood.
  sinkQueue().async(runSinkBatch);
}

void emit(Log::Level level, Log::AnyDomain domain, Log::Message&& message, Options&& options,
          std::optional<Log::Submission> submission, const Log::SourceCodeLocation& location) noexcept {
  try {
    Log::MessageEvent event(level, domain, std::move(message), std::move(options.underlying), std::move(submission),
                            location);
    if (options.event) options.event(event);
    if (Log::processesSinksAsynchronously()) {
      processOnSinkQueue(std::move(event));
      return;
    }
    Log::runSinks(event);
  } catch (...) {
    // Logging never fails its caller.
  }
}

Log::Submission orFalse(std::optional<Log::Submission> submission) {
  return submission ? std::move(*submission) : Log::Submission(false);
}

}  // namespace

void debug(Log::AnyDomain domain, Log::Message message, Options options, Log::SourceCodeLocation location) {
  auto submission = orFalse(std::move(options.submit));
  emit(Log::Level::debug, domain, std::move(message), std::move(options), std::move(submission), location);
}

void info(Log::AnyDomain domain, Log::Message message, Options options, Log::SourceCodeLocation location) {
  auto submission = orFalse(std::move(options.submit));
  emit(Log::Level::info, domain, std::move(message), std::move(options), std::move(submission), location);
}

void warning(Log::AnyDomain domain, Log::Message message, Options options, Log::SourceCodeLocation location) {
  auto submission = orFalse(std::move(options.submit));
  emit(Log::Level::warning, domain, std::move(message), std::move(options), std::move(submission), location);
}

void error(Log::AnyDomain domain, Log::Message message, Options options, Log::SourceCodeLocation location) {
  auto submission = std::move(options.submit);
  emit(Log::Level::error, domain, std::move(message), std::move(options), std::move(submission), location);
}

void log(Log::AnyDomain domain, Log::Level level, Log::Message message, Options options,
         Log::SourceCodeLocation location) {
  auto submission = std::move(options.submit);
  emit(level, domain, std::move(message), std::move(options), std::move(submission), location);
}

void processOnSinkQueue(Log::MessageEvent event) {
  try {
    event.snapshotUnderlyingErrorForSinkQueue();
    if (pending.fetch_add(1, std::memory_order_acq_rel) >= sinkQueueBound) {
      pending.fetch_sub(1, std::memory_order_acq_rel);
      Log::runSinks(event);
      return;
    }
    Handover& h = handover();
    bool schedule = false;
    try {
      std::lock_guard lock(h.lock);
      h.events.push_back(std::move(event));
      schedule = !h.scheduled;
      h.scheduled = true;
    } catch (...) {
      pending.fetch_sub(1, std::memory_order_acq_rel);
      return;
    }
    if (!schedule) return;
    try {
      sinkQueue().async(runSinkBatch);
    } catch (...) {
      // The events stay handed over; the next event or a drain runs them.
      std::lock_guard lock(h.lock);
      h.scheduled = false;
    }
  } catch (...) {
  }
}

void issue(const Log::Message&, std::string_view) {}

std::int64_t pendingSinkEvents() { return pending.load(std::memory_order_acquire); }

void drainSinkQueue() {
  // Events handed over before this call may still wait behind a batch that
  // is running now: the drain runs them itself, on the queue, in order.
  sinkQueue().sync([] { runHandedOverEvents(); });
}

}  // namespace pelmora::logger
