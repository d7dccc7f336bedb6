// Where a managed window sits among the others and the desktop's Spaces:
// always-on-top levels, native and simple full screen, kiosk, and the
// collection flags for Spaces, Mission Control and window cycling.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "Platform/Application/Application.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Windowing/Panel.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {
namespace window_levels {
namespace {

using Behavior = platform::WindowCollectionBehavior;
using Options = platform::ApplicationPresentationOptions;

/// Dock and menu bar hidden; Apple menu, process switching, force quit,
/// log-out and hiding disabled.
constexpr Options kioskPresentationOptions =
    Options::hideDock | Options::hideMenuBar | Options::disableAppleMenu | Options::disableProcessSwitching |
    Options::disableForceQuit | Options::disableSessionTermination | Options::disableHideApplication;
// Pins the combined bits as AppKit numbers them: 2 + 8 + 16 + 32 + 64 + 128 + 256 = 506. A flag
// added, dropped or renumbered stops the build here.
static_assert(static_cast<std::uint64_t>(kioskPresentationOptions) == 506);

/// The level an always-on-top window takes for a level name.
std::int64_t alwaysOnTopBaseLevel(const std::optional<std::string>& name) {
  // No name means the same as "floating".
  if (!name) return platform::NSFloatingWindowLevel;
  if (*name == "modal-panel") return platform::NSModalPanelWindowLevel;
  if (*name == "main-menu") return platform::NSMainMenuWindowLevel;
  if (*name == "status") return platform::NSStatusWindowLevel;
  if (*name == "pop-up-menu") return platform::NSPopUpMenuWindowLevel;
  if (*name == "screen-saver") return platform::NSScreenSaverWindowLevel;
  return platform::NSFloatingWindowLevel;  // "floating", "torn-off-menu" and any other name
}

/// `a + b`, held at the limits of a 64-bit integer instead of overflowing.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum can overflow only when both numbers have the same sign, so the sign of b alone tells
  // which limit was passed. The largest value plus 1 stays the largest value.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

/// `level` held within the levels a window can take.
platform::WindowLevel windowLevel(std::int64_t level) {
  // The clamp runs in 64 bits before the cast, so an oversized request ends at the nearest limit
  // instead of wrapping to an unrelated level.
  return static_cast<platform::WindowLevel>(std::clamp<std::int64_t>(
      level, std::numeric_limits<platform::WindowLevel>::min(), std::numeric_limits<platform::WindowLevel>::max()));
}

/// Full-screen primary while the window may go full screen and is not to
/// appear over full-screen Spaces; full-screen auxiliary otherwise.
void applyFullScreenCollectionBehavior(DynamicWindowHosting& window) {
  const auto& state = window.dynamicWindowState();
  platform::Window& hostWindow = window.hostWindow();
  // The three full-screen flags are alternatives, so the old choice is cleared before a new one is
  // added. Other flags, such as canJoinAllSpaces, are carried over.
  Behavior behavior = hostWindow.collectionBehavior() &
                      ~(Behavior::fullScreenPrimary | Behavior::fullScreenAuxiliary | Behavior::fullScreenNone);
  // Primary needs both conditions. A window that may go full screen but was asked to appear over
  // full-screen Spaces becomes auxiliary, as does one that may not go full screen.
  behavior = behavior | (state.isFullscreenableRequested && !state.isVisibleOnFullScreenRequested
                             ? Behavior::fullScreenPrimary
                             : Behavior::fullScreenAuxiliary);
  hostWindow.setCollectionBehavior(behavior);
}

// Reads the current flags and changes just the given one, so callers can set flags one after
// another without losing earlier ones.
void setCollectionFlag(platform::Window& window, Behavior flag, bool on) {
  window.setCollectionBehavior(on ? window.collectionBehavior() | flag : window.collectionBehavior() & ~flag);
}

}  // namespace
}  // namespace window_levels

// ---------------------------------------------------------------- always on top

