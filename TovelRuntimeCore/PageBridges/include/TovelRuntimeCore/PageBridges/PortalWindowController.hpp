#pragma once
// The native side of portals for one web view. A page opens a portal with
// window.open, without a target, on an "about:blank" URL whose query item
// "feature" names it: "tooltip" (any number, keyed by the item "id", placed
// against a rectangle of the page) or "hud" (one heads-up panel near the
// bottom of the screen). The web view host hands every such open to
// `createPortalWebView`, which answers the portal's web view, or none (the
// page then gets null from window.open).
//
// A portal page gets only the portal page API (its user content controller
// is replaced): `window.resizeTo(width, height)` posts "resizeWindow",
// `window.animateOut()` posts "animateOut" and `window.cancelAnimateOut()`
// posts "cancelAnimateOut"; when a fade-out has ended the native side
// evaluates "window.onAnimateOutComplete();" in the page. The controller is
// the navigation and UI delegate of every portal web view: a failed
// navigation, an ended web-content process or the page's window.close()
// closes the portal.
//
// Tooltips leave the controller's set when their window closes, as the
// controller hears of it (an observer task on the main actor, cancelled with
// the controller). The HUD is held until it closes; `hudWindow()` reads none
// once it has closed.
//
// Bad input never throws: an open that is not a portal (no URL, no query, no
// "feature" or no value, an unknown feature, an unreadable tooltip
// placement) answers none; misshapen page messages are ignored.
//
// Made with `make`; main actor only. Trace lines go through `PortalTrace`.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PelmoraBase/Tasks/AnyTask.hpp"
#include "PelmoraBase/Wrappers/Single.hpp"
#include "PelmoraMacOSUI/WindowContainerViewController.hpp"
#include "Platform/WebKit/Navigation.hpp"
#include "Platform/WebKit/UIDelegate.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/Windowing/Panel.hpp"
#include "TovelRuntimeCore/PageBridges/PortalWindow.hpp"

namespace tovel {

/// The names of the portal page API's script-message handlers.
namespace PortalMessage {
inline constexpr const char* resizeWindow = "resizeWindow";
inline constexpr const char* animateOut = "animateOut";
inline constexpr const char* cancelAnimateOut = "cancelAnimateOut";
}  // namespace PortalMessage

/// What portal web views answer in place of the engine's view: a click on
/// an inactive portal reaches the page at once, and the view takes the
/// first responder.
platform::WebViewBehavior portalWebViewBehavior();

/// Passes each script message on to `delegate` while it lives and drops it
/// otherwise, so a portal configuration (whose user content controller holds
/// its handlers strongly) does not keep the controller alive.
class WeakScriptMessageHandler final : public platform::ScriptMessageHandler {
 public:
  explicit WeakScriptMessageHandler(const std::shared_ptr<platform::ScriptMessageHandler>& delegate)
      : delegate_(delegate) {}
  ~WeakScriptMessageHandler() override;
  std::shared_ptr<platform::ScriptMessageHandler> delegate() const { return delegate_.lock(); }
  void didReceiveScriptMessage(platform::UserContentController& controller,
                               const platform::ScriptMessage& message) override;

 private:
  std::weak_ptr<platform::ScriptMessageHandler> delegate_;
};

/// The heads-up portal: a floating, non-activating panel at the pop-up menu
/// level, 0 by 0 and hidden when made, with a window-background blur (corner
/// radius 12) behind its web view. It never becomes key and is no child of
/// the page's window.
class HUDWindow final : public platform::Panel {
 public:
  /// Make it with `make`.
  struct MakeKey {
    explicit MakeKey() = default;
  };
  explicit HUDWindow(MakeKey);
  ~HUDWindow() override;
  static std::shared_ptr<HUDWindow> make();

  const std::shared_ptr<platform::WebView>& webView() const { return webView_; }
  void setWebView(std::shared_ptr<platform::WebView> webView) { webView_ = std::move(webView); }
  /// Made on first use.
  const std::shared_ptr<pelmora::WindowContainerViewController>& containerViewController();
  bool canBecomeKeyWindow() const override { return false; }
  /// Whether it was closed (a closed HUD is over; a new open makes a new one).
  bool isClosed() const { return closed_; }
  void close() override;

