#pragma once
// The windows and panels that show one web view. Each builds its own
// content: a `WindowContainerViewController` as the content view controller
// and, inside it, the `WebViewController` whose view is the web view. Each
// has the identifier of its web view and a load monitor started with the
// window, and lets its controller let go of the page (`prepareForClose`)
// before it closes (except in the template host).
//
//   auto window = WebViewWindow::make(WebViewIdentifier::custom("w1"), WebViewWindowOptions{});
//   window->setFrame(frame, true);
//   window->makeActive();          // key and front once the page has loaded
//
// The window also handles, for itself and the dynamic panel: left
// mouse-downs on the resize edges (`WindowResizeEdges`) and in the page's
// drag regions (`handleDragRegionMouseDown`), the title-bar double-click
// action, the full-screen workaround for unified toolbars and frame changes
// during a live resize (deferred by one main-queue turn).
//
// Main actor only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Notifications/Notification.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/Windowing/Panel.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Inspector/TovelFloatingToolbar.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewPreferences.hpp"
#include "TovelRuntimeCore/WebView/WebViewWindowHost.hpp"
#include "TovelRuntimeCore/Windows/WindowDragRegions.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace platform {
class WebView;
}  // namespace platform

namespace pelmora {
class WindowContainerViewController;
}  // namespace pelmora

namespace tovel {

/// The script a window runs in its page before it first reveals itself.
inline constexpr const char* prepareInitialRevealFocusScript = "window.__tovelPrepareInitialRevealFocus?.();";

/// The frame edges a point lies on for resizing (window coordinates, origin
/// at the bottom left).
struct WindowResizeEdges {
  std::int64_t rawValue = 0;

  static const WindowResizeEdges left;
  static const WindowResizeEdges right;
  static const WindowResizeEdges bottom;
  static const WindowResizeEdges top;

  /// The edges under `point` in a window of `windowSize`: 13-point corner
  /// squares, 13-point side bands over the full height, 6-point bottom and
  /// top bands; a point outside is clamped in first. Empty for a size that
  /// is not positive.
  static WindowResizeEdges edges(platform::CGPoint point, platform::CGSize windowSize);

