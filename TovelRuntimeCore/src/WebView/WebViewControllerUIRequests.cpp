/*
 * Receives the web view's requests for user interface, such as new web views, dialogs, file choice
 * and media capture, and passes them to the implementations in platform::UIDelegate. Where a
 * request has a completion or decision handler, it is moved along, so the base class gives the
 * answer. The controller keeps nothing about a request once the call returns.
 */
#include "TovelRuntimeCore/WebView/WebViewController.hpp"

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

// The controller as its web view's UI delegate: window.open, JavaScript
// dialogs, file pickers and camera and microphone requests.

namespace tovel {

// The only request here answered by return value and not through a handler; the base class's
// result goes back unchanged.
std::shared_ptr<platform::WebView> WebViewController::createWebView(
    platform::WebView& webView, const std::shared_ptr<platform::WebViewConfiguration>& configuration,
    const platform::NavigationAction& action, const platform::WindowFeatures& features) {
  return platform::UIDelegate::createWebView(webView, configuration, action, features);
}

// The page's script waits in alert() until the handler has run, so a replacement for this call
// must run it on every path.
void WebViewController::runJavaScriptAlertPanel(platform::WebView& webView, const std::string& message,
                                                const platform::FrameInfo& frame,
                                                std::function<void()> completionHandler) {
  platform::UIDelegate::runJavaScriptAlertPanel(webView, message, frame, std::move(completionHandler));
}

// The handler's bool becomes the result of confirm() in the page.
void WebViewController::runJavaScriptConfirmPanel(platform::WebView& webView, const std::string& message,
                                                  const platform::FrameInfo& frame,
                                                  std::function<void(bool)> completionHandler) {
  platform::UIDelegate::runJavaScriptConfirmPanel(webView, message, frame, std::move(completionHandler));
}

// An empty optional stands for a cancelled prompt, which differs from an empty string that the
// user confirmed.
void WebViewController::runJavaScriptTextInputPanel(platform::WebView& webView, const std::string& prompt,
                                                    const std::optional<std::string>& defaultText,
                                                    const platform::FrameInfo& frame,
                                                    std::function<void(std::optional<std::string>)> completionHandler) {
  platform::UIDelegate::runJavaScriptTextInputPanel(webView, prompt, defaultText, frame, std::move(completionHandler));
}

// As with the text prompt, an empty optional means that no choice was made.
void WebViewController::runOpenPanel(platform::WebView& webView, const platform::OpenPanelParameters& parameters,
                                     const platform::FrameInfo& frame,
                                     std::function<void(std::optional<std::vector<platform::URL>>)> completionHandler) {
  platform::UIDelegate::runOpenPanel(webView, parameters, frame, std::move(completionHandler));
}

// The handler is moved to the base class, so the permission decision is made there and must not be
// given again here.
void WebViewController::requestMediaCapturePermission(platform::WebView& webView,
                                                      const platform::SecurityOrigin& origin,
                                                      const platform::FrameInfo& frame, platform::MediaCaptureType type,
                                                      std::function<void(platform::PermissionDecision)> decisionHandler) {
  platform::UIDelegate::requestMediaCapturePermission(webView, origin, frame, type, std::move(decisionHandler));
}

}  // namespace tovel
