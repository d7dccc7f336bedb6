#pragma once
// The window server where no desktop runs, and the driver through which
// tests act as the user and the system on windows.

#include <memory>
#include <vector>

#include "Platform/Views/View.hpp"
#include "Platform/Windowing/Window.hpp"
#include "Platform/Windowing/WindowBackend.hpp"

namespace platform {

/// Records what windows realized; the pointer comes from the event queue
/// (EventQueue.hpp). A window's drag starts and is over at once: the window
/// stays where it is until a test moves it.
class HeadlessWindowBackend final : public WindowBackend {
 public:
  void windowDidChangeVisibility(Window& window, bool visible) override;
  void windowDidChangeFrame(Window& window, CGRect frame) override;
  void windowDidClose(Window& window) override;
  /// Nothing to realize: the model holds the whole state.
  void windowDidChange(Window& window, WindowChange change) override;
  void windowDidStartDrag(Window& window, const Event& event) override;
  CGPoint mouseLocation() const override;

  /// The window numbers of the drags the user started, in order.
  const std::vector<std::int64_t>& drags() const { return drags_; }
  /// The window numbers of the windows closed, in order.
  const std::vector<std::int64_t>& closes() const { return closes_; }

 private:
  std::vector<std::int64_t> drags_;
  std::vector<std::int64_t> closes_;
};

/// The user and the system acting on windows (what `WindowSystemEvents`
/// reports, plus the pointer and the private views a desktop would have).
class HeadlessWindowDriver {
 public:
  /// The installed headless backend; installs a new one when another kind
  /// (or none) is installed.
  static std::shared_ptr<HeadlessWindowBackend> backend();
  /// Moves the pointer to `location` (global coordinates).
  static void moveMouse(CGPoint location);
  /// The user drags the window to `origin`.
  static void move(Window& window, CGPoint origin) { WindowSystemEvents::userMoved(window, origin); }
  /// The user resizes the window to `size` in one live resize.
  static void resize(Window& window, CGSize size) { WindowSystemEvents::userResized(window, size); }
  /// A live resize in steps: the user takes the edge, drags (as often as
  /// wanted with `resize`, each within the one live resize) and lets go.
  static void beginLiveResize(Window& window) { WindowSystemEvents::liveResizeBegan(window); }
  static void endLiveResize(Window& window) { WindowSystemEvents::liveResizeEnded(window); }
  static void pressClose(Window& window) { WindowSystemEvents::userPressedClose(window); }
  static void pressMiniaturize(Window& window) { WindowSystemEvents::userPressedMiniaturize(window); }
  static void pressZoom(Window& window) { WindowSystemEvents::userPressedZoom(window); }
  static void pressNewTab(Window& window) { WindowSystemEvents::userPressedNewTab(window); }
  /// Another window covers this one entirely (or uncovers it).
  static void setOccluded(Window& window, bool occluded);
  /// Gives the window the private frame view a desktop reaches by the key
  /// "_themeFrame" (see ViewValue.hpp); until then the key is unknown.
  static void installThemeFrame(Window& window, const std::shared_ptr<View>& view);
};

}  // namespace platform
