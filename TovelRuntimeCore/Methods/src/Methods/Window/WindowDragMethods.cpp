/*
 * Lets a page mark the drag regions of its window and start a window drag from script. One method
 * parses the page's region list and hands it to the calling window, which must be a drag-region
 * host; the other picks a window, works out where the mouse is inside it and passes a synthetic
 * mouse-down event to the window's own drag routine. Both run on the main actor, and both answer
 * with a value instead of throwing when there is no suitable window.
 */
#include "TovelRuntimeCore/Methods/Window/WindowDragMethods.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "PelmoraFoundation/Geometry/CGPointSize.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Windows/WindowDragRegions.hpp"

namespace tovel {
namespace windowdragmethods {

/// The calling window, else the application's key window, else its main one.
std::shared_ptr<platform::Window> targetWindow(platform::Window* caller) {
  // The result is an owning pointer, so the chosen window stays alive while the caller works with
  // it.
  if (caller != nullptr) return caller->sharedWindow();
  const auto application = platform::Application::shared();
  if (auto key = application->keyWindow()) return key;
  return application->mainWindow();
}

}  // namespace windowdragmethods

// Builds the left mouse-down that performWindowDrag needs as its starting point. A coordinate that
// is NaN or infinite gives no event, which the caller has to handle.
std::optional<platform::Event> makeDragEvent(const platform::Window& window, platform::CGPoint locationInWindow) {
  if (!std::isfinite(locationInWindow.x) || !std::isfinite(locationInWindow.y)) return std::nullopt;
  platform::Event event;
  event.type = platform::EventType::leftMouseDown;
  event.locationInWindow = locationInWindow;
  // Read from the current mouse position, not derived from locationInWindow, so the two agree only
  // if the caller has just computed its point from the same mouse position.
  event.locationOnScreen = platform::Event::mouseLocation();
  event.modifierFlags = platform::ModifierFlags::none;
  event.timestamp = platform::ProcessInfo::systemUptime();
  event.windowNumber = window.windowNumber();
  event.eventNumber = 0;
  event.clickCount = 1;
  event.pressure = 1.0f;
  return event;
}

platform::Async<boost::json::value> WindowSetDragRegionsMethod::execute(const boost::json::object* params,
                                                                       platform::Window* window) {
  platform::MainActor::assertIsolated();
  // A cast from a null pointer gives null, so a call without a window and a call from a window
  // that hosts no drag regions both end in the branch below.
  auto* host = dynamic_cast<WindowDragRegionHosting*>(window);
  if (host == nullptr) {
    pelmora::logger::warning(pelmora::Log::Domains::app,
                             "window.setDragRegions called without a drag-region window context", {.submit = false});
    co_return windowparams::success(false);
  }
  std::vector<DragRegionEntry> entries;
  // With no "regions" key, or one that is not an array, the list stays empty and is still handed
  // to the host, with a true reply.
  const boost::json::value* regions = params != nullptr ? params->if_contains("regions") : nullptr;
  if (regions != nullptr && regions->is_array()) {
    const auto& array = regions->get_array();
    entries.reserve(array.size());
    for (const auto& region : array) {
      // Entries that are not objects or do not parse are dropped one by one; the remaining ones
      // keep their order.
      if (!region.is_object()) continue;
      if (auto entry = DragRegionEntry::fromDictionary(region.get_object())) entries.push_back(*entry);
    }
  }
  host->setDragRegions(std::move(entries));
  co_return windowparams::success(true);
}

platform::Async<boost::json::value> WindowStartDragMethod::execute(const boost::json::object*,
                                                                  platform::Window* caller) {
  platform::MainActor::assertIsolated();
  const auto window = windowdragmethods::targetWindow(caller);
  if (!window) {
    pelmora::logger::warning(pelmora::Log::Domains::app, "[TovelDrag] No window found for dragging", {.submit = false});
    // The reply is true here as well, so it does not tell the page whether a drag began; only the
    // log does.
    co_return boost::json::value(true);
  }
  const auto mouse = platform::Event::mouseLocation();
  const auto origin = window->frame().origin;
  // Moves the mouse from screen to window coordinates by subtracting the window's origin. With the
  // mouse at (500, 400) and the origin at (300, 250), the point is (200, 150).
  const platform::CGPoint location{mouse.x - origin.x, mouse.y - origin.y};
  if (const auto event = makeDragEvent(*window, location)) {
    window->performWindowDrag(*event);
  } else {
    // Both strings are locals that the logging callback captures by reference, so they must
    // outlive its call. The point is wrapped in a size only to get it formatted.
    const std::string windowNumber = std::to_string(window->windowNumber());
    const std::string where = pelmora::description(platform::CGSize{location.x, location.y});
    pelmora::logger::error(pelmora::Log::Domains::app, "[TovelDrag] \u274C Failed to create mouse event for window drag",
                           {.event = [&](pelmora::Log::MessageEvent& logEvent) {
                             logEvent.metadata["windowNumber"] = windowNumber;
                             logEvent.metadata["location"] = where;
                           }});
  }
  co_return boost::json::value(true);
}

void registerWindowDragMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<WindowSetDragRegionsMethod>());
  registry.registerMethod(std::make_shared<WindowStartDragMethod>());
}

}  // namespace tovel
