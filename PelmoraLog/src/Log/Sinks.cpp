/*
 * Carries one log event to its outputs: the system log, crash reporting, the log file, the ring
 * buffer and the registered closures, in that order. `runSinks` creates a `CachedInfo` for the
 * event and passes it to each step, so message, metadata dictionary and details text are made on
 * first need and then reused. An underlying error can be frozen into an `ErrorSnapshot`
 * beforehand, and the later steps then read the snapshot instead of the live error.
 */
#include <utility>

#include "PelmoraLog/Error/ErrorMetadata.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraLog/Log/MessageEvent.hpp"
#include "PelmoraLog/Log/MetadataText.hpp"
#include "Platform/CrashReporting/CrashReporting.hpp"

namespace pelmora::Log {

namespace {

namespace crash = platform::crashreporting;

constexpr std::string_view underlyingKey = "Underlying";
constexpr std::string_view domainTag = "domain";

// The deep copy keeps the dictionary handed to crash reporting apart from the cached one, which
// later sinks still read. Null stays null.
platform::CFDictionaryRef copyOf(const platform::CFDictionaryRef& dictionary) {
  if (!dictionary) return nullptr;
  return platform::cfCast<platform::CFDictionary>(platform::CFCopyDeep(dictionary));
}

}  // namespace

// ---------------------------------------------------------------- ErrorSnapshot

ErrorSnapshot::ErrorSnapshot(const AnyError& error)
    : serialized_(serializeErrorForLogMetadata(error, shouldRedactData())),
      sentryRepresentation_([&] {
        // Only domain, code and localized description are carried over; the rest of the error's
        // user info is dropped.
        platform::Error bridged = error.bridged();
        platform::UserInfo info;
        info.set(std::string(platform::NSLocalizedDescriptionKey), bridged.localizedDescription());
        return platform::Error(bridged.domain(), bridged.code(), std::move(info));
      }()) {}

// ---------------------------------------------------------------- MessageEvent

MessageEvent::MessageEvent(Level level, AnyDomain domain, Message message, std::optional<AnyError> underlying,
                           std::optional<Submission> submission, SourceCodeLocation location)
    : timestamp(platform::Date::now()),
      domain_(domain),
      message_(std::move(message)),
      location_(location),
      underlyingError_(std::move(underlying)),
      level_(level),
      submission_(std::move(submission)) {}

// Both forms of the error are computed here, with the redaction setting of this moment. A second
// call changes nothing, because the error is then already a snapshot.
void MessageEvent::snapshotUnderlyingErrorForSinkQueue() {
  if (!underlyingError_ || underlyingError_->is<ErrorSnapshot>()) return;
  underlyingError_ = AnyError(ErrorSnapshot(*underlyingError_));
}

// The reference points into `cache`, so it must not outlive it. Once made, the text stays as it is
// even if the redaction setting changes between two sinks.
const std::string& MessageEvent::messageText(CachedInfo& cache) const {
  if (!cache.message) cache.message = message_.formatted(shouldRedactData());
  return *cache.message;
}

const platform::CFDictionaryRef& MessageEvent::metadataDictionary(CachedInfo& cache) const {
  // An empty cache slot means "not made yet"; a null dictionary inside it is a finished result, so
  // an event without metadata is not serialized again.
  if (!cache.metadata) {
    bool redact = shouldRedactData();
    platform::CFDictionaryRef dictionary = metadata.dictionaryForSinks(redact);
    if (underlyingError_) {
      platform::CFTypeRef form;
      if (const auto* snapshot = underlyingError_->as<ErrorSnapshot>()) {
        form = snapshot->serialized();
      } else {
        form = serializeErrorForLogMetadata(*underlyingError_, redact);
      }
      // With no metadata there is no dictionary yet, but the error still needs one to go into.
      if (!dictionary) dictionary = platform::CFDictionary::create(1);
      dictionary->set(underlyingKey, std::move(form));
    }
    cache.metadata = std::move(dictionary);
  }
  return *cache.metadata;
}

// The cache slot is an optional in an optional: the outer one says the text was worked out, the
// inner one whether there are details.
const std::optional<std::string>& MessageEvent::detailsText(CachedInfo& cache) const {
  if (!cache.details) {
    // Only the crash-reporting sink needs the dictionary itself; without it
    // (and without an error to add) the text is made from the values.
    if (!cache.metadata && !underlyingError_ && !sentryLogs()) {
      // When this gives no answer, as for a repeated key, the dictionary below is used.
      if (auto text = detail::metadataTextForSinks(metadata, shouldRedactData(), 1)) {
        cache.details = std::move(*text);
        return *cache.details;
      }
    }
    const auto& dictionary = metadataDictionary(cache);
    cache.details = dictionary ? metadataText(dictionary, 1) : std::nullopt;
  }
  return *cache.details;
}

std::string MessageEvent::entryText(CachedInfo& cache) const {
  const std::string& text = messageText(cache);
  const auto& details = detailsText(cache);
  std::string entry;
  // The 3 covers "[", "]" and the space, the 1 the newline before the details: id "net" and text
  // "up" need 3 + 2 + 3 = 8 bytes for "[net] up".
  entry.reserve(domain_.id().size() + text.size() + (details ? details->size() + 1 : 0) + 3);
  entry += '[';
  entry += domain_.id();
  entry += "] ";
  entry += text;
  if (details) {
    entry += '\n';
    entry += *details;
  }
  return entry;
}

// The domain id is not in the text; `runSinks` writes it to the domain's own logger.
std::optional<std::pair<platform::OSLogType, std::string>> MessageEvent::systemlog(CachedInfo& cache) const {
  auto settings = systemLogs();
  if (!settings) return std::nullopt;
  std::string text;
  if (settings->areEmojiDisplayed) {
    text += domain_.emoji();
    text += ' ';
  }
  text += messageText(cache);
  if (const auto& details = detailsText(cache)) {
    text += '\n';
    text += *details;
  }
  return std::make_pair(system(level_), std::move(text));
}

void MessageEvent::sentrylog(CachedInfo& cache) const {
  auto settings = sentryLogs();
  if (!settings) return;
  const std::string& text = messageText(cache);
  const auto& dictionary = metadataDictionary(cache);

  bool capture;
  std::optional<std::vector<std::string>> fingerprint;
  // An explicit submission overrules the level. Without ids the event becomes a breadcrumb, with
  // an empty list it is captured without a fingerprint, and with a filled list the ids are the
  // fingerprint. Only without a submission do the level and the default setting decide.
  if (submission_) {
    capture = submission_->ids.has_value();
    if (capture && !submission_->ids->empty()) fingerprint = submission_->ids;
  } else {
    capture = (level_ == Level::error || level_ == Level::fault) && settings->submitErrorsByDefault();
  }
  auto client = crash::client();
  if (!capture) {
    crash::Breadcrumb breadcrumb;
    breadcrumb.level = crashReportLevel(level_);
    breadcrumb.category = std::string(domain_.id());
    breadcrumb.message = text;
    breadcrumb.timestamp = timestamp;
    breadcrumb.type = std::string(breadcrumbType(level_));
    breadcrumb.data = copyOf(dictionary);
    client->addBreadcrumb(std::move(breadcrumb));
    return;
  }
  crash::Event event;
  event.level = crashReportLevel(level_);
  event.message = text;
  event.timestamp = timestamp;
  // The event's own tags go in first, so the two set below win if a key is the same.
  for (const auto& [key, value] : tags) event.tags[key] = value;
  event.tags[std::string(domainTag)] = std::string(domain_.id());
  event.tags[std::string(messageRedactedTag)] = "true";
  if (underlyingError_) {
    if (const auto* snapshot = underlyingError_->as<ErrorSnapshot>()) {
      event.error = snapshot->sentryRepresentation();
    } else {
      event.error = underlyingError_->bridged();
    }
  }
  event.extra = copyOf(dictionary);
  event.fingerprint = std::move(fingerprint);
  // The callback reads `attachments` through `this`, so the event must still exist when the client
  // runs it.
  client->capture(std::move(event), [this](crash::Scope& scope) {
    for (const auto& attachment : attachments) scope.addAttachment(attachment->crashReportAttachment());
  });
}

void MessageEvent::fileLog(CachedInfo& cache) const {
  auto file = fileLogs();
  if (!file) return;
  const std::string& text = messageText(cache);
  // The filter needs only domain and message, so an excluded line returns before the details are
  // asked for.
  if (!file->shouldInclude(domain_.id(), text)) return;
  const auto& details = detailsText(cache);
  std::string line;
  line.reserve(text.size() + 64 + (details ? details->size() : 0));
  line += '[';
  line += word(level_);
  line += ' ';
  line += file->format(timestamp);
  line += "] ";
  line += domain_.emoji();
  line += ' ';
  line += domain_.id();
  line += ' ';
  line += text;
  if (details) {
    line += '\n';
    line += *details;
  }
  file->append(line);
}

void MessageEvent::buffer(CachedInfo& cache) const {
  if (!bufferLogs()) return;
  detail::appendToRingBuffer(Entry{domain_, entryText(cache), timestamp, level_});
}

void MessageEvent::dispatch(CachedInfo& cache) const {
  auto sinks = detail::registeredSinks();
  if (!sinks || sinks->empty()) return;
  // The entry is built once and lent to each closure by const reference. The try block inside the
  // loop lets the next closure run after one has thrown.
  const Entry entry{domain_, entryText(cache), timestamp, level_};
  for (const auto& sink : *sinks) {
    try {
      sink(entry);
    } catch (...) {
      // A failing closure is not the caller's concern.
    }
  }
}

// If making a text throws, its cache slot stays empty and the next sink that needs it tries again.
void runSinks(const MessageEvent& event) {
  CachedInfo cache;
  // Logging never fails its caller: each sink's failure stays with it.
  try {
    if (auto record = event.systemlog(cache)) {
      const platform::Logger& channel = event.domain().logger();
      if (channel.isEnabled(record->first)) channel.log(record->first, record->second);
    }
  } catch (...) {
  }
  try {
    event.sentrylog(cache);
  } catch (...) {
  }
  try {
    event.fileLog(cache);
  } catch (...) {
  }
  try {
    event.buffer(cache);
  } catch (...) {
  }
  try {
    event.dispatch(cache);
  } catch (...) {
  }
}

}  // namespace pelmora::Log
