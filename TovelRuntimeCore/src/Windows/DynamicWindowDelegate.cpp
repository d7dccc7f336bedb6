// PLACEHOLDER (winevents): only the page's full screen follows the window yet; to be replaced.
#include "TovelRuntimeCore/Windows/DynamicWindowDelegate.hpp"

#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace tovel {
namespace {

// Turns a platform window's delegate callbacks into calls on the objects behind it. The window is
// cast to `WebHost` to reach its web view controller, which is told when full screen is about to
// begin, has begun and has ended. A window that is no web host, or has no controller, gets no such
// call. Closing is allowed for every window, and a closing web host is taken out of the manager's
// table.
std::shared_ptr<WebViewController> controllerOf(platform::Window& window) {
  const auto* host = dynamic_cast<const WebHost*>(&window);
  return host != nullptr ? host->webViewController() : nullptr;
}

}  // namespace

DynamicWindowDelegate::DynamicWindowDelegate(std::weak_ptr<platform::Window> window) : window_(std::move(window)) {}

bool DynamicWindowDelegate::windowShouldClose(platform::Window&) { return true; }

void DynamicWindowDelegate::windowWillClose(platform::Window& window) {
  if (const auto* host = dynamic_cast<const WebHost*>(&window)) {
    // Passing the window's address lets the manager tell this window from a newer one stored under
    // the same identifier.
    DynamicWindowManager::shared().removeWindow(host->id().rawValue(), &window);
  }
}

void DynamicWindowDelegate::windowWillEnterFullScreen(platform::Window& window) {
  // The shared pointer lives until the statement ends, so the controller cannot be destroyed while
  // it handles the call.
  if (auto controller = controllerOf(window)) controller->ownerWindowWillEnterFullScreen();
}

void DynamicWindowDelegate::windowDidEnterFullScreen(platform::Window& window) {
  if (auto controller = controllerOf(window)) controller->ownerWindowDidEnterFullScreen();
}

void DynamicWindowDelegate::windowWillExitFullScreen(platform::Window&) {}

void DynamicWindowDelegate::windowDidExitFullScreen(platform::Window& window) {
  if (auto controller = controllerOf(window)) controller->ownerWindowDidExitFullScreen();
}

}  // namespace tovel
