/*
 * Stores reports in memory instead of sending them, and also appends them as JSON lines to a file
 * when the options name a spool directory. start() turns recording on and close() turns it off;
 * while it is off, new data is dropped. Tags, user and breadcrumbs gather in the client and are
 * merged into an event by capture(), while a transaction comes back through transactionFinished()
 * when it ends. One mutex guards this state, and the callbacks passed in by callers run without
 * it. snapshot() copies everything out for inspection.
 */
#include "Platform/CrashReporting/RecordingClient.hpp"

#include <boost/json.hpp>
#include <fstream>

#include "Platform/CoreFoundation/CFExtended.hpp"
#include "Platform/Values/UUID.hpp"

namespace platform::crashreporting {

namespace json = boost::json;

namespace {

// Bounds the recursion in toJSON(), which would otherwise not end for a container that holds
// itself. The outermost value has depth 0, so a non-null value at depth 33 is the first to be
// replaced by the placeholder.
constexpr int maxSpoolDepth = 32;

json::value toJSON(const CFTypeRef& object, int depth = 0) {
  if (!object) return nullptr;
  if (depth > maxSpoolDepth) return "<depth limit>";
  switch (CFGetTypeID(object)) {
    case CFNull::kTypeID:
      return nullptr;
    case CFBoolean::kTypeID:
      return cfCast<CFBoolean>(object)->value();
    case CFNumber::kTypeID: {
      auto number = cfCast<CFNumber>(object);
      if (number->isFloatType()) return number->doubleValue();
      // Unsigned 64-bit numbers need their own case: 18446744073709551615 does not fit the signed
      // type used for the other integers.
      if (number->type() == CFNumberType::uInt64) return number->unsignedLongLongValue();
      return number->longLongValue();
    }
    case CFString::kTypeID:
      return json::string(cfCast<CFString>(object)->view());
    case CFDate::kTypeID:
      return cfCast<CFDate>(object)->date().timeIntervalSince1970();
    case CFArray::kTypeID: {
      json::array array;
      for (const auto& element : *cfCast<CFArray>(object)) array.push_back(toJSON(element, depth + 1));
      return array;
    }
    case CFDictionary::kTypeID: {
      json::object dictionary;
      for (const auto& entry : *cfCast<CFDictionary>(object)) {
        // Keys are turned into text by description(), so if two keys give the same text, the later
        // entry replaces the earlier one.
        dictionary[entry.key->description()] = toJSON(entry.value, depth + 1);
      }
      return dictionary;
    }
    default:
      // A type without a JSON counterpart is kept as its description, so one unusual value does
      // not cost the whole record.
      return json::string(object->description());
  }
}

json::object tagsJSON(const Tags& tags) {
  json::object result;
  for (const auto& [key, value] : tags) result[key] = value;
  return result;
}

// Message and data are left out when absent, rather than written as null.
json::object breadcrumbJSON(const Breadcrumb& crumb) {
  json::object result{{"level", levelName(crumb.level)},
                      {"category", crumb.category},
                      {"type", crumb.type},
                      {"timestamp", crumb.timestamp.timeIntervalSince1970()}};
  if (crumb.message) result["message"] = *crumb.message;
  if (crumb.data) result["data"] = toJSON(crumb.data);
  return result;
}

// Optional fields and empty lists are left out of the object. Of an attachment only the file name
// and content type are written, not its content, and of the user only the id. event.error is not
// written either; capture() turns it into an exception record beforehand.
json::object eventJSON(const Event& event) {
  json::object result{{"type", "event"},
                      {"event_id", event.eventId},
                      {"level", levelName(event.level)},
                      {"timestamp", event.timestamp.timeIntervalSince1970()},
                      {"tags", tagsJSON(event.tags)}};
  if (event.message) result["message"] = *event.message;
  json::array exceptions;
  for (const auto& exception : event.exceptions) {
    json::object item{{"type", exception.type}};
    if (exception.value) item["value"] = *exception.value;
    exceptions.push_back(std::move(item));
  }
  if (!exceptions.empty()) result["exceptions"] = std::move(exceptions);
  if (event.extra) result["extra"] = toJSON(event.extra);
  if (event.fingerprint) {
    json::array fingerprint;
    for (const auto& part : *event.fingerprint) fingerprint.push_back(json::string(part));
    result["fingerprint"] = std::move(fingerprint);
  }
  if (event.user) result["user"] = json::object{{"id", event.user->userId}};
  json::array crumbs;
  for (const auto& crumb : event.breadcrumbs) crumbs.push_back(breadcrumbJSON(crumb));
  if (!crumbs.empty()) result["breadcrumbs"] = std::move(crumbs);
  json::array attachments;
  for (const auto& attachment : event.attachments) {
    attachments.push_back(json::object{{"filename", attachment.filename}, {"content_type", attachment.contentType}});
  }
  if (!attachments.empty()) result["attachments"] = std::move(attachments);
  return result;
}

// Unlike the lists of an event, data and measurements are written even when empty. The end time
// appears only if one is known.
json::object transactionJSON(const RecordingClient::FinishedTransaction& t) {
  json::object result{{"type", "transaction"},
                      {"transaction", t.name},
                      {"op", t.operation},
                      {"trace_id", t.traceId.text()},
                      {"span_id", t.spanId.text()},
                      {"status", spanStatusName(t.status)},
                      {"start_timestamp", t.start.timeIntervalSince1970()},
                      {"tags", tagsJSON(t.tags)}};
  if (t.parentSpanId) result["parent_span_id"] = t.parentSpanId->text();
  if (t.end) result["timestamp"] = t.end->timeIntervalSince1970();
  json::object data;
  for (const auto& [key, value] : t.data) data[key] = toJSON(value);
  result["data"] = std::move(data);
  json::object measurements;
  for (const auto& [key, m] : t.measurements) {
    measurements[key] = json::object{{"value", toJSON(m.value)}, {"unit", m.unit.name}};
  }
  result["measurements"] = std::move(measurements);
  return result;
}

}  // namespace

// Calling it again replaces the options and raises the count, but keeps the breadcrumbs, tags and
// records gathered so far.
void RecordingClient::start(Options options) {
  std::lock_guard lock(mutex_);
  options_ = std::move(options);
  enabled_ = true;
  ++startCount_;
}

// A second close() in a row does nothing, so closeCount_ counts real changes from on to off. The
// options and the recorded events, sessions and transactions stay available to snapshot().
void RecordingClient::close() {
  std::lock_guard lock(mutex_);
  if (!enabled_) return;
  enabled_ = false;
  ++closeCount_;
  breadcrumbs_.clear();
  user_.reset();
  tags_.clear();
}

bool RecordingClient::isEnabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void RecordingClient::setUser(std::optional<User> user) {
  std::lock_guard lock(mutex_);
  if (enabled_) user_ = std::move(user);
}

void RecordingClient::setTag(std::string key, std::string value) {
  std::lock_guard lock(mutex_);
  if (enabled_) tags_[std::move(key)] = std::move(value);
}

// Drops the oldest entries to make room: with a limit of 3 and a, b, c stored, adding d leaves b,
// c, d. Dropping in a loop also covers a restart with a smaller limit. The zero check has to come
// first, since with a limit of 0 the loop would go on popping from an empty queue.
void RecordingClient::addBreadcrumb(Breadcrumb breadcrumb) {
  std::lock_guard lock(mutex_);
  if (!enabled_ || !options_ || options_->maxBreadcrumbs == 0) return;
  while (breadcrumbs_.size() >= options_->maxBreadcrumbs) breadcrumbs_.pop_front();
  breadcrumbs_.push_back(std::move(breadcrumb));
}

// Call with mutex_ held, because drawing a number changes random_. Rates at or beyond 0 and 1 are
// settled without a draw; a rate of 0.25 keeps draws below 0.25.
bool RecordingClient::sampled(double rate) {
  if (rate >= 1.0) return true;
  if (rate <= 0.0) return false;
  return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < rate;
}

// Works in two locked steps with the hook between them: first the event is filled in from client
// and scope, then the result is stored. Returns nullopt when the event is sampled out, dropped by
// the hook, or the client is off. configureScope runs before any of these checks, even for an
// event that is then dropped.
std::optional<std::string> RecordingClient::capture(Event event, const std::function<void(Scope&)>& configureScope) {
  Scope scope;
  if (configureScope) configureScope(scope);
  BeforeSend hook;
  {
    std::lock_guard lock(mutex_);
    if (!enabled_ || !options_ || !sampled(options_->sampleRate)) return std::nullopt;
    event.eventId = UUID().uuidString();
    // Later writes win, so the order sets the priority: client tags, then scope tags, then the
    // event's own. A key set to a, b and c in that order ends as c.
    Tags tags = tags_;
    for (const auto& [key, value] : scope.tags()) tags[key] = value;
    for (auto& [key, value] : event.tags) tags[key] = std::move(value);
    event.tags = std::move(tags);
    for (const auto& attachment : scope.attachments()) event.attachments.push_back(attachment);
    if (!event.user) event.user = user_;
    // Replaces any breadcrumbs the event came with, whereas scope attachments are added to its
    // own.
    event.breadcrumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
    // A bare error becomes an exception record with its domain as type; exceptions the caller
    // supplied take precedence.
    if (event.error && event.exceptions.empty()) {
      event.exceptions.push_back(ExceptionRecord{event.error->domain(), event.error->localizedDescription()});
    }
    hook = options_->beforeSend;
  }
  // The hook runs outside the lock: it may call back into the client.
  std::optional<Event> kept = hook ? hook(std::move(event)) : std::optional<Event>(std::move(event));
  if (!kept) return std::nullopt;
  // Id and JSON are taken before the event is moved into events_. The id comes from the hook's
  // result, so it matches the stored event even if the hook changed it.
  std::string id = kept->eventId;
  std::string line = json::serialize(eventJSON(*kept));
  std::lock_guard lock(mutex_);
  // Checked again because close() may have run while the lock was released for the hook.
  if (!enabled_) return std::nullopt;
  events_.push_back(std::move(*kept));
  spool(line);
  return id;
}

void RecordingClient::startSession() {
  std::lock_guard lock(mutex_);
  if (!enabled_) return;
  sessions_.push_back(SessionRecord{Date::now(), std::nullopt});
  spool(json::serialize(json::object{{"type", "session"}, {"status", "ok"}}));
}

// Ends the newest session still open, one per call, and does nothing if there is none. It does not
// ask whether the client is enabled, so a session left open by close() can still be ended.
void RecordingClient::endSession() {
  std::lock_guard lock(mutex_);
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
    if (!it->ended) {
      it->ended = Date::now();
      spool(json::serialize(json::object{{"type", "session"}, {"status", "exited"}}));
      return;
    }
  }
}

