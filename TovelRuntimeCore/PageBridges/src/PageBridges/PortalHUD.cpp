// The HUD portal: the `HUDWindow` panel and the controller's operations that
// create, place, resize and fade it.

#include <cmath>

#include "PageBridges/PortalSupport.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUI/Screen.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Views/Animation.hpp"
#include "TovelRuntimeCore/PageBridges/PortalTrace.hpp"
#include "TovelRuntimeCore/PageBridges/PortalWindowController.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

namespace {

using platform::CGRect;
using platform::CGSize;
using platform::WindowStyleMask;

constexpr double hudFadeOutDuration = 1.0;
// Distance in points from the bottom of the safe area, or from y = 0 when the parent's screen is
// not known.
constexpr double hudBottomOffset = 150;
constexpr platform::CGFloat hudCornerRadius = 12;

std::string hudText(const void* window) { return portal_detail::describe("HUDWindow", window); }

}  // namespace

// ---------------------------------------------------------------- HUDWindow

HUDWindow::HUDWindow(MakeKey)
    : platform::Panel(CGRect::zero(),
                      WindowStyleMask::titled | WindowStyleMask::nonactivatingPanel |
                          WindowStyleMask::fullSizeContentView,
                      platform::BackingStoreType::buffered, false) {}

HUDWindow::~HUDWindow() { pelmora::logger::debug(pelmora::Log::Domains::app, "💀 HUDWindow deinit"); }

// Builds a borderless-looking, clear panel at pop-up menu level that the user cannot move. It
// comes out hidden and with a 0 x 0 frame; createHUDPortal places and shows it, and
// resizeHUDWindow later gives it a size.
std::shared_ptr<HUDWindow> HUDWindow::make() {
  platform::MainActor::assertIsolated();
  auto window = std::make_shared<HUDWindow>(MakeKey());
  window->setFloatingPanel(true);
  window->setTitleVisibility(platform::WindowTitleVisibility::hidden);
  window->setTitlebarAppearsTransparent(true);
  window->setMovableByWindowBackground(false);
  window->setMovable(false);
  window->setTabbingMode(platform::WindowTabbingMode::disallowed);
  window->setAnimationBehavior(platform::WindowAnimationBehavior::none);
  window->setLevel(platform::NSPopUpMenuWindowLevel);
  window->setBackgroundColor(portal_detail::clearColor());
  window->setOpaque(false);
  window->setHasShadow(false);
  window->setMinSize(CGSize{0, 0});
  window->orderOut();
  window->setContentViewController(window->containerViewController());
  // Set after the content view controller, so that this frame is the one the new window ends up
  // with.
  window->setFrame(CGRect(platform::CGPoint{0, 0}, window->minSize()), false);
  return window;
}

const std::shared_ptr<pelmora::WindowContainerViewController>& HUDWindow::containerViewController() {
  // Made on first use and then kept, so make and createHUDPortal work on the same container.
  if (!containerViewController_) {
    containerViewController_ = std::make_shared<pelmora::WindowContainerViewController>(
        true, platform::VisualEffectView::Material::windowBackground,
        platform::VisualEffectView::BlendingMode::behindWindow, portal_detail::clearColor(),
        platform::VisualEffectView::State::followsWindowActiveState, false);
  }
  return containerViewController_;
}

void HUDWindow::close() {
  // Set before the base class closes the panel, so code that runs during the close already finds
  // the window marked as closed.
  closed_ = true;
  platform::Panel::close();
}

// ---------------------------------------------------------------- the controller's HUD operations

