#pragma once
// The "system." family: notifications (SystemNotificationMethods.hpp), facts
// about the system, handing URLs and files to the desktop, and sharing a
// text. Only "system.share" uses the calling window.
//
//   "system.getInfo"         -> {osName, osVersion, osArch, appVersion, isDarkMode}
//   "system.openURL"         {url: string, activate?: bool} -> true
//   "system.revealInFinder"  {path: string} -> true
//   "system.share"           the sharing picker (ShareSheetMethods.hpp)
//
// A parameter counts only with the JSON type named; a value of another type
// counts as missing.

#include <string>
#include <string_view>
#include <utility>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {

/// "system.getInfo": the distribution's name and version, the machine's
/// architecture in the backend's spelling ("x64", "arm64"), the app's
/// version as the runtime shows it and whether the system appearance is
/// dark. Never fails; the app's version must have been set at start-up.
class GetSystemInfoMethod final : public NativeMethod {
 public:
  explicit GetSystemInfoMethod(std::string methodName) : methodName(std::move(methodName)) {}
  std::string_view name() const override { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* window) override;

  std::string methodName;
};

/// "system.openURL": opens `url` with the application the desktop has for
/// it. Fails with "valid url is required" (invalid parameters) when `url` is
/// missing or does not parse, "No application found to open URL" before
/// anything is opened when the desktop has no application for it, "Failed
/// to open URL" when opening fails (both execution failed). `activate` is
/// accepted; the desktop's opener always brings the application forward,
/// so false opens like true.
class OpenURLMethod final : public NativeMethod {
 public:
  explicit OpenURLMethod(std::string methodName) : methodName(std::move(methodName)) {}
  std::string_view name() const override { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* window) override;

  std::string methodName;
};

/// "system.revealInFinder": shows the file or folder at `path` (taken as
/// given: no "~" expansion) selected in the file manager. Fails with "path
/// is required" (invalid parameters) without `path`, with "Path does not
/// exist: " and the path when nothing is there (a broken link included),
/// and with "Failed to reveal path: " and the path when neither the file
/// manager nor the folder's opener took it (both execution failed).
class RevealInFinderMethod final : public NativeMethod {
 public:
  explicit RevealInFinderMethod(std::string methodName) : methodName(std::move(methodName)) {}
  std::string_view name() const override { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* window) override;

  std::string methodName;
};

/// Registers the "system." methods: the notification methods, then
/// "system.getInfo", "system.openURL", "system.revealInFinder" and
/// "system.share".
void registerSystemMethods(NativeMethodRegistry& registry);

}  // namespace tovel
