/*
 * Turns the drag and no-drag rectangles a page reports into entries on a window, and answers
 * whether a given point may move that window. fromDictionary checks and rounds one rectangle,
 * setEntries stores the list in order, and isNonDragPoint converts a window point and looks it up.
 * Order carries meaning, because a later entry overrides an earlier one where they overlap. Points
 * that no entry covers do not drag.
 */
#include "TovelRuntimeCore/Windows/WindowDragRegions.hpp"

#include <cmath>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Windowing/Window.hpp"

namespace tovel {
namespace dragregions {

// The JSON library stores whole numbers and fractions as different kinds, so 12 and 12.5 need
// separate branches. Numbers written as strings are refused.
std::optional<double> numberMember(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_double()) return value->get_double();
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  return std::nullopt;
}

bool hasArea(const platform::CGRect& rect) { return rect.size.width > 0 && rect.size.height > 0; }

}  // namespace dragregions

std::string_view rawValue(DragRegionBehavior behavior) {
  return behavior == DragRegionBehavior::drag ? "drag" : "no-drag";
}

std::optional<DragRegionBehavior> dragRegionBehavior(std::string_view text) {
  if (text == "drag") return DragRegionBehavior::drag;
  if (text == "no-drag") return DragRegionBehavior::noDrag;
  return std::nullopt;
}

std::optional<DragRegionEntry> DragRegionEntry::fromDictionary(const boost::json::object& dictionary) {
  const auto x = dragregions::numberMember(dictionary, "x");
  const auto y = dragregions::numberMember(dictionary, "y");
  const auto width = dragregions::numberMember(dictionary, "width");
  const auto height = dragregions::numberMember(dictionary, "height");
  if (!x || !y || !width || !height) return std::nullopt;
  const auto* behaviorValue = dictionary.if_contains("behavior");
  if (behaviorValue == nullptr || !behaviorValue->is_string()) return std::nullopt;
  const auto behavior = dragRegionBehavior(std::string_view(behaviorValue->get_string()));
  if (!behavior) return std::nullopt;

  // A negative size is turned around first: x 10 with width -4 becomes x 6 with width 4.
  const platform::CGRect standard = platform::CGRect(*x, *y, *width, *height).standardized();
  // Written as negations so that NaN, for which each comparison is false, is refused along with
  // zero.
  if (!(standard.size.width > 0) || !(standard.size.height > 0)) return std::nullopt;
  // The smallest rectangle with whole-point edges that holds the region.
  const double left = std::floor(standard.origin.x);
  // Rounding outwards never shrinks a region: y 10.4 with height 5.2 spans 10.4 to 15.6 and
  // becomes 10 to 16, a height of 6.
  const double top = std::floor(standard.origin.y);
  const double right = std::ceil(standard.origin.x + standard.size.width);
  const double bottom = std::ceil(standard.origin.y + standard.size.height);
  // Two finite inputs can still add up to infinity, as 1e308 plus 1e308 does.
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) {
    return std::nullopt;
  }
  return DragRegionEntry{platform::CGRect(left, top, right - left, bottom - top), *behavior};
}

void DragRegionState::setEntries(std::vector<DragRegionEntry> newEntries) {
  // Entries can also be built without fromDictionary, so empty ones are removed here too. The
  // order of the rest is kept.
  std::erase_if(newEntries, [](const DragRegionEntry& entry) { return !dragregions::hasArea(entry.rect); });
  entries = std::move(newEntries);
}

void resetDragRegions(platform::Window& window) {
  if (auto* host = dynamic_cast<WindowDragRegionHosting*>(&window)) host->setDragRegionState({});
}

std::optional<DragRegionBehavior> dragRegionBehavior(platform::CGPoint point, const WindowDragRegionHosting& window,
                                                     const platform::View& contentView) {
  const auto bounds = contentView.bounds();
  // Near edges count as inside and far edges as outside, so two regions that touch never both
  // claim a point.
  const bool inside = point.x >= bounds.origin.x && point.x < bounds.origin.x + bounds.size.width &&
                      point.y >= bounds.origin.y && point.y < bounds.origin.y + bounds.size.height;
  if (!inside) return std::nullopt;
  // Regions count from the top edge, as the page measures them.
  if (!contentView.isFlipped()) point.y = bounds.size.height - point.y;
  const auto& entries = window.dragRegionState().entries;
  // Searched from the back so that the last match wins: a no-drag button listed after a drag bar
  // stays clickable.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const auto& rect = entry->rect;
    if (point.x >= rect.origin.x && point.x < rect.origin.x + rect.size.width && point.y >= rect.origin.y &&
        point.y < rect.origin.y + rect.size.height) {
      return entry->behavior;
    }
  }
  return std::nullopt;
}

bool isNonDragPoint(platform::CGPoint pointInWindow, const platform::Window& window) {
  const auto* host = dynamic_cast<const WindowDragRegionHosting*>(&window);
  // Without a host or a content view there are no regions to consult, and the answer falls on the
  // side of not dragging.
  if (host == nullptr) return true;
  const auto contentView = window.contentView();
  if (!contentView) return true;
  const auto point = contentView->convertPointFrom(pointInWindow, nullptr);
  // A point outside all regions gives an empty result, which also differs from drag and so counts
  // as non-drag.
  return dragRegionBehavior(point, *host, *contentView) != DragRegionBehavior::drag;
}

}  // namespace tovel
