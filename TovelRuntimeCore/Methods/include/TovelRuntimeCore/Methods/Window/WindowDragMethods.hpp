#pragma once
// "window.setDragRegions" and "window.startDrag": the page's drag regions
// for its own window, and a window drag the page starts itself. Neither
// reads an "id": both act on the calling window.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "Platform/Events/Event.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace platform {
class Window;
}

namespace tovel {

/// The left mouse-down a drag the runtime starts itself begins from: at
/// `locationInWindow` of `window` (and the pointer's place on the screen),
/// no modifier keys, one click at full pressure, event number 0, stamped
/// with the system uptime. None when the location is not a finite point.
std::optional<platform::Event> makeDragEvent(const platform::Window& window, platform::CGPoint locationInWindow);

/// "window.setDragRegions": "regions", an array of {"x", "y", "width",
/// "height", "behavior"} objects (anything else: no regions), replacing the
/// calling window's regions. {"success": false} when the calling window
/// keeps no drag regions (or there is none).
struct WindowSetDragRegionsMethod final : NativeMethod {
  explicit WindowSetDragRegionsMethod(std::string name = "window.setDragRegions") : methodName(std::move(name)) {}
  std::string methodName;
  std::string_view name() const override { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* window) override;
};

/// "window.startDrag": the calling window (else the key, else the main
/// window) follows the pointer until the button is released; true always.
struct WindowStartDragMethod final : NativeMethod {
  explicit WindowStartDragMethod(std::string name = "window.startDrag") : methodName(std::move(name)) {}
  std::string methodName;
  std::string_view name() const override { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* window) override;
};

}  // namespace tovel
