#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace tovel {

DynamicWindowManager& DynamicWindowManager::shared() {
  static DynamicWindowManager manager;
  return manager;
}

WebHost* DynamicWindowManager::webHost(const std::string& windowId) const {
  const auto found = windows.find(windowId);
  if (found == windows.end()) return nullptr;
  return dynamic_cast<WebHost*>(found->second.get());
}

void DynamicWindowManager::loadURL(const std::string& windowId, const std::string& urlText,
                                   std::optional<std::int64_t> requestId, std::optional<WebViewLoadURLOptions> options) {
  const auto url = platform::URL::fromString(urlText);
  if (!url || url->scheme().empty()) {
    pelmora::logger::error(pelmora::Log::Domains::app, "Invalid URL for window: " + urlText);
    return;
  }
  auto* host = webHost(windowId);
  if (host == nullptr) return;
  if (auto controller = host->webViewController()) controller->loadURL(*url, requestId, options);
}

bool DynamicWindowManager::isSimpleFullScreen(const std::string& windowId) const {
  return simpleFullScreenStates.contains(windowId);
}

namespace dynamicwindows {

std::shared_ptr<WebViewController> controllerOf(platform::Window& window) {
  const auto* host = dynamic_cast<const WebHost*>(&window);
  return host != nullptr ? host->webViewController() : nullptr;
}

}  // namespace dynamicwindows

void DynamicWindowDelegate::windowWillEnterFullScreen(platform::Window& window) {
  if (auto controller = dynamicwindows::controllerOf(window)) controller->ownerWindowWillEnterFullScreen();
}

void DynamicWindowDelegate::windowDidEnterFullScreen(platform::Window& window) {
  if (auto controller = dynamicwindows::controllerOf(window)) controller->ownerWindowDidEnterFullScreen();
}

void DynamicWindowDelegate::windowDidExitFullScreen(platform::Window& window) {
  if (auto controller = dynamicwindows::controllerOf(window)) controller->ownerWindowDidExitFullScreen();
}

std::string windowEventParams(const std::string& windowId, const WindowEventPayload& payload) {
  boost::json::object params;
  params["windowId"] = windowId;
  if (payload.title) params["title"] = *payload.title;
  if (payload.explicitSet) params["explicitSet"] = *payload.explicitSet;
  return boost::json::serialize(params);
}

namespace dynamicwindowmanager {

/// Sends "window:event:" + `name` with `params` from a detached task.
void sendWindowEvent(const std::string& name, std::string params) {
  std::string method = "window:event:" + name;
  auto send = platform::Task<void>::detached([method = std::move(method), params = std::move(params)]() -> platform::Async<void> {
    co_await TovelIPC::nodeStdio()->sendEventData(method, params);
  });
}

/// The window's identifier text, when it is a web host.
std::optional<std::string> webHostIdentifier(const platform::Window& window) {
  const auto* host = dynamic_cast<const WebHost*>(&window);
  if (host == nullptr) return std::nullopt;
  return host->id().rawValue();
}

}  // namespace dynamicwindowmanager

void emitWindowEvent(const std::string& name, const platform::Window& window, const WindowEventPayload& payload) {
  const auto windowId = dynamicwindowmanager::webHostIdentifier(window);
  if (!windowId) return;
  dynamicwindowmanager::sendWindowEvent(name, windowEventParams(*windowId, payload));
}

void emitSwipeEvent(const std::string& direction, const platform::Window& window) {
  const auto windowId = dynamicwindowmanager::webHostIdentifier(window);
  if (!windowId) return;
  boost::json::object params{{"windowId", *windowId}, {"direction", direction}};
  dynamicwindowmanager::sendWindowEvent("swipe", boost::json::serialize(params));
}

void emitRotateGestureEvent(double rotation, const platform::Window& window) {
  const auto windowId = dynamicwindowmanager::webHostIdentifier(window);
  if (!windowId) return;
  boost::json::object params{{"windowId", *windowId}, {"rotation", rotation}};
  dynamicwindowmanager::sendWindowEvent("rotate-gesture", boost::json::serialize(params));
}

std::int64_t webProcessIdentifier(const platform::WebView& webView) {
  try {
    if (const auto number = platform::cfCast<platform::CFNumber>(webView.valueForKey("_webProcessIdentifier"))) {
      return number->longLongValue();
    }
  } catch (const std::exception&) {
    // An engine without the property has no number to give.
  }
  return 0;
}

}  // namespace tovel