std::shared_ptr<platform::WebView> PortalWindowController::createHUDPortal(
    const std::shared_ptr<platform::WebView>& parentWebView,
    const std::shared_ptr<platform::WebViewConfiguration>& configuration) {
  // At most one HUD is held. The member is emptied before the old panel closes, so it no longer
  // refers to that panel while close runs.
  if (auto previous = std::exchange(hudWindow_, nullptr)) previous->close();
  // A fade of the previous HUD may have left this set, and animateHUDWindowOut would then return
  // at once for the new window.
  isAnimatingOut_ = false;

  auto window = HUDWindow::make();
  auto containerView = window->containerViewController()->view();
  if (const auto& layer = containerView->layer()) layer->setCornerRadius(hudCornerRadius);
  positionHUDWindow(*window, parentWebView);

  auto webView = makePortalWebView(configuration);
  webView->setFrame(containerView->bounds());
  webView->setAutoresizingMask(platform::AutoresizingMask::widthSizable | platform::AutoresizingMask::heightSizable);
  window->setWebView(webView);
  containerView->addSubview(webView);
  auto contentView = window->contentView();
  // The first frame came from the container before the web view was in it; this one follows the
  // window's content view. From here on the autoresizing mask makes the web view follow each
  // resize.
  webView->setFrame(contentView ? contentView->bounds() : CGRect::zero());

  window->orderFrontRegardless();
  // This reference keeps the panel alive after the function returns and is what the later HUD
  // operations look up.
  hudWindow_ = window;
  PortalTrace::log("HUD portal created", {{"hudWebView", portal_detail::describe("WebView", webView.get())},
                                          {"hudWindow", hudText(window.get())},
                                          {"parentWebView", portal_detail::describe("WebView", parentWebView.get())}});
  return webView;
}

void PortalWindowController::positionHUDWindow(HUDWindow& window,
                                               const std::shared_ptr<platform::WebView>& relativeTo) {
  // Only the origin changes here; the window keeps its size. Without a parent web view, a window
  // around it or a screen for that window, the code falls through to the centred placement at the
  // end.
  const CGRect frame = window.frame();
  auto parentWindow = relativeTo ? std::dynamic_pointer_cast<platform::Window>(relativeTo->window()) : nullptr;
  auto screen = parentWindow ? pelmora::screenContainingTopLeftCorner(*parentWindow) : nullptr;
  if (screen) {
    const CGRect safe = pelmora::safeAreaFrame(*screen);
    // Centres the window in the safe area, on whole points. A new 0 x 0 HUD in a safe area 1440
    // wide that starts at (0, 0) lands at (720, 150).
    const double x = std::floor(safe.minX() + (safe.width() - frame.width()) * 0.5);
    const double y = std::round(safe.minY() + hudBottomOffset);
    window.setFrame(CGRect(x, y, frame.size.width, frame.size.height), true);
    return;
  }
  window.center();
  CGRect centred = window.frame();
  // Only the horizontal centring is kept; the height is replaced by the fixed offset.
  centred.origin.y = hudBottomOffset;
  window.setFrame(centred, true);
}

void PortalWindowController::resizeHUDWindow(HUDWindow& window, CGSize size) {
  const CGRect frame = window.frame();
  // The centre stays where it is while the size changes. From a 0 x 0 frame at (720, 150), a size
  // of 200 x 100 gives the origin (620, 100), so the bottom offset ends up as the height of the
  // HUD's centre.
  const double x = frame.origin.x + frame.size.width * 0.5 - size.width * 0.5;
  const double y = frame.origin.y + frame.size.height * 0.5 - size.height * 0.5;
  window.setFrame(CGRect(x, y, size.width, size.height), true);
  // Lays out the content now, so the web view has its new size before the window is ordered to the
  // front.
  if (auto contentView = window.contentView()) contentView->layoutSubtreeIfNeeded();
  window.orderFront();
  pelmora::logger::debug(pelmora::Log::Domains::app,
                         {"PortalWindowController resized HUD window to: ", size.width, " x ", size.height});
  PortalTrace::log("HUD resized",
                   {{"hudWindow", hudText(&window)}, {"size", portal_detail::sizeText(size.width, size.height)}});
}

