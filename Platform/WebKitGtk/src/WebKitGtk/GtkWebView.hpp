#pragma once
// A web view of the WebKitGTK engine: a `WebKitWebView` widget, shown as
// the view's native widget, in the context of its configuration's website
// data store. What the runtime set on the configuration and its
// preferences when the view was made applies to the widget's settings.
//
// Loads go through the navigation delegate in Navigation.hpp's order, each
// step on a later turn of the main actor, each with its load's handle (a
// load the page starts gets a handle of its own). The navigation delegate
// decides on navigations and responses (NavigationDecisions.cpp; nothing
// downloads) and answers challenges (Challenges.cpp); new windows, dialogs,
// file choosers, permissions and closing go to the UI delegate
// (UIRequests.cpp). WebKitGTK shows no UI of its own: printing is answered
// as handled and shows nothing.
//
// The view's own facilities: an element's full screen fills the view and
// leaves the toplevel alone ("fullscreenState" tells it, so the runtime's
// window handling decides about the window); the context menu is built from
// WebKit's items, offered to `willOpenMenu` and shown as our own menu;
// snapshots, find, editing actions and the inspector go through WebKitGTK.
// Drags over the widget reach the view's drop methods first, and WebKit only
// through the view's own ones (ViewDrops.cpp).
//
// When the web-content process ends, the view keeps its page's URL (WebKit
// forgets it), so that a reload brings the page back, and the navigation
// delegate, told on a later turn, reads the ended process's identifier.
//
// Main thread only. Private to the WebKitGTK engine and its tests.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/WebKit/WebView.hpp"

namespace platform::webkitgtk {

class PageScripts;

class GtkWebView final : public WebView {
 public:
  /// A view in `context` with `configuration` itself (not a copy).
  /// `related`: a view whose web process the new one shares, when it is in
  /// `context`: a window the page of `related` opened (`opened`), which
  /// takes its size from the page's features, or else a view that only
  /// runs in the process `related` started.
  static std::shared_ptr<GtkWebView> make(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration,
                                          const WebViewBehavior& behavior, std::shared_ptr<RuntimeClass> type,
                                          WebKitWebContext* context, WebKitWebView* related = nullptr,
                                          bool opened = true);
  GtkWebView(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration, const WebViewBehavior& behavior,
             std::shared_ptr<RuntimeClass> type, WebKitWebContext* context, WebKitWebView* related = nullptr,
             bool opened = true);

  /// The view a view made next with `configuration` is related to: set
  /// while the UI delegate makes the view of a window a page opened.
  static WebKitWebView* relatedViewFor(const WebViewConfiguration* configuration);
  /// The view WebKit already made for a page's new window with
  /// `configuration`, while its UI delegate is being asked for one; handed
  /// out once, with `frame` and `behavior`, so the page's handle of the
  /// window is that view. Null otherwise.
  static std::shared_ptr<GtkWebView> adoptCreatedView(const WebViewConfiguration* configuration, CGRect frame,
                                                      const WebViewBehavior& behavior);
  ~GtkWebView() override;

  /// Also sizes the widget while no window holds it (ViewSizing.cpp).
  void setFrame(CGRect frame) override;

  /// The private messages the view answers.
  static const std::set<std::string, std::less<>>& selectors();

  NativeWidgetHandle nativeWidget() const override { return NativeWidgetHandle{widget_}; }
  WebKitWebView* webKitView() const { return view_; }
  PageScripts& pageScripts() const { return *scripts_; }

  bool respondsToSelector(std::string_view selector) const override;
  std::any perform(std::string_view selector, std::vector<std::any> arguments = {}) override;
  std::shared_ptr<WebViewConfiguration> configuration() const override { return configuration_; }

  std::shared_ptr<Navigation> loadRequest(const URLRequest& request) override;
  std::shared_ptr<Navigation> loadData(const Data& data, const std::string& mimeType,
                                       const std::string& characterEncodingName, const URL& baseURL) override;
  std::shared_ptr<Navigation> reload() override;
  std::shared_ptr<Navigation> reloadFromOrigin() override;
  void stopLoading() override;
  bool isLoading() const override { return loading_; }
  /// WebKit's own history (BackForward.cpp).
  std::shared_ptr<BackForwardList> backForwardList() const override;
  std::shared_ptr<Navigation> goToBackForwardListItem(const std::shared_ptr<BackForwardListItem>& item) override;

  std::optional<URL> url() const override { return url_; }
  std::optional<std::string> title() const override { return title_; }
  FullscreenState fullscreenState() const override { return fullscreen_; }
  std::optional<std::string> customUserAgent() const override { return customUserAgent_; }
  void setCustomUserAgent(std::optional<std::string> userAgent) override;

