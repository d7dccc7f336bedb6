/*
 * Works out where a popup menu appears and tidies up the windows around it. Before tracking,
 * tooltips of the target window are closed, the item to position is looked up and the page's point
 * is turned into a location in a view or on the screen. After tracking, the web view is sent the
 * mouse-up events for buttons released while the menu was open. A missing window mostly falls back
 * to the key window, and bad input leads to a logged fallback instead of an error.
 */
#include "TovelRuntimeCore/Methods/Menu/MenuPopupPresentation.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/PageBridges/PortalWindow.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {
namespace {

namespace Log = pelmora::Log;

/// A number as the logs write it: shortest form, whole numbers with ".0".
std::string popupNumber(double value) {
  // The shortest form of a double takes at most 24 characters, so the buffer is large enough and
  // the error code needs no check.
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, written.ptr);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::string popupPoint(platform::CGPoint point) {
  return "(" + popupNumber(point.x) + ", " + popupNumber(point.y) + ")";
}

std::string popupOptionalIndex(std::optional<std::int64_t> index) {
  return index ? std::to_string(*index) : "nil";
}

// Can still be null when the application has no key window, so callers test the result.
std::shared_ptr<platform::Window> popupWindowOrKey(const std::shared_ptr<platform::Window>& window) {
  return window ? window : platform::Application::shared()->keyWindow();
}

// The null view marks the location as screen coordinates; a placement with a view is in that
// view's own coordinates.
MenuPopupPlacement atMouse() { return MenuPopupPlacement{platform::Event::mouseLocation(), nullptr}; }

}  // namespace

// Picks the window named by "windowId". An absent or non-string id quietly gives the fallback,
// while an id that matches no window gives it with a warning; the fallback itself may be null.
std::shared_ptr<platform::Window> resolveMenuWindow(const boost::json::object* params,
                                                    const std::shared_ptr<platform::Window>& fallbackWindow) {
  const boost::json::value* id = params != nullptr ? params->if_contains("windowId") : nullptr;
  if (id == nullptr || !id->is_string()) return fallbackWindow;
  const std::string windowId(id->get_string());
  if (auto found = DynamicWindowManager::shared().window(windowId)) return found;
  pelmora::logger::warning(Log::Domains::app, "Could not find menu target window",
                           {.event = [&](Log::MessageEvent& event) { event.metadata["windowId"] = windowId; }});
  return fallbackWindow;
}

// Gives null when no index was asked for or when it lies outside the menu. With 3 items, 0 to 2
// are accepted, while 3 and -1 are logged and ignored, as are the extreme values that popupIndex
// yields for huge numbers.
std::shared_ptr<platform::MenuItem> menuItemToPosition(const platform::Menu& menu, std::optional<std::int64_t> index) {
  if (!index) return nullptr;
  const auto count = static_cast<std::int64_t>(menu.numberOfItems());
  if (*index >= 0 && *index < count) return menu.items()[static_cast<std::size_t>(*index)];
  pelmora::logger::warning(Log::Domains::app, "MenuPopup: ignoring invalid positioningItem",
                           {.event = [&](Log::MessageEvent& event) {
                             event.metadata["positioningItem"] = std::to_string(*index);
                             event.metadata["itemCount"] = std::to_string(count);
                           }});
  return nullptr;
}

// Searches depth first, the view itself before its subviews and these in order, so a web view
// nested in the first subview wins over a direct second subview.
std::shared_ptr<platform::WebView> firstWebView(const std::shared_ptr<platform::View>& view) {
  if (!view) return nullptr;
  if (auto webView = std::dynamic_pointer_cast<platform::WebView>(view)) return webView;
  for (const auto& subview : view->subviews()) {
    if (auto found = firstWebView(subview)) return found;
  }
  return nullptr;
}

