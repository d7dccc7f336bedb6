#pragma once
// The call contract through which every module logs.
//
//     logger::info(Log::Domains::log, "Log file opened");
//     logger::warning(domain, {"Retrying ", url, " after ", delayMs, " ms"});
//     logger::error(domain, "Cannot open the settings file",
//                   {.underlying = AnyError::current(),
//                    .submit = Log::Submission{"settings", "open"},
//                    .event = [&](Log::MessageEvent& e) { e.metadata["path"] = path; }});
//
// Each call builds one `Log::MessageEvent` with the domain, level, message,
// underlying error, submission and the call site's location, lets the
// `event` closure add metadata, tags and attachments (once, on the calling
// thread), then runs the sinks on the calling thread or hands the event to
// the sink queue ("com.pelmora.log.sinks", at most 2000 pending events;
// beyond that the caller runs the sinks itself). Logging never throws.
//
// `debug`, `info` and `warning` treat an absent submission as false (never
// captured as an event of its own); `error` and `log` leave it absent, so the
// crash-reporting sink's default rule decides.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include "PelmoraLog/Log/MessageEvent.hpp"

namespace pelmora::logger {

/// A non-owning reference to the call site's event closure.
class EventEditor {
 public:
  EventEditor() = default;
  template <class F>
    requires(std::is_invocable_v<F&, Log::MessageEvent&> && !std::is_same_v<std::decay_t<F>, EventEditor>)
  EventEditor(F&& body)  // NOLINT: lambdas convert
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(body)))),
        call_([](void* object, Log::MessageEvent& event) { (*static_cast<std::remove_reference_t<F>*>(object))(event); }) {}

  explicit operator bool() const { return call_ != nullptr; }
  void operator()(Log::MessageEvent& event) const { call_(object_, event); }

 private:
  void* object_ = nullptr;
  void (*call_)(void*, Log::MessageEvent&) = nullptr;
};

struct Options {
  std::optional<AnyError> underlying = std::nullopt;
  std::optional<Log::Submission> submit = std::nullopt;
  EventEditor event = {};
};

void debug(Log::AnyDomain domain, Log::Message message, Options options = {},
           Log::SourceCodeLocation location = std::source_location::current());
void info(Log::AnyDomain domain, Log::Message message, Options options = {},
          Log::SourceCodeLocation location = std::source_location::current());
void warning(Log::AnyDomain domain, Log::Message message, Options options = {},
             Log::SourceCodeLocation location = std::source_location::current());
void error(Log::AnyDomain domain, Log::Message message, Options options = {},
           Log::SourceCodeLocation location = std::source_location::current());
void log(Log::AnyDomain domain, Log::Level level, Log::Message message, Options options = {},
         Log::SourceCodeLocation location = std::source_location::current());

/// Hands `event` to the sink queue, or runs the sinks on the calling thread
/// when 2000 events are already pending.
void processOnSinkQueue(Log::MessageEvent event);

/// Has no effect.
void issue(const Log::Message& message, std::string_view file);

/// The events handed to the sink queue whose sinks have not finished.
std::int64_t pendingSinkEvents();
/// Waits until every event handed to the sink queue so far has been
/// processed. For tests and orderly shutdown; never called by the library,
/// and nothing drains the queue when the process ends.
void drainSinkQueue();

inline constexpr std::int64_t sinkQueueBound = 2000;

}  // namespace pelmora::logger
