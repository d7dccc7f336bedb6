#pragma once
// The launcher's whole run: find the runtime, load it, hand it the app's
// bundle and run the event loop it set up; on any failure show the one
// critical alert and end with status 1.

#include <filesystem>
#include <functional>

#include "TemplateLauncher/RuntimeDiscovery.hpp"

namespace platform {
class Logger;
}  // namespace platform

namespace tovel::launcher {

/// Shows `failure` as a critical alert with the one button "Quit" and waits
/// until it ends.
void showFatalAlert(const LaunchFailure& failure);

/// Runs the launcher for the app at `appBundle` and returns the process's
/// exit status: the event loop's, 0 when it ends; 1 after a failure alert
/// (`alert` shows it).
int launch(const std::filesystem::path& appBundle, const DiscoverySources& sources, const platform::Logger& logger,
           const std::function<void(const LaunchFailure&)>& alert = showFatalAlert);

}  // namespace tovel::launcher
