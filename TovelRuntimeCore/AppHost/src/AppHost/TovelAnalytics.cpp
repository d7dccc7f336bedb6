/*
 * Appends a small JSON line about the app's use to a file in its application support folder,
 * skipping the work once the current UTC day is stored in the user defaults. Opening the app, a
 * repeating timer, a delayed startup task, waking and becoming active all lead to the same
 * recording step, which runs in utility-priority tasks. That step takes a lock directory, appends
 * the line and only then stores the day, so a failed attempt leaves the day open for the next
 * trigger. A shared count of running attempts lets the test reset wait for them.
 */
#include "TovelRuntimeCore/AppHost/TovelAnalytics.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/Timer.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/DateFormatStyle.hpp"
#include "Platform/Values/Locale.hpp"
#include "Platform/Values/TimeZone.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace tovelanalytics {

namespace fs = std::filesystem;

// MARK: Attempts in flight

/// Counts the attempts that were started and have not ended, so that a test
/// can wait for them before its folders go away.
struct InFlight {
  // Guards the count below and is the mutex the condition variable waits with.
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};

// The function-local static is built on first use, and the language makes that initialization
// thread-safe.
InFlight& inFlight() {
  static InFlight instance;
  return instance;
}

void attemptBegins() {
  std::lock_guard lock(inFlight().mutex);
  ++inFlight().running;
}

void attemptEnds() {
  auto& counter = inFlight();
  std::lock_guard lock(counter.mutex);
  // Only the attempt that brings the count to zero wakes the waiters; changing it under the mutex
  // keeps a waiter from missing the wake-up.
  if (--counter.running == 0) counter.idle.notify_all();
}

/// Ends the attempt counted for the task that owns it, however it ends.
class AttemptScope {
 public:
  // Constructing a scope counts nothing: the starter has already called attemptBegins(), so each
  // such call needs exactly one scope.
  AttemptScope() = default;
  ~AttemptScope() { attemptEnds(); }
  // A copy would end the same attempt twice and push the count below the true number.
  AttemptScope(const AttemptScope&) = delete;
  AttemptScope& operator=(const AttemptScope&) = delete;
};

platform::TaskOptions attemptOptions(std::string name) {
  return platform::TaskOptions().withName(std::move(name)).withPriority(platform::TaskPriority::utility);
}

/// Starts one attempt on its own utility-priority task on the shared pool.
platform::Task<void> startAttempt() {
  // Counted here and not inside the task, since a queued task that has not run yet would otherwise
  // be invisible to a waiter.
  attemptBegins();
  return platform::Task<void>(
      []() -> platform::Async<void> {
        // Declared first so that its destructor ends the attempt even when recording throws.
        AttemptScope scope;
        TovelAnalytics::recordActivityIfNeeded();
        co_return;
      },
      attemptOptions("TovelAnalytics.record"));
}

// MARK: Heartbeat (main thread)

struct Heartbeat {
  std::shared_ptr<platform::Timer> timer;
  // Each token is kept with the center that issued it, because the observers come from two centers
  // and must be removed from the right one.
  std::vector<std::pair<std::shared_ptr<platform::NotificationCenter>, platform::NotificationObserverToken>> observers;
  // Kept so that a reset can cancel the startup waits that are still sleeping.
  std::vector<platform::Task<void>> startupWaits;
};

Heartbeat& heartbeat() {
  static Heartbeat instance;
  return instance;
}

void observe(Heartbeat& state, const std::shared_ptr<platform::NotificationCenter>& center, std::string_view name) {
  if (!center) return;
  // The callback arrives on the main queue and merely starts a task, so the file work and the wait
  // for the lock stay off the main thread.
  auto token = center->addObserver(platform::NotificationName(name), {}, platform::OperationQueue::main(),
                                   [](const platform::Notification&) { startAttempt(); });
  state.observers.emplace_back(center, token);
}

// MARK: Lock and file

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

/// Removes the lock directory when it was last modified more than the stale
/// age ago; any failure is ignored (the caller keeps trying).
void removeLockIfStale(const fs::path& lock) {
  struct stat info {};
  // The holder may have released the lock since the failed mkdir; then there is nothing to remove.
  if (::stat(lock.c_str(), &info) != 0) return;
  // Joins seconds and nanoseconds into one number: 100 s and 500000000 ns give 100.5.
  const double modified =
      static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  const double age = platform::Date::now().timeIntervalSince1970() - modified;
  // rmdir removes only an empty directory, so nothing may be stored inside the lock.
  if (age > static_cast<double>(TovelAnalytics::staleLockAge.count())) ::rmdir(lock.c_str());
}

