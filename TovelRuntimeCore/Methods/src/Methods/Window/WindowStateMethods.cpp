// The display state of a window (minimized, maximized, restored), its focus,
// its whole state in one dictionary, its parent and children, whether the
// application has any web-view window and which managed window has focus,
// and the parity-test hook that makes a window report a manual resize and
// move.
#include <cmath>
#include <cstdint>
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Platform/Application/Application.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/WebView/WebViewUIRequests.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {
namespace window_state_methods {

constexpr std::string_view autotestOnlyText =
    "window.autotestEmitManualWindowEvents is only available during parity autotests";

/// A row whose one parameter is "id" and whose work is one manager
/// operation; it answers {"success": true}.
template <void (DynamicWindowManager::*operation)(const std::string&)>
boost::json::value runIdOperation(const boost::json::object* params, platform::Window*) {
  const std::string id = windowparams::requiredId(params);
  (DynamicWindowManager::shared().*operation)(id);
  return windowparams::success();
}

boost::json::value optionalString(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return boost::json::value(*text);
}

/// `value` to the nearest whole number (halves away from zero), or
/// `executionFailed` naming `key` when that is no 64-bit integer.
std::int64_t roundedSide(double value, std::string_view key) {
  const double rounded = std::round(value);
  if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) {
    throw NativeMethodError::executionFailed(std::string(key) + " does not round to a 64-bit integer");
  }
  return static_cast<std::int64_t>(rounded);
}

boost::json::value emitManualWindowEvents(const boost::json::object* params, platform::Window*) {
  // Outside a parity test nothing is read, not even the identifier.
  if (!isAutotestParityScenario()) throw NativeMethodError::executionFailed(std::string(autotestOnlyText));
  const std::string id = windowparams::requiredId(params);
  auto& manager = DynamicWindowManager::shared();
  DynamicWindowHosting* window = manager.hosting(id);
  if (window == nullptr) throw NativeMethodError::executionFailed("Window not found: " + id);

  const platform::CGRect frame = window->hostWindow().frame();
  const double width = windowparams::number(params, "width").value_or(frame.size.width);
  const double height = windowparams::number(params, "height").value_or(frame.size.height);
  // Refused before anything is reported: the reply could not carry them.
  const std::int64_t roundedWidth = roundedSide(width, "width");
  const std::int64_t roundedHeight = roundedSide(height, "height");

  manager.simulateWillResize(*window, platform::CGSize{width, height});
  manager.simulateWillMove(*window);
  manager.simulateDidMove(*window);
  return boost::json::object{{"width", roundedWidth}, {"height", roundedHeight}};
}

const WindowMethodRow rows[] = {
    {"window.minimize", runIdOperation<&DynamicWindowManager::minimizeWindow>},
    {"window.maximize", runIdOperation<&DynamicWindowManager::maximizeWindow>},
    {"window.restore", runIdOperation<&DynamicWindowManager::restoreWindow>},
    {"window.focus", runIdOperation<&DynamicWindowManager::focusWindow>},
    {"window.blur", runIdOperation<&DynamicWindowManager::blurWindow>},
    {"window.getState",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       return DynamicWindowManager::shared().getWindowState(windowparams::requiredId(params));
     }},
    {"window.isModal",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       return boost::json::object{{"modal", DynamicWindowManager::shared().isModal(windowparams::requiredId(params))}};
     }},
    {"window.setParentWindow",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       const std::string id = windowparams::requiredId(params);
       // Absent, null or of another type: no parent.
       DynamicWindowManager::shared().setParentWindow(id, windowparams::string(params, "parentId"));
       return windowparams::success();
     }},
    {"window.getParentWindow",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       const std::string id = windowparams::requiredId(params);
       auto& manager = DynamicWindowManager::shared();
       const DynamicWindowHosting* window = manager.hosting(id);
       return boost::json::object{
           {"parentId", optionalString(window != nullptr ? manager.parentWindowId(*window) : std::nullopt)}};
     }},
    {"window.getChildWindows",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       boost::json::array ids;
       for (auto& child : DynamicWindowManager::shared().childWindowIds(windowparams::requiredId(params))) {
         ids.emplace_back(child);
       }
       return boost::json::object{{"windowIds", std::move(ids)}};
     }},
    {"window.hasWindows",
     [](const boost::json::object*, platform::Window*) -> boost::json::value {
       // Any window hosting a web view counts, managed or not, shown or not.
       bool found = false;
       for (const auto& window : platform::Application::shared()->windows()) {
         if (dynamic_cast<const WebHost*>(window.get()) != nullptr) {
           found = true;
           break;
         }
       }
       return boost::json::object{{"hasWindows", found}};
     }},
    {"window.getFocused",
     [](const boost::json::object*, platform::Window*) -> boost::json::value {
       return boost::json::object{{"windowId", optionalString(DynamicWindowManager::shared().focusedWindowId())}};
     }},
    {"window.autotestEmitManualWindowEvents", emitManualWindowEvents},
};

}  // namespace window_state_methods

void registerWindowStateMethods(NativeMethodRegistry& registry) {
  registerWindowMethodRows(registry, window_state_methods::rows);
}

}  // namespace tovel
