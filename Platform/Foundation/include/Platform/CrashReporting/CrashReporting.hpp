#pragma once
// The crash-reporting client stand-in: the values and the client interface
// that logging calls (start and close, user and global tags, breadcrumbs,
// captured events with fingerprints, exceptions, extra data and attachments,
// a hook before each event is sent, sessions, flushing, and performance
// transactions with child spans, trace and baggage header texts).
//
// There is no network: the one implementation (`RecordingClient`) keeps what
// would be sent in memory and can append it as JSON lines to a spool folder.
// Every client operation may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/Error.hpp"

namespace platform::crashreporting {

/// Event and breadcrumb levels, numbered as the service numbers them.
enum class Level : int { none = 0, debug = 1, info = 2, warning = 3, error = 4, fatal = 5 };
/// "debug", "info", "warning", "error", "fatal" ("none" for none).
std::string_view levelName(Level level);

using Tags = std::map<std::string, std::string>;

struct User {
  std::string userId;
  friend bool operator==(const User&, const User&) = default;
};

struct Breadcrumb {
  Level level = Level::info;
  std::string category;
  std::optional<std::string> message;
  Date timestamp;
  std::string type;
  /// Text-keyed extra data; null when there is none.
  CFDictionaryRef data;
};

/// A file sent with an event: bytes, or a file read when the event is sent.
struct Attachment {
  std::variant<Data, std::filesystem::path> content;
  std::string filename;
  std::string contentType;
};

struct ExceptionRecord {
  std::string type;
  std::optional<std::string> value;
};

struct Event {
  std::string eventId;  // set by the client when captured
  Level level = Level::error;
  /// The formatted message text, when the event has a message.
  std::optional<std::string> message;
  Date timestamp;
  Tags tags;
  /// The error the event reports; captured errors also become an exception.
  std::optional<platform::Error> error;
  std::vector<ExceptionRecord> exceptions;
  /// Extra data; null when there is none.
  CFDictionaryRef extra;
  std::optional<std::vector<std::string>> fingerprint;
  std::vector<Attachment> attachments;
  std::optional<User> user;
  std::vector<Breadcrumb> breadcrumbs;
};

/// What one capture may add on top of the client's global scope.
class Scope {
 public:
  void setTag(std::string key, std::string value) { tags_[std::move(key)] = std::move(value); }
  void addAttachment(Attachment attachment) { attachments_.push_back(std::move(attachment)); }
  const Tags& tags() const { return tags_; }
  const std::vector<Attachment>& attachments() const { return attachments_; }

 private:
  Tags tags_;
  std::vector<Attachment> attachments_;
};

/// The hook run before an event is sent; returning nothing drops it.
using BeforeSend = std::function<std::optional<Event>(Event)>;

struct Options {
  std::string dsn;
  std::string releaseName;
  std::string environment;
  std::optional<std::string> dist;
  std::size_t maxBreadcrumbs = 100;
  bool enableAutoPerformanceTracing = false;
  bool enableCaptureFailedRequests = false;
  bool enableCoreDataTracing = false;
  bool enableFileIOTracing = false;
  bool enableNetworkBreadcrumbs = false;
  bool enableNetworkTracking = false;
  bool enableSwizzling = false;
  bool enableWatchdogTerminationTracking = false;
  bool enableAppHangTracking = false;
  double appHangTimeoutInterval = 2.0;
  bool enableMetricKit = false;
  bool enableAutoSessionTracking = false;
  bool enableSpotlight = false;
  bool debug = false;
  /// Fractions (0 to 1) of captured events and of transactions that are kept.
  double sampleRate = 1.0;
  double tracesSampleRate = 0.0;
  BeforeSend beforeSend;
  /// When set, every kept event, session and finished transaction is also
  /// appended as one JSON line to "envelopes.jsonl" in this folder.
  std::optional<std::filesystem::path> spoolDirectory;
};

// ---------------------------------------------------------------- tracing

/// A trace identifier: 32 lower-case hexadecimal digits. The empty
/// identifier (all zeros) stands for "none".
class TraceId {
 public:
  static TraceId empty() { return TraceId(std::string(32, '0')); }
  static TraceId random();
  /// The identifier written in `text` (32 hexadecimal digits, hyphens of a
  /// UUID allowed, either case), or the empty identifier.
  static TraceId fromString(std::string_view text);
  const std::string& text() const { return text_; }
  bool isEmpty() const { return *this == empty(); }
  friend bool operator==(const TraceId&, const TraceId&) = default;

 private:
  explicit TraceId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

/// A span identifier: 16 lower-case hexadecimal digits; all zeros is empty.
class SpanId {
 public:
  static SpanId empty() { return SpanId(std::string(16, '0')); }
  static SpanId random();
  static SpanId fromString(std::string_view text);
  const std::string& text() const { return text_; }
  bool isEmpty() const { return *this == empty(); }
  friend bool operator==(const SpanId&, const SpanId&) = default;

 private:
  explicit SpanId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

enum class SampleDecision { undecided, yes, no };

/// How a span ended, with the service's texts.
enum class SpanStatus {
  undefined,
  ok,
  cancelled,
  aborted,
  unknownError,
  deadlineExceeded,
  invalidArgument,
  unauthenticated,
  permissionDenied,
  notFound,
};
/// "ok", "cancelled", "aborted", "unknown_error", "deadline_exceeded",
/// "invalid_argument", "unauthenticated", "permission_denied", "not_found";
/// "undefined" for a span not finished.
std::string_view spanStatusName(SpanStatus status);

/// A unit of a measurement: its kind and the service's name for it.
struct MeasurementUnit {
  enum class Kind { duration, fraction, information, none };
  Kind kind = Kind::none;
  std::string name;  // "second", "millisecond", "ratio", "percent", "byte", "kilobyte"