/// Runs `operation` while holding the lock directory in `folder`.
template <class Operation>
void withActivityLock(const fs::path& folder, Operation&& operation) {
  platform::FileManager::createDirectory(folder, true);
  const fs::path lock = folder / TovelAnalytics::lockDirectoryName;
  // The waits below are real ones of the thread, so the deadline is real
  // monotonic time too.
  const auto deadline = std::chrono::steady_clock::now() + TovelAnalytics::lockTimeout;
  for (;;) {
    // mkdir either creates the directory or fails, in one atomic step, so among competing threads
    // and processes one wins.
    if (::mkdir(lock.c_str(), 0755) == 0) break;
    // Saved at once, because the system calls in removeLockIfStale() can overwrite errno before it
    // is reported.
    const int error = errno;
    // Removing a stale lock does not take it: the next round competes with mkdir again. Other
    // errors, such as a missing permission, are retried in the same way until the deadline and
    // then thrown.
    removeLockIfStale(lock);
    if (std::chrono::steady_clock::now() >= deadline) {
      throwErrno(error, "Cannot take the activity lock " + lock.string());
    }
    std::this_thread::sleep_for(TovelAnalytics::lockRetryInterval);
  }
  try {
    // The holder does not refresh the directory's time, so the operation must finish well within
    // the stale age or another writer may remove the lock. Both exits below release it.
    operation();
  } catch (...) {
    ::rmdir(lock.c_str());
    throw;
  }
  ::rmdir(lock.c_str());
}

}  // namespace tovelanalytics

// MARK: Texts

std::vector<std::string> TovelAnalytics::hexByteStrings(std::span<const std::uint8_t> digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::vector<std::string> strings;
  strings.reserve(digest.size());
  // The high four bits pick the first digit and the low four the second: 0x3f gives "3f", and 0x05
  // keeps its leading zero as "05".
  for (const std::uint8_t byte : digest) strings.push_back({digits[byte >> 4], digits[byte & 0x0f]});
  return strings;
}

std::string TovelAnalytics::hexDigestText(std::span<const std::uint8_t> digest) {
  std::string text;
  text.reserve(digest.size() * 2);
  for (const auto& byte : hexByteStrings(digest)) text += byte;
  return text;
}

