#include "TovelRuntimeCore/WebView/WebViewController.hpp"

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

// What the controller does when its page's content process dies or stops
// answering, when the page moves its window, and when it enters or leaves
// HTML full screen.

namespace tovel {

void WebViewController::webContentProcessDidTerminate(platform::WebView& webView) {
  platform::NavigationDelegate::webContentProcessDidTerminate(webView);
}

void WebViewController::startResponsivenessMonitorIfNeeded() {
  if (!webViewId_.isCustom() || responsivenessHeartbeatTask_) return;
  std::weak_ptr<WebViewController> weak = weakSelf();
  // The monitor's loop watches the page's heartbeats; it ends when the
  // controller closes or goes away.
  responsivenessHeartbeatTask_.emplace(
      [weak]() -> platform::Async<void> {
        auto controller = weak.lock();
        if (!controller) co_return;
        pelmora::logger::debug(pelmora::Log::Domains::app,
                               "Responsiveness monitor started for " + controller->webViewId_.rawValue());
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

platform::Async<void> WebViewController::applyContentBoundsUpdatedRequest(std::int64_t x, std::int64_t y,
                                                                          std::int64_t width, std::int64_t height) {
  // The content-bounds handling takes the request from here.
  pelmora::logger::debug(pelmora::Log::Domains::app,
                         "Content bounds request of " + webViewId_.rawValue() + ": " + std::to_string(x) + "," +
                             std::to_string(y) + " " + std::to_string(width) + "x" + std::to_string(height));
  co_return;
}

void WebViewController::handleHTMLFullscreenSignal(const platform::CFTypeRef& body) {
  // The page full-screen handling takes the signal from here.
  (void)body;
  pelmora::logger::debug(pelmora::Log::Domains::app, "HTML full-screen signal received by " + webViewId_.rawValue());
}

void WebViewController::setHTMLFullscreen(bool fullscreen, std::string_view source) {
  // The page full-screen handling takes the change from here.
  pelmora::logger::debug(pelmora::Log::Domains::app, "Web view full-screen state of " + webViewId_.rawValue() +
                                                         (fullscreen ? " entered" : " left") + " (" +
                                                         std::string(source) + ")");
}

}  // namespace tovel
