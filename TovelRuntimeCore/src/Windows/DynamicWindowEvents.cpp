// PLACEHOLDER (winevents): the one sender works; the autotest hooks are still to come.
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {
namespace {

// Builds the JSON parameters of window events and sends them to the Node side over IPC. The
// encoder writes the window identifier and then just the details that are set, so an absent detail
// has no key instead of a null. The finished strings go to a detached task, so the caller neither
// waits for the send nor learns how it ended. The simulated moves do nothing, and the simulated
// resize returns the proposed size unchanged.
void putRect(boost::json::object& params, const std::optional<WindowEventRect>& rect, const char* x, const char* y,
             const char* width, const char* height) {
  if (!rect) return;
  params[x] = rect->x;
  params[y] = rect->y;
  params[width] = rect->width;
  params[height] = rect->height;
}

}  // namespace

std::string encodeWindowEventPayload(const DynamicWindowEventPayload& payload) {
  boost::json::object params;
  params["windowId"] = payload.windowId;
  const auto& details = payload.details;
  putRect(params, details.frame, "x", "y", "width", "height");
  putRect(params, details.content, "contentX", "contentY", "contentWidth", "contentHeight");
  putRect(params, details.normal, "normalX", "normalY", "normalWidth", "normalHeight");
  if (details.edge) params["edge"] = *details.edge;
  // The test is on the optional and not on its value: a flag set to false is still written, as
  // false.
  if (details.isAlwaysOnTop) params["isAlwaysOnTop"] = *details.isAlwaysOnTop;
  if (details.title) params["title"] = *details.title;
  if (details.explicitSet) params["explicitSet"] = *details.explicitSet;
  if (details.direction) params["direction"] = *details.direction;
  if (details.rotation) params["rotation"] = *details.rotation;
  if (details.occluded) params["occluded"] = *details.occluded;
  return boost::json::serialize(params);
}

void emitWindowEvent(std::string_view name, const DynamicWindowHosting& window, WindowEventDetails details) {
  std::string method = "window:event:" + std::string(name);
  // Encoded before the task starts, because `window` is a reference that may no longer be valid
  // when the task runs. The task therefore owns its two strings and nothing of the window.
  std::string params = encodeWindowEventPayload({window.dynamicWindowState().windowId, std::move(details)});
  auto send = platform::Task<void>::detached([method = std::move(method), params = std::move(params)]() -> platform::Async<void> {
    co_await TovelIPC::nodeStdio()->sendEventData(method, params);
  });
}

platform::CGSize DynamicWindowManager::simulateWillResize(DynamicWindowHosting&, platform::CGSize proposed) {
  return proposed;
}
void DynamicWindowManager::simulateWillMove(DynamicWindowHosting&) {}
void DynamicWindowManager::simulateDidMove(DynamicWindowHosting&) {}

}  // namespace tovel
