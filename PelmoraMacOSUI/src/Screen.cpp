/*
 * Identifies, orders and measures screens, and finds the one that holds a point, a rectangle or a
 * window. Two coordinate systems meet here: the platform's, with y growing upwards, and a top-left
 * one, with y growing downwards from the top of the first screen in the list. Normalized frames
 * and screenContaining() use the top-left one, while centring, sorting and the mouse and corner
 * lookups stay in the platform's. topLeftRect() converts between them.
 */
#include "PelmoraMacOSUI/Screen.hpp"

#include <optional>

#include "PelmoraFoundation/Geometry/CGPointSize.hpp"
#include "PelmoraFoundation/Geometry/CGRectLayout.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/System/AppProcessInfo.hpp"
#include "PelmoraMacOSUtils/WindowServer/CGWindow.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Events/DisplayUUID.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Windowing/Window.hpp"

namespace pelmora {
namespace {

using platform::CGFloat;
using platform::Screen;
using ScreenList = std::vector<std::shared_ptr<Screen>>;

constexpr std::string_view kMainDisplay = "Main";
/// Room above a centred window below which it is not raised.
constexpr CGFloat kCenteringRaiseThreshold = 15;

/// The display number under "NSScreenNumber", read as an unsigned 32-bit number.
std::optional<platform::CGDirectDisplayID> displayNumber(const Screen& screen) {
  const auto& description = screen.deviceDescription();
  auto entry = description.find(platform::NSScreenNumber);
  if (entry == description.end()) return std::nullopt;
  auto number = platform::cfCast<platform::CFNumber>(entry->second);
  if (!number) return std::nullopt;
  return number->unsignedIntValue();
}

/// The platform's point-in-rectangle test: the minimum edges inside, the
/// maximum edges outside.
bool pointInRect(platform::CGPoint point, const platform::CGRect& rect) {
  // Of two screens that meet at x = 100, only the right one holds a point with that x.
  return point.x >= rect.minX() && point.x < rect.maxX() && point.y >= rect.minY() && point.y < rect.maxY();
}

// Compares addresses, so the screen must be the very object in the list; an equal copy gives -1.
std::ptrdiff_t indexIn(const ScreenList& list, const Screen& screen) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].get() == &screen) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::shared_ptr<Screen> firstScreenHolding(platform::CGPoint point) {
  for (const auto& screen : Screen::screens()) {
    if (mouseInRect(point, screen->frame())) return screen;
  }
  return nullptr;
}

}  // namespace

// The size is part of the id, so a change of resolution changes it. Without a display number the
// whole frame, position included, stands in.
std::string id(const Screen& screen) {
  if (auto number = displayNumber(screen)) return std::to_string(*number) + description(screen.frame().size);
  return description(screen.frame());
}

// Apart from the reserved name for the main screen, the identifier is compared with the display's
// UUID string, not with the result of id().
bool isDisplay(const Screen& screen, std::string_view identifier) {
  if (identifier == kMainDisplay) {
    std::shared_ptr<Screen> main = Screen::main();
    return main && main.get() == &screen;
  }
  std::optional<platform::CGDirectDisplayID> number = displayNumber(screen);
  if (!number) return false;
  std::optional<platform::UUID> uuid = platform::CGDisplayCreateUUIDFromDisplayID(*number);
  return uuid && platform::CFUUIDCreateString(*uuid) == identifier;
}

// Returns the window's top-left corner with y upwards. For a 400 x 300 window on a 1000 x 800
// screen at the origin, x is 300 and the centred top is 550; the room above is 250, so half of it
// raises the top to 675. With 15 or less to spare, or a window taller than the screen, the top
// stays centred.
TopLeftOrigin center(const Screen& screen, platform::CGSize windowSize) {
  const platform::CGRect frame = screen.frame();
  const CGFloat x = frame.minX() + (frame.width() - windowSize.width) * 0.5;
  const CGFloat centredTop = frame.minY() + (frame.height() + windowSize.height) * 0.5;
  const CGFloat room = frame.maxY() - centredTop;
  const CGFloat y = room > kCenteringRaiseThreshold ? centredTop + room * 0.5 : centredTop;
  return {x, y};
}

platform::CGRect safeAreaFrame(const Screen& screen) {
  platform::CGRect frame = screen.frame();
  if (AppProcessInfo::isDisplaySafeAreaCompatibilityEnabled()) {
    // The origin is at the bottom, so reducing the height alone takes the strip off the top.
    frame.size.height -= screen.safeAreaInsets().top;
  }
  return frame;
}

// With a primary height of 900, a rectangle at y = 100 and 200 high moves to 900 - 100 - 200 =
// 600. Applying it again gives 100 back, so it converts in both directions.
platform::CGRect topLeftRect(const platform::CGRect& rect, CGFloat primaryHeight) {
  return platform::CGRect(rect.minX(), primaryHeight - rect.minY() - rect.height(), rect.width(), rect.height());
}

NormalizedScreenFrame normalizedScreenFrame(const Screen& screen, bool respectStageManager,
                                            const StageManager& stageManager) {
  const ScreenList screens = Screen::screens();
  // Without a first screen there is no height to flip by, so the result keeps its default values.
  if (screens.empty()) return {};
  NormalizedScreenFrame result;
  result.rect = topLeftRect(screen.visibleFrame(), screens.front()->frame().height());
  if (respectStageManager && stageManager.isActive(screen)) {
    result.stageManagerPosition = stageManager.position();
    result.stageManagerInset = stageManager.width(screen);
    // The strip narrows the frame on either side, but only a left one moves its origin: an inset
    // of 100 turns x = 0, width 1440 into x = 100, width 1340.
    result.rect.size.width -= result.stageManagerInset;
    if (result.stageManagerPosition == StageManager::Position::left) result.rect.origin.x += result.stageManagerInset;
  }
  return result;
}

