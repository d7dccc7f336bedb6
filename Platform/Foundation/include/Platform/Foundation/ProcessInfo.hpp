#pragma once
// Facts about the running process and the operating system it runs on.
// Every fact is read afresh on each call unless stated otherwise.

#include <cstdint>
#include <map>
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

  friend bool operator==(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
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

  /// The distribution's name from os-release ("Debian GNU/Linux"), else "Linux".
  static std::string operatingSystemName();
  /// The distribution's version from os-release (`VERSION_ID`); nothing when
  /// the distribution names none (rolling releases).
  static std::optional<OperatingSystemVersion> operatingSystemVersion();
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
};

}  // namespace platform
