#pragma once
// Facts about the running process and the operating system it runs on.
// Every fact is read afresh on each call unless stated otherwise.

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/Date.hpp"

namespace platform {

struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;

  /// Ordered by major, then minor, then patch version.
  friend auto operator<=>(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

/// The level of platform features the installed desktop backend offers,
/// given as the version of the system whose features it matches. Code that
/// takes a path only from some system version on asks this level (through
/// `ProcessInfo::operatingSystemVersion()`), never the distribution's own
/// version, so every distribution takes the same path with the same backend.
/// Until a backend installs its own, the headless one answers (15.0.0,
/// HeadlessSystemFeatureLevel.hpp). Safe from any thread.
class SystemFeatureLevel {
 public:
  virtual ~SystemFeatureLevel() = default;

  virtual OperatingSystemVersion featureLevel() const = 0;

  /// The installed backend (the headless one until another is installed).
  static std::shared_ptr<SystemFeatureLevel> current();
  /// Installs `backend`; none brings a fresh headless one back.
  static void install(std::shared_ptr<SystemFeatureLevel> backend);
};

/// What a process activity asks of the system while it lasts (bits that
/// combine with `|`).
enum class ActivityOptions : std::uint64_t {
  none = 0,
  suddenTerminationDisabled = 1ULL << 14,
  automaticTerminationDisabled = 1ULL << 15,
  idleSystemSleepDisabled = 1ULL << 20,
  idleDisplaySleepDisabled = 1ULL << 40,
  /// Work the user started: no napping, no automatic or sudden termination,
  /// no idle system sleep.
  userInitiated = 0x00FFFFFFULL | (1ULL << 20),
  /// As `userInitiated`, but the system may still sleep when idle.
  userInitiatedAllowingIdleSystemSleep = 0x00FFFFFFULL & ~(1ULL << 20),
};

constexpr ActivityOptions operator|(ActivityOptions a, ActivityOptions b) {
  return static_cast<ActivityOptions>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}

/// A running process activity, as `ProcessInfo::beginActivity` hands it out.
struct ActivityToken {
  std::uint64_t identifier = 0;
  friend bool operator==(const ActivityToken&, const ActivityToken&) = default;
};

/// Where an activity that keeps the system from idle sleep stands with the
/// login manager's "idle" inhibitor.
enum class IdleSleepInhibition : std::uint8_t {
  /// The activity lets the system sleep when idle: nothing is asked.
  none,
  /// Asked for; the login manager has not answered yet.
  requested,
  /// Held until the activity ends.
  held,
  /// No system bus, no login manager, or it refused: the activity is a
  /// record only.
  unavailable,
};

/// One activity in force: what it asks and why.
struct ActivityRecord {
  ActivityToken token;
  ActivityOptions options = ActivityOptions::none;
  std::string reason;
  IdleSleepInhibition idleSleepInhibition = IdleSleepInhibition::none;
};

class ProcessInfo {
 public:
  ProcessInfo() = delete;

  static int processIdentifier();

  /// The executable's name as the process was started (the last component
  /// of its first argument).
  static std::string processName();

  /// The command-line arguments, the program itself first. Read from the
  /// kernel's record of the command line unless the program's entry (or a
  /// test) recorded its own list with `setArguments`.
  static std::vector<std::string> arguments();
  /// Replaces the list `arguments()` answers; an empty list restores the
  /// kernel's record. Safe from any thread.
  static void setArguments(std::vector<std::string> arguments);

  /// The process environment at the time of the call.
  static std::map<std::string, std::string> environment();

  /// The platform feature level of the installed backend
  /// (`SystemFeatureLevel`): what code that branches on the system version
  /// compares against. Not the distribution's version (`distributionVersion`).
  static OperatingSystemVersion operatingSystemVersion();
  /// Whether `operatingSystemVersion()` is `version` or later.
  static bool isOperatingSystemAtLeast(const OperatingSystemVersion& version);

  /// The distribution's name from os-release ("Debian GNU/Linux"), else "Linux".
  static std::string operatingSystemName();
  /// The distribution's version from os-release (`VERSION_ID`); for a
  /// distribution that names none (rolling releases), the leading numbers
  /// of the kernel release ("6.1.0-18-amd64" gives 6.1.0); nothing when
  /// neither can be read. This is the version shown to pages and the backend.
  static std::optional<OperatingSystemVersion> distributionVersion();
  /// The running kernel's release (`uname -r`), e.g. "6.1.0-18-amd64".
  static std::optional<std::string> kernelRelease();

  /// Bytes of physical memory.
  static std::uint64_t physicalMemory();

  /// Seconds the system has been awake since boot (suspended time excluded).
  static double systemUptime();

  /// When this process was started (from the kernel's process record);
  /// nothing when the record cannot be read.
  static std::optional<Date> launchDate();

  /// Keeps the system from ending the process on its own to reclaim memory
  /// while it looks idle, until as many `enableAutomaticTermination` calls
  /// have followed; `reason` says why (for diagnostics). Safe from any thread.
  static void disableAutomaticTermination(std::string_view reason);
  /// Takes back one `disableAutomaticTermination`: the most recent one with
  /// the same reason, else the most recent one. Nothing when none is in force.
  static void enableAutomaticTermination(std::string_view reason);
  /// The reasons of the disables in force, oldest first (empty: the process
  /// may be ended automatically).
  static std::vector<std::string> automaticTerminationDisablingReasons();

  /// Begins an activity that keeps the system from napping or ending the
  /// process as `options` say, for `reason` (for diagnostics), until
  /// `endActivity` with the token. The desktop has no app nap: the activity
  /// is kept as a record. One that disables idle system sleep also asks the
  /// login manager (logind, on the system bus) for an "idle" inhibitor in
  /// "block" mode, with `reason` as its why (requestIdleSleepInhibitor).
  /// The requests go one after another on the system-bus thread, so a slow
  /// or absent login manager never holds up the caller, and a request whose
  /// activity ended before its turn is not sent. Safe from any thread.
  static ActivityToken beginActivity(ActivityOptions options, std::string_view reason);
  /// Ends the activity of `token`, releasing its inhibitor (also one that
  /// arrives later); nothing for one that has ended or was never begun.
  static void endActivity(const ActivityToken& token);
  /// The activities in force, oldest first.
  static std::vector<ActivityRecord> activeActivities();
};

}  // namespace platform
