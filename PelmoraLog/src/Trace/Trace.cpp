/*
 * Measures a stretch of work and reports it in two independent halves: a signpost interval with an
 * optional log line, and a crash-reporting transaction. `beginTrace` builds the event, lets the
 * editor change it, starts the halves that the settings and the submission allow, and moves them
 * into a `State`. That `State` finishes once, through `end` or, if it is dropped, through its
 * destructor. At the end both halves receive the same metadata cache, and the signpost half runs
 * first.
 */
#include "PelmoraLog/Trace/Trace.hpp"

#include <charconv>

#include "PelmoraLog/Log/Configuration.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace pelmora::Trace {

namespace {

namespace crash = platform::crashreporting;

constexpr std::string_view traceErrorKey = "Trace error";
constexpr std::string_view defaultOperation = "default";

struct ParsedHeader {
  crash::TraceId traceId;
  crash::SpanId spanId;
  crash::SampleDecision sampled;
};

/// The pieces "<trace id>-<span id>[-<sampled>]" of a trace header.
std::optional<ParsedHeader> parseTraceHeader(std::string_view text) {
  // Empty pieces are dropped, so "a--b" splits like "a-b". With ids "a" and "b", "a-b-1" is
  // sampled, "a-b-0" is not, and "a-b" leaves the decision open.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t dash = text.find('-', start);
    std::string_view piece = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  auto traceId = crash::TraceId::fromString(pieces[0]);
  auto spanId = crash::SpanId::fromString(pieces[1]);
  // One empty id refuses the whole header, so a caller never gets half a parent.
  if (traceId.isEmpty() || spanId.isEmpty()) return std::nullopt;
  crash::SampleDecision sampled = crash::SampleDecision::undecided;
  if (pieces.size() == 3) sampled = pieces[2] == "1" ? crash::SampleDecision::yes : crash::SampleDecision::no;
  return ParsedHeader{traceId, spanId, sampled};
}

const platform::CFDictionaryRef& metadataOf(const Event& event, Log::Cache<platform::CFDictionaryRef>& cache) {
  return cache.set([&] { return event.metadata.dictionaryForSinks(Log::shouldRedactData()); });
}

// A null or empty dictionary adds nothing, not even the newline. Otherwise the entries follow on
// new lines, each behind one tab.
void appendBlock(std::string& text, const platform::CFDictionaryRef& dictionary) {
  if (!dictionary) return;
  if (auto block = Log::metadataText(dictionary, 1)) {
    text += '\n';
    text += *block;
  }
}

}  // namespace

std::string_view debugDescription(Status status) {
  // The switch has no default, so a compiler can warn when a new status is not handled. The return
  // after it catches values outside the enumeration.
  switch (status) {
    case Status::ok:
      return "OK";
    case Status::cancelled:
      return "Cancelled";
    case Status::aborted:
      return "Aborted";
    case Status::error:
      return "Error";
    case Status::deadlineExceeded:
      return "Deadline exceeded";
    case Status::invalidInput:
      return "Invalid input";
    case Status::unauthenticated:
      return "Unauthenticated";
    case Status::permissionDenied:
      return "Permission denied";
    case Status::notFound:
      return "Content not found";
  }
  return "Error";
}

crash::SpanStatus spanStatus(Status status) {
  switch (status) {
    case Status::ok:
      return crash::SpanStatus::ok;
    case Status::cancelled:
      return crash::SpanStatus::cancelled;
    case Status::aborted:
      return crash::SpanStatus::aborted;
    // A plain error has no closer counterpart in this mapping and shares `unknownError` with the
    // fallback below.
    case Status::error:
      return crash::SpanStatus::unknownError;
    case Status::deadlineExceeded:
      return crash::SpanStatus::deadlineExceeded;
    case Status::invalidInput:
      return crash::SpanStatus::invalidArgument;
    case Status::unauthenticated:
      return crash::SpanStatus::unauthenticated;
    case Status::permissionDenied:
      return crash::SpanStatus::permissionDenied;
    case Status::notFound:
      return crash::SpanStatus::notFound;
  }
  return crash::SpanStatus::unknownError;
}

// A unique ID is new on each call, so an interval asks for it once at its begin and keeps the
// resulting state for its end. An object's ID is derived from its pointer.
platform::OSSignpostID Exclusivity::systemSignpostID(const platform::Signposter& poster) const {
  switch (kind_) {
    case Kind::exclusive:
      return platform::OSSignpostID::exclusive();
    case Kind::unique:
      return poster.makeSignpostID();
    case Kind::object:
      return poster.makeSignpostID(object_.get());
  }
  return platform::OSSignpostID::exclusive();
}

