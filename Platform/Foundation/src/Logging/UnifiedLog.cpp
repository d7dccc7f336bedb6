/*
 * Routes log text and signposts from Logger and Signposter to one process-wide backend, which can
 * be swapped while other threads are logging. A call takes a shared pointer to the current
 * backend, asks it whether the subsystem and category are enabled, and then hands it the text or
 * record. The backend starts as the systemd journal when its socket is writable and as standard
 * error otherwise. A recording backend keeps everything in memory behind a mutex, so that it can
 * be read back later.
 */
#include "Platform/Logging/UnifiedLog.hpp"

#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include "Platform/Foundation/ProcessInfo.hpp"

namespace platform {

namespace {

constexpr const char* journalSocketPath = "/run/systemd/journal/socket";

int journalPriority(OSLogType type) {
  switch (type) {
    case OSLogType::debug:
      return LOG_DEBUG;
    case OSLogType::info:
      return LOG_INFO;
    case OSLogType::default_:
      return LOG_NOTICE;
    case OSLogType::error:
      return LOG_ERR;
    case OSLogType::fault:
      return LOG_CRIT;
  }
  // Reached when the value matches none of the enumerators, for example after a cast; it is then
  // treated like default_.
  return LOG_NOTICE;
}

std::shared_ptr<LogBackend> makeDefaultBackend() {
  // The socket is probed on each call, so the choice can differ between first use and a later
  // reset through setLogBackend.
  if (JournalLogBackend::isAvailable()) return std::make_shared<JournalLogBackend>();
  return std::make_shared<StandardErrorLogBackend>();
}

struct BackendSlot {
  std::atomic<std::shared_ptr<LogBackend>> backend{makeDefaultBackend()};
};

BackendSlot& slot() {
  // Never destroyed: records may still be written while static objects of
  // other libraries are torn down at exit.
  static BackendSlot* instance = new BackendSlot();
  return *instance;
}

// Both counters start at 1 and fetch_add returns the old value, so the first caller gets 1 and the
// next gets 2.
std::atomic<std::uint64_t> nextSignpostID{1};
std::atomic<std::uint64_t> nextIntervalSerial{1};

}  // namespace

std::string_view logTypeName(OSLogType type) {
  switch (type) {
    case OSLogType::debug:
      return "debug";
    case OSLogType::info:
      return "info";
    case OSLogType::default_:
      return "default";
    case OSLogType::error:
      return "error";
    case OSLogType::fault:
      return "fault";
  }
  return "default";
}

bool JournalLogBackend::isAvailable() { return ::access(journalSocketPath, W_OK) == 0; }

void JournalLogBackend::write(std::string_view subsystem, std::string_view category, OSLogType type,
                              std::string_view text) {
  // Every field is handed over as bytes: no text is ever read as a format.
  std::string message = "MESSAGE=";
  // Appended rather than added with +, because a string_view has no operator+ with std::string
  // before C++26.
  message += text;
  std::string priority = "PRIORITY=" + std::to_string(journalPriority(type));
  std::string identifier = "SYSLOG_IDENTIFIER=" + ProcessInfo::processName();
  std::string subsystemField = "SUBSYSTEM=";
  subsystemField += subsystem;
  std::string categoryField = "CATEGORY=";
  categoryField += category;
  struct iovec fields[5];
  // The iovecs point into these five strings, which therefore have to stay alive and unchanged
  // until sd_journal_sendv returns. A new field needs both array sizes, the loop bound and the
  // count passed to the call raised together.
  const std::string* parts[5] = {&message, &priority, &identifier, &subsystemField, &categoryField};
  for (int i = 0; i < 5; ++i) {
    // iov_base is a non-const pointer by definition, hence the cast; sending only reads the bytes.
    // The explicit length lets text contain newlines or zero bytes.
    fields[i].iov_base = const_cast<char*>(parts[i]->data());
    fields[i].iov_len = parts[i]->size();
  }
  (void)sd_journal_sendv(fields, 5);
}

void StandardErrorLogBackend::write(std::string_view subsystem, std::string_view category, OSLogType type,
                                    std::string_view text) {
  std::string line;
  // The 16 covers the fixed parts: six characters of brackets, colon, spaces and newline plus at
  // most seven for the type name ("default"), 13 in all, so the appends need no second allocation.
  line.reserve(subsystem.size() + category.size() + text.size() + 16);
  line += subsystem;
  line += '[';
  line += category;
  line += "] ";
  line += logTypeName(type);
  line += ": ";
  line += text;
  // The newline is part of the buffer so that the whole line goes out in a single fwrite, which
  // keeps lines from different threads from mixing within it.
  line += '\n';
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

void RecordingLogBackend::write(std::string_view subsystem, std::string_view category, OSLogType type,
                                std::string_view text) {
  std::lock_guard lock(mutex_);
  // The views are copied into strings because the caller's text need not outlive this call.
  records_.push_back(LogRecord{std::string(subsystem), std::string(category), type, std::string(text)});
}

void RecordingLogBackend::signpost(const SignpostRecord& record) {
  std::lock_guard lock(mutex_);
  signposts_.push_back(record);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<LogRecord> RecordingLogBackend::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<SignpostRecord> RecordingLogBackend::signposts() const {
  std::lock_guard lock(mutex_);
  return signposts_;
}

void RecordingLogBackend::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
  signposts_.clear();
}

// The returned shared pointer keeps the backend alive for the caller even if setLogBackend
// replaces it a moment later.
std::shared_ptr<LogBackend> logBackend() { return slot().backend.load(std::memory_order_acquire); }

void setLogBackend(std::shared_ptr<LogBackend> backend) {
  // A null backend restores the default instead of storing null, which is why callers use the
  // result of logBackend() without a check.
  slot().backend.store(backend ? std::move(backend) : makeDefaultBackend(), std::memory_order_release);
}

bool Logger::isEnabled(OSLogType type) const { return logBackend()->isEnabled(subsystem_, category_, type); }

void Logger::log(OSLogType type, std::string_view text) const {
  // One snapshot serves both the check and the write, so a swap in between cannot send text to a
  // backend that was not asked.
  auto backend = logBackend();
  if (backend->isEnabled(subsystem_, category_, type)) backend->write(subsystem_, category_, type, text);
}

bool Signposter::isEnabled() const { return logBackend()->signpostsEnabled(subsystem_, category_); }

OSSignpostID Signposter::makeSignpostID() const { return {nextSignpostID.fetch_add(1)}; }

// The same object yields the same ID for as long as it stays at its address, so begin and end can
// each derive it without passing it along.
OSSignpostID Signposter::makeSignpostID(const void* object) const {
  return {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object))};
}

