#pragma once
// The window server's window list: one dictionary per window, front to
// back, with the facts under the keys below. Where no window server runs
// (outside a graphical session) the list cannot be had.
//
// The list comes from the installed `WindowServer`; by default a
// `HeadlessWindowServer`, which lists this process's own windows (the
// windowing layer hands them in, see `setProcessWindowSource`) after the
// entries a test gives it for other applications' windows.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Geometry/Geometry.hpp"

namespace platform {

using CGWindowID = std::uint32_t;
using CGWindowListOption = std::uint32_t;
inline constexpr CGWindowListOption kCGWindowListOptionAll = 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenAboveWindow = 2;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenBelowWindow = 4;
inline constexpr CGWindowListOption kCGWindowListOptionIncludingWindow = 8;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 16;
inline constexpr CGWindowID kCGNullWindowID = 0;

enum class CGWindowBackingType : std::uint32_t { nonretained = 0, retained = 1, buffered = 2 };
enum class CGWindowSharingType : std::uint32_t { none = 0, readOnly = 1, readWrite = 2 };

inline constexpr std::string_view kCGWindowNumber = "kCGWindowNumber";
inline constexpr std::string_view kCGWindowStoreType = "kCGWindowStoreType";
inline constexpr std::string_view kCGWindowLayer = "kCGWindowLayer";
inline constexpr std::string_view kCGWindowBounds = "kCGWindowBounds";
inline constexpr std::string_view kCGWindowSharingState = "kCGWindowSharingState";
inline constexpr std::string_view kCGWindowAlpha = "kCGWindowAlpha";
inline constexpr std::string_view kCGWindowOwnerPID = "kCGWindowOwnerPID";
inline constexpr std::string_view kCGWindowMemoryUsage = "kCGWindowMemoryUsage";
inline constexpr std::string_view kCGWindowOwnerName = "kCGWindowOwnerName";
inline constexpr std::string_view kCGWindowName = "kCGWindowName";
inline constexpr std::string_view kCGWindowIsOnscreen = "kCGWindowIsOnscreen";
inline constexpr std::string_view kCGWindowBackingLocationVideoMemory = "kCGWindowBackingLocationVideoMemory";

/// The window list, filtered by `options`; null when no window server runs.
/// With `kCGWindowListOptionIncludingWindow` only the entry of the window
/// numbered `relativeToWindow` (on screen or not; an empty list when there
/// is none); otherwise `relativeToWindow` must be `kCGNullWindowID`
/// (listing above or below a window is not offered).
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption options, CGWindowID relativeToWindow);

/// Gives the entries of this process's own windows, front to back, as the
/// window server lists them (each with `kCGWindowIsOnscreen`).
using ProcessWindowSource = std::function<std::vector<CFTypeRef>()>;
/// Installs the source of this process's own windows (null: none); the
/// windowing layer installs one when its first window is made.
void setProcessWindowSource(ProcessWindowSource source);
/// The entries of this process's own windows; empty without a source.
std::vector<CFTypeRef> processWindowEntries();

/// A rectangle as a dictionary: numbers under "X", "Y", "Width", "Height".
CFDictionaryRef CGRectCreateDictionaryRepresentation(CGRect rect);
/// Reads such a dictionary; false (and `rect` untouched) when it is none.
bool CGRectMakeWithDictionaryRepresentation(const CFDictionaryRef& dictionary, CGRect* rect);

class WindowServer {
 public:
  virtual ~WindowServer() = default;

  /// The installed window server (a headless one until another is installed).
  static std::shared_ptr<WindowServer> current();
  /// Installs `server`; null restores a new headless one.
  static void install(std::shared_ptr<WindowServer> server);

  /// The list's entries, front to back; nothing when no window server runs.
  virtual std::optional<std::vector<CFTypeRef>> windowList(CGWindowListOption options) = 0;
};

/// A window server without a display. It starts with a session; while it
/// has one it reports the entries it was given for other applications, as
/// given, followed by this process's own windows (`processWindowEntries`),
/// and for the on-screen option only the dictionaries whose
/// `kCGWindowIsOnscreen` is true. Without a session it reports no list.
/// Desktop elements are not modelled (none is listed). Thread-safe.
class HeadlessWindowServer final : public WindowServer {
 public:
  /// Reports `entries` (each normally a dictionary) before this process's
  /// own windows, starting a session when there is none.
  void setWindows(std::vector<CFTypeRef> entries);
  /// Ends the session: no list any more (until `setWindows`).
  void endSession();

  std::optional<std::vector<CFTypeRef>> windowList(CGWindowListOption options) override;

 private:
  std::mutex mutex_;
  std::optional<std::vector<CFTypeRef>> entries_ = std::vector<CFTypeRef>{};
};

}  // namespace platform
