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

/// Shows `failure` the same way as a GTK dialog when the environment asks
/// for a desktop (TOVEL_DESKTOP_BACKEND "gtk", or unset with a display) and
/// GTK starts, and waits until it ends; false, showing nothing, otherwise.
/// GTK is loaded only here (the launcher does not link it).
bool showFatalAlertOnDisplay(const LaunchFailure& failure);

/// Shows `failure` on the display when it can, else as `showFatalAlert`.
void showLaunchFailure(const LaunchFailure& failure);

/// Registers the app at `appBundle` with the system's application registry
/// (Platform/LaunchServices/ApplicationRegistry.hpp), so that other apps can
/// find it by its bundle identifier, to start it or hand it URLs. A bundle
/// that cannot be registered is logged to `logger` and the launch goes on.
void registerApp(const std::filesystem::path& appBundle, const platform::Logger& logger);

/// Runs the launcher for the app at `appBundle` and returns the process's
/// exit status: the event loop's, 0 when it ends; 1 after a failure alert
/// (`alert` shows it).
int launch(const std::filesystem::path& appBundle, const DiscoverySources& sources, const platform::Logger& logger,
           const std::function<void(const LaunchFailure&)>& alert = showLaunchFailure);

}  // namespace tovel::launcher
