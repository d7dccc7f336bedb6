#pragma once
// The process-wide logging configuration: which sinks are active and with
// which settings, whether sinks run on the sink queue, and the state that
// outlives single events (the ring buffer, registered sink closures, the
// crash-reporting session).
//
// Each settings value is immutable once set and published atomically (a
// shared pointer swapped in one step), so start-up code may reconfigure the
// sinks while other threads log: a sink sees either the old or the new
// settings, never a mixture.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PelmoraLog/Log/EventValues.hpp"
#include "PelmoraLog/Log/File.hpp"
#include "Platform/Notifications/Notification.hpp"

namespace pelmora::Log {

struct SystemSettings {
  bool areEmojiDisplayed = false;
  /// Whether traces write their closing line to the unified log.
  bool areTracesEnabled = false;

  SystemSettings(bool emoji, bool traces) : areEmojiDisplayed(emoji), areTracesEnabled(traces) {}
};

/// The crash-reporting client's settings. Rates are clamped into 0...1 and
/// the hang time-out into 0.2...180 seconds.
class SentrySettings {
 public:
  /// Throws `Log::Error`: "The Sentry engine needs a DSN value" for an empty
  /// `dsn`, then "The Sentry engine needs a user identifier" for an empty
  /// `user`; the error's location is this initialiser's.
  SentrySettings(std::string dsn, std::string user, std::string releaseName, std::string environment,
                 std::optional<std::string> dist, std::optional<double> hangTimeout, bool metricKitEnabled,
                 double samplingRate, double tracesSamplingRate, bool submitErrorsByDefault,
                 bool autoSessionTracking, std::map<std::string, std::string> tags, bool debugLogging,
                 bool spotlightEnabled);

  const std::string& dsn() const { return dsn_; }
  const std::string& userId() const { return userId_; }
  const std::string& releaseName() const { return releaseName_; }
  const std::string& environment() const { return environment_; }
  const std::optional<std::string>& dist() const { return dist_; }
  std::optional<double> hangTimeout() const { return hangTimeout_; }
  bool metricKitEnabled() const { return metricKitEnabled_; }
  double samplingRate() const { return samplingRate_; }
  double tracesSamplingRate() const { return tracesSamplingRate_; }
  bool submitErrorsByDefault() const { return submitErrorsByDefault_; }
  bool autoSessionTrackingEnabled() const { return autoSessionTrackingEnabled_; }
  const std::map<std::string, std::string>& tags() const { return tags_; }
  bool debugLoggingEnabled() const { return debugLoggingEnabled_; }
  bool spotlightEnabled() const { return spotlightEnabled_; }

 private:
  std::string dsn_;
  std::string userId_;
  std::string releaseName_;
  std::string environment_;
  std::optional<std::string> dist_;
  std::optional<double> hangTimeout_;
  bool metricKitEnabled_;
  double samplingRate_;
  double tracesSamplingRate_;
  bool submitErrorsByDefault_;
  bool autoSessionTrackingEnabled_;
  std::map<std::string, std::string> tags_;
  bool debugLoggingEnabled_;
  bool spotlightEnabled_;
};

struct BufferSettings {
  std::ptrdiff_t capacity = 100;
  explicit BufferSettings(std::ptrdiff_t capacity = 100) : capacity(capacity) {}
};

/// The tag that tells the send hook a message was already redacted.
inline constexpr std::string_view messageRedactedTag = "pelmora.message_redacted";
/// The notification the process session ends on.
inline const platform::NotificationName applicationWillTerminateNotification{"NSApplicationWillTerminateNotification"};

// Settings: absent until written. Readers get a shared immutable value.
std::shared_ptr<const SystemSettings> systemLogs();
void setSystemLogs(std::optional<SystemSettings> settings);
std::shared_ptr<const SentrySettings> sentryLogs();
/// Starts (or restarts) the crash-reporting client with the settings, or
/// ends the session and closes the client for absent settings.
void setSentryLogs(std::optional<SentrySettings> settings);
std::shared_ptr<File> fileLogs();
void setFileLogs(std::shared_ptr<File> file);
std::shared_ptr<const BufferSettings> bufferLogs();
/// Replaces the ring buffer (emptied even for the same capacity).
void setBufferLogs(std::optional<BufferSettings> settings);

bool processesSinksAsynchronously();
void setProcessesSinksAsynchronously(bool value);

/// Whether log text is redacted: true in every build flavor but development,
/// fixed on first read (the flavor must be set by then).
bool shouldRedactData();

/// Adds a closure that receives every event's entry, from any thread; it
/// cannot be removed.
void registerSink(std::function<void(const Entry&)> sink);
/// The ring buffer's entries, oldest first (empty when it is off).
std::vector<Entry> gatherBufferedLogs();
/// Sets a tag on the crash-reporting client's global scope (nothing when it
/// is not running or the key is empty).
void setSentryTag(std::string_view value, std::string_view key);
/// Starts a crash-reporting session that lasts until the application
/// terminates (unless the client tracks sessions itself).
void startProcessSession();

namespace detail {
/// The ring buffer: drops the oldest entries down to `capacity - 1`, then appends.
void appendToRingBuffer(Entry entry);
using RegisteredSinks = std::vector<std::function<void(const Entry&)>>;
/// The registered closures as published (null when none was registered).
std::shared_ptr<const RegisteredSinks> registeredSinks();
}  // namespace detail

}  // namespace pelmora::Log
