#pragma once
// The window server's window list: one dictionary per window, front to
// back, with the facts under the keys below. Where no window server runs
// (outside a graphical session) the list cannot be had.
//
// The list comes from the installed `WindowServer`; by default a
// `HeadlessWindowServer`, which has no session until a test gives it the
// entries a window server would report.

#include <cstdint>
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

/// The window list, filtered by `options` (`relativeToWindow` must be
/// `kCGNullWindowID`: listing above or below a window is not offered);
/// empty when no window server runs.
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption options, CGWindowID relativeToWindow);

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

/// A window server without a display. Without a session it reports no list;
/// with one it reports the entries it was given, as given, and for the
/// on-screen option only the dictionaries whose `kCGWindowIsOnscreen` is
/// true. Desktop elements are not modelled (none is listed). Thread-safe.
class HeadlessWindowServer final : public WindowServer {
 public:
  /// Starts a session reporting `entries` (each normally a dictionary).
  void setWindows(std::vector<CFTypeRef> entries);
  /// Ends the session: no list any more.
  void endSession();

  std::optional<std::vector<CFTypeRef>> windowList(CGWindowListOption options) override;

 private:
  std::mutex mutex_;
  std::optional<std::vector<CFTypeRef>> entries_;
};

}  // namespace platform
