#pragma once
// Traces: one operation of the application measured and reported to two
// back ends at once, the signpost facility (an interval, and a closing text
// line in the unified log when traces are enabled there) and crash
// reporting (a performance transaction with the trace's measurements, tags
// and metadata). Each half exists only when its sink is configured; a trace
// with neither still runs and measures its work.
//
//     int rows = logger::trace(domain, "Loading the catalogue", "catalogue.load",
//                              Trace::Exclusivity::unique(), Log::Submission{"catalogue"},
//                              [&](Trace::Event& event) {
//                                event.measurements.set("rows", Log::Measurement::bytes(n));
//                                return load();
//                              });
//
//     auto state = logger::beginTrace(domain, "Syncing", now, "sync", Trace::Exclusivity::exclusive(), true);
//     ...
//     std::move(state).end(Trace::Status::ok);
//
// Times are seconds since the platform's reference date, read from
// `platform::Date::now()` (so a test's date source controls them).

#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Error/ErrorMetadata.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraLog/Log/Metadata.hpp"
#include "PelmoraLog/Log/MetadataText.hpp"
#include "PelmoraLog/Log/TagsAndMeasurements.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/CrashReporting/CrashReporting.hpp"
#include "Platform/Logging/UnifiedLog.hpp"

namespace platform {
class CancellationError;
}

namespace pelmora::Trace {

enum class Status { ok, cancelled, aborted, error, deadlineExceeded, invalidInput, unauthenticated, permissionDenied, notFound };
/// "OK", "Cancelled", "Aborted", "Error", "Deadline exceeded", "Invalid
/// input", "Unauthenticated", "Permission denied", "Content not found".
std::string_view debugDescription(Status status);
/// The crash reporter's span status of a trace status.
platform::crashreporting::SpanStatus spanStatus(Status status);

/// The headers of a transaction, for continuing its trace in another process.
struct DistributedMetadata {
  std::string traceId;
  std::string baggage;
  friend bool operator==(const DistributedMetadata&, const DistributedMetadata&) = default;
};

/// Which signpost identifier an interval gets.
class Exclusivity {
 public:
  /// Intervals of this name never overlap.
  static Exclusivity exclusive() { return Exclusivity(Kind::exclusive, nullptr); }
  /// Each interval gets a fresh identifier.
  static Exclusivity unique() { return Exclusivity(Kind::unique, nullptr); }
  /// An interval keyed by a live object's identity (held until the trace begins).
  static Exclusivity object(std::shared_ptr<const void> object) { return Exclusivity(Kind::object, std::move(object)); }

  platform::OSSignpostID systemSignpostID(const platform::Signposter& poster) const;

 private:
  enum class Kind { object, exclusive, unique };
  Exclusivity(Kind kind, std::shared_ptr<const void> object) : kind_(kind), object_(std::move(object)) {}
  Kind kind_;
  std::shared_ptr<const void> object_;
};

struct Event {
  Event(Log::AnyDomain domain, std::string_view id, Log::Message message, Log::Submission submission,
        Log::SourceCodeLocation location = std::source_location::current());

  /// The trace's name, a static text fixed at the call site.
  std::string_view traceId;
  Log::Message message;
  Log::AnyDomain domain;
  Log::SourceCodeLocation location;
  Log::Submission submission;
  Log::Metadata metadata;
  Log::Measurements measurements;
  Log::Tags tags;
  /// Set to continue a trace begun in another process.
  std::optional<DistributedMetadata> parentTrace;
};

/// The outcome of traced work: its result or error, a status and the times.
template <class Success>
struct Outcome {
  using Value = std::conditional_t<std::is_void_v<Success>, std::monostate, Success>;
  std::variant<Value, std::exception_ptr> result;
  Status status = Status::ok;
  double start = 0;
  double stop = 0;

  double duration() const { return stop - start; }
  /// The success value, or the work's error thrown again.
  Success value() && {
    if (auto* error = std::get_if<std::exception_ptr>(&result)) std::rethrow_exception(*error);
    if constexpr (!std::is_void_v<Success>) return std::move(std::get<Value>(result));
  }
};

namespace detail {
double now();
/// `cancelled` for the platform's cancellation error, else `error`.
Status failureStatus(const std::exception_ptr& error);
}  // namespace detail

/// Runs `work(event)` and records its outcome; never throws itself.
template <class Work>
auto runMeasured(Event& event, Work&& work) -> Outcome<std::invoke_result_t<Work&, Event&>> {
  using Success = std::invoke_result_t<Work&, Event&>;
  Outcome<Success> outcome;
  outcome.start = detail::now();
  try {
    if constexpr (std::is_void_v<Success>) {
      work(event);
      outcome.result = std::monostate{};
    } else {
      outcome.result = work(event);
    }
    outcome.stop = detail::now();
    outcome.status = Status::ok;
  } catch (...) {
    outcome.result = std::current_exception();
    outcome.stop = detail::now();
    outcome.status = detail::failureStatus(std::get<std::exception_ptr>(outcome.result));
  }
  return outcome;
}

class State {
 public:
  /// The signpost half.
  class System {
   public:
    /// Absent when the unified log is off.
    static std::optional<System> begin(const Event& event, const Exclusivity& exclusivity);
    /// Ends the interval and, when traces are enabled, writes the closing
    /// line at debug level (error level for an abandoned trace).
    void end(const Event& event, Status status, double duration, Log::Cache<platform::CFDictionaryRef>& cache,
             platform::OSLogType lineType) const;

    const std::string& message() const { return message_; }

