#pragma once
// Whether the user granted the app a privacy permission in System Settings,
// found out without polling. Two signals are watched at once: the entries
// the settings' privacy pane writes to the unified log while it shows an
// authorisation (read live), and the moment System Settings stops being the
// active application, when the consent is read again. The first answer
// decides:
//
//   auto call = SystemPermission::systemSettingStatus(TCCBridge::Key::fullDiskAccess, true,
//                                                     std::chrono::seconds(25), std::nullopt);
//   bool granted = co_await std::move(call);   // or TimeoutError
//
// Without a live log (the logging framework missing or refusing) the
// deactivation alone decides; an error of the deactivation watch that comes
// first makes the answer false.

#include <optional>

#include "PelmoraMacOSUtils/System/SystemPermissionTCCBridge.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Clock.hpp"

namespace pelmora::SystemPermission {

/// The bundle identifier of System Settings.
inline constexpr std::string_view systemSettingsBundleIdentifier = "com.apple.systempreferences";

/// True when the permission `key` was seen granted, false otherwise
/// (`waitForGranted` false: the first answer either way; true: keeps
/// watching until it is granted). Throws `TimeoutError` when `timeout`
/// (continuous clock) runs out first, at once for a zero or negative one;
/// throws the consent bridge's errors when the log cannot be read and the
/// deactivation watch fails.
platform::Async<bool> systemSettingStatus(TCCBridge::Key key, bool waitForGranted, platform::Duration timeout,
                                          std::optional<platform::Duration> tolerance);

}  // namespace pelmora::SystemPermission
