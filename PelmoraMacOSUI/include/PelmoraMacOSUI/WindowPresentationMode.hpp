#pragma once
// Where windows go: remembered positions per window and per screen, the
// screen a presentation mode picks, centring a window on its screen, and
// the lowest window level.
//
// Positions are top-left origins in global coordinates (TopLeftOrigin.hpp).
// A window that adopts `CacheablePosition` remembers one position per
// screen identity (`pelmora::id(screen)`, which includes the resolution) in
// the standard user-defaults store, under "pelmora_window_cachedPosition_"
// followed by the window's identifier: a dictionary from screen identity to
// {"x", "y"}. A position is remembered only while the whole window lies in
// the screen's full frame, and forgotten once it no longer fits.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PelmoraMacOSUI/TopLeftOrigin.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Windowing/WindowTypes.hpp"

namespace platform {
class Window;
}

namespace pelmora {

/// Adopted by window classes (subclasses of `platform::Window`) with an
/// identifier; every operation acts on the adopting window itself.
class CacheablePosition {
 public:
  virtual ~CacheablePosition() = default;

  /// The window's identifier as it names its entry in user defaults.
  virtual std::string cachedPositionIdentifier() const = 0;

  /// The user-defaults key of the window identified by `windowID`.
  static std::string cachedPositionKey(std::string_view windowID);

  /// Records the window's top-left for the screen under its top-left corner
  /// (else its own screen); false, and nothing written, without a screen or
  /// when the window does not lie wholly inside that screen's frame.
  bool cachePosition();
  /// The remembered top-left for `screen` when the window, at its current
  /// size, still fits there; a position that no longer fits is removed.
  std::optional<TopLeftOrigin> cachedPosition(const platform::Screen& screen);
  /// Moves the window to its remembered top-left for `screen`, else to the
  /// screen's centring point; its size stays.
  void restoreCachedPosition(const platform::Screen& screen);
  /// Forgets the position for `screen` (the dictionary is written back even
  /// when it had none); nothing when the window has no dictionary.
  void removeCachedPosition(const platform::Screen& screen);
  /// Forgets every position of this window.
  void removeCachedPositions();
  /// Forgets every position of the window identified by `windowID`.
  static void removeCachedPositions(std::string_view windowID);

 private:
  platform::Window& positionedWindow();
};

/// How a screen is chosen for a window being presented.
enum class PresentationMode {
  screenContainingMouse,   // "mouse-screen"
  screenWithActiveWindow,  // "active-screen"
  primaryScreen,           // "primary-screen"
};

std::string_view rawValue(PresentationMode mode);
/// Exactly the three texts (case-sensitive); none otherwise.
std::optional<PresentationMode> presentationModeFromRaw(std::string_view raw);
/// The screen `mode` picks, with the logged fall-backs to the main (else
/// first) screen; none only when there is no screen at all.
std::shared_ptr<platform::Screen> screen(PresentationMode mode);

/// Centres `window` on its screen for `windowSize` (none: its own size),
/// keeping its size, the frame rounded to whole points (halves away from
/// zero); without a screen, the platform's centring.
void center(platform::Window& window, std::optional<platform::CGSize> windowSize, bool display, bool animate);

/// The lowest window level, read from the window server each time.
platform::WindowLevel minimumWindowLevel();

}  // namespace pelmora
