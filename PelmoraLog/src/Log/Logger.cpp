#include "PelmoraLog/Log/Logger.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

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

/// How many events of a batch hand their file records over together.
constexpr std::size_t eventsPerFileHandover = 64;

/// Events handed to the sink queue and not yet taken by it: a ring of slots
/// that callers fill without a lock and the sink queue (one consumer: its
/// blocks run one after another) empties in the order the slots were
/// claimed. A caller claims a slot by advancing `claimed_`, moves its event
/// in and publishes it by setting the slot's sequence; the sink queue takes
/// published slots in order and, once their sinks have run, advances
/// `processed_`. A caller allocates nothing and shares no lock with the sink
/// queue; one block of the queue is scheduled whenever events wait.
class Handover {
 public:
  static constexpr std::uint64_t capacity = 2048;  // a power of two above the bound
  static_assert(capacity >= static_cast<std::uint64_t>(sinkQueueBound));

  // The slots come zeroed from calloc, which leaves the pages untouched
  // until events reach them: a process that logs little keeps little of the
  // ring in memory. A slot stores its sequence less its index, so zero is
  // each slot's first sequence.
  Handover() : slots_(static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)))) {
    if (slots_ == nullptr) throw std::bad_alloc();
  }

  /// Moves the event into the ring; false (the event untouched) when the
  /// bound is reached.
  bool push(Log::MessageEvent& event) {
    std::uint64_t position = claimed_.load(std::memory_order_relaxed);
    for (;;) {
      if (position - processed_.load(std::memory_order_acquire) >= static_cast<std::uint64_t>(sinkQueueBound)) {
        return false;
      }
      const std::uint64_t index = position & (capacity - 1);
      const std::uint64_t sequence = loadSequence(index);
      if (sequence == position) {
        if (claimed_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
          new (slots_[index].storage) Log::MessageEvent(std::move(event));
          storeSequence(index, position + 1);
          return true;
        }
      } else if (static_cast<std::int64_t>(sequence - position) < 0) {
        return false;  // the slot's previous event is still being taken
      } else {
        position = claimed_.load(std::memory_order_relaxed);
      }
    }
  }

  /// Marks a block as scheduled; true when none was (the caller schedules).
  bool claimSchedule() { return !scheduled_.exchange(true, std::memory_order_acq_rel); }
  /// Ends the scheduled block; true when events were published meanwhile
  /// and no block is scheduled yet (the caller schedules one). A caller that
  /// published after this saw the block as ended and schedules its own.
  bool finishSchedule() {
    scheduled_.exchange(false, std::memory_order_acq_rel);
    return hasPublished() && claimSchedule();
  }
  void cancelSchedule() { scheduled_.store(false, std::memory_order_release); }

  /// Takes up to `max` published events in order into uninitialised
  /// storage. Sink queue only.
  std::size_t take(Log::MessageEvent* out, std::size_t max) {
    std::size_t count = 0;
    while (count < max && hasPublished()) {
      const std::uint64_t index = taken_ & (capacity - 1);
      auto* event = std::launder(reinterpret_cast<Log::MessageEvent*>(slots_[index].storage));
      new (out + count) Log::MessageEvent(std::move(*event));
      event->~MessageEvent();
      storeSequence(index, taken_ + capacity);
      ++taken_;
      ++count;
    }
    return count;
  }

  /// Counts `count` taken events as processed. Sink queue only.
  void markProcessed(std::size_t count) { processed_.fetch_add(count, std::memory_order_acq_rel); }

  std::int64_t pending() const {
    return static_cast<std::int64_t>(claimed_.load(std::memory_order_acquire) -
                                     processed_.load(std::memory_order_acquire));
  }

 private:
  struct Slot {
    std::uint64_t sequence;  // less the slot's index; accessed atomically
    alignas(Log::MessageEvent) unsigned char storage[sizeof(Log::MessageEvent)];
  };

  std::uint64_t loadSequence(std::uint64_t index) const {
    return std::atomic_ref<std::uint64_t>(slots_[index].sequence).load(std::memory_order_acquire) + index;
  }
  void storeSequence(std::uint64_t index, std::uint64_t sequence) {
    std::atomic_ref<std::uint64_t>(slots_[index].sequence).store(sequence - index, std::memory_order_release);
  }
  bool hasPublished() const { return loadSequence(taken_ & (capacity - 1)) == taken_ + 1; }

  alignas(64) std::atomic<std::uint64_t> claimed_{0};
  alignas(64) std::atomic<std::uint64_t> processed_{0};
  alignas(64) std::atomic<bool> scheduled_{false};
  alignas(64) std::uint64_t taken_ = 0;  // sink queue only
  Slot* const slots_;  // never freed, like the handover itself
};

static_assert(std::is_nothrow_move_constructible_v<Log::MessageEvent>,
              "events are moved in and out of the ring without a way to fail");

Handover& handover() {
  static auto* instance = new Handover();  // never destroyed, like the queue
  return *instance;
}

/// Runs the sinks of every event handed over so far, in order; on the sink queue.
void runHandedOverEvents() {
  Handover& h = handover();
  // The file's queue is woken once for the records of a run of events; the
  // events count as processed once that is done.
  alignas(Log::MessageEvent) unsigned char storage[sizeof(Log::MessageEvent) * eventsPerFileHandover];
  auto* events = reinterpret_cast<Log::MessageEvent*>(storage);
  for (;;) {
    const std::size_t count = h.take(events, eventsPerFileHandover);
    if (count == 0) return;
    {
      Log::File::AppendBatch records;
      for (std::size_t i = 0; i < count; ++i) {
        try {
          Log::runSinks(events[i]);
        } catch (...) {
          // Each sink keeps its own failures; nothing reaches the batch.
        }
      }
    }
    for (std::size_t i = 0; i < count; ++i) events[i].~MessageEvent();
    h.markProcessed(count);
  }
}

void runSinkBatch() {
  runHandedOverEvents();
  // Later events go in a block of their own, so that blocks submitted
  // meanwhile (a drain) are not held up by a flood.
  if (handover().finishSchedule()) sinkQueue().async(runSinkBatch);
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
    Handover& h = handover();
    if (!h.push(event)) {
      Log::runSinks(event);
      return;
    }
    if (!h.claimSchedule()) return;
    try {
      sinkQueue().async(runSinkBatch);
    } catch (...) {
      // The events stay handed over; the next event or a drain runs them.
      h.cancelSchedule();
    }
  } catch (...) {
  }
}

void issue(const Log::Message&, std::string_view) {}

std::int64_t pendingSinkEvents() { return handover().pending(); }

void drainSinkQueue() {
  // Events handed over before this call may still wait behind a batch that
  // is running now: the drain runs them itself, on the queue, in order.
  sinkQueue().sync([] { runHandedOverEvents(); });
}

}  // namespace pelmora::logger