OSSignpostIntervalState Signposter::beginInterval(std::string_view name, OSSignpostID id,
                                                  std::string_view text) const {
  // The state is made before the backend is consulted, so callers get a usable one, and a serial
  // is used up, even when signposts are disabled.
  OSSignpostIntervalState state{id, nextIntervalSerial.fetch_add(1)};
  auto backend = logBackend();
  if (backend->signpostsEnabled(subsystem_, category_)) {
    backend->signpost(SignpostRecord{subsystem_, category_, SignpostKind::intervalBegin, std::string(name), id,
                                     std::string(text)});
  }
  return state;
}

void Signposter::endInterval(std::string_view name, const OSSignpostIntervalState& state,
                             std::string_view text) const {
  auto backend = logBackend();
  if (backend->signpostsEnabled(subsystem_, category_)) {
    // The ID comes from the state, so the end record carries the one given to beginInterval; the
    // name is whatever the caller passes here. Enablement is checked afresh, so an end can be
    // recorded without its begin if the backend changed meanwhile.
    backend->signpost(SignpostRecord{subsystem_, category_, SignpostKind::intervalEnd, std::string(name), state.id,
                                     std::string(text)});
  }
}

void Signposter::emitEvent(std::string_view name, OSSignpostID id, std::string_view text) const {
  auto backend = logBackend();
  if (backend->signpostsEnabled(subsystem_, category_)) {
    backend->signpost(
        SignpostRecord{subsystem_, category_, SignpostKind::event, std::string(name), id, std::string(text)});
  }
}

}  // namespace platform