  CGFloat pageZoom() const override;
  void setPageZoom(CGFloat zoom) override;
  CGFloat magnification() const override { return magnification_; }
  void setMagnification(CGFloat magnification, CGPoint centeredAt) override;
  bool allowsMagnification() const override { return allowsMagnification_; }
  void setAllowsMagnification(bool allows) override { allowsMagnification_ = allows; }
  bool allowsBackForwardNavigationGestures() const override { return allowsBackForwardGestures_; }
  void setAllowsBackForwardNavigationGestures(bool allows) override;
  bool allowsLinkPreview() const override { return allowsLinkPreview_; }
  void setAllowsLinkPreview(bool allows) override { allowsLinkPreview_ = allows; }
  bool isInspectable() const override;
  void setInspectable(bool inspectable) override;
  std::optional<Color> underPageBackgroundColor() const override { return underPageBackground_; }
  void setUnderPageBackgroundColor(std::optional<Color> color) override;

  void evaluateJavaScript(const std::string& script, JavaScriptCompletionHandler completionHandler) override;
  void callAsyncJavaScript(const std::string& functionBody, const JavaScriptArguments& arguments,
                           const std::optional<FrameInfo>& frame, const std::shared_ptr<ContentWorld>& world,
                           JavaScriptCompletionHandler completionHandler) override;
  /// The visible page, cropped to the configuration's rectangle (in the
  /// view's coordinates); an error of `WKErrorDomain` when the rectangle
  /// holds no pixel of the view or WebKit takes none.
  void takeSnapshot(const SnapshotConfiguration& configuration, SnapshotCompletionHandler completionHandler) override;
  /// The rectangle of the document as WebKit prints it (text stays text),
  /// on a page of the rectangle's size (ViewPDF.cpp).
  void createPDF(const PDFConfiguration& configuration, PDFCompletionHandler completionHandler) override;
  void findString(const std::string& string, const FindConfiguration& configuration,
                  FindCompletionHandler completionHandler) override;

  /// The context menu as WebKit offers it, through the event overrides'
  /// `willOpenMenu` (or this view's own, which changes nothing).
  void willOpenMenu(Menu& menu, const Event& event) override;
  /// The editing actions ("cut:", "copy:", "paste:", "selectAll:", "undo:",
  /// "redo:"), the context menu's, and those of the event overrides.
  bool respondsToAction(std::string_view action) const override;
  void performAction(std::string_view action, const std::any& sender) override;

  bool acceptsFirstMouse(const Event* event) override;
  bool acceptsFirstResponder() const override;
  /// A drag over the widget, through the event overrides' drop methods (or
  /// this view's own): the view's own handling hands the drag to WebKit
  /// (ViewDrops.cpp).
  DragOperation draggingEntered(const DraggingInfo& info) override;
  bool prepareForDragOperation(const DraggingInfo& info) override;
  bool performDragOperation(const DraggingInfo& info) override;
  void draggingExited(const DraggingInfo* info) override;
  std::shared_ptr<WebViewEventOverrides> eventOverrides() const override { return behavior_.eventOverrides; }

  /// The web-content process's identifier; 0 while it is down, except
  /// while the navigation delegate is told that it ended: then the ended
  /// one's.
  std::int32_t webContentProcessIdentifier() const;

 private:
  struct Signals;
  friend struct Signals;
  struct ChallengeSignals;
  friend struct ChallengeSignals;
  struct NavigationSignals;
  friend struct NavigationSignals;
  struct NavigationReports;
  struct FacilitySignals;
  friend struct FacilitySignals;
  struct UIRequestSignals;
  friend struct UIRequestSignals;
  struct DropSignals;
  friend struct DropSignals;
  struct DropState;
  static void relatedViewForNext(const WebViewConfiguration* configuration, WebKitWebView* related);
  /// Runs `step` (a decision put to the navigation delegate) now, or, while
  /// the view waits for its UI delegate to take it as a new window, once it
  /// has (never, when it is not taken).
  void whenCreated(std::function<void()> step);
  /// The main frame as delegates are told it (NavigationDecisions.cpp).
  FrameInfo mainFrameInfo();