// The key is the SHA-256 of the trimmed identifier, written as 64 hex digits. Surrounding
// whitespace does not change it, and an empty or all-blank identifier shares the key of
// "template".
std::string TovelAnalytics::appKey(std::string_view appIdentifier) {
  std::string identifier = pelmora::trimmingWhitespacesAndNewlines(appIdentifier);
  if (identifier.empty()) identifier = "template";
  // The buffer fits the largest digest the library supports, so the returned length decides how
  // many bytes are used, here 32.
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(identifier.data(), identifier.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return hexDigestText(std::span<const std::uint8_t>(digest.data(), length));
}

// Zone, locale and calendar are fixed so that the user's settings cannot change the text. At 23:30
// on 1 March, five hours behind UTC, the result is already 2 March. The fixed width, year first,
// makes text order equal date order, which recordActivityIfNeeded() relies on.
std::string TovelAnalytics::dayText(platform::Date date) {
  const auto utc = platform::TimeZone::fromIdentifier("UTC").value();
  const platform::Locale posix("en_US_POSIX");
  return platform::DateVerbatimFormatStyle("yyyy-MM-dd", posix, utc,
                                           platform::Calendar(platform::Calendar::Identifier::gregorian, posix, utc))
      .format(date);
}

std::string TovelAnalytics::timeText(platform::Date date) { return platform::DateISO8601FormatStyle().format(date); }

std::filesystem::path TovelAnalytics::activityFolder() {
  return platform::FileManager::userDirectory(platform::SearchPathDirectory::applicationSupport) /
         pelmora::ReverseDNS::mainApp().rawValue();
}

// MARK: Recording

void TovelAnalytics::appendActivityRecord(std::string_view key, std::string_view day, std::string_view source,
                                          pelmora::BuildFlavor flavor, platform::Date date) {
  const auto folder = activityFolder();
  // Repeats what withActivityLock() does, so this method also works when called without the lock.
  platform::FileManager::createDirectory(folder, true);

  boost::json::object record;
  record["d"] = day;
  record["f"] = flavor.rawValue();
  record["k"] = key;
  record["s"] = source;
  record["t"] = timeText(date);
  record["v"] = 1;
  platform::JSONWritingOptions options;
  options.sortedKeys = true;
  std::string line = platform::JSONSerialization::string(record, options);
  // The newline joins the same buffer so that the record and its end go out in a single write.
  line.push_back('\n');

  // One write on a descriptor opened for appending: the kernel places the
  // whole line at the end of the file, also when another writer appends at
  // the same moment or the file is being created.
  const std::filesystem::path file = folder / activityFileName;
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (descriptor < 0) tovelanalytics::throwErrno(errno, "Cannot open " + file.string());
  ssize_t written;
  // Retries only when a signal interrupted the call before it wrote anything.
  do {
    written = ::write(descriptor, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  // Kept before close(), which may set errno itself; the errors are thrown only after the
  // descriptor is closed, so no path below leaks it.
  const int writeError = errno;
  const int closed = ::close(descriptor);
  const int closeError = errno;
  if (written < 0) tovelanalytics::throwErrno(writeError, "Cannot write " + file.string());
  // The rest is not written separately, since a second write could land behind another writer's
  // line; the attempt fails with EIO instead.
  if (static_cast<std::size_t>(written) != line.size()) {
    tovelanalytics::throwErrno(EIO, "Short write to " + file.string() + " (" + std::to_string(written) + " of " +
                                        std::to_string(line.size()) + " bytes)");
  }
  if (closed != 0 && closeError != EINTR) tovelanalytics::throwErrno(closeError, "Cannot close " + file.string());
}

void TovelAnalytics::recordActivityIfNeeded() {
  // Read once, so the day and the time in the record agree even when midnight passes during the
  // attempt.
  const platform::Date now = platform::Date::now();
  const std::string today = dayText(now);

  auto defaults = platform::UserDefaults::standard();
  const auto stored =
      platform::cfCast<platform::CFString>(defaults->objectForKey(lastActivityDayDefaultsKey));
  // A stored day ending in 03-01 sorts before 03-02 and lets the attempt go on. The same day, or a
  // later one after the clock was set back, stops it.
  if (stored && !(stored->view() < today)) return;

  const std::string_view source = TovelAppPaths::kind() == TovelAppKind::bundledStoreApp ? "store" : "local";
  const pelmora::BuildFlavor flavor = pelmora::BuildFlavor::current();
  const auto folder = activityFolder();
  // Covers the key, the lock and the write: a failure in any of them becomes a local warning and
  // does not reach the trigger.
  try {
    const std::string key = appKey(TovelAppPaths::canonicalAppIdentifier());
    tovelanalytics::withActivityLock(folder, [&] { appendActivityRecord(key, today, source, flavor, now); });
  } catch (...) {
    pelmora::logger::warning(pelmora::Log::Domains::app, failureMessage,
                             {.underlying = pelmora::AnyError::current(),
                              .submit = pelmora::Log::Submission(false),
                              .event = [&](pelmora::Log::MessageEvent& event) {
                                event.metadata["Source"] = std::string(source);
                                event.metadata["Day"] = today;
                              }});
    return;
  }
  // Reached only after the append succeeded; storing the day earlier would lose it whenever the
  // write fails.
  defaults->setObject(platform::CFString::create(today), lastActivityDayDefaultsKey);
}

// MARK: Triggers

platform::Async<void> TovelAnalytics::trackAppOpened() {
  // Unlike the other triggers, this one waits, so when it returns the attempt has recorded,
  // skipped or failed.
  platform::Task<void> attempt = tovelanalytics::startAttempt();
  co_await attempt.value();
}

void TovelAnalytics::scheduleHeartbeat() {
  platform::MainActor::assertIsolated();
  auto& state = tovelanalytics::heartbeat();
  // Scheduling again replaces the previous timer, which would otherwise keep firing beside the new
  // one.
  if (state.timer) state.timer->invalidate();
  state.timer = platform::Timer::scheduledTimer(heartbeatInterval, true,
                                                [](platform::Timer&) { tovelanalytics::startAttempt(); });

  // Finished waits are dropped here, so repeated scheduling does not let the list grow without
  // end.
  std::erase_if(state.startupWaits, [](const platform::Task<void>& task) { return task.state()->isFinished(); });
  // The attempt counts from now on, its sleep included, so a reset also waits for a startup task
  // that has not recorded yet.
  tovelanalytics::attemptBegins();
  state.startupWaits.emplace_back(
      []() -> platform::Async<void> {
        tovelanalytics::AttemptScope scope;
        // A cancelled wait records at once.
        try {
          co_await platform::ContinuousClock().sleep(startupDelay);
        } catch (const platform::CancellationError&) {
        }
        recordActivityIfNeeded();
      },
      tovelanalytics::attemptOptions("TovelAnalytics.startup"));

  // Waking and activation start an attempt of their own, so a day that began during sleep need not
  // wait for the next timer tick.
  tovelanalytics::observe(state, platform::Workspace::shared().notificationCenter(),
                          platform::NSWorkspaceDidWakeNotification);
  tovelanalytics::observe(state, platform::NotificationCenter::defaultCenter(),
                          platform::NSApplicationDidBecomeActiveNotification);
}

void TovelAnalytics::resetForTesting() {
  auto& state = tovelanalytics::heartbeat();
  // The timer and the observers go first: while they are active, a new attempt could start after
  // the count has reached zero.
  if (state.timer) state.timer->invalidate();
  state.timer.reset();
  for (const auto& [center, token] : state.observers) center->removeObserver(token);
  state.observers.clear();
  // Cancelling only cuts the sleep short; the task still records, which is why the wait below is
  // needed.
  for (const auto& task : state.startupWaits) task.cancel();
  state.startupWaits.clear();

  auto& counter = tovelanalytics::inFlight();
  std::unique_lock lock(counter.mutex);
  // Waiting releases the mutex so that attemptEnds() can take it. After 30 seconds the reset
  // returns even if attempts are still running.
  counter.idle.wait_for(lock, std::chrono::seconds(30), [&] { return counter.running == 0; });
}

}  // namespace tovel
