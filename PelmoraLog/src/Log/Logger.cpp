#include "PelmoraLog/Log/Logger.hpp"

#include <atomic>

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
    try {
      sinkQueue().async([event = std::move(event)] {
        Log::runSinks(event);
        pending.fetch_sub(1, std::memory_order_acq_rel);
      });
    } catch (...) {
      pending.fetch_sub(1, std::memory_order_acq_rel);
    }
  } catch (...) {
  }
}

void issue(const Log::Message&, std::string_view) {}

std::int64_t pendingSinkEvents() { return pending.load(std::memory_order_acquire); }

void drainSinkQueue() {
  sinkQueue().sync([] {});
}

}  // namespace pelmora::logger