NormalizedScreenFrame normalizedScreenFrame(const Screen& screen, bool respectStageManager) {
  // The shared stage manager is not touched unless it is asked for.
  if (!respectStageManager) {
    const ScreenList screens = Screen::screens();
    if (screens.empty()) return {};
    return {topLeftRect(screen.visibleFrame(), screens.front()->frame().height())};
  }
  return normalizedScreenFrame(screen, true, StageManager::shared());
}

platform::CGRect normalizedFrame(const Screen& screen, bool respectStageManager, const StageManager& stageManager) {
  return normalizedScreenFrame(screen, respectStageManager, stageManager).rect;
}

platform::CGRect normalizedFrame(const Screen& screen, bool respectStageManager) {
  return normalizedScreenFrame(screen, respectStageManager).rect;
}

std::shared_ptr<Screen> next(const Screen& screen, bool wrapping) {
  const ScreenList sorted = sortedScreens();
  const std::ptrdiff_t index = indexIn(sorted, screen);
  if (index < 0) return nullptr;
  const auto count = static_cast<std::ptrdiff_t>(sorted.size());
  // With three screens, index 2 wraps to the first one. A lone screen is its own successor when
  // wrapping, and without wrapping the last one has none.
  if (index < count - 1 || wrapping) return index + 1 == count ? sorted.front() : sorted[index + 1];
  return nullptr;
}

std::shared_ptr<Screen> previous(const Screen& screen, bool wrapping) {
  const ScreenList sorted = sortedScreens();
  const std::ptrdiff_t index = indexIn(sorted, screen);
  if (index < 0) return nullptr;
  if (index > 0 || wrapping) return index == 0 ? sorted.back() : sorted[index - 1];
  return nullptr;
}

// Expects top-left coordinates. A lone screen is returned even if the rectangle lies outside it.
// Otherwise the first screen whose visible frame holds the centre wins, then the one with the
// largest overlap.
std::shared_ptr<Screen> screenContaining(const platform::CGRect& rect) {
  const ScreenList screens = Screen::screens();
  if (screens.size() == 1) return screens.front();
  if (screens.empty()) return nullptr;
  const CGFloat primaryHeight = screens.front()->frame().height();
  const platform::CGPoint centre = center(rect);
  std::shared_ptr<Screen> best;
  double bestOverlap = 0;
  for (const auto& screen : screens) {
    const platform::CGRect visible = topLeftRect(screen->visibleFrame(), primaryHeight);
    if (pointInRect(centre, visible)) return screen;
    const double overlap = intersectionPercentage(visible, rect);
    // Starting from 0 with a strict comparison gives null when nothing overlaps, and keeps the
    // earlier screen on a tie.
    if (overlap > bestOverlap) {
      bestOverlap = overlap;
      best = screen;
    }
  }
  return best;
}

std::shared_ptr<Screen> screenContainingMouse() { return firstScreenHolding(platform::Event::mouseLocation()); }

std::shared_ptr<Screen> screenContainingTopLeftCorner(const platform::Window& window) {
  const platform::CGRect frame = window.frame();
  // With y upwards the top-left corner is at maxY. The test counts that edge as inside, so a
  // window touching the top of a screen is still found there.
  return firstScreenHolding({frame.minX(), frame.maxY()});
}

std::shared_ptr<Screen> screenContainingActiveWindow() {
  std::optional<CGWindowSequence> windows;
  try {
    windows.emplace(CGWindow::onScreenWindows());
  } catch (const PelmoraError&) {
    return nullptr;  // no window list: no frontmost window
  }
  for (const CGWindow& window : *windows) {
    // The system lists windows from front to back, and layer 0 is the level of ordinary windows.
    // The first one found decides the result, even if it has no bounds.
    if (window.layer() != 0) continue;
    std::optional<platform::CGRect> bounds = window.bounds();
    return bounds ? screenContaining(*bounds) : nullptr;
  }
  return nullptr;
}

// True when `a` ends left of `b` or wholly below it. This is no strict weak ordering, so it must
// not be given to std::sort: with 100 x 100 frames at (0, 100) and (100, 0), each comes before the
// other.
bool sortFrames(const platform::CGRect& a, const platform::CGRect& b) {
  if (a.maxX() <= b.minX()) return true;
  return a.maxY() <= b.minY();
}

std::vector<std::shared_ptr<Screen>> sortedScreens() {
  ScreenList screens = Screen::screens();
  // Insertion sort: each screen moves ahead for as long as it comes before
  // its predecessor; screens the test does not order keep their list order.
  for (std::size_t i = 1; i < screens.size(); ++i) {
    // `j` only falls, so the loop ends even for such a pair, and the one listed later then goes
    // first.
    for (std::size_t j = i; j > 0 && sortFrames(screens[j]->frame(), screens[j - 1]->frame()); --j) {
      std::swap(screens[j], screens[j - 1]);
    }
  }
  return screens;
}

// Unlike pointInRect(), this leaves out the lower y edge and takes in the upper one: on a screen
// from y = 0 to 900, a point at 900 is inside and one at 0 is not. A point on the border of two
// stacked screens thus belongs to the lower one.
bool mouseInRect(platform::CGPoint point, const platform::CGRect& rect) {
  return point.x >= rect.minX() && point.x < rect.maxX() && point.y > rect.minY() && point.y <= rect.maxY();
}

}  // namespace pelmora
