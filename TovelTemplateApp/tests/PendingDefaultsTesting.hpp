#pragma once
// For tests of how the process ends: a child process sets a user default
// whose file write waits, the process ends, and the test process reads what
// reached the disk.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"

namespace tovel::testing {

/// The key and value of the pending default (a window's saved frame).
inline constexpr const char* pendingDefaultKey = "NSWindow Frame main";
inline constexpr const char* pendingDefaultValue = "10 20 300 200 ";

/// The preferences folder the children of the test process `pid` use.
inline std::filesystem::path childConfigFolder(pid_t pid) {
  return std::filesystem::temp_directory_path() / ("tovel-process-end-" + std::to_string(pid));
}

/// In the child: points the preferences at the test process's folder, stops
/// the clock (so that only the end of the process writes the file, however
/// slowly the child runs) and sets the pending default. False when its file
/// was written at once (the write should wait).
inline bool setPendingDefault() {
  [[maybe_unused]] static auto* stoppedClock = new platform::ManualClock;  // for the rest of the child's life
  ::setenv("XDG_CONFIG_HOME", childConfigFolder(::getppid()).c_str(), 1);
  platform::UserDefaults::standard()->setObject(platform::CFString::create(std::string(pendingDefaultValue)),
                                                pendingDefaultKey, platform::DefaultsWrite::coalesced);
  return !std::filesystem::exists(platform::UserDefaults::folder());
}

/// In the test process: the value of the pending default found in the
/// children's domain files, "(none)" when none holds it.
inline std::string savedPendingDefault() {
  std::string saved = "(none)";
  const auto defaultsFolder = childConfigFolder(::getpid()) / "tovel" / "defaults";
  if (!std::filesystem::exists(defaultsFolder)) return saved;
  for (const auto& entry : std::filesystem::directory_iterator(defaultsFolder)) {
    auto values = platform::cfCast<platform::CFDictionary>(platform::PropertyListSerialization::propertyListFromData(
        platform::FileManager::contentsOfFile(entry.path())));
    auto text = values ? platform::cfCast<platform::CFString>(values->get(pendingDefaultKey)) : nullptr;
    if (text) saved = text->string();
  }
  return saved;
}

/// Removes the children's preferences folder (before and after a test).
inline void removeChildConfigFolder() { std::filesystem::remove_all(childConfigFolder(::getpid())); }

}  // namespace tovel::testing
