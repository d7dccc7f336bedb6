#pragma once
// How the application asks the desktop to present itself while it is active:
// Dock and menu bar hidden, process switching, force quit, log-out and hiding
// locked (kiosk use), full screen. A set of flags; `Application` keeps the
// current set. Here no desktop follows them: they are kept and read back.

#include <cstdint>

namespace platform {

enum class ApplicationPresentationOptions : std::uint64_t {
  defaultOptions = 0,
  autoHideDock = 1,
  hideDock = 2,
  autoHideMenuBar = 4,
  hideMenuBar = 8,
  disableAppleMenu = 16,
  disableProcessSwitching = 32,
  disableForceQuit = 64,
  disableSessionTermination = 128,
  disableHideApplication = 256,
  disableMenuBarTransparency = 512,
  fullScreen = 1024,
  autoHideToolbar = 2048,
  disableCursorLocationAssistance = 4096,
};

constexpr ApplicationPresentationOptions operator|(ApplicationPresentationOptions a, ApplicationPresentationOptions b) {
  return static_cast<ApplicationPresentationOptions>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}
constexpr ApplicationPresentationOptions operator&(ApplicationPresentationOptions a, ApplicationPresentationOptions b) {
  return static_cast<ApplicationPresentationOptions>(static_cast<std::uint64_t>(a) & static_cast<std::uint64_t>(b));
}
/// Whether every flag of `wanted` is set in `options`.
constexpr bool contains(ApplicationPresentationOptions options, ApplicationPresentationOptions wanted) {
  return (options & wanted) == wanted;
}

}  // namespace platform