 private:
  std::shared_ptr<platform::WebView> webView_;
  std::shared_ptr<pelmora::WindowContainerViewController> containerViewController_;
  bool closed_ = false;
};

class PortalWindowController final : public platform::ScriptMessageHandler,
                                     public platform::NavigationDelegate,
                                     public platform::UIDelegate,
                                     public std::enable_shared_from_this<PortalWindowController> {
 public:
  /// The controller of `parentWebView` (held weakly); starts watching
  /// windows close.
  static std::shared_ptr<PortalWindowController> make(const std::shared_ptr<platform::WebView>& parentWebView);
  PortalWindowController(const PortalWindowController&) = delete;
  PortalWindowController& operator=(const PortalWindowController&) = delete;

  /// The portal's web view for the open `action` of `parentWebView` with the
  /// `configuration` the engine proposes (which it prepares for every
  /// "feature" value, known or not), or none.
  std::shared_ptr<platform::WebView> createPortalWebView(
      const std::shared_ptr<platform::WebView>& parentWebView,
      const std::shared_ptr<platform::WebViewConfiguration>& configuration, const platform::NavigationAction& action);

  /// Closes every portal that `webView` opened: its tooltips and, when it is
  /// the controller's web view, the HUD. For the web view host's
  /// preparation for closing.
  void closePortals(const platform::WebView& webView);

  std::shared_ptr<platform::WebView> parentWebView() const { return parentWebView_.lock(); }
  /// The live HUD, or null (also once it has closed).
  std::shared_ptr<HUDWindow> hudWindow() const;
  /// The live tooltip portals.
  const std::set<std::shared_ptr<PortalWindow>>& portalWindows() const { return portalWindows_; }
  bool isAnimatingOut() const { return isAnimatingOut_; }

  // The HUD.
  std::shared_ptr<platform::WebView> createHUDPortal(const std::shared_ptr<platform::WebView>& parentWebView,
                                                     const std::shared_ptr<platform::WebViewConfiguration>& configuration);
  void positionHUDWindow(HUDWindow& window, const std::shared_ptr<platform::WebView>& relativeTo);
  void resizeHUDWindow(HUDWindow& window, platform::CGSize size);
  void animateHUDWindowOut(const std::shared_ptr<HUDWindow>& window);
  void cancelHUDAnimationIfNeeded();

  /// The page's window.close() and the end of failed portals: orders the
  /// web view's window out and closes it.
  void closePortal(platform::WebView& webView);

  // Page messages.
  void didReceiveScriptMessage(platform::UserContentController& controller,
                               const platform::ScriptMessage& message) override;
  // Navigation delegate of portal web views.
  void didFinishNavigation(platform::WebView& webView, const std::shared_ptr<platform::Navigation>& navigation) override;
  void didFailNavigation(platform::WebView& webView, const std::shared_ptr<platform::Navigation>& navigation,
                         const platform::Error& error) override;
  void webContentProcessDidTerminate(platform::WebView& webView) override;
  // UI delegate of portal web views.
  void webViewDidClose(platform::WebView& webView) override;

  /// Made by `make` only.
  struct MakeKey {
    explicit MakeKey() = default;
  };
  PortalWindowController(MakeKey, const std::shared_ptr<platform::WebView>& parentWebView);

 private:
  void startWatchingWindowsClose();
  void windowWillClose(const std::shared_ptr<platform::Window>& window);
  void preparePortalConfiguration(const std::shared_ptr<platform::WebViewConfiguration>& configuration);
  void installPortalPageAPI(platform::UserContentController& controller);
  std::shared_ptr<platform::WebView> createTooltipPortal(
      const std::shared_ptr<platform::WebView>& parentWebView,
      const std::shared_ptr<platform::WebViewConfiguration>& configuration,
      const std::vector<platform::URL::QueryItem>& queryItems);
  std::shared_ptr<platform::WebView> makePortalWebView(
      const std::shared_ptr<platform::WebViewConfiguration>& configuration);
  void handlePortalWindowMessage(const platform::ScriptMessage& message, PortalWindow& portalWindow);
  void handleHUDMessage(const platform::ScriptMessage& message, const std::shared_ptr<HUDWindow>& hud);
  std::map<std::string, std::string, std::less<>> portalTraceMetadata(platform::WebView& webView) const;

  std::weak_ptr<platform::WebView> parentWebView_;
  std::shared_ptr<HUDWindow> hudWindow_;
  std::set<std::shared_ptr<PortalWindow>> portalWindows_;
  bool isAnimatingOut_ = false;
  pelmora::Single<pelmora::AnyTask> windowWillCloseObserver_;
};

}  // namespace tovel
