#pragma once
// Where a popup menu opens and what it leaves behind.
//
// A popup opens over a window: the one "windowId" names among the
// backend's windows, else the calling window. Its point is in the pages'
// terms (y down): in a window's content (the web view it holds, else the
// content view itself) or on the reference screen, whose top-left corner is
// the origin. While the menu tracks, the web view does not see the mouse go
// up; afterwards it gets the mouse-up it missed, so it does not think a
// button is still held.
//
// Main actor only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Geometry/Geometry.hpp"

namespace boost::json {
class object;
}  // namespace boost::json

namespace platform {
class Menu;
class MenuItem;
class View;
class WebView;
class Window;
}  // namespace platform

namespace tovel {

/// The window "windowId" names among the backend's windows; an id naming
/// none logs a warning and gives `fallbackWindow`, as does no id. May be null.
std::shared_ptr<platform::Window> resolveMenuWindow(const boost::json::object* params,
                                                    const std::shared_ptr<platform::Window>& fallbackWindow);

/// The item of `menu` at `index`; none without an index, and none (logged)
/// for an index outside the items.
std::shared_ptr<platform::MenuItem> menuItemToPosition(const platform::Menu& menu, std::optional<std::int64_t> index);

/// The first web view in `view`'s tree, depth first, `view` itself first.
std::shared_ptr<platform::WebView> firstWebView(const std::shared_ptr<platform::View>& view);

/// Where and in what a popup opens: `view` null means screen coordinates.
struct MenuPopupPlacement {
  platform::CGPoint location;
  std::shared_ptr<platform::View> view;
};

/// The place of a popup at `point` (none: the mouse) in `coordinateSpace`
/// ("view": `window`'s content, else the key window's; anything else: the
/// reference screen), logged as it is worked out.
MenuPopupPlacement menuPopupPlacement(std::optional<platform::CGPoint> point, const std::string& coordinateSpace,
                                      const std::shared_ptr<platform::Window>& window,
                                      std::optional<std::int64_t> positioningItem);

/// Closes the tooltips over `window` (else the key window).
void closeMenuTooltips(const std::shared_ptr<platform::Window>& window);

/// Hands the web view of `window` (else the key window) the mouse-up of each
/// button of `buttons` (bit 0 left, bit 1 right), when no button is held now.
void deliverBalancingMouseUpToWebView(std::uint64_t buttons, const std::shared_ptr<platform::Window>& window);

}  // namespace tovel