  void attach();
  // The signals of WebKitGTK's decisions and requests, each family
  // connected by the file that answers it.
  void connectNavigationDecisions();  // NavigationDecisions.cpp
  void connectChallenges();           // Challenges.cpp
  void connectUIRequests();           // UIRequests.cpp
  void connectFacilities();           // ViewFacilities.cpp
  void connectDrops();                // ViewDrops.cpp
  void applyPreferences();
  /// The runtime's private features (by key) on WebKit's.
  void applyFeatures();
  // Facilities (ViewFacilities.cpp, ViewContextMenu.cpp, ViewSnapshots.cpp).
  void setFullscreenState(FullscreenState state);
  /// Moves "fullscreenState" through `states` on later main-actor turns.
  void queueFullscreenStates(std::vector<FullscreenState> states);
  void nextFullscreenStep();
  void answerFind(bool found);
  /// Lets go of what the facilities hold; the view is going.
  void endFacilities();
  std::shared_ptr<WebKitObject> inspectorObject();
  void connectContextMenu();
  bool openContextMenu(WebKitContextMenu* offered, GdkEvent* event);
  std::any windowSnapshot(CGRect rect) const;
  void applyBackground();
  /// Allocates the widget the view's size while it has no parent.
  void sizeWhileUnplaced();
  /// Remembers `navigation` as the handle of the load WebKit starts next.
  std::shared_ptr<Navigation> expect(std::shared_ptr<Navigation> navigation);
  /// Runs `step` with the navigation delegate on a later main-actor turn.
  void tellDelegate(std::function<void(NavigationDelegate&, WebView&)> step);
  void loadChanged(WebKitLoadEvent event);
  void loadFailed(const std::optional<URL>& failingURL, const Error& error);
  void uriChanged();
  void titleChanged();
  void loadingChanged();
  void webProcessTerminated();

  std::shared_ptr<WebViewConfiguration> configuration_;
  WebViewBehavior behavior_;
  // A view WebKit made for a page's new window waits for the UI delegate to
  // take it; its decisions wait with it.
  bool awaitingCreator_ = false;
  // A view related to another (a page's new window) is sized only after
  // WebKit told the window's features: an allocation before that would
  // become the features' geometry.
  bool sizedAfterReadyToShow_ = false;
  std::vector<std::function<void()>> parked_;
  GtkWidget* widget_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* contentManager_ = nullptr;
  std::unique_ptr<PageScripts> scripts_;
  std::vector<std::shared_ptr<KeyValueObservation>> observations_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::optional<URL> url_;
  // Set when the web-content process ends, until WebKit names a page again:
  // the URL WebKit clears then stays the view's.
  bool keepsURL_ = false;
  // The ended process's identifier while the delegate is told of its end.
  std::optional<std::int32_t> endedProcessIdentifier_;
  std::optional<std::string> title_;
  bool loading_ = false;
  std::optional<std::string> customUserAgent_;
  CGFloat magnification_ = 1;
  bool allowsMagnification_ = false;
  bool allowsBackForwardGestures_ = false;
  bool allowsLinkPreview_ = true;
  std::optional<Color> underPageBackground_;
  FullscreenState fullscreen_ = FullscreenState::notInFullscreen;
  std::shared_ptr<WebKitObject> inspector_;
  mutable std::shared_ptr<BackForwardList> backForwardList_;
  std::deque<FullscreenState> fullscreenSteps_;
  std::deque<FindCompletionHandler> pendingFinds_;
  // The drag over the widget (ViewDrops.cpp).
  std::shared_ptr<DropState> drops_;
  void dropMoved(bool toEngine);
  void dropLeft();
  void dropFinished();
  void endDrop();

  // Loads: the handles of loads asked for and not yet started, in order;
  // the load in progress, whether it committed and whether it failed.
  std::deque<std::shared_ptr<Navigation>> expected_;
  std::shared_ptr<Navigation> current_;
  bool committed_ = false;
  bool failed_ = false;
  int redirects_ = 0;
  // The handle of the main-frame load whose navigation was allowed last and
  // has not started yet.
  std::shared_ptr<Navigation> allowed_;
  // A load with a form body: the page made to submit it, until the
  // submission starts (NavigationDecisions.cpp).
  struct FormLoad {
    std::shared_ptr<Navigation> navigation;
    std::string target;
    bool submitted = false;
    bool allowed = false;
  };
  std::optional<FormLoad> formLoad_;
  /// Loads `request`, whose body only a form can carry, through a page made
  /// to submit that form; none (the load failed, logged) when it cannot.
  std::shared_ptr<Navigation> loadAsForm(const URLRequest& request);
  /// Forgets the form load in progress (failing its load with `error`) and
  /// shows the view's URL again.
  void endFormLoad(const std::optional<Error>& error);
  /// Ends `navigation`, which never started, as a provisional failure.
  void failUnstarted(const std::shared_ptr<Navigation>& navigation, const Error& error);
  // What the extension reported of the frames' navigations, until a
  // decision takes it (NavigationDecisions.cpp).
  std::shared_ptr<NavigationReports> reports_;
};

/// Cancels every download of `context` the moment it starts: the engine
/// never writes one (NavigationDecisions.cpp).
void refuseDownloads(WebKitWebContext* context);

/// The kind of navigation WebKitGTK names `type`.
NavigationType navigationTypeOf(WebKitNavigationType type);

}  // namespace platform::webkitgtk