// Nothing is ever waiting, since spool() writes at once; the call is only counted and the timeout
// ignored.
bool RecordingClient::flush(double) {
  std::lock_guard lock(mutex_);
  ++flushCount_;
  return true;
}

// Returns null while the client is off. An explicit yes or no in the context settles sampling, and
// only an undecided one draws against tracesSampleRate. A transaction that is not sampled is still
// returned, so the caller can use it as usual.
std::shared_ptr<Transaction> RecordingClient::startTransaction(TransactionContext context) {
  std::lock_guard lock(mutex_);
  if (!enabled_ || !options_) return nullptr;
  bool keep = context.sampled == SampleDecision::yes ||
              (context.sampled == SampleDecision::undecided && sampled(options_->tracesSampleRate));
  return std::make_shared<Transaction>(context, keep, weak_from_this(), options_->environment, options_->releaseName);
}

// The getters lock the transaction, so they are read before this client's mutex is taken and the
// two locks are never held together here. The record is a copy: tags set on the transaction
// afterwards do not reach it.
void RecordingClient::transactionFinished(const std::shared_ptr<Transaction>& transaction) {
  if (!transaction->isSampled()) return;
  FinishedTransaction record{transaction->name(),
                             transaction->operation(),
                             transaction->traceId(),
                             transaction->spanId(),
                             transaction->parentSpanId(),
                             transaction->status(),
                             transaction->startTimestamp(),
                             transaction->timestamp(),
                             transaction->tags(),
                             transaction->data(),
                             transaction->measurements()};
  std::string line = json::serialize(transactionJSON(record));
  std::lock_guard lock(mutex_);
  if (!enabled_) return;
  transactions_.push_back(std::move(record));
  spool(line);
}

