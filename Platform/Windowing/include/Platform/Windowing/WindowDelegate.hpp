#pragma once
// What a window tells its delegate, and asks it. Every method has a default
// (do nothing, agree, keep the proposed value), so a delegate overrides only
// what it handles. A window holds its delegate weakly and calls it on the
// main thread, each call before the matching notification is posted.

#include "Platform/Geometry/Geometry.hpp"

namespace platform {

class Window;

class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;

  /// Asked by `performClose`; false keeps the window open.
  virtual bool windowShouldClose(Window& /*window*/) { return true; }
  virtual void windowWillClose(Window& /*window*/) {}

  /// Asked during a resize by the user with the size asked for; the answer
  /// is the size the window takes (clamped to its size limits).
  virtual CGSize windowWillResize(Window& /*window*/, CGSize frameSize) { return frameSize; }
  virtual void windowDidResize(Window& /*window*/) {}
  virtual void windowWillMove(Window& /*window*/) {}
  virtual void windowDidMove(Window& /*window*/) {}

  virtual void windowDidBecomeKey(Window& /*window*/) {}
  virtual void windowDidResignKey(Window& /*window*/) {}
  virtual void windowDidBecomeMain(Window& /*window*/) {}
  virtual void windowDidResignMain(Window& /*window*/) {}

  virtual void windowWillEnterFullScreen(Window& /*window*/) {}
  virtual void windowDidEnterFullScreen(Window& /*window*/) {}
  virtual void windowWillExitFullScreen(Window& /*window*/) {}
  virtual void windowDidExitFullScreen(Window& /*window*/) {}

  virtual void windowWillMiniaturize(Window& /*window*/) {}
  virtual void windowDidMiniaturize(Window& /*window*/) {}
  virtual void windowDidDeminiaturize(Window& /*window*/) {}

  virtual void windowDidChangeOcclusionState(Window& /*window*/) {}

  /// The window system now holds the window maximized, or no longer, as
  /// the window is (`isZoomed`): told where the system maximizes windows
  /// itself (`WindowBackend::maximizesWindows`) once it says so, whether
  /// `zoom` asked or the system did it by itself.
  virtual void windowDidChangeSystemZoom(Window& /*window*/) {}

  /// Where `sheet` is placed on `window`: the sheet's top edge goes to the
  /// answer's y (window coordinates), centred on its x and width.
  virtual CGRect windowWillPositionSheet(Window& /*window*/, Window& /*sheet*/, CGRect rect) { return rect; }
  virtual void windowWillBeginSheet(Window& /*window*/) {}
  virtual void windowDidEndSheet(Window& /*window*/) {}
};

}  // namespace platform
