/*
 * Holds the process-wide logging settings and what hangs on them: the crash-reporting client, the
 * ring of buffered entries, the registered sinks and the process session. Setters publish shared
 * pointers that readers load without the writers' mutex. Turning on system, Sentry, file or buffer
 * logging first routes platform diagnostics into the logger. The ring and the session have their
 * own locks, and when sentryWrites and sessionLock are both needed, sentryWrites is taken first.
 */
#include "PelmoraLog/Log/Configuration.hpp"

#include <atomic>
#include <deque>
#include <mutex>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Wrappers/Clamp.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraLog/Log/SensitiveDataRedactor.hpp"
#include "Platform/CrashReporting/CrashReporting.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

namespace pelmora::Log {

namespace {

namespace crash = platform::crashreporting;

constexpr std::string_view missingDSN = "The Sentry engine needs a DSN value";
constexpr std::string_view missingUser = "The Sentry engine needs a user identifier";
constexpr std::size_t maximumBreadcrumbs = 100;
constexpr double processSessionFlushTimeout = 2.0;

/// A setting published by a flag: the value is stored before the flag
/// (release) and read after it (acquire). Every event reads every setting,
/// and most are absent: the flag answers those reads without touching the
/// shared value's lock and reference count.
template <class T>
class Published {
 public:
  // The two reads are not one atomic step, so a flag seen as set can be followed by a null value
  // when a clear happens in between. Callers therefore have to test the result for null.
  std::shared_ptr<T> load() const {
    if (!present_.load(std::memory_order_acquire)) return nullptr;
    return value_.load(std::memory_order_acquire);
  }
  void store(std::shared_ptr<T> value) {
    std::lock_guard lock(writes_);  // a value and its flag are written together
    bool present = value != nullptr;
    value_.store(std::move(value), std::memory_order_release);
    present_.store(present, std::memory_order_release);
  }

 private:
  std::atomic<std::shared_ptr<T>> value_;
  std::atomic<bool> present_{false};
  std::mutex writes_;
};

struct State {
  Published<const SystemSettings> system;
  Published<const SentrySettings> sentry;
  Published<File> file;
  Published<const BufferSettings> buffer;
  std::atomic<bool> asynchronously{false};

  std::mutex sentryWrites;  // one start or close at a time

  std::mutex ringLock;
  std::optional<std::deque<Entry>> ring;

  std::mutex sinksLock;  // one registration at a time
  Published<const detail::RegisteredSinks> sinks;

  std::mutex sessionLock;
  bool sessionStarted = false;
  std::optional<platform::NotificationObserverToken> sessionObserver;

