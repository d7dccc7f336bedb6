/*
 * Reads start-up settings from the environment and the command line, looking them up again at each
 * call.
 */
#include "PelmoraMacOSUtils/System/AppProcessInfo.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Text/Ascii.hpp"

namespace pelmora {
namespace {

constexpr const char* safeAreaCompatibilityVariable = "APPLE_DISPLAY_SAFE_AREA_COMPATIBILITY_MODE";
constexpr std::string_view silentRestartArgument = "--silent-restart";
constexpr std::string_view webKitLoggingSwitch = "WEBKIT_LOGGING";
constexpr std::string_view forceWebSocketsSwitch = "FORCE_WS";

}  // namespace

bool AppProcessInfo::isDisplaySafeAreaCompatibilityEnabled() {
  // Presence alone counts: the variable set to an empty string or to 0 still reads as enabled.
  return std::getenv(safeAreaCompatibilityVariable) != nullptr;
}

bool AppProcessInfo::isLaunchedAtLogin() { return false; }

bool AppProcessInfo::isSilentRestart() {
  const auto arguments = platform::ProcessInfo::arguments();
  return std::find(arguments.begin(), arguments.end(), silentRestartArgument) != arguments.end();
}

bool AppProcessInfo::enableWebKitLogging() {
  return launchSwitch(webKitLoggingSwitch, platform::ProcessInfo::arguments());
}

bool AppProcessInfo::forceWebSockets() {
  return launchSwitch(forceWebSocketsSwitch, platform::ProcessInfo::arguments());
}

// Expects the flag and its value as two neighbouring arguments: "-FORCE_WS YES" is lowercased to
// "yes" and gives true. Only the first occurrence is looked at, so "-FORCE_WS off -FORCE_WS on"
// gives false.
bool AppProcessInfo::launchSwitch(std::string_view name, const std::vector<std::string>& arguments) {
  const std::string flag = "-" + std::string(name);
  auto match = std::find(arguments.begin(), arguments.end(), flag);
  // A flag in last place has no value to read and counts as off.
  if (match == arguments.end() || std::next(match) == arguments.end()) return false;
  static constexpr std::array<std::string_view, 4> trueValues{"true", "1", "yes", "on"};
  const std::string value = platform::asciiLowercased(*std::next(match));
  return std::find(trueValues.begin(), trueValues.end(), value) != trueValues.end();
}

}  // namespace pelmora
