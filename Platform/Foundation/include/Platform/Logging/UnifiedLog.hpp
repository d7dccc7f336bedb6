#pragma once
// The unified-log stand-in: loggers named by a subsystem and a category
// write records of five types to one process-wide back end.
//
// Back ends:
// - the systemd journal, when its socket exists: one entry per record with
//   MESSAGE, PRIORITY (fault 2, error 3, default 5, info 6, debug 7),
//   SYSLOG_IDENTIFIER (the process name), SUBSYSTEM and CATEGORY;
// - standard error otherwise: one line "<subsystem>[<category>] <type>: <text>";
// - a recording back end for tests, and one that drops everything.
// The text of a record is always passed as a value, never as a format.
//
// Which types are enabled: every back end has a minimum type; records of a
// lower type are not enabled and are not formatted by well-behaved callers
// (`isEnabled`). The journal and standard-error back ends start at `info`
// (debug records are off, as on a system where nobody asked for them); the
// recording back end starts at `debug`.
//
// Signposts (intervals and events for performance tools) have no Linux
// counterpart: the journal and standard-error back ends drop them and report
// them as disabled; the recording back end keeps them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The type of a unified-log record, lowest first. `default_` is the plain
/// "default" type (the name is a keyword).
enum class OSLogType : std::uint8_t { debug, info, default_, error, fault };

/// "debug", "info", "default", "error" or "fault".
std::string_view logTypeName(OSLogType type);

/// A signpost identifier: `exclusive` for intervals of a name that never
/// overlap, or a value made per interval or derived from an object.
struct OSSignpostID {
  std::uint64_t rawValue = 0;
  static constexpr OSSignpostID exclusive() { return {0xEEEEB0B5B2B2EEEEULL}; }
  static constexpr OSSignpostID invalid() { return {~0ULL}; }
  friend constexpr bool operator==(OSSignpostID, OSSignpostID) = default;
};

/// The state of a begun interval, handed back when it ends.
struct OSSignpostIntervalState {
  OSSignpostID id;
  std::uint64_t serial = 0;
};

enum class SignpostKind : std::uint8_t { intervalBegin, intervalEnd, event };

struct LogRecord {
  std::string subsystem;
  std::string category;
  OSLogType type = OSLogType::default_;
  std::string text;
};

struct SignpostRecord {
  std::string subsystem;
  std::string category;
  SignpostKind kind = SignpostKind::event;
  std::string name;
  OSSignpostID id;
  std::string text;
};

/// Where records go. Implementations are called from any thread.
class LogBackend {
 public:
  virtual ~LogBackend() = default;
  virtual bool isEnabled(std::string_view subsystem, std::string_view category, OSLogType type) const = 0;
  virtual void write(std::string_view subsystem, std::string_view category, OSLogType type,
                     std::string_view text) = 0;
  virtual bool signpostsEnabled(std::string_view subsystem, std::string_view category) const = 0;
  virtual void signpost(const SignpostRecord& record) = 0;
};

/// A back end whose records of types below a minimum are disabled.
class ThresholdLogBackend : public LogBackend {
 public:
  explicit ThresholdLogBackend(OSLogType minimum) : minimum_(static_cast<std::uint8_t>(minimum)) {}
  void setMinimumType(OSLogType minimum) { minimum_.store(static_cast<std::uint8_t>(minimum)); }
  bool isEnabled(std::string_view, std::string_view, OSLogType type) const override {
    return static_cast<std::uint8_t>(type) >= minimum_.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<std::uint8_t> minimum_;
};

/// The systemd journal, through its native protocol.
class JournalLogBackend final : public ThresholdLogBackend {
 public:
  JournalLogBackend() : ThresholdLogBackend(OSLogType::info) {}
  /// Whether the journal's socket exists on this machine.
  static bool isAvailable();
  void write(std::string_view subsystem, std::string_view category, OSLogType type,
             std::string_view text) override;
  bool signpostsEnabled(std::string_view, std::string_view) const override { return false; }
  void signpost(const SignpostRecord&) override {}
};

/// One line per record on standard error.
class StandardErrorLogBackend final : public ThresholdLogBackend {
 public:
  StandardErrorLogBackend() : ThresholdLogBackend(OSLogType::info) {}
  void write(std::string_view subsystem, std::string_view category, OSLogType type,
             std::string_view text) override;
  bool signpostsEnabled(std::string_view, std::string_view) const override { return false; }
  void signpost(const SignpostRecord&) override {}
};

/// Keeps every record in memory, for tests.
class RecordingLogBackend final : public ThresholdLogBackend {
 public:
  RecordingLogBackend() : ThresholdLogBackend(OSLogType::debug) {}
  void write(std::string_view subsystem, std::string_view category, OSLogType type,
             std::string_view text) override;
  bool signpostsEnabled(std::string_view, std::string_view) const override { return signpostsEnabled_; }
  void signpost(const SignpostRecord& record) override;
  void setSignpostsEnabled(bool enabled) { signpostsEnabled_ = enabled; }

  std::vector<LogRecord> records() const;
  std::vector<SignpostRecord> signposts() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
  std::vector<SignpostRecord> signposts_;
  std::atomic<bool> signpostsEnabled_{true};
};

/// Drops everything; nothing is enabled.
class NullLogBackend final : public LogBackend {
 public:
  bool isEnabled(std::string_view, std::string_view, OSLogType) const override { return false; }
  void write(std::string_view, std::string_view, OSLogType, std::string_view) override {}
  bool signpostsEnabled(std::string_view, std::string_view) const override { return false; }
  void signpost(const SignpostRecord&) override {}
};

/// The process-wide back end: the journal when available, else standard
/// error, until `setLogBackend` replaces it. Safe from any thread.
std::shared_ptr<LogBackend> logBackend();
/// Replaces the back end; empty restores the default choice.
void setLogBackend(std::shared_ptr<LogBackend> backend);

/// A channel of the unified log.
class Logger {
 public:
  Logger(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  bool isEnabled(OSLogType type) const;
  /// Writes one record of `type` whose text is `text`, when enabled.
  void log(OSLogType type, std::string_view text) const;

 private:
  std::string subsystem_;
  std::string category_;
};

/// Signpost intervals and events on a logger's channel.
class Signposter {
 public:
  explicit Signposter(const Logger& logger) : subsystem_(logger.subsystem()), category_(logger.category()) {}

  bool isEnabled() const;
  /// A fresh identifier, distinct from every other made in the process.
  OSSignpostID makeSignpostID() const;
  /// The identifier derived from an object's identity.
  OSSignpostID makeSignpostID(const void* object) const;

  /// Begins an interval; writes only when enabled, returns a state either way.
  OSSignpostIntervalState beginInterval(std::string_view name, OSSignpostID id, std::string_view text) const;
  void endInterval(std::string_view name, const OSSignpostIntervalState& state, std::string_view text) const;
  void emitEvent(std::string_view name, OSSignpostID id, std::string_view text) const;

 private:
  std::string subsystem_;
  std::string category_;
};

}  // namespace platform