   private:
    System(platform::Signposter poster, platform::OSSignpostIntervalState state, std::string message,
           std::optional<bool> printEmoji)
        : poster_(std::move(poster)), state_(state), message_(std::move(message)), printEmoji_(printEmoji) {}
    platform::Signposter poster_;
    platform::OSSignpostIntervalState state_;
    std::string message_;
    /// Absent: no closing line; present: whether the emoji comes first.
    std::optional<bool> printEmoji_;
  };

  /// The crash-reporting half.
  class Sentri {
   public:
    /// Absent without submission identifiers or without crash reporting.
    static std::optional<Sentri> begin(const Event& event);
    void end(const Event& event, Status status, double start, double stop,
             Log::Cache<platform::CFDictionaryRef>& cache) const;
    const std::shared_ptr<platform::crashreporting::Transaction>& transaction() const { return transaction_; }

   private:
    explicit Sentri(std::shared_ptr<platform::crashreporting::Transaction> transaction)
        : transaction_(std::move(transaction)) {}
    std::shared_ptr<platform::crashreporting::Transaction> transaction_;
  };

  State(Event event, double start, std::optional<System> system, std::optional<Sentri> sentry,
        Log::SourceCodeLocation location);
  State(State&& other) noexcept;
  State& operator=(State&&) = delete;
  State(const State&) = delete;
  /// A trace dropped without `end` ends as `aborted`, its line at error level.
  ~State();

  /// Ends the trace; `editor` may add final metadata, measurements and tags.
  void end(Status status, std::function<void(Event&)> editor = {}) &&;
  /// The same, with `error` stored under "Trace error" first.
  template <class E>
    requires std::derived_from<E, PelmoraError>
  void end(Status status, const E& error, std::function<void(Event&)> editor = {}) && {
    event_.metadata["Trace error"] = error;
    std::move(*this).end(status, std::move(editor));
  }

  Event& event() { return event_; }
  const Event& event() const { return event_; }
  const std::optional<System>& systemState() const { return system_; }
  const std::optional<Sentri>& sentryState() const { return sentry_; }
  const Log::SourceCodeLocation& location() const { return location_; }
  double start() const { return start_; }
  const std::optional<DistributedMetadata>& distributedMetadata() const { return distributedMetadata_; }

 private:
  void finish(Status status, platform::OSLogType lineType);

  Event event_;
  std::optional<System> system_;
  std::optional<Sentri> sentry_;
  Log::SourceCodeLocation location_;
  double start_;
  std::optional<DistributedMetadata> distributedMetadata_;
  bool shouldRunDeinit_ = true;
};

namespace detail {
/// Ends both halves of a trace run by `logger::trace`.
void endHalves(const Event& event, const std::optional<State::System>& system,
               const std::optional<State::Sentri>& sentry, Status status, double start, double stop);
}  // namespace detail

}  // namespace pelmora::Trace

namespace pelmora::logger {

/// Runs `work` inside a trace and returns its result (or throws its error)
/// after both halves have ended.
template <class Work>
auto trace(Log::AnyDomain domain, Log::Message message, std::string_view id, Trace::Exclusivity exclusivity,
           Log::Submission submit, Work&& work, Log::SourceCodeLocation location = std::source_location::current())
    -> std::invoke_result_t<Work&, Trace::Event&> {
  Trace::Event event(domain, id, std::move(message), std::move(submit), location);
  auto sentry = Trace::State::Sentri::begin(event);
  auto system = Trace::State::System::begin(event, exclusivity);
  auto outcome = Trace::runMeasured(event, work);
  Trace::detail::endHalves(event, system, sentry, outcome.status, outcome.start, outcome.stop);
  return std::move(outcome).value();
}

namespace detail {
template <class A>
struct AsyncValue;
template <class T>
struct AsyncValue<platform::Async<T>> {
  using type = T;
};
}  // namespace detail

/// The same around asynchronous work (`work(event)` gives a `platform::Async<T>`).
template <class Work>
auto traceAsync(Log::AnyDomain domain, Log::Message message, std::string_view id, Trace::Exclusivity exclusivity,
                Log::Submission submit, Work work, Log::SourceCodeLocation location = std::source_location::current())
    -> std::invoke_result_t<Work&, Trace::Event&> {
  using Success = typename detail::AsyncValue<std::invoke_result_t<Work&, Trace::Event&>>::type;
  Trace::Event event(domain, id, std::move(message), std::move(submit), location);
  auto sentry = Trace::State::Sentri::begin(event);
  auto system = Trace::State::System::begin(event, exclusivity);
  double start = Trace::detail::now();
  std::exception_ptr failure;
  std::optional<typename Trace::Outcome<Success>::Value> value;
  try {
    if constexpr (std::is_void_v<Success>) {
      co_await work(event);
      value.emplace();
    } else {
      Success result = co_await work(event);
      value.emplace(std::move(result));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  double stop = Trace::detail::now();
  Trace::Status status = failure ? Trace::detail::failureStatus(failure) : Trace::Status::ok;
  Trace::detail::endHalves(event, system, sentry, status, start, stop);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<Success>) co_return std::move(*value);
}

/// Begins a trace that the caller ends later (or that ends as aborted when dropped).
Trace::State beginTrace(Log::AnyDomain domain, Log::Message message, double start, std::string_view id,
                        Trace::Exclusivity exclusivity, Log::Submission submit,
                        std::function<void(Trace::Event&)> editor = {},
                        Log::SourceCodeLocation location = std::source_location::current());

/// Writes one signpost event; no sink runs.
void event(Log::AnyDomain domain, const Log::Message& message, std::string_view id, const Trace::Exclusivity& exclusivity);

}  // namespace pelmora::logger