void DynamicWindowManager::setAlwaysOnTop(const std::string& id, bool flag, const std::optional<std::string>& level,
                                          std::int64_t relativeLevel) {
  DynamicWindowHosting* window = hosting(id);
  if (window == nullptr) return;
  platform::Window& hostWindow = window->hostWindow();
  // Taken before anything changes, to compare with the level afterwards. The event reports
  // crossing the normal level, not each change: going from "floating" to "screen-saver" emits
  // nothing.
  const bool wasAboveNormal = hostWindow.level() > platform::NSNormalWindowLevel;
  const std::int64_t base = flag ? window_levels::alwaysOnTopBaseLevel(level) : platform::NSNormalWindowLevel;
  if (auto* panel = dynamic_cast<platform::Panel*>(&hostWindow)) panel->setFloatingPanel(flag);
  // The relative level shifts the named one: "floating" is 3, so a relative level of -3 gives 0,
  // which is the normal level and does not count as on top. When flag is false the sum is ignored
  // and the normal level is set.
  applyAlwaysOnTopLevel(window_levels::saturatingSum(relativeLevel, base), flag, *window);
  // Read back from the window rather than taken from flag, because a miniaturized window is put at
  // the normal level for now even when flag is true.
  const bool isAboveNormal = hostWindow.level() > platform::NSNormalWindowLevel;
  if (isAboveNormal != wasAboveNormal) {
    emitWindowEvent("always-on-top-changed", *window, {.isAlwaysOnTop = isAboveNormal});
  }
}

void DynamicWindowManager::applyAlwaysOnTopLevel(std::int64_t level, bool enabled, DynamicWindowHosting& window) {
  auto& state = window.dynamicWindowState();
  platform::Window& hostWindow = window.hostWindow();
  if (enabled && hostWindow.isMiniaturized()) {
    // Applied by the delegate when the window comes back.
    state.levelToRestoreAfterMiniaturize = window_levels::windowLevel(level);
    hostWindow.setLevel(platform::NSNormalWindowLevel);
  } else if (enabled) {
    state.levelToRestoreAfterMiniaturize.reset();
    hostWindow.setLevel(window_levels::windowLevel(level));
  } else {
    // Forgets a level saved while the window was miniaturized, so it does not come back on top
    // after always-on-top was switched off.
    state.levelToRestoreAfterMiniaturize.reset();
    hostWindow.setLevel(platform::NSNormalWindowLevel);
  }
}

// ---------------------------------------------------------------- native full screen

void DynamicWindowManager::setFullScreen(const std::string& id, bool fullscreen) {
  DynamicWindowHosting* window = hosting(id);
  // toggleFullScreen() flips whatever state the window is in, so a request for the current state
  // has to stop here or it would do the opposite.
  if (window == nullptr || window->hostWindow().isInFullScreen() == fullscreen) return;
  // Must come before the toggle, while the frame is still the one to return to.
  if (fullscreen) captureNormalFrame(*window);
  window->hostWindow().toggleFullScreen();
}

bool DynamicWindowManager::isFullScreen(const std::string& id) const {
  auto window = this->window(id);
  return window && window->isInFullScreen();
}

void DynamicWindowManager::setFullScreenable(const std::string& id, bool fullscreenable) {
  DynamicWindowHosting* window = hosting(id);
  if (window == nullptr) return;
  // Kept in the state as well as in the window's flags, because setVisibleOnAllWorkspaces works
  // the flags out again from both stored requests.
  window->dynamicWindowState().isFullscreenableRequested = fullscreenable;
  window_levels::applyFullScreenCollectionBehavior(*window);
}

// ---------------------------------------------------------------- simple full screen and kiosk

void DynamicWindowManager::setSimpleFullScreen(const std::string& id, bool enabled) {
  DynamicWindowHosting* window = hosting(id);
  if (window == nullptr) return;
  platform::Window& hostWindow = window->hostWindow();
  if (!enabled) {
    const auto found = simpleFullscreenStates.find(id);
    // No saved entry means this window did not enter simple full screen here, so there is nothing
    // to put back.
    if (found == simpleFullscreenStates.end()) return;
    // Copied out, and erased by key below, so neither step depends on the iterator staying valid
    // while the frame changes.
    const SimpleFullscreenState before = found->second;
    hostWindow.setLevel(before.level);
    hostWindow.setFrame(before.frame, true, true);
    simpleFullscreenStates.erase(id);
    return;
  }
  // A second enable would save the full-screen frame over the original one, and the way back would
  // be lost.
  if (simpleFullscreenStates.contains(id)) return;
  auto screen = hostWindow.screen();
  if (!screen) screen = platform::Screen::main();
  // Without a screen nothing has been saved or changed yet, so the window simply stays as it is.
  if (!screen) return;
  captureNormalFrame(*window);
  // Saved before the frame and level change below; disabling reads both from here.
  simpleFullscreenStates[id] = SimpleFullscreenState{hostWindow.frame(), hostWindow.level()};
  hostWindow.setFrame(screen->frame(), true, true);
  constexpr platform::WindowLevel aboveMenuBar = platform::NSMainMenuWindowLevel + 1;
  // Only raises the level. A floating window at 3 goes to 25, one above the main menu's 24, while
  // a screen-saver window at 1000 stays where it is.
  if (hostWindow.level() < aboveMenuBar) hostWindow.setLevel(aboveMenuBar);
}

