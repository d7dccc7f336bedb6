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

void WebViewPanel::close() {
  if (controller_) controller_->prepareForClose();
  platform::Panel::close();
}

}  // namespace tovel