void PortalWindowController::animateHUDWindowOut(const std::shared_ptr<HUDWindow>& window) {
  // One fade at a time: a second request during a fade is dropped, so the page is told of the end
  // once.
  if (isAnimatingOut_) return;
  isAnimatingOut_ = true;
  PortalTrace::log("HUD animate out requested", {{"hudWindow", hudText(window.get())}});
  std::weak_ptr<PortalWindowController> weak = weak_from_this();
  platform::AnimationContext::runAnimationGroup(
      [&](platform::AnimationContext& context) {
        context.setDuration(hudFadeOutDuration);
        platform::animator(window->sharedWindow()).setAlphaValue(0);
      },
      [weak, window] {
        auto self = weak.lock();
        // cancelHUDAnimationIfNeeded clears the flag, and the page must then not hear that the
        // fade is complete.
        if (!self || !self->isAnimatingOut_) return;
        if (const auto& webView = window->webView()) {
          webView->evaluateJavaScript(PortalWindow::animateOutCompleteScript,
                                      [](platform::CFTypeRef, std::optional<platform::Error> error) {
                                        if (!error) {
                                          pelmora::logger::debug(pelmora::Log::Domains::app,
                                                                 "window.onAnimateOutComplete() executed successfully");
                                          return;
                                        }
                                        pelmora::logger::error(pelmora::Log::Domains::app,
                                                               "Error executing window.onAnimateOutComplete()",
                                                               {.underlying = pelmora::AnyError::fromPlatformError(*error)});
                                      });
        }
        // Cleared once the script has been handed over, without waiting for its answer.
        self->isAnimatingOut_ = false;
      });
}

void PortalWindowController::cancelHUDAnimationIfNeeded() {
  auto hud = hudWindow();
  if (!isAnimatingOut_ || !hud) return;
  pelmora::logger::debug(pelmora::Log::Domains::app, "Cancelling HUD animation due to resize");
  // Cleared before the alpha is touched, so the fade's completion finds the flag down and returns
  // without calling the page.
  isAnimatingOut_ = false;
  PortalTrace::log("HUD animate out cancelled", {{"hudWindow", hudText(hud.get())}});
  platform::AnimationContext::runAnimationGroup([&](platform::AnimationContext& context) {
    // A group of zero duration through the same animator replaces the running fade and brings the
    // window back to full opacity at once.
    context.setDuration(0);
    platform::animator(hud->sharedWindow()).setAlphaValue(1);
  });
}

// Dispatches a page message by its name. `hud` must not be null, since fading and resizing
// dereference it; cancelling uses the controller's current HUD instead.
void PortalWindowController::handleHUDMessage(const platform::ScriptMessage& message,
                                              const std::shared_ptr<HUDWindow>& hud) {
  std::map<std::string, std::string, std::less<>> metadata{{"hudWindow", hudText(hud.get())},
                                                            {"message", message.name}};
  auto object = platform::cfCast<platform::CFDictionary>(message.body);
  // Width and height are read for every message so the trace can show them, but only a resize
  // needs them. If the body is no dictionary, or either member is not a number, a resize message
  // is traced and otherwise ignored.
  auto width = object ? platform::cfCast<platform::CFNumber>(object->get("width")) : nullptr;
  auto height = object ? platform::cfCast<platform::CFNumber>(object->get("height")) : nullptr;
  if (width && height) metadata["size"] = portal_detail::sizeText(width->doubleValue(), height->doubleValue());
  PortalTrace::log("HUD message received", metadata);
  if (message.name == PortalMessage::animateOut) {
    animateHUDWindowOut(hud);
  } else if (message.name == PortalMessage::cancelAnimateOut) {
    cancelHUDAnimationIfNeeded();
  } else if (message.name == PortalMessage::resizeWindow && width && height) {
    resizeHUDWindow(*hud, CGSize{width->doubleValue(), height->doubleValue()});
  }
}

}  // namespace tovel