  static MeasurementUnit second() { return {Kind::duration, "second"}; }
  static MeasurementUnit millisecond() { return {Kind::duration, "millisecond"}; }
  static MeasurementUnit ratio() { return {Kind::fraction, "ratio"}; }
  static MeasurementUnit percent() { return {Kind::fraction, "percent"}; }
  static MeasurementUnit byte() { return {Kind::information, "byte"}; }
  static MeasurementUnit kilobyte() { return {Kind::information, "kilobyte"}; }
  friend bool operator==(const MeasurementUnit&, const MeasurementUnit&) = default;
};

struct Measurement {
  CFNumberRef value;
  MeasurementUnit unit;
};

struct TransactionContext {
  std::string name;
  std::string operation;
  TraceId traceId = TraceId::random();
  SpanId spanId = SpanId::random();
  std::optional<SpanId> parentSpanId;
  SampleDecision sampled = SampleDecision::undecided;
};

class Transaction;

/// A timed span of work inside a trace. Thread-safe.
class Span : public std::enable_shared_from_this<Span> {
 public:
  virtual ~Span() = default;

  const TraceId& traceId() const { return traceId_; }
  const SpanId& spanId() const { return spanId_; }
  const std::optional<SpanId>& parentSpanId() const { return parentSpanId_; }
  const std::string& operation() const { return operation_; }
  bool isSampled() const { return sampled_; }

  void setTag(std::string key, std::string value);
  void setData(std::string key, CFTypeRef value);
  void setMeasurement(std::string name, CFNumberRef value, MeasurementUnit unit);
  void setStartTimestamp(Date date);
  void setTimestamp(Date date);

  /// A child span of the same trace; its parent is this span.
  std::shared_ptr<Span> startChild(std::string operation, std::string description = {});
  /// Ends the span with `status` (the end time is now unless set); later
  /// calls do nothing.
  virtual void finish(SpanStatus status);

  /// "<trace id>-<span id>" followed by "-1" or "-0" when the sampling is decided.
  std::string traceHeader() const;

  // Readers, for tests and for the spool.
  Tags tags() const;
  std::map<std::string, CFTypeRef> data() const;
  std::map<std::string, Measurement> measurements() const;
  Date startTimestamp() const;
  std::optional<Date> timestamp() const;
  bool isFinished() const;
  SpanStatus status() const;
  std::vector<std::shared_ptr<Span>> children() const;

  Span(TraceId traceId, SpanId spanId, std::optional<SpanId> parent, std::string operation, bool sampled,
       SampleDecision decision);

 protected:
  mutable std::mutex mutex_;
  TraceId traceId_;
  SpanId spanId_;
  std::optional<SpanId> parentSpanId_;
  std::string operation_;
  bool sampled_;
  SampleDecision decision_;
  Tags tags_;
  std::map<std::string, CFTypeRef> data_;
  std::map<std::string, Measurement> measurements_;
  Date start_;
  std::optional<Date> end_;
  bool finished_ = false;
  SpanStatus status_ = SpanStatus::undefined;
  std::vector<std::shared_ptr<Span>> children_;
};

class Client;

/// The root span of a trace, with a name; finishing it hands it to its client.
class Transaction final : public Span {
 public:
  const std::string& name() const { return name_; }
  /// "trace_id=<id>,environment=<env>,release=<release>,transaction=<name>,sampled=<true|false>";
  /// nothing when the client that made it has been closed.
  std::optional<std::string> baggageHeader() const;
  void finish(SpanStatus status) override;

  Transaction(const TransactionContext& context, bool sampled, std::weak_ptr<Client> client, std::string environment,
              std::string release);

 private:
  std::string name_;
  std::weak_ptr<Client> client_;
  std::string environment_;
  std::string release_;
};

// ---------------------------------------------------------------- client

struct SessionRecord {
  Date started;
  std::optional<Date> ended;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  virtual ~Client() = default;

  /// Starts (or, when started, restarts) with `options`.
  virtual void start(Options options) = 0;
  /// Stops: later captures, breadcrumbs and transactions are dropped.
  virtual void close() = 0;
  virtual bool isEnabled() const = 0;

  virtual void setUser(std::optional<User> user) = 0;
  /// A tag on the global scope, sent with every later event.
  virtual void setTag(std::string key, std::string value) = 0;
  /// Keeps at most `maxBreadcrumbs` of them, dropping the oldest.
  virtual void addBreadcrumb(Breadcrumb breadcrumb) = 0;
  /// Sends `event` through the global scope, `configureScope` (for this
  /// capture only) and the before-send hook; returns its identifier, or
  /// nothing when it was dropped (not enabled, sampled out, or the hook).
  virtual std::optional<std::string> capture(Event event,
                                             const std::function<void(Scope&)>& configureScope = {}) = 0;
  virtual void startSession() = 0;
  virtual void endSession() = 0;
  /// Waits at most `timeoutSeconds` for pending sends; true when all went.
  virtual bool flush(double timeoutSeconds) = 0;

  /// A transaction, or nothing when the client is not enabled.
  virtual std::shared_ptr<Transaction> startTransaction(TransactionContext context) = 0;
  std::shared_ptr<Transaction> startTransaction(std::string name, std::string operation) {
    TransactionContext context;
    context.name = std::move(name);
    context.operation = std::move(operation);
    return startTransaction(std::move(context));
  }

  /// Called by a transaction when it finishes.
  virtual void transactionFinished(const std::shared_ptr<Transaction>& transaction) = 0;
};

/// The process-wide client (a `RecordingClient` until replaced).
std::shared_ptr<Client> client();
/// Replaces the process-wide client; empty installs a new `RecordingClient`.
void setClient(std::shared_ptr<Client> client);

}  // namespace platform::crashreporting