// Tags, measurements, metadata and the parent trace are not taken here; an editor fills them in
// afterwards.
Event::Event(Log::AnyDomain domain, std::string_view id, Log::Message message, Log::Submission submission,
             Log::SourceCodeLocation location)
    : traceId(id),
      message(std::move(message)),
      domain(domain),
      location(location),
      submission(std::move(submission)) {}

namespace detail {

// Seconds since the reference date, the same scale that `Sentri::end` turns back into dates.
double now() { return platform::Date::now().timeIntervalSinceReferenceDate(); }

// Rethrowing is the way to learn the type behind an `exception_ptr`. The pointer must not be null,
// as `std::rethrow_exception` requires.
Status failureStatus(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::CancellationError&) {
    return Status::cancelled;
  } catch (...) {
    return Status::error;
  }
}

// Ends halves that are not held by a `State`. Each has its own try block, so a failing signpost
// half does not keep the transaction open, and nothing is thrown to the caller.
void endHalves(const Event& event, const std::optional<State::System>& system,
               const std::optional<State::Sentri>& sentry, Status status, double start, double stop) {
  Log::Cache<platform::CFDictionaryRef> cache;
  try {
    if (system) system->end(event, status, stop - start, cache, platform::OSLogType::debug);
  } catch (...) {
  }
  try {
    if (sentry) sentry->end(event, status, start, stop, cache);
  } catch (...) {
  }
}

}  // namespace detail

// ---------------------------------------------------------------- signpost half

std::optional<State::System> State::System::begin(const Event& event, const Exclusivity& exclusivity) {
  auto settings = Log::systemLogs();
  if (!settings) return std::nullopt;
  platform::Signposter poster(event.domain.logger());
  // The text is formatted once at the begin and kept, so the end repeats the same message even if
  // the redaction setting has changed since.
  std::string message = event.message.formatted(Log::shouldRedactData());
  platform::OSSignpostID id = exclusivity.systemSignpostID(poster);
  auto state = poster.beginInterval(event.traceId, id, message);
  // Three states in one value: nullopt means no log line at the end, false a line without emoji,
  // true a line with it.
  std::optional<bool> printEmoji;
  if (settings->areTracesEnabled) printEmoji = settings->areEmojiDisplayed;
  return System(std::move(poster), state, std::move(message), printEmoji);
}

void State::System::end(const Event& event, Status status, double duration,
                        Log::Cache<platform::CFDictionaryRef>& cache, platform::OSLogType lineType) const {
  std::string text = message_;
  appendBlock(text, metadataOf(event, cache));
  appendBlock(text, event.measurements.dictionaryForSinks());
  appendBlock(text, event.tags.dictionaryForSinks());
  // Name and state must be those of the begin, since a signpost interval is paired by them. This
  // happens even when no log line is wanted.
  poster_.endInterval(event.traceId, state_, text);
  if (!printEmoji_) return;
  std::string line;
  if (*printEmoji_) {
    line += event.domain.emoji();
    line += ' ';
  }
  line += text;
  // The status is mentioned only when it is not ok; the duration is always in the line.
  if (status != Status::ok) {
    line += "\n\tTrace status: ";
    line += debugDescription(status);
  }
  char milliseconds[400];  // a fixed-point double needs at most 309 integer digits
  // `to_chars` writes no terminating zero, so the text is cut at `written.ptr`. A duration of 0.25
  // s becomes "250.00".
  auto written = std::to_chars(milliseconds, milliseconds + sizeof milliseconds, duration * 1000.0,
                               std::chars_format::fixed, 2);
  line += "\n\tTrace duration: ";
  line.append(milliseconds, written.ptr);
  line += " ms";
  const platform::Logger& channel = event.domain.logger();
  if (channel.isEnabled(lineType)) channel.log(lineType, line);
}

// ---------------------------------------------------------------- crash-reporting half

std::optional<State::Sentri> State::Sentri::begin(const Event& event) {
  // Missing ids mean no transaction at all, while an empty list still starts one, under the
  // default operation. Ids "a" and "b" give the operation "a-b".
  if (!event.submission.ids) return std::nullopt;
  if (!Log::sentryLogs()) return std::nullopt;
  crash::TransactionContext context;
  context.name = std::string(event.traceId);
  if (event.submission.ids->empty()) {
    context.operation = std::string(defaultOperation);
  } else {
    for (std::size_t i = 0; i < event.submission.ids->size(); ++i) {
      if (i > 0) context.operation += '-';
      context.operation += (*event.submission.ids)[i];
    }
  }
  if (event.parentTrace) {
    // A readable parent header puts this transaction into the parent's trace: it shares the trace
    // id and sampling decision but gets a span id of its own. If the header cannot be read, the
    // context stays without a parent.
    if (auto parent = parseTraceHeader(event.parentTrace->traceId)) {
      context.traceId = parent->traceId;
      context.spanId = crash::SpanId::random();
      context.parentSpanId = parent->spanId;
      context.sampled = parent->sampled;
    }
  }
  auto transaction = crash::client()->startTransaction(std::move(context));
  if (!transaction) return std::nullopt;
  return Sentri(std::move(transaction));
}

