#pragma once
// The window server as the windows see it: windows tell it what they
// realized (shown, hidden, moved, resized, closed, a drag begun by the user),
// and it reports what the system decides about them through
// `WindowSystemEvents` (the user moving, resizing or closing a window, a
// change of its occlusion). One backend per process: headless
// (HeadlessWindowDriver.hpp) until a desktop backend installs its own.
//
// Used on the main thread.

#include <memory>

#include "Platform/Events/Event.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Windowing/WindowTypes.hpp"

namespace platform {

class Window;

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
  /// The window asks the system to move it with the pointer from `event`.
  virtual void windowDidStartDrag(Window& window, const Event& event) = 0;
  /// Where the pointer is, in global coordinates.
  virtual CGPoint mouseLocation() const = 0;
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
};

}  // namespace platform
