/*
 * Builds the spans and transactions of a trace, makes the ids and header texts that carry the
 * trace onward, and holds the one client the process reports to. A transaction is a span with a
 * weak link to its client: finishing it closes the span first and then hands the transaction to
 * the client, which reads it back through the getters. Child spans take over the trace id and
 * sampling decision of their parent. A span guards its changeable state with its own mutex, while
 * the client sits in an atomic slot and can be swapped while others use it.
 */
#include "Platform/CrashReporting/CrashReporting.hpp"

#include <openssl/rand.h>

#include <atomic>

#include "Platform/CrashReporting/RecordingClient.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Text/Ascii.hpp"

namespace platform::crashreporting {

namespace {

// Expects an even, non-zero digit count, because each byte gives two digits: 32 digits come from
// 16 random bytes. The callers here pass 32 for trace ids and 16 for span ids.
std::string randomHex(std::size_t digits) {
  std::vector<unsigned char> bytes(digits / 2);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // No cryptographic strength is needed for trace identifiers.
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  std::string text = Data(std::move(bytes)).hexEncodedString();
  // An id made only of zeros does not count as a valid id in tracing, so the last digit becomes 1:
  // sixteen zeros turn into 0000000000000001.
  if (text.find_first_not_of('0') == std::string::npos) text.back() = '1';
  return text;
}

/// Lower-case hexadecimal digits of `text` (hyphens dropped) when they are
/// exactly `digits` long; empty otherwise.
std::string normalizedHex(std::string_view text, std::size_t digits) {
  // Hyphens are skipped before the length is checked, so the 36-character form of a UUID passes as
  // 32 digits. A single other character that is not a hex digit rejects the whole text.
  std::string result;
  result.reserve(digits);
  for (char c : text) {
    if (c == '-') continue;
    if (!isAsciiHexDigit(c)) return {};
    result += asciiLower(c);
  }
  return result.size() == digits ? result : std::string();
}

// Starts out with a RecordingClient, so client() has something to return before the first
// setClient() call.
struct ClientSlot {
  std::atomic<std::shared_ptr<Client>> client{std::make_shared<RecordingClient>()};
};

ClientSlot& clientSlot() {
  static ClientSlot* slot = new ClientSlot();  // never destroyed: used until exit
  return *slot;
}

}  // namespace

// The return after the switch covers a value outside the enumerators, such as one cast from a
// number. RecordingClient writes these texts into its spooled records, so changing one changes
// that output.
std::string_view levelName(Level level) {
  switch (level) {
    case Level::none:
      return "none";
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warning:
      return "warning";
    case Level::error:
      return "error";
    case Level::fatal:
      return "fatal";
  }
  return "none";
}

std::string_view spanStatusName(SpanStatus status) {
  switch (status) {
    case SpanStatus::undefined:
      return "undefined";
    case SpanStatus::ok:
      return "ok";
    case SpanStatus::cancelled:
      return "cancelled";
    case SpanStatus::aborted:
      return "aborted";
    case SpanStatus::unknownError:
      return "unknown_error";
    case SpanStatus::deadlineExceeded:
      return "deadline_exceeded";
    case SpanStatus::invalidArgument:
      return "invalid_argument";
    case SpanStatus::unauthenticated:
      return "unauthenticated";
    case SpanStatus::permissionDenied:
      return "permission_denied";
    case SpanStatus::notFound:
      return "not_found";
  }
  return "undefined";
}

TraceId TraceId::random() { return TraceId(randomHex(32)); }
// Text without exactly 32 hex digits gives empty() rather than an error, so a caller that needs a
// real id has to check for it.
TraceId TraceId::fromString(std::string_view text) {
  std::string hex = normalizedHex(text, 32);
  return hex.empty() ? empty() : TraceId(std::move(hex));
}

SpanId SpanId::random() { return SpanId(randomHex(16)); }
SpanId SpanId::fromString(std::string_view text) {
  std::string hex = normalizedHex(text, 16);
  return hex.empty() ? empty() : SpanId(std::move(hex));
}

// ---------------------------------------------------------------- Span

Span::Span(TraceId traceId, SpanId spanId, std::optional<SpanId> parent, std::string operation, bool sampled,
           SampleDecision decision)
    : traceId_(std::move(traceId)),
      spanId_(std::move(spanId)),
      parentSpanId_(std::move(parent)),
      operation_(std::move(operation)),
      sampled_(sampled),
      decision_(decision),
      start_(Date::now()) {}

void Span::setTag(std::string key, std::string value) {
  std::lock_guard lock(mutex_);
  tags_[std::move(key)] = std::move(value);
}

void Span::setData(std::string key, CFTypeRef value) {
  std::lock_guard lock(mutex_);
  data_[std::move(key)] = std::move(value);
}

void Span::setMeasurement(std::string name, CFNumberRef value, MeasurementUnit unit) {
  std::lock_guard lock(mutex_);
  measurements_[std::move(name)] = Measurement{std::move(value), std::move(unit)};
}

void Span::setStartTimestamp(Date date) {
  std::lock_guard lock(mutex_);
  start_ = date;
}

// An end time set here before finish() is kept, since finish() takes the current time only when
// none was set.
void Span::setTimestamp(Date date) {
  std::lock_guard lock(mutex_);
  end_ = date;
}

// The new span is owned jointly by this span and the caller; the second argument is not used. It
// can be built before the lock is taken because the ids, sampled_ and decision_ are set by the
// constructor and not written by the methods here. It is a plain Span, so finishing it reports
// nothing to the client.
std::shared_ptr<Span> Span::startChild(std::string operation, std::string) {
  auto child = std::make_shared<Span>(traceId_, SpanId::random(), spanId_, std::move(operation), sampled_, decision_);
  std::lock_guard lock(mutex_);
  children_.push_back(child);
  return child;
}

// Only the first call counts: a later one changes neither the status nor the end time.
void Span::finish(SpanStatus status) {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  finished_ = true;
  status_ = status;
  if (!end_) end_ = Date::now();
}

// Joins trace id, span id and decision with hyphens, ending in -1 for yes and -0 for no. An
// undecided span leaves the last part out, which keeps it distinct from a refusal.
std::string Span::traceHeader() const {
  std::string text = traceId_.text() + "-" + spanId_.text();
  if (decision_ == SampleDecision::yes) text += "-1";
  if (decision_ == SampleDecision::no) text += "-0";
  return text;
}

// This getter and the ones below return copies made under the lock, so a caller can walk them
// while other threads change the span. children() copies only the pointers, so the spans
// themselves stay shared.
Tags Span::tags() const {
  std::lock_guard lock(mutex_);
  return tags_;
}
std::map<std::string, CFTypeRef> Span::data() const {
  std::lock_guard lock(mutex_);
  return data_;
}
std::map<std::string, Measurement> Span::measurements() const {
  std::lock_guard lock(mutex_);
  return measurements_;
}
Date Span::startTimestamp() const {
  std::lock_guard lock(mutex_);
  return start_;
}
std::optional<Date> Span::timestamp() const {
  std::lock_guard lock(mutex_);
  return end_;
}
bool Span::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}
SpanStatus Span::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}
std::vector<std::shared_ptr<Span>> Span::children() const {
  std::lock_guard lock(mutex_);
  return children_;
}

