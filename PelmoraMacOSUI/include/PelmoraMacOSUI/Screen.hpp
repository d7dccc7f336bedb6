#pragma once
// Screen operations every window-placing feature shares: a text identity per
// display, lookups of the screen holding a rectangle, the pointer, a
// window's top-left corner or the frontmost window, the display order with
// next and previous, the centring rule for new windows, the safe-area frame
// and the visible frame in top-left coordinates, optionally without the
// Stage Manager strip.
//
// Each call reads the installed screen list afresh (`platform::Screen::
// screens()`); nothing is cached. The first listed screen is the primary
// one. Two coordinate spaces meet here:
// - global coordinates: origin at the primary screen's bottom-left corner,
//   y up (screen and window frames, the pointer);
// - top-left coordinates: origin at the primary screen's top-left corner,
//   y down (the window server's window bounds, `screenContaining`). A
//   rectangle r maps to (r.minX, H - r.minY - r.height, r.width, r.height),
//   H the height of the primary screen's frame.
//
// Used on the main thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PelmoraMacOSUI/StageManager.hpp"
#include "PelmoraMacOSUI/TopLeftOrigin.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Geometry/Geometry.hpp"

namespace platform {
class Window;
}

namespace pelmora {

/// The screen's identity: its display number in decimal followed by its
/// frame's size as "{width, height}" ("5{1440, 900}"); without a display
/// number, the whole frame as "{x, y, width, height}". Changes with the
/// resolution.
std::string id(const platform::Screen& screen);

/// Whether `identifier` names the screen: "Main" the current main screen,
/// anything else the display's UUID text, compared exactly. False for a
/// screen without a display number or UUID.
bool isDisplay(const platform::Screen& screen, std::string_view identifier);

/// Where a new window of `windowSize` goes on the screen: centred
/// horizontally in the full frame, and vertically raised so that its top
/// edge lies halfway between the centred position and the top of the frame,
/// unless 15 points or less are left above the centred window.
TopLeftOrigin center(const platform::Screen& screen, platform::CGSize windowSize);

/// The screen's frame; while the process runs in the display safe-area
/// compatibility mode (`AppProcessInfo::isDisplaySafeAreaCompatibilityEnabled`),
/// the same frame with its height reduced by the top safe-area inset (the
/// origin stays), leaving out the band at the top of the display.
platform::CGRect safeAreaFrame(const platform::Screen& screen);

/// The visible frame in top-left coordinates, and what the Stage Manager
/// strip took off it.
struct NormalizedScreenFrame {
  platform::CGRect rect{};
  /// The strip's width taken off; 0 when nothing was.
  platform::CGFloat stageManagerInset = 0;
  /// The strip's side; `left` when nothing was taken off.
  StageManager::Position stageManagerPosition = StageManager::Position::left;

  friend bool operator==(const NormalizedScreenFrame&, const NormalizedScreenFrame&) = default;
};

/// The screen's visible frame in top-left coordinates (all zero when no
/// screen is attached), narrowed by the Stage Manager strip when
/// `respectStageManager` and Stage Manager is active: the strip's width
/// comes off the width, and off the left edge when the strip is on the left.
/// The process's Stage Manager state (`StageManager::shared()`) is consulted
/// only when `respectStageManager`.
NormalizedScreenFrame normalizedScreenFrame(const platform::Screen& screen, bool respectStageManager);
platform::CGRect normalizedFrame(const platform::Screen& screen, bool respectStageManager);
/// As above, with `stageManager` as the Stage Manager state.
NormalizedScreenFrame normalizedScreenFrame(const platform::Screen& screen, bool respectStageManager,
                                            const StageManager& stageManager);
platform::CGRect normalizedFrame(const platform::Screen& screen, bool respectStageManager,
                                 const StageManager& stageManager);

/// The screen after (before) this one in display order; past the end
/// (start) the first (last) one when `wrapping`, else null. Null for a
/// screen that is not attached.
std::shared_ptr<platform::Screen> next(const platform::Screen& screen, bool wrapping);
std::shared_ptr<platform::Screen> previous(const platform::Screen& screen, bool wrapping);

/// The screen that holds `rect` (top-left coordinates): the only screen when
/// there is one; else the first whose visible frame holds the rectangle's
/// centre, else the one whose visible frame it overlaps most (the earlier of
/// equals; never one it does not overlap); null when none.
std::shared_ptr<platform::Screen> screenContaining(const platform::CGRect& rect);
/// The first listed screen whose frame holds the pointer by `mouseInRect`.
std::shared_ptr<platform::Screen> screenContainingMouse();
/// The first listed screen whose frame holds the window's top-left corner
/// (frame minX, frame maxY) by `mouseInRect`; null when none does.
std::shared_ptr<platform::Screen> screenContainingTopLeftCorner(const platform::Window& window);
/// The screen holding the frontmost window of the normal layer (0) in the
/// window server's on-screen list; null when the list cannot be read or that
/// window has no bounds.
std::shared_ptr<platform::Screen> screenContainingActiveWindow();

/// The attached screens in display order (a stable sort by `sortFrames`).
std::vector<std::shared_ptr<platform::Screen>> sortedScreens();
/// Whether frame `a` comes before `b`: left of it (a.maxX <= b.minX), else
/// below it (a.maxY <= b.minY).
bool sortFrames(const platform::CGRect& a, const platform::CGRect& b);

/// Whether `point` lies in `rect` as the pointer's location is tested
/// against a screen: x from minX (inclusive) to maxX (exclusive), y from
/// minY (exclusive) to maxY (inclusive).
bool mouseInRect(platform::CGPoint point, const platform::CGRect& rect);

/// `rect` (global coordinates) in top-left coordinates, with `primaryHeight`
/// the height of the primary screen's frame.
platform::CGRect topLeftRect(const platform::CGRect& rect, platform::CGFloat primaryHeight);

}  // namespace pelmora
