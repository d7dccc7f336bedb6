// Tabs, stacking order and the handles other code refers to a window by,
// and four window actions: showing without activating, reloading the page,
// destroying without the close handshake and leaving the zoomed state. A
// missing window changes nothing, except for the handles and "moveAbove",
// which fail with "Window not found: " and the identifier.
#include <any>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include <boost/json/object.hpp>

#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {
namespace window_tab_methods {

/// A row that sends the managed window one of its tab actions.
template <void (platform::Window::*action)(const std::any&)>
boost::json::value sendTabAction(const boost::json::object* params, platform::Window*) {
  if (const auto window = DynamicWindowManager::shared().window(windowparams::requiredId(params))) {
    ((*window).*action)(std::any());
  }
  return windowparams::success();
}

/// A row that runs one manager operation on "id".
template <void (DynamicWindowManager::*operation)(const std::string&)>
boost::json::value runOperation(const boost::json::object* params, platform::Window*) {
  (DynamicWindowManager::shared().*operation)(windowparams::requiredId(params));
  return windowparams::success();
}

/// The managed window "id"; `executionFailed` when there is none.
std::shared_ptr<platform::Window> existingWindow(const boost::json::object* params) {
  const auto id = windowparams::requiredId(params);
  auto window = DynamicWindowManager::shared().window(id);
  if (!window) throw NativeMethodError::executionFailed("Window not found: " + id);
  return window;
}

const std::array<WindowMethodRow, 15> rows = {{
    {"window.selectPreviousTab", sendTabAction<&platform::Window::selectPreviousTab>},
    {"window.selectNextTab", sendTabAction<&platform::Window::selectNextTab>},
    {"window.showAllTabs", sendTabAction<&platform::Window::toggleTabOverview>},
    {"window.mergeAllWindows", sendTabAction<&platform::Window::mergeAllWindows>},
    {"window.moveTabToNewWindow", sendTabAction<&platform::Window::moveTabToNewWindow>},
    {"window.toggleTabBar", sendTabAction<&platform::Window::toggleTabBar>},
    {"window.addTabbedWindow",
     [](const boost::json::object* params, platform::Window*) {
       const auto [id, windowId] = windowparams::idAndString(params, "windowId");
       DynamicWindowManager::shared().addTabbedWindow(id, windowId);
       return windowparams::success();
     }},
    {"window.moveTop",
     [](const boost::json::object* params, platform::Window*) {
       // In front even while another application is active.
       if (const auto window = DynamicWindowManager::shared().window(windowparams::requiredId(params))) {
         window->orderFrontRegardless();
       }
       return windowparams::success();
     }},
    {"window.moveAbove",
     [](const boost::json::object* params, platform::Window*) {
       const auto [id, mediaSourceId] = windowparams::idAndString(params, "mediaSourceId");
       DynamicWindowManager::shared().moveAbove(id, mediaSourceId);
       return windowparams::success();
     }},
    {"window.getMediaSourceId",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       return boost::json::object{{"mediaSourceId", ScreenCoordinateSpace::mediaSourceId(*existingWindow(params))}};
     }},
    {"window.getNativeWindowHandle",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       return boost::json::object{
           {"nativeWindowHandle", ScreenCoordinateSpace::nativeWindowHandle(*existingWindow(params))}};
     }},
    {"window.showInactive", runOperation<&DynamicWindowManager::showWindowInactive>},
    {"window.reload", runOperation<&DynamicWindowManager::reloadWindow>},
    {"window.destroy",
     [](const boost::json::object* params, platform::Window*) {
       // Without the close handshake, but the backend still hears "closed".
       DynamicWindowManager::shared().destroyWindow(windowparams::requiredId(params), /*suppressCloseEvent=*/false);
       return windowparams::success();
     }},
    {"window.unmaximize", runOperation<&DynamicWindowManager::unmaximizeWindow>},
}};

}  // namespace window_tab_methods

void registerWindowTabMethods(NativeMethodRegistry& registry) {
  registerWindowMethodRows(registry, window_tab_methods::rows);
}

}  // namespace tovel
