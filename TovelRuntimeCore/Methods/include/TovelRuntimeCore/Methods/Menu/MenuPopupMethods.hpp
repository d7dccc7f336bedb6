#pragma once
// "menu.popup" and "menu.closePopup": a menu template popped up over a
// window, at a point or at the mouse, answering with the item chosen once
// the menu closed; and the closing of the newest popup.
//
// "menu.popup" parameters: "items" (array of item templates, required),
// "x" and "y" (numbers; both needed, and -1 for either means the mouse),
// "coordinateSpace" ("view" for the window's content, anything else the
// screen), "positioningItem" (a number, its fraction dropped), "minWidth"
// (a number) and "windowId" (a backend window used in place of the caller's).
// The answer is {"commandId", "event"} for an item that reports clicks, {}
// for anything else (dismissed, cancelled, a standard role, or the
// popup's window closed while it tracked).
//
// Main actor only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Menu/ApplicationMenuManager.hpp"

namespace platform {
class Menu;
class Window;
}  // namespace platform

namespace tovel {

class MenuPopupMethod final : public NativeMethod {
 public:
  explicit MenuPopupMethod(std::string methodName) : methodName(std::move(methodName)) {}
  std::string_view name() const override { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* window) override;

  std::string methodName;
};

class MenuClosePopupMethod final : public NativeMethod {
 public:
  explicit MenuClosePopupMethod(std::string methodName) : methodName(std::move(methodName)) {}
  std::string_view name() const override { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* window) override;

  std::string methodName;
};

/// Pops `menu` up (see MenuPopupPresentation.hpp for the place) and returns
/// once it closed. While it tracks, its clicks (submenus included) go to
/// `onClick` when one is given, and it is the newest of the open popups.
/// Closing its window closes it.
platform::Async<void> showPopup(std::shared_ptr<platform::Menu> menu, std::optional<platform::CGPoint> point,
                                std::optional<std::int64_t> positioningItem, std::string coordinateSpace,
                                std::shared_ptr<platform::Window> window, ApplicationMenuManager::ClickHandler onClick);

}  // namespace tovel
