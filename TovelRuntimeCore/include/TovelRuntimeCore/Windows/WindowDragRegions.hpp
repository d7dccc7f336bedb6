#pragma once
// Drag regions: the parts of a window's content that move the window when
// dragged (and the parts inside them that do not), as the page reports
// them. A window that keeps them adopts `WindowDragRegionHosting`.
//
// Main actor only.

#include <vector>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Windowing/Window.hpp"

namespace tovel {

/// One region, in the content view's coordinates with the origin at the top
/// left (the page's own); `draggable` false marks a part that does not drag.
struct WindowDragRegion {
  platform::CGRect rect;
  bool draggable = true;

  friend bool operator==(const WindowDragRegion&, const WindowDragRegion&) = default;
};

/// A window that keeps drag regions.
class WindowDragRegionHosting {
 public:
  virtual ~WindowDragRegionHosting() = default;

  /// The regions in the order the page gave them (later ones lie on top).
  const std::vector<WindowDragRegion>& dragRegions() const { return dragRegions_; }
  void setDragRegions(std::vector<WindowDragRegion> regions) { dragRegions_ = std::move(regions); }

 private:
  std::vector<WindowDragRegion> dragRegions_;
};

/// Whether `pointInWindow` (window coordinates) lies outside every drag
/// region of `window`: the last region that contains it decides. True when
/// the window keeps no regions, has no content view or no region contains
/// the point.
bool isNonDragPoint(platform::CGPoint pointInWindow, const platform::Window& window);

}  // namespace tovel