void State::Sentri::end(const Event& event, Status status, double start, double stop,
                        Log::Cache<platform::CFDictionaryRef>& cache) const {
  for (const auto& [name, measurement] : event.measurements) {
    // Measurements whose unit has no counterpart in the crash reporter are skipped here; they
    // still appear in the signpost text.
    if (auto unit = measurement->crashReporterUnit()) {
      transaction_->setMeasurement(name, measurement->asNSNumber(), *unit);
    }
  }
  for (const auto& [key, value] : event.tags) transaction_->setTag(key, value);
  if (const auto& metadata = metadataOf(event, cache)) {
    for (const auto& entry : *metadata) {
      if (auto key = platform::cfCast<platform::CFString>(entry.key)) transaction_->setData(key->string(), entry.value);
    }
  }
  // The times are set by hand because the caller supplied the start, which may lie before the
  // transaction was created. `finish` comes last, once everything is attached.
  transaction_->setStartTimestamp(platform::Date(start));
  transaction_->setTimestamp(platform::Date(stop));
  transaction_->finish(spanStatus(status));
}

// ---------------------------------------------------------------- state

State::State(Event event, double start, std::optional<System> system, std::optional<Sentri> sentry,
             Log::SourceCodeLocation location)
    : event_(std::move(event)),
      system_(std::move(system)),
      sentry_(std::move(sentry)),
      location_(location),
      start_(start) {
  if (sentry_) {
    // Without a transaction or its baggage header there is nothing to hand on to another service,
    // and `distributedMetadata_` stays unset.
    if (auto baggage = sentry_->transaction()->baggageHeader()) {
      distributedMetadata_ = DistributedMetadata{sentry_->transaction()->traceHeader(), *baggage};
    }
  }
}

State::State(State&& other) noexcept
    : event_(std::move(other.event_)),
      system_(std::move(other.system_)),
      sentry_(std::move(other.sentry_)),
      location_(other.location_),
      start_(other.start_),
      distributedMetadata_(std::move(other.distributedMetadata_)),
      shouldRunDeinit_(other.shouldRunDeinit_) {
  // A moved-from optional still counts as filled, so only this flag stops the old object's
  // destructor from ending the same halves again.
  other.shouldRunDeinit_ = false;
}

// A trace dropped without `end` is reported as aborted, with its line at error level. Exceptions
// stop here, because one leaving a destructor would end the process.
State::~State() {
  if (!shouldRunDeinit_) return;
  try {
    finish(Status::aborted, platform::OSLogType::error);
  } catch (...) {
  }
}

void State::finish(Status status, platform::OSLogType lineType) {
  // Cleared before the halves run, so that the destructor does not finish a second time if one of
  // them throws.
  shouldRunDeinit_ = false;
  double stop = detail::now();
  Log::Cache<platform::CFDictionaryRef> cache;
  if (system_) system_->end(event_, status, stop - start_, cache, lineType);
  if (sentry_) sentry_->end(event_, status, start_, stop, cache);
}

// Does nothing on a state that has ended or was moved from. The editor runs before the flag is
// cleared, so if it throws, the destructor still closes the trace as aborted.
void State::end(Status status, std::function<void(Event&)> editor) && {
  if (!shouldRunDeinit_) return;
  if (editor) editor(event_);
  finish(status, platform::OSLogType::debug);
}

}  // namespace pelmora::Trace

namespace pelmora::logger {

Trace::State beginTrace(Log::AnyDomain domain, Log::Message message, double start, std::string_view id,
                        Trace::Exclusivity exclusivity, Log::Submission submit,
                        std::function<void(Trace::Event&)> editor, Log::SourceCodeLocation location) {
  Trace::Event event(domain, id, std::move(message), std::move(submit), location);
  // The editor must run before the halves begin, because they read the message, submission and
  // parent trace from the event. The event is moved into the state only after both have read it.
  if (editor) editor(event);
  auto sentry = Trace::State::Sentri::begin(event);
  auto system = Trace::State::System::begin(event, exclusivity);
  return Trace::State(std::move(event), start, std::move(system), std::move(sentry), location);
}

// Marks a single point in time, so there is no state to end. A failure while formatting or
// emitting is swallowed and never reaches the caller.
void event(Log::AnyDomain domain, const Log::Message& message, std::string_view id,
           const Trace::Exclusivity& exclusivity) {
  try {
    platform::Signposter poster(domain.logger());
    platform::OSSignpostID signpost = exclusivity.systemSignpostID(poster);
    std::string text = message.formatted(Log::shouldRedactData());
    if (poster.isEnabled()) poster.emitEvent(id, signpost, text);
  } catch (...) {
  }
}

}  // namespace pelmora::logger
