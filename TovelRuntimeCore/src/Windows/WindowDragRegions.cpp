/*
 * Tells whether a point in a window should be left to the page rather than drag the window. It
 * converts the point into the page's top-left coordinates and lets the last listed region
 * containing it decide; without a match the answer is true, so dragging is opt-in.
 */
#include "TovelRuntimeCore/Windows/WindowDragRegions.hpp"

namespace tovel {

bool isNonDragPoint(platform::CGPoint pointInWindow, const platform::Window& window) {
  const auto* host = dynamic_cast<const WindowDragRegionHosting*>(&window);
  if (host == nullptr || host->dragRegions().empty()) return true;
  const auto contentView = window.contentView();
  if (!contentView) return true;
  platform::CGPoint point = contentView->convertPointFrom(pointInWindow, nullptr);
  // Regions are measured from the top left, as the page measures them.
  if (!contentView->isFlipped()) point.y = contentView->bounds().size.height - point.y;
  const auto& regions = host->dragRegions();
  // Later regions override earlier ones: a non-draggable button listed after a draggable strip
  // stays clickable.
  for (auto region = regions.rbegin(); region != regions.rend(); ++region) {
    const auto& rect = region->rect;
    const bool inside = point.x >= rect.origin.x && point.x < rect.origin.x + rect.size.width &&
                        point.y >= rect.origin.y && point.y < rect.origin.y + rect.size.height;
    if (inside) return !region->draggable;
  }
  return true;
}

}  // namespace tovel
