#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"

#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"

namespace tovel {
namespace webviewwindow {

constexpr platform::WindowStyleMask windowStyle = platform::WindowStyleMask::titled |
                                                  platform::WindowStyleMask::closable |
                                                  platform::WindowStyleMask::resizable;

}  // namespace webviewwindow

WebViewWindow::WebViewWindow(platform::CGRect contentRect, WebViewIdentifier id, std::shared_ptr<WebLoading> webLoading,
                             std::shared_ptr<WebViewController> controller)
    : platform::Window(contentRect, webviewwindow::windowStyle),
      id_(std::move(id)),
      webLoading_(std::move(webLoading)),
      controller_(std::move(controller)) {}

std::shared_ptr<WebViewWindow> WebViewWindow::make(WebViewIdentifier id, std::shared_ptr<WebViewController> controller,
                                                   platform::CGRect contentRect) {
  platform::MainActor::assertIsolated();
  // The monitor exists before the platform window and starts right after it.
  auto monitor = WebLoading::make(id);
  auto window = std::make_shared<WebViewWindow>(contentRect, std::move(id), monitor, controller);
  monitor->startMonitoring();
  if (controller) window->setContentViewController(controller);
  return window;
}

WebViewWindow::WebViewWindow(MakeKey, WebViewIdentifier id, platform::WindowStyleMask style)
    : platform::Window(platform::CGRect::zero(), style), id_(id), webLoading_(WebLoading::make(id)) {}

std::shared_ptr<WebViewWindow> WebViewWindow::make(WebViewIdentifier id, WebViewWindowOptions options) {
  platform::MainActor::assertIsolated();
  auto window = std::make_shared<WebViewWindow>(MakeKey{}, std::move(id), options.style);
  window->buildContent(options);
  return window;
}

// PLACEHOLDER (winclass): the container, the configuration and the observers are still to come.
void WebViewWindow::buildContent(const WebViewWindowOptions& options) {
  webLoading_->startMonitoring();
  controller_ = WebViewController::make(id_, options.query, options.userScripts, options.webPreferences,
                                        options.acceptsFirstMouse, options.rendersTransparentBackground);
  setContentViewController(controller_);
}

void WebViewWindow::close() {
  if (controller_) controller_->prepareForClose();
  platform::Window::close();
}

bool WebViewWindow::handleAnnotationKeyEquivalent(const platform::Event&) { return false; }

WebViewPanel::WebViewPanel(platform::CGRect contentRect, WebViewIdentifier id, std::shared_ptr<WebLoading> webLoading,
                           std::shared_ptr<WebViewController> controller)
    : platform::Panel(contentRect, webviewwindow::windowStyle),
      id_(std::move(id)),
      webLoading_(std::move(webLoading)),
      controller_(std::move(controller)) {}

std::shared_ptr<WebViewPanel> WebViewPanel::make(WebViewIdentifier id, std::shared_ptr<WebViewController> controller,
                                                 platform::CGRect contentRect) {
  platform::MainActor::assertIsolated();
  auto monitor = WebLoading::make(id);
  auto panel = std::make_shared<WebViewPanel>(contentRect, std::move(id), monitor, controller);
  monitor->startMonitoring();
  if (controller) panel->setContentViewController(controller);
  return panel;
}

WebViewPanel::WebViewPanel(MakeKey, WebViewIdentifier id, platform::WindowStyleMask style)
    : platform::Panel(platform::CGRect::zero(), style), id_(id), webLoading_(WebLoading::make(id)) {}

void WebViewPanel::close() {
  if (controller_) controller_->prepareForClose();
  platform::Panel::close();
}

}  // namespace tovel