  bool isEmpty() const { return rawValue == 0; }
  bool contains(WindowResizeEdges other) const { return (rawValue & other.rawValue) == other.rawValue; }
  friend WindowResizeEdges operator|(WindowResizeEdges a, WindowResizeEdges b) { return {a.rawValue | b.rawValue}; }
  friend bool operator==(WindowResizeEdges, WindowResizeEdges) = default;
};

inline constexpr WindowResizeEdges WindowResizeEdges::left{1};
inline constexpr WindowResizeEdges WindowResizeEdges::right{2};
inline constexpr WindowResizeEdges WindowResizeEdges::bottom{4};
inline constexpr WindowResizeEdges WindowResizeEdges::top{8};

/// Whether `window` can change size along an axis `edges` concern: its
/// minimum (at least 1) is below its maximum (the maximum size when positive
/// and finite, else unbounded; never below the minimum).
bool canResizeAlong(const platform::Window& window, WindowResizeEdges edges);

/// A left mouse-down in a drag region of `window` (which must keep drag
/// regions): drags the window, or runs the title-bar double-click action for
/// a double click, and answers true; false leaves the event to the platform
/// (not movable, no content view, not a drag point, the title-bar strip of
/// an inactive window, a standard button).
bool handleDragRegionMouseDown(platform::Window& window, const platform::Event& event);

/// Hides or shows the close, miniaturize and zoom buttons the window has.
void setStandardWindowButtonsHidden(platform::Window& window, bool hidden);

/// What the user's double click on the title bar does: handed to the
/// window's private frame view ("_themeFrame") as a double click when the
/// system offers one with "_handlePossibleDoubleClickForEvent:" (keeping the
/// given event's location, modifiers, time, number and pressure; without an
/// event, the pointer's current place), else the window zooms.
void performTitleBarDoubleClickAction(platform::Window& window, const platform::Event* event = nullptr);

/// What a web view window is built with besides its identifier.
struct WebViewWindowOptions {
  platform::WindowStyleMask style =
      platform::WindowStyleMask::titled | platform::WindowStyleMask::closable | platform::WindowStyleMask::resizable;
  /// Handed to the web view controller unchanged.
  std::optional<std::string> query;
  std::vector<platform::UserScript> userScripts;
  WebViewPreferences webPreferences;
  bool acceptsFirstMouse = false;
  /// False: the content shows no translucent background of its own.
  bool usesContainerBackground = true;
  bool rendersTransparentBackground = false;
};

class WebViewWindow : public platform::Window,
                      public WebHost,
                      public WindowDragRegionHosting,
                      public WebViewWindowHost {
 public:
  /// A titled, closable, resizable window showing `controller`'s view
  /// directly (for code that made the controller itself, such as tests).
  static std::shared_ptr<WebViewWindow> make(WebViewIdentifier id, std::shared_ptr<WebViewController> controller,
                                             platform::CGRect contentRect = platform::CGRect(0, 0, 800, 600));
  /// A window that builds its own content: the container and, inside it, a
  /// new web view controller made from `options`. Hidden, with a zero
  /// frame; its frame, title and visibility are the caller's.
  static std::shared_ptr<WebViewWindow> make(WebViewIdentifier id, WebViewWindowOptions options);
  ~WebViewWindow() override;

  const WebViewIdentifier& id() const override { return id_; }
  WebViewLoadStatus webViewStatus() const override { return webLoading_->status(); }
  /// The controller inside the window's container.
  std::shared_ptr<WebViewController> webViewController() const override;
  const std::shared_ptr<WebLoading>& webLoading() const { return webLoading_; }
  /// The hosted web view (the controller's view).
  const std::shared_ptr<platform::WebView>& webView() const { return webView_; }
  /// The container, for windows that built their own content.
  const std::shared_ptr<pelmora::WindowContainerViewController>& containerViewController() const {
    return container_;
  }

  /// Runs `action` once the page is ready or failed (see `WebLoading`).
  void executeWhenFinished(WebLoadingAction action) { webLoading_->executeWhenFinished(std::move(action)); }
  /// After a failed load: monitors a new one and answers true; false (and
  /// nothing changes) in every other state.
  bool restartWebViewLoadingAfterFailure() { return webLoading_->restartMonitoringAfterFailure(); }

  /// Brings the window forward once its page has loaded: the page first
  /// prepares its focus (once per controller), then the application is
  /// activated and the window made key and front, again three times 0.2 s
  /// apart while it stays visible on a screen. Nothing after a failed load.
  void makeActive(const std::any& sender = {});

  /// Offers a key equivalent to the floating toolbar's shortcuts; whether
  /// it took it. Command-period (no Shift, Control or Option) starts
  /// element picking in the window's page, or ends the picking that runs
  /// there. A window without the toolbar takes none.
  bool handleAnnotationKeyEquivalent(const platform::Event& event) override;

  // What the hosted web view asks of its window (`WebViewWindowHost`).
  bool isPanel() const override { return false; }
  bool isNonDragPoint(platform::CGPoint pointInWindow) const override;
  void resetDragRegions() override;
  /// Reported for a window the backend created (`DynamicWindowHosting`).
  void reportSwipe(const std::string& direction) override;
  void reportRotateGesture(double rotation) override;

  // ------------------------------------------------------------ floating toolbar
  // In the template host, for a local app, every titled window carries the
  // development toolbar in its content view's bottom-trailing corner; it
  // shows while the content is at least 320 x 240 points and the agent
  // button is visible (and not suppressed for a screenshot).

  /// Installs the toolbar (once, while the window is built) and observes the
  /// agent-button and element-inspector notifications; without a content
  /// view the window goes on without a toolbar (logged).
  void setupFloatingToolbar();
  /// Shows or hides the toolbar by the rule above; an open popover is
  /// closed and an expanded toolbar collapsed before it hides.
  void updateFloatingToolbarVisibility();
  const std::shared_ptr<TovelFloatingToolbar>& floatingToolbar() const { return floatingToolbar_; }
  /// The face to return to when the picking the toolbar started ends.
  std::optional<TovelFloatingToolbar::State> annotationReturnState() const { return annotationReturnState_; }

  void handleElementInspectorDidStart(const platform::Notification& notification);
  void handleElementInspectorDidStop(const platform::Notification& notification);
  void handleElementInspectorStateChanged(const platform::Notification& notification);
  void handleDevToolsButtonVisibilityChanged(const platform::Notification& notification);

  /// Shows or hides the agent button (the toolbar) in every window, for
  /// this and later launches: remembered in the user defaults, mirrored in
  /// the main menu and reported to the backend (without waiting).
  static void setDevToolsButtonVisible(bool visible);
  /// Whether the user wants the agent button (true until told otherwise).
  static bool isDevToolsButtonVisible();
  /// Hides the agent button in every window while a screenshot is taken;
  /// not remembered.
  static void setDevToolsButtonSuppressedForScreenshot(bool suppressed);
  static bool isDevToolsButtonSuppressedForScreenshot();
  /// Forgets the loaded agent-button flag (read again from the defaults on
  /// next use) and the suppression.
  static void resetDevToolsButtonStateForTesting();

  void close() override;
  bool canBecomeMainWindow() const override;
  bool performKeyEquivalent(const platform::Event& event) override;
  void sendEvent(const platform::Event& event) override;
  void setFrame(platform::CGRect frame, bool display) override;
  void setFrame(platform::CGRect frame, bool display, bool animate) override;
  void toggleFullScreen(const std::any& sender = {}) override;

  bool activatesApplicationAfterWindowDrag() const override { return true; }
  /// The full-screen toolbar workaround is under way.
  bool usesUnifiedToolbarFullscreenTransitionHack() const { return shouldUseUnifiedToolbarFullscreenTransitionHack_; }

  // The handlers of the window's own notifications.
  void handleWillEnterFullScreen(const platform::Notification& notification);
  void handleWillExitFullScreen(const platform::Notification& notification);
  void handleDidEnterFullScreen(const platform::Notification& notification);
  void handleDidExitFullScreen(const platform::Notification& notification);
  void handleWindowDidResize(const platform::Notification& notification);

  WebViewWindow(platform::CGRect contentRect, WebViewIdentifier id, std::shared_ptr<WebLoading> webLoading,
                std::shared_ptr<WebViewController> controller);

  /// Only the classes of this area make windows through the constructor
  /// below; everyone else calls `make`.
  struct MakeKey {
    explicit MakeKey() = default;
  };
  /// The platform window with a zero frame and `style`, configured (not
  /// released when closed, not opaque, normal level, no tabbing, movable
  /// but not by its background, hidden title, title bar transparent when
  /// titled), with its load monitor; no content yet (`buildContent` adds it
  /// once a shared pointer owns the window).
  WebViewWindow(MakeKey, WebViewIdentifier id, platform::WindowStyleMask style);

 protected:
  /// Starts the load monitor, builds the container and web view controller
  /// from `options` and observes the window's full-screen and resize
  /// notifications.
  void buildContent(const WebViewWindowOptions& options);

 private:
  void observeOwnNotifications();
  /// Closes an open annotation popover (undims the toolbar).
  void closeFloatingToolbarPopover();
  /// Runs `script` in the page, its result ignored.
  void evaluatePageScript(const std::string& script);
  /// Starts element picking in the window's page.
  void startElementInspection();

  WebViewIdentifier id_;
  std::shared_ptr<WebLoading> webLoading_;
  std::shared_ptr<platform::WebView> webView_;
  std::shared_ptr<pelmora::WindowContainerViewController> container_;
  std::shared_ptr<WebViewController> controller_;
  bool isTransitioningFullScreen_ = false;
  bool shouldUseUnifiedToolbarFullscreenTransitionHack_ = false;
  std::shared_ptr<platform::Toolbar> toolbarBeforeFullScreen_;
  bool observesOwnNotifications_ = false;
  std::shared_ptr<TovelFloatingToolbar> floatingToolbar_;
  std::optional<TovelFloatingToolbar::State> annotationReturnState_;
};

class WebViewPanel : public platform::Panel,
                     public WebHost,
                     public WindowDragRegionHosting,
                     public WebViewWindowHost {
 public:
  /// A panel showing `controller`'s view directly (for code that made the
  /// controller itself, such as tests).
  static std::shared_ptr<WebViewPanel> make(WebViewIdentifier id, std::shared_ptr<WebViewController> controller,
                                            platform::CGRect contentRect = platform::CGRect(0, 0, 400, 300));
  /// A panel that builds its own content from `options` (its query and user
  /// scripts are not used: a panel's page gets none): at the modal-panel
  /// level, transient and joining all applications, not movable, without
  /// animation, its title bar transparent; hidden with a zero frame.
  static std::shared_ptr<WebViewPanel> make(WebViewIdentifier id, const WebViewWindowOptions& options);

  const WebViewIdentifier& id() const override { return id_; }
  WebViewLoadStatus webViewStatus() const override { return webLoading_->status(); }
  std::shared_ptr<WebViewController> webViewController() const override { return controller_; }
  const std::shared_ptr<WebLoading>& webLoading() const { return webLoading_; }
  const std::shared_ptr<platform::WebView>& webView() const { return webView_; }
  const std::shared_ptr<pelmora::WindowContainerViewController>& containerViewController() const {
    return container_;
  }
  void executeWhenFinished(WebLoadingAction action) { webLoading_->executeWhenFinished(std::move(action)); }

  void close() override;

  /// A drag of a panel that was not key never activates the application.
  bool activatesApplicationAfterWindowDrag() const override { return false; }

  // What the hosted web view asks of its panel (`WebViewWindowHost`).
  bool isPanel() const override { return true; }
  bool isNonDragPoint(platform::CGPoint pointInWindow) const override;
  void resetDragRegions() override;
  /// A panel has no shortcuts of its own.
  bool handleAnnotationKeyEquivalent(const platform::Event&) override { return false; }
  /// Reported for a panel the backend created (`DynamicWindowHosting`).
  void reportSwipe(const std::string& direction) override;
  void reportRotateGesture(double rotation) override;

  WebViewPanel(platform::CGRect contentRect, WebViewIdentifier id, std::shared_ptr<WebLoading> webLoading,
               std::shared_ptr<WebViewController> controller);

  struct MakeKey {
    explicit MakeKey() = default;
  };
  /// The panel's own fields (identifier, a new unstarted load monitor, no
  /// controller) and the platform panel with a zero frame and `style`;
  /// subclasses build the rest.
  WebViewPanel(MakeKey, WebViewIdentifier id, platform::WindowStyleMask style);

 protected:
  void setWebViewController(std::shared_ptr<WebViewController> controller) { controller_ = std::move(controller); }
  /// The container (blur background unless `usesContainerBackground` is
  /// false) with a new web view controller inside (no query, no extra user
  /// scripts), made the panel's content.
  void installContainerContent(const WebViewWindowOptions& options);

 private:
  WebViewIdentifier id_;
  std::shared_ptr<WebLoading> webLoading_;
  std::shared_ptr<platform::WebView> webView_;
  std::shared_ptr<pelmora::WindowContainerViewController> container_;
  std::shared_ptr<WebViewController> controller_;
};

}  // namespace tovel