// Chooses among three placements: the mouse when there is no point, a point in a view for the
// space "view", and a screen point for any other space name, known or not. Points come in with y
// counted downwards from the top.
MenuPopupPlacement menuPopupPlacement(std::optional<platform::CGPoint> point, const std::string& coordinateSpace,
                                      const std::shared_ptr<platform::Window>& window,
                                      std::optional<std::int64_t> positioningItem) {
  const auto logDebug = [](const std::string& text) { pelmora::logger::debug(Log::Domains::app, text); };
  if (!point) {
    MenuPopupPlacement placement = atMouse();
    logDebug("MenuPopup: using mouseLocation=" + popupPoint(placement.location) +
             ", positioningItem=" + popupOptionalIndex(positioningItem));
    return placement;
  }
  if (coordinateSpace == "view") {
    const auto target = popupWindowOrKey(window);
    const auto content = target ? target->contentView() : nullptr;
    if (!content) {
      pelmora::logger::warning(Log::Domains::app,
                               "MenuPopup: no window available for view coordinates, falling back to mouseLocation");
      return atMouse();
    }
    // Coordinates of the page are relative to its web view, which may be smaller than the window's
    // content; the content view stands in when no web view is found.
    std::shared_ptr<platform::View> view = firstWebView(content);
    if (!view) view = content;
    const bool flipped = view->isFlipped();
    // An unflipped view counts y upwards from its bottom edge. With a height of 600, a point 100
    // below the top becomes y = 500, while a flipped view takes the point as it is.
    const platform::CGPoint viewPoint = flipped ? *point : platform::CGPoint{point->x, view->bounds().size.height - point->y};
    logDebug("MenuPopup: point=" + popupPoint(*point) + ", viewPoint=" + popupPoint(viewPoint) +
             ", isFlipped=" + (flipped ? "true" : "false") + ", positioningItem=" + popupOptionalIndex(positioningItem));
    return MenuPopupPlacement{viewPoint, std::move(view)};
  }
  const platform::CGRect frame = referenceScreenFrame(window.get());
  // Screen coordinates also grow upwards, so y is taken from the frame's top edge. For a frame
  // with minX 0 and maxY 1080, the point (50, 100) becomes (50, 980).
  const platform::CGPoint screenPoint{frame.minX() + point->x, frame.maxY() - point->y};
  logDebug("MenuPopup: point=" + popupPoint(*point) + ", screenPoint=" + popupPoint(screenPoint) +
           ", positioningItem=" + popupOptionalIndex(positioningItem));
  return MenuPopupPlacement{screenPoint, nullptr};
}

void closeMenuTooltips(const std::shared_ptr<platform::Window>& window) {
  const auto target = popupWindowOrKey(window);
  if (!target) return;
  for (const auto& child : target->childWindows()) {
    // The cast picks out tooltip windows, so that other child windows stay open.
    if (std::dynamic_pointer_cast<TooltipWindow>(child)) child->close();
  }
}

// Tells the web view about releases that took place while the menu was tracking. A page that saw
// the button go down would otherwise go on treating it as held.
void deliverBalancingMouseUpToWebView(std::uint64_t buttons, const std::shared_ptr<platform::Window>& window) {
  // With no button down at the start there is nothing to balance. If a button is still down now,
  // its release is yet to come, and sending one here would end the press too early.
  if (buttons == 0 || platform::Event::pressedMouseButtons() != 0) return;
  const auto target = popupWindowOrKey(window);
  if (!target) return;
  const auto webView = firstWebView(target->contentView());
  if (!webView) return;
  const platform::CGPoint location = target->mouseLocationOutsideOfEventStream();
  // Bit 0 is the left button and bit 1 the right. A mask of 1 sends one left mouse-up, 3 sends
  // left and then right, and a mask with just higher bits sends nothing.
  for (const std::uint64_t button : {std::uint64_t{1} << 0, std::uint64_t{1} << 1}) {
    if ((buttons & button) == 0) continue;
    platform::Event event;
    event.type = button == 1 ? platform::EventType::leftMouseUp : platform::EventType::rightMouseUp;
    event.locationInWindow = location;
    // Both locations describe the pointer's position now, after tracking, not where the button was
    // pressed.
    event.locationOnScreen = target->convertPointToScreen(location);
    event.modifierFlags = platform::Event::currentModifierFlags();
    event.timestamp = platform::ProcessInfo::systemUptime();
    event.windowNumber = target->windowNumber();
    event.eventNumber = 0;
    event.clickCount = 1;
    event.pressure = 0;
    event.buttonNumber = button == 1 ? 0 : 1;
    if (button == 1) {
      webView->mouseUp(event);
    } else {
      webView->rightMouseUp(event);
    }
    pelmora::logger::debug(Log::Domains::app, "MenuPopup: delivered balancing mouse-up to web view after menu tracking");
  }
}

}  // namespace tovel