void DynamicWindowManager::setKiosk(const std::string& id, bool enabled) {
  DynamicWindowHosting* window = hosting(id);
  if (window == nullptr) return;
  auto application = platform::Application::shared();
  if (enabled) {
    // Presentation options belong to the whole application, not to this window.
    application->setPresentationOptions(window_levels::kioskPresentationOptions);
    setSimpleFullScreen(id, true);
    return;
  }
  application->setPresentationOptions(window_levels::Options::defaultOptions);
  setSimpleFullScreen(id, false);
  // A kiosk window may also be in native full screen, which setSimpleFullScreen does not touch, so
  // it is left separately.
  if (window->hostWindow().isInFullScreen()) window->hostWindow().toggleFullScreen();
}

bool DynamicWindowManager::isKiosk(const std::string& id) const {
  auto window = this->window(id);
  // Kiosk is not stored per window. It is worked out from two facts: the window fills the screen
  // in either way, and the application hides the Dock.
  if (!window || !(isSimpleFullScreen(id) || window->isInFullScreen())) return false;
  return platform::contains(platform::Application::shared()->presentationOptions(), window_levels::Options::hideDock);
}

// ---------------------------------------------------------------- Spaces, Mission Control, window cycling

void DynamicWindowManager::setVisibleOnAllWorkspaces(const std::string& id, bool visible, bool visibleOnFullScreen,
                                                     bool skipTransformProcessType) {
  DynamicWindowHosting* window = hosting(id);
  if (window == nullptr) return;
  platform::Window& hostWindow = window->hostWindow();
  if (visible) {
    // AppKit treats moveToActiveSpace and canJoinAllSpaces as exclusive, so the first goes before
    // the second is set.
    window_levels::setCollectionFlag(hostWindow, window_levels::Behavior::moveToActiveSpace, false);
    window_levels::setCollectionFlag(hostWindow, window_levels::Behavior::canJoinAllSpaces, true);
  } else {
    window_levels::setCollectionFlag(hostWindow, window_levels::Behavior::canJoinAllSpaces, false);
  }
  auto& state = window->dynamicWindowState();
  // A panel counts as visible over full screen whenever it is on all workspaces; other windows
  // need visibleOnFullScreen too. Turning visible off clears the request for both.
  state.isVisibleOnFullScreenRequested =
      visible && (state.windowType == DynamicWindowType::panel || visibleOnFullScreen);
  // Comes after the state is updated, because it chooses between primary and auxiliary from that
  // state.
  window_levels::applyFullScreenCollectionBehavior(*window);
  // Depends on the caller's explicit request, not on the stored one, so a panel shown without
  // visibleOnFullScreen does not ask for the lease.
  updateFullscreenActivationLease(*window, visible && visibleOnFullScreen && !skipTransformProcessType);
}

bool DynamicWindowManager::isVisibleOnAllWorkspaces(const std::string& id) const {
  auto window = this->window(id);
  return window && platform::contains(window->collectionBehavior(), window_levels::Behavior::canJoinAllSpaces);
}

void DynamicWindowManager::setHiddenInMissionControl(const std::string& id, bool hidden) {
  if (auto window = this->window(id)) {
    window_levels::setCollectionFlag(*window, window_levels::Behavior::stationary, hidden);
  }
}

bool DynamicWindowManager::isHiddenInMissionControl(const std::string& id) const {
  auto window = this->window(id);
  return window && platform::contains(window->collectionBehavior(), window_levels::Behavior::stationary);
}

void DynamicWindowManager::setSkipTaskbar(const std::string& id, bool skip) {
  if (auto window = this->window(id)) {
    // Skipping the taskbar is expressed as the transient collection flag, on the window itself;
    // the application's Dock icon is not touched.
    window_levels::setCollectionFlag(*window, window_levels::Behavior::transient, skip);
  }
}

}  // namespace tovel
