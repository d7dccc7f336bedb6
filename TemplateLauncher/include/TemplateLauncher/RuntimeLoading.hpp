#pragma once
// Loading the runtime bundle the launcher found and checking its entry.
//
// A runtime is code the app runs as itself, so only a runtime nobody else
// could have changed is loaded: its library, its Info.plist and every
// folder above them up to the root must belong to root or to the user and
// must not be writable by group or others; a sticky folder (such as /tmp)
// may be, as its entries below can only be replaced by their owners. The
// library is opened once, checked through that descriptor and loaded
// through it ("/proc/self/fd/N"), so a file swapped in after the check is
// never the one that runs. A failed check is final, like any failure at the
// chosen place.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "TemplateLauncher/RuntimeDiscovery.hpp"
#include "TemplateLauncher/RuntimeEntryABI.h"

namespace tovel::launcher {

/// A loaded runtime whose principal class answers "startWithAppBundle:".
/// The library stays loaded for the life of the process.
struct LoadedRuntime {
  const TovelPrincipalClass* principalClass = nullptr;
  TovelStartWithAppBundle start = nullptr;
  /// The library's real path, as checked.
  std::string libraryPath;
};

/// Loads the runtime bundle at `runtimeBundle` and finds its entry, or
/// gives the alert to show.
std::variant<LoadedRuntime, LaunchFailure> loadRuntime(const std::filesystem::path& runtimeBundle);

}  // namespace tovel::launcher