// ---------------------------------------------------------------- Transaction

Transaction::Transaction(const TransactionContext& context, bool sampled, std::weak_ptr<Client> client,
                         std::string environment, std::string release)
    : Span(context.traceId, context.spanId, context.parentSpanId, context.operation, sampled,
           sampled ? SampleDecision::yes : SampleDecision::no),
      name_(context.name),
      client_(std::move(client)),
      environment_(std::move(environment)),
      release_(std::move(release)) {}

// Gives nullopt once the client is destroyed or no longer enabled, so a caller has to be ready to
// send no baggage.
std::optional<std::string> Transaction::baggageHeader() const {
  auto owner = client_.lock();
  if (!owner || !owner->isEnabled()) return std::nullopt;
  return "trace_id=" + traceId_.text() + ",environment=" + environment_ + ",release=" + release_ +
         ",transaction=" + name_ + ",sampled=" + (sampled_ ? "true" : "false");
}

// The transaction must be owned by a shared_ptr, because shared_from_this() needs one;
// RecordingClient::startTransaction() creates it that way.
void Transaction::finish(SpanStatus status) {
  {
    // The lock ends with this block because Span::finish() takes the same mutex, and so do the
    // getters that the client calls on this object while recording it.
    std::lock_guard lock(mutex_);
    if (finished_) return;
  }
  Span::finish(status);
  if (auto owner = client_.lock()) {
    owner->transactionFinished(std::static_pointer_cast<Transaction>(shared_from_this()));
  }
}

// ---------------------------------------------------------------- process-wide client

std::shared_ptr<Client> client() { return clientSlot().client.load(std::memory_order_acquire); }

// Null installs a fresh RecordingClient, so the slot is never empty. Code that already loaded the
// old client keeps it alive through its own shared_ptr.
void setClient(std::shared_ptr<Client> newClient) {
  clientSlot().client.store(newClient ? std::move(newClient) : std::make_shared<RecordingClient>(),
                            std::memory_order_release);
}

}  // namespace platform::crashreporting
