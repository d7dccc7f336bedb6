#pragma once
// The window server as the windows see it: windows tell it what they
// realized (shown, hidden, moved, resized, closed, a drag begun by the user,
// and each change of a state the window system shows: `WindowChange`), and it
// reports what the system decides about them through `WindowSystemEvents`
// (the user moving, resizing or closing a window, a change of its occlusion,
// the window manager focusing, iconifying, maximizing a window or making it
// full screen). One backend per process: headless (HeadlessWindowDriver.hpp)
// until a desktop backend installs its own.
//
// A backend is told after the model has changed, and reads the new state
// from the window. What the system reports through `WindowSystemEvents`
// comes back to the backend as changes too: a backend realizes them
// idempotently (a window the window manager iconified is told `miniaturized`).
//
// Used on the main thread.

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Events/Event.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Windowing/WindowTypes.hpp"

namespace platform {

class Window;

/// A state of a window that a window system realizes; told once after each
/// change of it, never when a setter leaves it as it was.
enum class WindowChange {
  /// `title` or `titleVisibility`.
  title,
  /// `styleMask`, but for its full-screen flag (`fullScreen`).
  styleMask,
  level,
  /// The window became or stopped being the key window.
  key,
  /// The window's attached sheet came or went (told to the parent), or the
  /// window became or stopped being a sheet (told to the sheet).
  sheet,
  /// The window's place among the process's ordered windows (it came to the
  /// front or went to the back, or was ordered next to another window).
  order,
  ignoresMouseEvents,
  alphaValue,
  /// `isOpaque`.
  opaque,
  backgroundColor,
  /// `minSize` or `maxSize` (the content limits set them).
  sizeLimits,
  /// `aspectRatio` or `contentAspectRatio`.
  aspectRatio,
  /// `isMovable` or `isMovableByWindowBackground`.
  movable,
  /// `isMiniaturized`: told before the window is hidden for it (the
  /// visibility change follows, with `isMiniaturized` true) and, when it is
  /// deminiaturized, before it shows again.
  miniaturized,
  /// The window entered or left full screen (`isInFullScreen`); told after
  /// its frame changed to the screen's, or back.
  fullScreen,
  collectionBehavior,
  /// The window became or stopped being a child window (`parentWindow`;
  /// told to the child).
  parentWindow,
  /// The window is to be maximized by the window system, or no longer
  /// (`isZoomed`); told only where the backend `maximizesWindows`.
  zoomed,
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  /// The installed backend (a new headless one until another is installed).
  static std::shared_ptr<WindowBackend> current();
  /// Installs `backend`; null brings a new headless one back.
  static void install(std::shared_ptr<WindowBackend> backend);

  /// The window is now shown (true) or hidden.
  virtual void windowDidChangeVisibility(Window& window, bool visible) = 0;
  /// The window's frame is now `frame`.
  virtual void windowDidChangeFrame(Window& window, CGRect frame) = 0;
  /// The window closed.
  virtual void windowDidClose(Window& window) = 0;
  /// `change` of the window's state happened (read the new state from it).
  virtual void windowDidChange(Window& window, WindowChange change) = 0;
  /// The window asks the system to move it with the pointer from `event`.
  virtual void windowDidStartDrag(Window& window, const Event& event) = 0;
  /// Where the pointer is, in global coordinates.
  virtual CGPoint mouseLocation() const = 0;
  /// Whether the window system maximizes `window` itself: its zoom is then
  /// the system's (`WindowChange::zoomed`) and the frame the one it reports,
  /// not the model's zoomed frame.
  virtual bool maximizesWindows(const Window& /*window*/) const { return false; }
  /// The window system's own identifier of the window (an X11 window id),
  /// while it has one; none where no window system shows windows.
  virtual std::optional<std::uint64_t> nativeWindowHandle(const Window& /*window*/) const { return std::nullopt; }
};

/// What the system reports about a window; a backend calls these. Each runs
/// the window's flow as the platform would for that event.
struct WindowSystemEvents {
  /// The user moved the window to `origin` (will-move, then the move
  /// through `constrainFrameRect` and `setFrame`).
  static void userMoved(Window& window, CGPoint origin);
  /// A live resize by the user begins (will-start-live-resize).
  static void liveResizeBegan(Window& window);
  /// During a live resize the user drags to `size` (the delegate's
  /// `windowWillResize` may change it, the limits and aspect ratio apply,
  /// the top-left corner stays); outside one it starts and ends one.
  static void userResized(Window& window, CGSize size);
  /// The live resize ends (did-end-live-resize).
  static void liveResizeEnded(Window& window);
  /// The user pressed the close button (`performClose`).
  static void userPressedClose(Window& window);
  /// The user pressed the miniaturize or zoom button.
  static void userPressedMiniaturize(Window& window);
  static void userPressedZoom(Window& window);
  /// The user pressed the tab bar's new-tab button (`newWindowForTab`).
  static void userPressedNewTab(Window& window);
  /// The window's visibility on screen changed (`NSWindowOcclusionStateVisible`
  /// set or not); did-change-occlusion-state when it changed.
  static void occlusionChanged(Window& window, std::uint64_t state);

  // What the window manager decides by itself. Each runs the flow of the
  // programmatic change, with its notifications and delegate calls, and
  // does nothing when the window is in that state already.
  /// The window manager gave the window the keyboard focus: it becomes main
  /// (when it can) and key (`makeMainWindow`, `makeKeyWindow`); nothing for
  /// a window that cannot become key.
  static void focusGained(Window& window);
  /// The window lost the keyboard focus: it resigns key (`resignKey`); it
  /// stays main.
  static void focusLost(Window& window);
  /// The window manager iconified the window (`miniaturize`), or brought it
  /// back (`deminiaturize`: shown, made main and key).
  static void iconified(Window& window);
  static void deiconified(Window& window);
  /// The window manager maximized the window, or took it back to its size
  /// before (`zoom` when the window is not zoomed, or is); then the
  /// delegate hears `windowDidChangeSystemZoom`.
  static void maximized(Window& window);
  static void unmaximized(Window& window);
  /// The window manager made the window full screen, or ended it
  /// (`toggleFullScreen` when it is not, or is). A window whose collection
  /// behaviour refuses full screen stays as it is: the backend puts it back.
  static void fullScreenEntered(Window& window);
  static void fullScreenLeft(Window& window);
};

}  // namespace platform
