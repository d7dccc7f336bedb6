/*
 * Gives windows their flag sets, stacking levels and notification names as constants usable at
 * compile time. The two mask enums are scoped and so have no built-in bit operators; each gets its
 * own, which go through 64-bit integers and back, and contains() builds on them to test one or
 * several flags together. CGWindowLevelForKey() turns a named level into a number on the same
 * scale as the NS...WindowLevel constants, so results of both can be compared directly. Nothing
 * here holds state that can change.
 */
#pragma once
// The small value types of windows: style masks, levels, collection
// behaviours, title and tabbing settings, occlusion states, and the names of
// the notifications a window posts on the default notification centre (object:
// the window).

#include <climits>
#include <cstdint>
#include <string_view>

#include "Platform/Windowing/Toolbar.hpp"

namespace platform {

/// What a window's frame offers: title bar, buttons, resizing, and so on.
enum class WindowStyleMask : std::uint64_t {
  // Zero means no flags, so contains(mask, borderless) is true for every mask; compare with == to
  // find out whether a mask is empty.
  borderless = 0,
  titled = 1,
  closable = 2,
  miniaturizable = 4,
  resizable = 8,
  utilityWindow = 16,
  docModalWindow = 64,
  nonactivatingPanel = 128,
  unifiedTitleAndToolbar = 4096,
  hudWindow = 8192,
  fullScreen = 16384,
  fullSizeContentView = 32768,
};

// titled | closable | resizable gives 1 + 2 + 8 = 11. No enumerator has that value, but it is
// still valid because the enum's underlying type is fixed.
constexpr WindowStyleMask operator|(WindowStyleMask a, WindowStyleMask b) {
  return static_cast<WindowStyleMask>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}
// Keeps the flags both sides share: 11 & resizable is 8, and 11 & miniaturizable is 0, which
// equals borderless.
constexpr WindowStyleMask operator&(WindowStyleMask a, WindowStyleMask b) {
  return static_cast<WindowStyleMask>(static_cast<std::uint64_t>(a) & static_cast<std::uint64_t>(b));
}
// Sets all the other 64 bits too, including those no enumerator names, so the result serves for
// clearing flags: style & ~fullScreen drops 16384 and leaves the rest as it was.
constexpr WindowStyleMask operator~(WindowStyleMask a) { return static_cast<WindowStyleMask>(~static_cast<std::uint64_t>(a)); }
/// Whether every flag of `wanted` is set in `mask`.
constexpr bool contains(WindowStyleMask mask, WindowStyleMask wanted) { return (mask & wanted) == wanted; }

/// How a window takes part in Spaces, window cycling and full screen.
enum class WindowCollectionBehavior : std::uint64_t {
  // Zero again stands for no flags, so it can't be tested for with contains().
  defaultBehavior = 0,
  canJoinAllSpaces = 1,
  moveToActiveSpace = 2,
  managed = 4,
  transient = 8,
  stationary = 16,
  // Taking part in the cycle and staying out of it are separate bits, so a mask with neither is a
  // third state that differs from both.
  participatesInCycle = 32,
  ignoresCycle = 64,
  fullScreenPrimary = 128,
  fullScreenAuxiliary = 256,
  fullScreenNone = 512,
  fullScreenAllowsTiling = 2048,
  fullScreenDisallowsTiling = 4096,
  primary = 65536,
  auxiliary = 131072,
  canJoinAllApplications = 262144,
};

// canJoinAllSpaces | stationary gives 1 + 16 = 17.
constexpr WindowCollectionBehavior operator|(WindowCollectionBehavior a, WindowCollectionBehavior b) {
  return static_cast<WindowCollectionBehavior>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}
constexpr WindowCollectionBehavior operator&(WindowCollectionBehavior a, WindowCollectionBehavior b) {
  return static_cast<WindowCollectionBehavior>(static_cast<std::uint64_t>(a) & static_cast<std::uint64_t>(b));
}
// Like the style mask's operator, this sets unnamed bits as well; combine it with & to remove
// flags.
constexpr WindowCollectionBehavior operator~(WindowCollectionBehavior a) {
  return static_cast<WindowCollectionBehavior>(~static_cast<std::uint64_t>(a));
}
// All of `wanted` has to be there: for a mask of 17, wanted 1 passes, while wanted 3 fails because
// 17 & 3 is only 1.
constexpr bool contains(WindowCollectionBehavior mask, WindowCollectionBehavior wanted) {
  return (mask & wanted) == wanted;
}

/// Window levels: a window stays in front of every window of a lower level.
using WindowLevel = int;
inline constexpr WindowLevel NSNormalWindowLevel = 0;
// Floating windows, submenus and torn-off menus share level 3, so the level alone does not settle
// which of them is in front.
inline constexpr WindowLevel NSFloatingWindowLevel = 3;
inline constexpr WindowLevel NSSubmenuWindowLevel = 3;
inline constexpr WindowLevel NSTornOffMenuWindowLevel = 3;
inline constexpr WindowLevel NSModalPanelWindowLevel = 8;
inline constexpr WindowLevel NSMainMenuWindowLevel = 24;
// One above the main menu's 24, so status windows cover the menu bar.
inline constexpr WindowLevel NSStatusWindowLevel = 25;
inline constexpr WindowLevel NSPopUpMenuWindowLevel = 101;
inline constexpr WindowLevel NSScreenSaverWindowLevel = 1000;

/// The window server's named levels, by key.
enum class CGWindowLevelKey : int {
  // These numbers are keys, not levels: mainMenu is key 8 but level 24. Pass a key through
  // CGWindowLevelForKey() before comparing it with a WindowLevel.
  base = 0,
  minimum = 1,
  desktop = 2,
  backstopMenu = 3,
  normal = 4,
  floating = 5,
  tornOffMenu = 6,
  dock = 7,
  mainMenu = 8,
  status = 9,
  modalPanel = 10,
  popUpMenu = 11,
  dragging = 12,
  screenSaver = 13,
  maximum = 14,
  overlay = 15,
  help = 16,
  utility = 17,
  desktopIcon = 18,
  cursor = 19,
  assistiveTechHigh = 20,
};

/// The level of `key`; the lowest level (`minimum`) for a key outside the list.
constexpr WindowLevel CGWindowLevelForKey(CGWindowLevelKey key) {
  // The low levels are counted up from INT_MIN and the high ones down from INT_MAX, so none of the
  // sums can overflow an int.
  constexpr WindowLevel base = INT_MIN;
  constexpr WindowLevel minimum = base + 1;
  // With a 32-bit int this is -2147483648 + 1 + 20 = -2147483627; desktop icons, 20 higher, come
  // to -2147483607.
  constexpr WindowLevel desktop = minimum + 20;
  constexpr WindowLevel maximum = INT_MAX - 16;
  switch (key) {
    case CGWindowLevelKey::base: return base;
    case CGWindowLevelKey::minimum: return minimum;
    case CGWindowLevelKey::desktop: return desktop;
    // Below normal windows at 0, yet far above the desktop and its icons.
    case CGWindowLevelKey::backstopMenu: return -20;
    case CGWindowLevelKey::normal: return NSNormalWindowLevel;
    case CGWindowLevelKey::floating: return NSFloatingWindowLevel;
    case CGWindowLevelKey::tornOffMenu: return NSTornOffMenuWindowLevel;
    // The dock lies over modal panels at 8 and under the main menu at 24; `utility` at 19 is just
    // beneath it.
    case CGWindowLevelKey::dock: return 20;
    case CGWindowLevelKey::mainMenu: return NSMainMenuWindowLevel;
    case CGWindowLevelKey::status: return NSStatusWindowLevel;
    case CGWindowLevelKey::modalPanel: return NSModalPanelWindowLevel;
    case CGWindowLevelKey::popUpMenu: return NSPopUpMenuWindowLevel;
    case CGWindowLevelKey::dragging: return 500;
    case CGWindowLevelKey::screenSaver: return NSScreenSaverWindowLevel;
    case CGWindowLevelKey::maximum: return maximum;
    // One above pop-up menus at 101.
    case CGWindowLevelKey::overlay: return 102;
    case CGWindowLevelKey::help: return 200;
    case CGWindowLevelKey::utility: return 19;
    case CGWindowLevelKey::desktopIcon: return desktop + 20;
    // One below `maximum`, which leaves the cursor above the other named levels.
    case CGWindowLevelKey::cursor: return maximum - 1;
    case CGWindowLevelKey::assistiveTechHigh: return 1500;
  }
  // Reached only by a number outside 0 to 20 cast to the enum, since each enumerator returns
  // above. With no default case, compilers can warn when a new key lacks its level.
  return minimum;
}

enum class WindowTitleVisibility : std::int64_t { visible = 0, hidden = 1 };
enum class WindowTabbingMode : std::int64_t { automatic = 0, preferred = 1, disallowed = 2 };
// The value 1 has no enumerator, so don't renumber these as a run from 0.
enum class WindowAnimationBehavior : std::int64_t {
  defaultBehavior = 0,
  none = 2,
  documentWindow = 3,
  utilityWindow = 4,
  alertPanel = 5,
};
enum class WindowSharingType : std::int64_t { none = 0, readOnly = 1, readWrite = 2 };
enum class BackingStoreType : std::int64_t { retained = 0, nonretained = 1, buffered = 2 };
/// The standard buttons of a titled window.
enum class WindowButton : std::int64_t { close = 0, miniaturize = 1, zoom = 2 };

/// `occlusionState` flag: some part of the window is visible.
inline constexpr std::uint64_t NSWindowOcclusionStateVisible = 2;

// Notifications a window posts (object: the window).
inline constexpr std::string_view NSWindowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
// Each name is a view of a string literal, so it stays valid for the whole run and needs no owner.
inline constexpr std::string_view NSWindowDidResignKeyNotification = "NSWindowDidResignKeyNotification";
inline constexpr std::string_view NSWindowDidBecomeMainNotification = "NSWindowDidBecomeMainNotification";
inline constexpr std::string_view NSWindowDidResignMainNotification = "NSWindowDidResignMainNotification";
inline constexpr std::string_view NSWindowWillCloseNotification = "NSWindowWillCloseNotification";
inline constexpr std::string_view NSWindowWillMoveNotification = "NSWindowWillMoveNotification";
inline constexpr std::string_view NSWindowDidMoveNotification = "NSWindowDidMoveNotification";
inline constexpr std::string_view NSWindowDidResizeNotification = "NSWindowDidResizeNotification";
inline constexpr std::string_view NSWindowWillStartLiveResizeNotification = "NSWindowWillStartLiveResizeNotification";
inline constexpr std::string_view NSWindowDidEndLiveResizeNotification = "NSWindowDidEndLiveResizeNotification";
inline constexpr std::string_view NSWindowWillMiniaturizeNotification = "NSWindowWillMiniaturizeNotification";
inline constexpr std::string_view NSWindowDidMiniaturizeNotification = "NSWindowDidMiniaturizeNotification";
inline constexpr std::string_view NSWindowDidDeminiaturizeNotification = "NSWindowDidDeminiaturizeNotification";
inline constexpr std::string_view NSWindowWillEnterFullScreenNotification = "NSWindowWillEnterFullScreenNotification";
inline constexpr std::string_view NSWindowDidEnterFullScreenNotification = "NSWindowDidEnterFullScreenNotification";
inline constexpr std::string_view NSWindowWillExitFullScreenNotification = "NSWindowWillExitFullScreenNotification";
inline constexpr std::string_view NSWindowDidExitFullScreenNotification = "NSWindowDidExitFullScreenNotification";
inline constexpr std::string_view NSWindowDidChangeOcclusionStateNotification =
    "NSWindowDidChangeOcclusionStateNotification";
inline constexpr std::string_view NSWindowWillBeginSheetNotification = "NSWindowWillBeginSheetNotification";
inline constexpr std::string_view NSWindowDidEndSheetNotification = "NSWindowDidEndSheetNotification";
inline constexpr std::string_view NSWindowDidChangeScreenNotification = "NSWindowDidChangeScreenNotification";

}  // namespace platform