// Call with mutex_ held: it reads options_, and the lock keeps lines from different threads apart.
// Failures to create the folder or write the file are not reported, and the record in memory
// remains.
void RecordingClient::spool(const std::string& line) {
  if (!options_ || !options_->spoolDirectory) return;
  std::error_code ignored;
  std::filesystem::create_directories(*options_->spoolDirectory, ignored);
  std::ofstream out(*options_->spoolDirectory / "envelopes.jsonl", std::ios::app);
  out << line << '\n';
}

RecordingClient::Snapshot RecordingClient::snapshot() const {
  std::lock_guard lock(mutex_);
  Snapshot s;
  s.enabled = enabled_;
  s.options = options_;
  s.startCount = startCount_;
  s.closeCount = closeCount_;
  s.flushCount = flushCount_;
  s.user = user_;
  s.tags = tags_;
  s.breadcrumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
  s.events = events_;
  s.sessions = sessions_;
  s.transactions = transactions_;
  return s;
}

// Counters, options, user and tags survive. Open sessions are removed too, so a following
// endSession() finds nothing to end.
void RecordingClient::clearRecords() {
  std::lock_guard lock(mutex_);
  breadcrumbs_.clear();
  events_.clear();
  sessions_.clear();
  transactions_.clear();
}

}  // namespace platform::crashreporting
