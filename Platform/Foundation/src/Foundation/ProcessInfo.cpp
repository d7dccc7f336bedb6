/*
 * Reports facts about the running process and its system, and keeps process-wide records of
 * arguments, automatic-termination reasons and activities, each behind its own mutex. An activity
 * that blocks idle system sleep queues a request for an inhibitor descriptor. These requests go
 * out one at a time, and each reply starts the next. Ending an activity removes its record and
 * closes its descriptor if one has arrived; a descriptor that arrives later is closed by the reply
 * handler.
 */
#include "Platform/Foundation/ProcessInfo.hpp"

#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "Foundation/SystemFactsParsing.hpp"
#include "Platform/Foundation/HeadlessSystemFeatureLevel.hpp"
#include "Platform/Foundation/IdleSleepInhibitor.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/ProcessIdentity.hpp"

extern char** environ;

namespace platform {
namespace {

struct ArgumentsSlot {
  std::mutex mutex;
  // Empty means that none were set, and the kernel's list is used instead.
  std::vector<std::string> arguments;
};

ArgumentsSlot& argumentsSlot() {
  static auto* slot = new ArgumentsSlot;  // never destroyed: read during exit
  return *slot;
}

struct AutomaticTermination {
  std::mutex mutex;
  std::vector<std::string> disablingReasons;
};

AutomaticTermination& automaticTermination() {
  static auto* state = new AutomaticTermination;  // never destroyed: read during exit
  return *state;
}

struct Activities {
  std::mutex mutex;
  // Incremented before use, so the first activity gets 1 and identifiers are not handed out twice.
  std::uint64_t lastIdentifier = 0;
  std::vector<ActivityRecord> active;
  /// The inhibitor locks held, by activity identifier.
  std::map<std::uint64_t, int> inhibitorDescriptors;
  /// The inhibitor requests waiting for their turn, and whether one is on
  /// its way to the login manager.
  std::deque<std::pair<ActivityToken, std::string>> inhibitorQueue;
  // Stays true until the queue is found empty, so at most one chain of requests runs at a time.
  bool inhibitorRequestInFlight = false;
};

Activities& activities() {
  static auto* state = new Activities;  // never destroyed: activities may end during exit
  return *state;
}

// The pointer leads into the vector, so it is good only while the caller holds the mutex: adding
// or erasing a record can move the others.
ActivityRecord* activeRecord(Activities& state, const ActivityToken& token) {
  const auto found = std::find_if(state.active.begin(), state.active.end(),
                                  [&](const ActivityRecord& record) { return record.token == token; });
  return found == state.active.end() ? nullptr : &*found;
}

/// Sends the next inhibitor request whose activity is still in force, or
/// marks that none is in flight. Requests go one after another: a request
/// whose activity has ended by its turn is not sent.
void sendNextIdleSleepInhibitorRequest() {
  auto& state = activities();
  ActivityToken token;
  std::string reason;
  {
    std::lock_guard lock(state.mutex);
    for (;;) {
      if (state.inhibitorQueue.empty()) {
        state.inhibitorRequestInFlight = false;
        return;
      }
      std::tie(token, reason) = std::move(state.inhibitorQueue.front());
      state.inhibitorQueue.pop_front();
      if (activeRecord(state, token) != nullptr) break;
    }
  }
  // Sent with the mutex released, because the reply handler locks it again and would deadlock if
  // it ran within this call.
  requestIdleSleepInhibitor(ProcessInfo::processName(), std::move(reason), idleSleepInhibitorReplyTimeout,
                            [token](int descriptor) {
                              auto& state = activities();
                              {
                                std::lock_guard lock(state.mutex);
                                // Looked up afresh, since the activity may have ended since the
                                // request was sent.
                                if (auto* record = activeRecord(state, token)) {
                                  if (descriptor >= 0) {
                                    record->idleSleepInhibition = IdleSleepInhibition::held;
                                    // Hands the descriptor to the map and leaves -1 behind, so the
                                    // close below does not touch a lock that is in use.
                                    state.inhibitorDescriptors[token.identifier] = std::exchange(descriptor, -1);
                                  } else {
                                    // A negative descriptor means that no lock was obtained; the
                                    // activity itself stays active.
                                    record->idleSleepInhibition = IdleSleepInhibition::unavailable;
                                  }
                                }
                              }
                              // The activity ended while the lock was on its way: release it at once.
                              if (descriptor >= 0) ::close(descriptor);
                              // Runs after failures too. Without it the in-flight flag would stay
                              // set and the later requests would wait forever.
                              sendNextIdleSleepInhibitorRequest();
                            });
}

void queueIdleSleepInhibitorRequest(ActivityToken token, std::string reason) {
  auto& state = activities();
  bool sendNow = false;
  {
    std::lock_guard lock(state.mutex);
    state.inhibitorQueue.emplace_back(token, std::move(reason));
    // Queueing and setting the flag happen under one lock. If the old value was false, this caller
    // starts the chain; if true, the running chain will reach the new entry.
    sendNow = !std::exchange(state.inhibitorRequestInFlight, true);
  }
  if (sendNow) sendNextIdleSleepInhibitorRequest();
}

// Splits at the NUL that ends each argument. Empty arguments in the middle are kept, while the
// final NUL leaves nothing to read and so adds no extra entry.
std::vector<std::string> kernelArguments() {
  std::vector<std::string> result;
  const auto text = detail::readSmallFile("/proc/self/cmdline");
  if (!text) return result;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    result.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return result;
}

std::map<std::string, std::string> osRelease() {
  auto text = detail::readSmallFile("/etc/os-release");
  // Tried only when the file under /etc cannot be read.
  if (!text) text = detail::readSmallFile("/usr/lib/os-release");
  return text ? detail::parseAssignmentFile(*text) : std::map<std::string, std::string>{};
}

using FeatureLevelSlot = InstalledBackend<SystemFeatureLevel, HeadlessSystemFeatureLevel>;

double clockSeconds(clockid_t clock) {
  // Zeroed first, so a clock that cannot be read gives 0.
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int ProcessInfo::processIdentifier() { return static_cast<int>(::getpid()); }

std::string ProcessInfo::processName() {
  const auto args = arguments();
  // `first` is a view into the local copy `args`, so the name is copied into a string before
  // returning.
  std::string_view first = args.empty() ? std::string_view(program_invocation_name) : args.front();
  const auto slash = first.rfind('/');
  if (slash != std::string_view::npos) first.remove_prefix(slash + 1);
  return std::string(first);
}

// Returns a copy of the arguments that were set, or reads the kernel's list anew on each call,
// after the lock is released.
std::vector<std::string> ProcessInfo::arguments() {
  {
    std::lock_guard lock(argumentsSlot().mutex);
    if (!argumentsSlot().arguments.empty()) return argumentsSlot().arguments;
  }
  return kernelArguments();
}

// Setting an empty list brings back the kernel's arguments.
void ProcessInfo::setArguments(std::vector<std::string> arguments) {
  std::lock_guard lock(argumentsSlot().mutex);
  argumentsSlot().arguments = std::move(arguments);
}

std::map<std::string, std::string> ProcessInfo::environment() {
  std::map<std::string, std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // Only the first "=" separates, so "A=b=c" gives A the value "b=c". When a name occurs twice,
    // emplace keeps the first entry.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    result.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return result;
}

std::string ProcessInfo::operatingSystemName() {
  const auto release = osRelease();
  const auto name = release.find("NAME");
  return name != release.end() && !name->second.empty() ? name->second : "Linux";
}

std::shared_ptr<SystemFeatureLevel> SystemFeatureLevel::current() { return FeatureLevelSlot::current(); }

void SystemFeatureLevel::install(std::shared_ptr<SystemFeatureLevel> backend) {
  FeatureLevelSlot::install(std::move(backend));
}

// Comes from the installed backend and not from the distribution's release file, which
// distributionVersion reads.
OperatingSystemVersion ProcessInfo::operatingSystemVersion() { return SystemFeatureLevel::current()->featureLevel(); }

bool ProcessInfo::isOperatingSystemAtLeast(const OperatingSystemVersion& version) {
  return operatingSystemVersion() >= version;
}

std::optional<OperatingSystemVersion> ProcessInfo::distributionVersion() {
  const auto kernel = kernelRelease();
  // The view points into `kernel`, which stays alive for the whole call.
  return detail::distributionVersion(osRelease(), kernel ? std::optional<std::string_view>(*kernel) : std::nullopt);
}

std::optional<std::string> ProcessInfo::kernelRelease() {
  utsname names{};
  if (::uname(&names) != 0 || names.release[0] == '\0') return std::nullopt;
  return std::string(names.release);
}

std::uint64_t ProcessInfo::physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  // sysconf reports failure as -1, which would turn into a huge unsigned number; 0 stands for
  // unknown.
  if (pages <= 0 || pageSize <= 0) return 0;
  // Both factors are widened before multiplying, so the product does not overflow where long has
  // 32 bits: 4194304 pages of 4096 bytes make 17179869184.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// On Linux this clock stands still while the system is suspended, so that time is not counted.
double ProcessInfo::systemUptime() { return clockSeconds(CLOCK_MONOTONIC); }

std::optional<Date> ProcessInfo::launchDate() {
  const auto ticks = processStartTime(::getpid());
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (!ticks || ticksPerSecond <= 0) return std::nullopt;
  // The start time counts from boot on the clock that includes suspended
  // time; the age of the process is that clock's reading minus the start.
  const double age = clockSeconds(CLOCK_BOOTTIME) -
                     static_cast<double>(*ticks) / static_cast<double>(ticksPerSecond);
  // With a start at 50000 ticks, 100 ticks per second and a boot clock at 800 s, the age is 300 s
  // and the launch lies 300 s before now. A negative age is treated as 0, so the date is not put
  // in the future. Because the wall clock is read on each call, setting it changes the answer.
  return Date::fromTimeIntervalSince1970(clockSeconds(CLOCK_REALTIME) - (age > 0 ? age : 0));
}

void ProcessInfo::disableAutomaticTermination(std::string_view reason) {
  auto& state = automaticTermination();
  std::lock_guard lock(state.mutex);
  // Equal reasons are stored again each time, so each call needs its own enabling call.
  state.disablingReasons.emplace_back(reason);
}

void ProcessInfo::enableAutomaticTermination(std::string_view reason) {
  auto& state = automaticTermination();
  std::lock_guard lock(state.mutex);
  auto& reasons = state.disablingReasons;
  if (reasons.empty()) return;
  auto same = std::find(reasons.rbegin(), reasons.rend(), reason);
  // Removes the latest equal reason, or the last entry if none is equal: from a, b, a the reason
  // "a" removes the third. A reverse iterator's base lies one past its element, hence the
  // std::next. The early return for an empty list keeps std::prev valid.
  reasons.erase(same != reasons.rend() ? std::next(same).base() : std::prev(reasons.end()));
}

std::vector<std::string> ProcessInfo::automaticTerminationDisablingReasons() {
  auto& state = automaticTermination();
  std::lock_guard lock(state.mutex);
  return state.disablingReasons;
}

ActivityToken ProcessInfo::beginActivity(ActivityOptions options, std::string_view reason) {
  auto& state = activities();
  const bool blocksIdleSleep = (static_cast<std::uint64_t>(options) &
                                static_cast<std::uint64_t>(ActivityOptions::idleSystemSleepDisabled)) != 0;
  ActivityToken token;
  {
    std::lock_guard lock(state.mutex);
    token = ActivityToken{++state.lastIdentifier};
    // The record has to exist before the request is queued, since the sender drops requests whose
    // activity it cannot find.
    state.active.push_back(ActivityRecord{token, options, std::string(reason),
                                          blocksIdleSleep ? IdleSleepInhibition::requested : IdleSleepInhibition::none});
  }
  if (blocksIdleSleep) queueIdleSleepInhibitorRequest(token, std::string(reason));
  return token;
}

// Ending an unknown or already ended token has no effect. A request still in the queue is left
// there and skipped when its turn comes.
void ProcessInfo::endActivity(const ActivityToken& token) {
  auto& state = activities();
  int descriptor = -1;
  {
    std::lock_guard lock(state.mutex);
    std::erase_if(state.active, [&](const ActivityRecord& record) { return record.token == token; });
    if (const auto held = state.inhibitorDescriptors.find(token.identifier); held != state.inhibitorDescriptors.end()) {
      descriptor = held->second;
      state.inhibitorDescriptors.erase(held);
    }
  }
  // Closed after the mutex is released, so other threads do not wait on the system call.
  if (descriptor >= 0) ::close(descriptor);
}

// Returns a snapshot; a record's inhibition state may change right after the copy is made.
std::vector<ActivityRecord> ProcessInfo::activeActivities() {
  auto& state = activities();
  std::lock_guard lock(state.mutex);
  return state.active;
}

}  // namespace platform
