#pragma once
// Which desktop backend the process runs on, chosen once, before anything
// posts to the main queue:
//
//   TOVEL_DESKTOP_BACKEND=gtk        GTK, or a fatal error when it cannot start
//   TOVEL_DESKTOP_BACKEND=headless   the headless stand-ins
//   unset or empty                   GTK when DISPLAY or WAYLAND_DISPLAY is set
//                                    and GTK starts there, else headless (logged)
//
// Choosing GTK installs the GLib main loop, starts GTK on GLib's default
// context (X11 preferred; the process locale stays "C", as our text needs)
// and installs the GTK backends of the desktop facilities. No GTK header
// here: other modules include this one.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::gtk {

enum class DesktopBackendKind { headless, gtk };

/// The environment variable that forces a backend.
inline constexpr const char* desktopBackendVariable = "TOVEL_DESKTOP_BACKEND";

/// What the choice decided and why; `error` is set when a forced backend
/// cannot start or the variable names none (the process must not go on).
struct DesktopBackendDecision {
  DesktopBackendKind kind = DesktopBackendKind::headless;
  /// One line for the log: what was chosen and why.
  std::string reason;
  std::optional<std::string> error;
};

/// The rule of the choice, without side effects but `startGtk`, which is
/// called at most once, only when GTK is to be tried, and answers whether
/// GTK started. `variable` is the value of TOVEL_DESKTOP_BACKEND (none when
/// unset); `hasDisplay` whether DISPLAY or WAYLAND_DISPLAY is set.
DesktopBackendDecision decideDesktopBackend(std::optional<std::string_view> variable, bool hasDisplay,
                                            const std::function<bool()>& startGtk);

/// Chooses the backend from the environment, once per process, and sets it
/// up; later calls answer the first choice. Ends the process with a clear
/// message when a forced backend cannot start. Main thread only.
DesktopBackendKind chooseDesktopBackend();

/// The backend chosen so far: headless until `chooseDesktopBackend` chose GTK.
DesktopBackendKind currentDesktopBackend();

/// The line the choice logged (what was chosen and why), for logs that
/// start later, such as the app's log file; none before
/// `chooseDesktopBackend` chose. Any thread.
std::optional<std::string> desktopBackendChoiceLine();

}  // namespace platform::gtk
