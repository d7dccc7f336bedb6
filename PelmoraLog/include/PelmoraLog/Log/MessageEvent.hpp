#pragma once
// One log event and the sinks that turn it into output: the unified log,
// crash reporting, the log file, the ring buffer and registered closures.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/EventValues.hpp"
#include "PelmoraLog/Log/Message.hpp"
#include "PelmoraLog/Log/Metadata.hpp"
#include "PelmoraLog/Log/TagsAndMeasurements.hpp"
#include "Platform/Values/Error.hpp"

namespace pelmora::Log {

/// The texts of one event, each computed at most once, by the first sink
/// that needs it.
struct CachedInfo {
  /// The rendered message.
  std::optional<std::string> message;
  /// The rendered metadata; present-and-absent once computed without details.
  std::optional<std::optional<std::string>> details;
  /// The metadata dictionary; present-and-null once computed without one.
  std::optional<platform::CFDictionaryRef> metadata;
};

/// The frozen form of an error, made on the logging thread so that sinks on
/// another thread never touch the error object the call site passed.
class ErrorSnapshot : public std::exception, public platform::BridgeableError {
 public:
  /// Takes any error; never fails.
  explicit ErrorSnapshot(const AnyError& error);

  /// The error's metadata form, redacted by the setting of the moment.
  const platform::CFTypeRef& serialized() const { return serialized_; }
  /// Only the error's domain, code and localized description.
  const platform::Error& sentryRepresentation() const { return sentryRepresentation_; }

  const char* what() const noexcept override { return sentryRepresentation_.what(); }
  std::string errorDomain() const override { return sentryRepresentation_.domain(); }
  std::int64_t errorCode() const override { return sentryRepresentation_.code(); }
  platform::UserInfo errorUserInfo() const override { return sentryRepresentation_.userInfo(); }

 private:
  platform::CFTypeRef serialized_;
  platform::Error sentryRepresentation_;
};

class MessageEvent {
 public:
  MessageEvent(Level level, AnyDomain domain, Message message, std::optional<AnyError> underlying,
               std::optional<Submission> submission, SourceCodeLocation location);

  AnyDomain domain() const { return domain_; }
  const Message& message() const { return message_; }
  const SourceCodeLocation& location() const { return location_; }
  const std::optional<AnyError>& underlyingError() const { return underlyingError_; }
  Level level() const { return level_; }
  const std::optional<Submission>& submission() const { return submission_; }

  /// Fields the call site may fill before the sinks run.
  platform::Date timestamp;
  Metadata metadata;
  Tags tags;
  std::vector<AttachmentRef> attachments;

  /// Replaces the underlying error (unless it already is one) by its snapshot.
  void snapshotUnderlyingErrorForSinkQueue();

  /// The unified-log type and text, or absent when the unified log is off.
  /// The caller writes it through the domain's logger when that is enabled.
  std::optional<std::pair<platform::OSLogType, std::string>> systemlog(CachedInfo& cache) const;
  /// A breadcrumb or a captured event in the crash-reporting client.
  void sentrylog(CachedInfo& cache) const;
  /// One record handed to the log file.
  void fileLog(CachedInfo& cache) const;
  /// One entry in the ring buffer.
  void buffer(CachedInfo& cache) const;
  /// One entry handed to each registered closure.
  void dispatch(CachedInfo& cache) const;

  /// The cached texts.
  const std::string& messageText(CachedInfo& cache) const;
  const platform::CFDictionaryRef& metadataDictionary(CachedInfo& cache) const;
  const std::optional<std::string>& detailsText(CachedInfo& cache) const;

 private:
  std::string entryText(CachedInfo& cache) const;

  AnyDomain domain_;
  Message message_;
  SourceCodeLocation location_;
  std::optional<AnyError> underlyingError_;
  Level level_;
  std::optional<Submission> submission_;
};

/// The members every log event offers.
template <class E>
concept Event = requires(E& event) {
  { event.level() } -> std::convertible_to<Level>;
  event.metadata;
  event.tags;
  event.attachments;
};

/// Runs every sink over `event` on the calling thread: the unified log, crash
/// reporting, the file, the ring buffer, then the registered closures.
void runSinks(const MessageEvent& event);

}  // namespace pelmora::Log
