/*
 * Sets window titles, reports title and gesture events for a window, and looks up the process
 * behind its web content.
 */
#include "TovelRuntimeCore/Windows/WindowTitleAndGestures.hpp"

#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {

void DynamicWindowManager::setTitle(const std::string& id, const std::string& title, bool emitEvent) {
  platform::MainActor::assertIsolated();
  auto* hosting = this->hosting(id);
  // An unknown id is ignored, and no event is sent for it.
  if (hosting == nullptr) return;
  hosting->hostWindow().setTitle(title);
  // Sent after the title is set, so a listener that reads the window sees the new one. The event
  // marks the title as explicitly set.
  if (emitEvent) emitWindowEvent("page-title-updated", *hosting, {.title = title, .explicitSet = true});
}

void emitSwipeEvent(const std::string& direction, const DynamicWindowHosting& window) {
  emitWindowEvent("swipe", window, {.direction = direction});
}

void emitRotateGestureEvent(double rotation, const DynamicWindowHosting& window) {
  emitWindowEvent("rotate-gesture", window, {.rotation = rotation});
}

// Returns 0 when the window has no controller yet or the controller has no web view, so callers
// must treat 0 as no process.
std::int64_t webContentsProcessIdentifier(const DynamicWindowHosting& window) {
  const auto controller = const_cast<DynamicWindowHosting&>(window).webHost().webViewController();
  if (!controller) return 0;
  const auto webView = controller->webView();
  return webView ? webProcessIdentifier(*webView) : 0;
}

}  // namespace tovel
