// PLACEHOLDER (wincore): the window and panel classes and their configuration; to be replaced.
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"

#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowDelegate.hpp"

namespace tovel {

// Casts across from the window class to the hosting interface. The result is null for a null
// window and for a window that doesn't implement the interface, so callers must check it.
DynamicWindowHosting* dynamicWindowHosting(platform::Window* window) {
  return dynamic_cast<DynamicWindowHosting*>(window);
}
const DynamicWindowHosting* dynamicWindowHosting(const platform::Window* window) {
  return dynamic_cast<const DynamicWindowHosting*>(window);
}

// The same configuration id names both the base window's web view and the dynamic window state,
// which keeps the two matched.
DynamicWindow::DynamicWindow(WebViewWindow::MakeKey key, const DynamicWindowConfiguration& configuration)
    : WebViewWindow(key, WebViewIdentifier::custom(configuration.id), configuration.styleMask),
      dynamicWindowState_(std::make_unique<DynamicWindowState>(configuration.id)) {}

// Works in two steps: the window is constructed and owned by a shared_ptr first, and only then is
// its content built. Creating a DynamicWindow without this method leaves it without content, frame
// and title.
std::shared_ptr<DynamicWindow> DynamicWindow::make(const DynamicWindowConfiguration& configuration) {
  auto window = std::make_shared<DynamicWindow>(WebViewWindow::MakeKey{}, configuration);
  WebViewWindowOptions options;
  options.style = configuration.styleMask;
  options.webPreferences = configuration.webPreferences;
  options.acceptsFirstMouse = configuration.acceptsFirstMouse;
  // The container background is used only for a framed, opaque window; a window that is frameless
  // or transparent goes without it.
  options.usesContainerBackground = configuration.hasFrame && !configuration.isTransparent;
  options.rendersTransparentBackground = configuration.rendersTransparentBackground;
  window->buildContent(options);
  configureDynamicWindow(*window, configuration);
  return window;
}

// The argument is moved into the member first, so setDelegate has to be given the member;
// `delegate` is empty by then. Both delegate slots thus refer to the same object.
void DynamicWindow::setDynamicWindowDelegate(std::shared_ptr<DynamicWindowDelegate> delegate) {
  dynamicWindowDelegate_ = std::move(delegate);
  setDelegate(dynamicWindowDelegate_);
}
bool DynamicWindow::canBecomeKeyWindow() const { return WebViewWindow::canBecomeKeyWindow(); }
platform::CGRect DynamicWindow::constrainFrameRect(platform::CGRect frame,
                                                   const std::shared_ptr<platform::Screen>& screen) {
  return WebViewWindow::constrainFrameRect(frame, screen);
}
void DynamicWindow::sendEvent(const platform::Event& event) { WebViewWindow::sendEvent(event); }
void DynamicWindow::close() { WebViewWindow::close(); }
void DynamicWindow::zoom(const std::any& sender) { WebViewWindow::zoom(sender); }
// Overridden to do nothing, so a request for a new tab has no effect on this window.
void DynamicWindow::newWindowForTab(const std::any&) {}

DynamicPanelWindow::DynamicPanelWindow(WebViewPanel::MakeKey key, const DynamicWindowConfiguration& configuration)
    : WebViewPanel(key, WebViewIdentifier::custom(configuration.id), configuration.styleMask),
      dynamicWindowState_(std::make_unique<DynamicWindowState>(configuration.id)) {}

// Builds the panel's content here, where DynamicWindow leaves that to buildContent. Monitoring of
// web loading starts before the controller is created and attached.
std::shared_ptr<DynamicPanelWindow> DynamicPanelWindow::make(const DynamicWindowConfiguration& configuration) {
  auto panel = std::make_shared<DynamicPanelWindow>(WebViewPanel::MakeKey{}, configuration);
  panel->webLoading()->startMonitoring();
  // Uses the same custom identifier as the panel's constructor, so the panel and its controller
  // are known by one id.
  auto controller = WebViewController::make(WebViewIdentifier::custom(configuration.id), std::nullopt, {},
                                            configuration.webPreferences, configuration.acceptsFirstMouse,
                                            configuration.rendersTransparentBackground);
  // The one controller fills two roles, as the panel's web view controller and as its content view
  // controller; replacing it means setting both.
  panel->setWebViewController(controller);
  panel->setContentViewController(controller);
  configureDynamicWindow(*panel, configuration);
  return panel;
}

// Keeps the two delegate slots in step, as DynamicWindow does.
void DynamicPanelWindow::setDynamicWindowDelegate(std::shared_ptr<DynamicWindowDelegate> delegate) {
  dynamicWindowDelegate_ = std::move(delegate);
  setDelegate(dynamicWindowDelegate_);
}
bool DynamicPanelWindow::canBecomeKeyWindow() const { return WebViewPanel::canBecomeKeyWindow(); }
bool DynamicPanelWindow::canBecomeMainWindow() const { return WebViewPanel::canBecomeMainWindow(); }
platform::CGRect DynamicPanelWindow::constrainFrameRect(platform::CGRect frame,
                                                        const std::shared_ptr<platform::Screen>& screen) {
  return WebViewPanel::constrainFrameRect(frame, screen);
}
void DynamicPanelWindow::sendEvent(const platform::Event& event) { WebViewPanel::sendEvent(event); }
void DynamicPanelWindow::close() { WebViewPanel::close(); }
void DynamicPanelWindow::zoom(const std::any& sender) { WebViewPanel::zoom(sender); }
void DynamicPanelWindow::newWindowForTab(const std::any&) {}

// Shared by windows and panels through the hosting interface. Both make methods call it last, so
// the configured frame and title are applied after the content is in place.
void configureDynamicWindow(DynamicWindowHosting& window, const DynamicWindowConfiguration& configuration) {
  window.hostWindow().setFrame(configuration.frame, false);
  window.hostWindow().setTitle(configuration.title);
}

}  // namespace tovel
