#pragma once
// Drag regions: the parts of a window's content that act as a title bar
// (pressing there and moving drags the window) and the parts inside them
// that do not, as the page declares them with "window.setDragRegions".
// A window that keeps them adopts `WindowDragRegionHosting`.
//
//   auto entry = DragRegionEntry::fromDictionary(object);   // none for a bad region
//   window.setDragRegions({*entry});
//   isNonDragPoint(event.locationInWindow, window);          // false on a drag point
//
// Coordinates are points of the window's content view with the origin at
// its top-left corner and y growing downwards, as the page measures them.
// Later entries lie on top of earlier ones.
//
// Main actor only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Geometry/Geometry.hpp"

namespace platform {
class View;
class Window;
}  // namespace platform

namespace tovel {

enum class DragRegionBehavior { drag, noDrag };

/// "drag" or "no-drag".
std::string_view rawValue(DragRegionBehavior behavior);
/// The behaviour whose raw value is exactly `text`, or none.
std::optional<DragRegionBehavior> dragRegionBehavior(std::string_view text);

struct DragRegionEntry {
  platform::CGRect rect;
  DragRegionBehavior behavior = DragRegionBehavior::drag;

  /// One region from a page's region object: "x", "y", "width", "height"
  /// (numbers) and "behavior" ("drag" or "no-drag"). The rectangle is
  /// standardised and widened to whole points (origin down, far edges up).
  /// None for a missing or mistyped member, an unknown behaviour, an empty
  /// rectangle, or one whose edges are not finite.
  static std::optional<DragRegionEntry> fromDictionary(const boost::json::object& dictionary);

  friend bool operator==(const DragRegionEntry&, const DragRegionEntry&) = default;
};

/// The regions of one window, in the page's order.
struct DragRegionState {
  /// Every entry has a positive width and height.
  std::vector<DragRegionEntry> entries;

  /// Replaces the entries with those of `entries` that have a positive
  /// width and height, in their order.
  void setEntries(std::vector<DragRegionEntry> entries);

  friend bool operator==(const DragRegionState&, const DragRegionState&) = default;
};

/// A window that keeps drag regions.
class WindowDragRegionHosting {
 public:
  virtual ~WindowDragRegionHosting() = default;

  DragRegionState& dragRegionState() { return dragRegionState_; }
  const DragRegionState& dragRegionState() const { return dragRegionState_; }
  void setDragRegionState(DragRegionState state) { dragRegionState_ = std::move(state); }
  /// Whether a drag from a region activates the application afterwards
  /// (for a window that was not key): windows do, panels do not.
  virtual bool activatesApplicationAfterWindowDrag() const { return true; }

  /// `DragRegionState::setEntries` on this window's state.
  void setDragRegions(std::vector<DragRegionEntry> entries) { dragRegionState_.setEntries(std::move(entries)); }

 private:
  DragRegionState dragRegionState_;
};

/// Empties the regions of `window` when it keeps any; a main-frame
/// navigation of its page starts.
void resetDragRegions(platform::Window& window);

/// The behaviour of the region that decides `point` (in `contentView`'s own
/// coordinates): the last entry whose rectangle holds it (left and top edges
/// inside, right and bottom edges outside). None outside the view's bounds
/// or in no region.
std::optional<DragRegionBehavior> dragRegionBehavior(platform::CGPoint point, const WindowDragRegionHosting& window,
                                                     const platform::View& contentView);

/// Whether `pointInWindow` (window coordinates) is not a drag point: false
/// only when a `drag` region decides it. True for a window that keeps no
/// regions or has no content view.
bool isNonDragPoint(platform::CGPoint pointInWindow, const platform::Window& window);

}  // namespace tovel
