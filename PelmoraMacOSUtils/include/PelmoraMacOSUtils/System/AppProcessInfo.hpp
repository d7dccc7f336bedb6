#pragma once
// How the app was started, read afresh on every call.
//
// Launch switches are pairs of arguments, "-NAME" followed by a value:
// `app -WEBKIT_LOGGING yes` turns `enableWebKitLogging` on. Only the first
// occurrence of a switch counts; a value of "true", "1", "yes" or "on" (in
// any case) is true, anything else false.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

struct AppProcessInfo {
  AppProcessInfo() = delete;

  /// The environment holds "APPLE_DISPLAY_SAFE_AREA_COMPATIBILITY_MODE",
  /// whatever its value (an empty one counts).
  static bool isDisplaySafeAreaCompatibilityEnabled();
  /// Whether the session opened the app as a login item. Desktop sessions
  /// here start autostart entries like any other launch and tell the
  /// program nothing about it, so this is always false.
  static bool isLaunchedAtLogin();
  /// The arguments hold exactly "--silent-restart".
  static bool isSilentRestart();
  /// The launch switch "WEBKIT_LOGGING".
  static bool enableWebKitLogging();
  /// The launch switch "FORCE_WS".
  static bool forceWebSockets();

  /// The launch switch `name` in `arguments` (see the top of this file).
  static bool launchSwitch(std::string_view name, const std::vector<std::string>& arguments);
};

}  // namespace pelmora