  std::once_flag diagnosticsRouted;
};

State& state() {
  // Never destroyed: events may be logged until the process ends.
  static State* instance = new State();
  return *instance;
}

/// Platform warnings and errors go to the sinks once logging is configured.
void routePlatformDiagnostics() {
  std::call_once(state().diagnosticsRouted, [] {
    platform::setDiagnosticHandler([](platform::DiagnosticLevel level, std::string_view message) {
      thread_local bool reporting = false;  // a diagnostic raised while logging one is dropped
      if (reporting) return;
      reporting = true;
      if (level == platform::DiagnosticLevel::error) {
        logger::error(Domains::log, Message(message));
      } else {
        logger::warning(Domains::log, Message(message));
      }
      reporting = false;
    });
  });
}

// The hook passes each event on and drops none. Configured tags are defaults that the event's own
// tags override: configured a=1 and b=2 with an event's a=9 send a=9 and b=2.
crash::BeforeSend makeSendHook(std::map<std::string, std::string> tags) {
  return [tags = std::move(tags)](crash::Event event) -> std::optional<crash::Event> {
    if (!tags.empty()) {
      crash::Tags merged(tags.begin(), tags.end());
      for (auto& [key, value] : event.tags) merged[key] = std::move(value);
      event.tags = std::move(merged);
    }
    if (shouldRedactData()) {
      const auto& redactor = SensitiveDataRedactor::shared();
      // An event carrying this tag keeps its message as it is; exception values are redacted
      // either way.
      if (!event.tags.contains(std::string(messageRedactedTag)) && event.message) {
        event.message = redactor.redact(std::move(*event.message));
      }
      for (auto& exception : event.exceptions) {
        if (exception.value) exception.value = redactor.redact(std::move(*exception.value));
      }
    }
    return event;
  };
}

/// Ends the process session; the caller holds the session lock.
void endProcessSessionLocked(State& s) {
  // Lets the session end only once: a termination notification that arrives after Sentry logging
  // was turned off finds nothing left to do.
  if (!s.sessionStarted) return;
  s.sessionStarted = false;
  if (s.sessionObserver) {
    platform::NotificationCenter::defaultCenter()->removeObserver(*s.sessionObserver);
    s.sessionObserver.reset();
  }
  crash::client()->endSession();
}

}  // namespace

// Rates outside 0 to 1 and hang timeouts outside 0.2 to 180 are brought to the nearest bound, so a
// sampling rate of 1.5 becomes 1.0. Without a hang timeout, setSentryLogs() leaves hang tracking
// off.
SentrySettings::SentrySettings(std::string dsn, std::string user, std::string releaseName, std::string environment,
                               std::optional<std::string> dist, std::optional<double> hangTimeout,
                               bool metricKitEnabled, double samplingRate, double tracesSamplingRate,
                               bool submitErrorsByDefault, bool autoSessionTracking,
                               std::map<std::string, std::string> tags, bool debugLogging, bool spotlightEnabled)
    : dsn_(std::move(dsn)),
      userId_(std::move(user)),
      releaseName_(std::move(releaseName)),
      environment_(std::move(environment)),
      dist_(std::move(dist)),
      hangTimeout_(Clamp<std::optional<double>>(hangTimeout, ClosedRange(0.2, 180.0)).wrappedValue()),
      metricKitEnabled_(metricKitEnabled),
      samplingRate_(Clamp<double>(samplingRate, ClosedRange(0.0, 1.0)).wrappedValue()),
      tracesSamplingRate_(Clamp<double>(tracesSamplingRate, ClosedRange(0.0, 1.0)).wrappedValue()),
      submitErrorsByDefault_(submitErrorsByDefault),
      autoSessionTrackingEnabled_(autoSessionTracking),
      tags_(std::move(tags)),
      debugLoggingEnabled_(debugLogging),
      spotlightEnabled_(spotlightEnabled) {
  // Tests the members, since the parameters have been moved from by now.
  if (dsn_.empty()) throw Error(missingDSN);
  if (userId_.empty()) throw Error(missingUser);
}

std::shared_ptr<const SystemSettings> systemLogs() { return state().system.load(); }

void setSystemLogs(std::optional<SystemSettings> settings) {
  if (settings) routePlatformDiagnostics();
  state().system.store(settings ? std::make_shared<const SystemSettings>(*settings) : nullptr);
}

std::shared_ptr<const SentrySettings> sentryLogs() { return state().sentry.load(); }

void setSentryLogs(std::optional<SentrySettings> settings) {
  State& s = state();
  std::lock_guard writes(s.sentryWrites);
  auto client = crash::client();
  if (!settings) {
    if (client->isEnabled()) {
      {
        // The session is ended while the client still runs, because its end is reported through
        // that client. The lock covers only this step and is released before close().
        std::lock_guard session(s.sessionLock);
        endProcessSessionLocked(s);
      }
      client->close();
    }
    s.sentry.store(nullptr);
    return;
  }
  routePlatformDiagnostics();
  crash::Options options;
  options.dsn = settings->dsn();
  options.releaseName = settings->releaseName();
  options.environment = settings->environment();
  options.dist = settings->dist();
  options.maxBreadcrumbs = maximumBreadcrumbs;
  options.enableAppHangTracking = settings->hangTimeout().has_value();
  if (settings->hangTimeout()) options.appHangTimeoutInterval = *settings->hangTimeout();
  options.enableMetricKit = settings->metricKitEnabled();
  options.enableAutoSessionTracking = settings->autoSessionTrackingEnabled();
  options.enableSpotlight = settings->spotlightEnabled();
  options.debug = settings->debugLoggingEnabled();
  options.sampleRate = settings->samplingRate();
  options.tracesSampleRate = settings->tracesSamplingRate();
  options.beforeSend = makeSendHook(settings->tags());
  // Started before the settings are published, so code that sees new settings through sentryLogs()
  // finds a client that has already been started and given its user.
  client->start(std::move(options));
  client->setUser(crash::User{settings->userId()});
  s.sentry.store(std::make_shared<const SentrySettings>(std::move(*settings)));
}

std::shared_ptr<File> fileLogs() { return state().file.load(); }

void setFileLogs(std::shared_ptr<File> file) {
  if (file) routePlatformDiagnostics();
  state().file.store(std::move(file));
}

std::shared_ptr<const BufferSettings> bufferLogs() { return state().buffer.load(); }

void setBufferLogs(std::optional<BufferSettings> settings) {
  State& s = state();
  if (settings) routePlatformDiagnostics();
  std::shared_ptr<const BufferSettings> value =
      settings ? std::make_shared<const BufferSettings>(*settings) : nullptr;
  {
    // Starting over with an empty ring discards the entries kept under earlier settings, even if
    // only the capacity changed.
    std::lock_guard lock(s.ringLock);
    s.ring.reset();
    if (value) s.ring.emplace();
  }
  s.buffer.store(std::move(value));
}

bool processesSinksAsynchronously() { return state().asynchronously.load(std::memory_order_acquire); }
void setProcessesSinksAsynchronously(bool value) { state().asynchronously.store(value, std::memory_order_release); }

// Decided once per process, on the first call: data is redacted unless the build flavor is a
// development one.
bool shouldRedactData() {
  static const bool redact = !BuildFlavor::current().isDevelopment();
  return redact;
}

// The list is copied, extended and published whole, so a thread walking the old list is not
// disturbed and meets the new sink only after its next load. The lock keeps two registrations from
// copying the same list and losing one of them.
void registerSink(std::function<void(const Entry&)> sink) {
  State& s = state();
  std::lock_guard lock(s.sinksLock);
  auto current = s.sinks.load();
  auto next = current ? std::make_shared<detail::RegisteredSinks>(*current) : std::make_shared<detail::RegisteredSinks>();
  next->push_back(std::move(sink));
  s.sinks.store(std::move(next));
}

// Returns a copy, oldest entry first. An empty result means either that nothing was logged or that
// buffering is off.
std::vector<Entry> gatherBufferedLogs() {
  State& s = state();
  std::lock_guard lock(s.ringLock);
  if (!s.ring) return {};
  return std::vector<Entry>(s.ring->begin(), s.ring->end());
}

void setSentryTag(std::string_view value, std::string_view key) {
  auto client = platform::crashreporting::client();
  if (!client->isEnabled() || key.empty()) return;
  client->setTag(std::string(key), std::string(value));
}

// Does nothing when Sentry logging is off or tracks sessions by itself, or when a session already
// runs. A session started here ends at application termination or when Sentry logging is turned
// off.
void startProcessSession() {
  auto settings = sentryLogs();
  if (!settings || settings->autoSessionTrackingEnabled()) return;
  State& s = state();
  std::lock_guard lock(s.sessionLock);
  if (s.sessionStarted) return;
  s.sessionStarted = true;
  crash::client()->startSession();
  // Still under the session lock: if the notification arrives on another thread right away, its
  // handler waits until the token is stored and can then remove the observer.
  s.sessionObserver = platform::NotificationCenter::defaultCenter()->addObserver(
      applicationWillTerminateNotification, platform::NotificationObject(), [](const platform::Notification&) {
        // The local variable hides the function of the same name, so the call must be qualified.
        State& state = Log::state();
        {
          std::lock_guard lock(state.sessionLock);
          endProcessSessionLocked(state);
        }
        // Flushes after the lock is released, so that the wait does not hold up other session
        // calls.
        crash::client()->flush(processSessionFlushTimeout);
      });
}

namespace detail {

void appendToRingBuffer(Entry entry) {
  State& s = state();
  auto settings = bufferLogs();
  if (!settings) return;
  // A capacity below 1 counts as 1. Room is made before the push: with capacity 3 and three
  // entries, the oldest is dropped, the new one is added and three remain.
  std::size_t capacity = settings->capacity > 1 ? static_cast<std::size_t>(settings->capacity) : 1;
  std::lock_guard lock(s.ringLock);
  if (!s.ring) return;  // turned off meanwhile
  while (s.ring->size() >= capacity) s.ring->pop_front();
  s.ring->push_back(std::move(entry));
}

std::shared_ptr<const RegisteredSinks> registeredSinks() { return state().sinks.load(); }

}  // namespace detail

}  // namespace pelmora::Log
