#pragma once
// The controller of one web view: every window and panel of an app makes
// one for the page it shows. It builds the web view and its configuration
// (the runtime's page scripts in a fixed order, the app's preload scripts,
// the script-message and URL-scheme handlers), loads the page, publishes its
// title, reloads on request, and lets go of everything it installed when its
// window closes (`prepareForClose`).
//
//   auto controller = WebViewController::make(WebViewIdentifier::custom("w1"), std::nullopt, {}, preferences,
//                                             true, false);
//   window->setContentViewController(controller);     // loads the view
//   controller->loadURL(url, requestId, options);
//
// Every object the web view keeps for the controller (message handlers,
// observations, the logger's closure) holds it weakly. Main actor only.

#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "PelmoraBase/Observers/Cancellable.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Notifications/Notification.hpp"
#include "Platform/Objects/KeyValueObject.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Views/ViewController.hpp"
#include "Platform/WebKit/UIDelegate.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/WebView/FrameRoutingTable.hpp"
#include "TovelRuntimeCore/WebView/PageMessageDispatcher.hpp"
#include "TovelRuntimeCore/WebView/PageSignalHandlers.hpp"
#include "TovelRuntimeCore/WebView/WebContentsRequests.hpp"
#include "TovelRuntimeCore/WebView/WebViewChallenges.hpp"
#include "TovelRuntimeCore/WebView/WebViewControllerLoadOptions.hpp"
#include "TovelRuntimeCore/WebView/WebViewIdentifier.hpp"
#include "TovelRuntimeCore/WebView/WebViewNavigation.hpp"
#include "TovelRuntimeCore/WebView/WebViewPageBridgeSetup.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewPreferences.hpp"
#include "TovelRuntimeCore/WebView/WebViewSchemeHandlerSetup.hpp"

namespace platform {
class Alert;
enum class CaptureMediaType;
}

namespace tovel {

class PortalWindowController;
class WebViewLogger;
class WebViewScriptMessageHandler;
class WebViewReadyMessageHandler;
class WebViewIPCSchemeHandler;

class WebViewController : public platform::ViewController,
                          public platform::NavigationDelegate,
                          public platform::UIDelegate,
                          public PageMessageHost,
                          public PageSignalHost {
 public:
  /// The notification every controller reloads on; user info "source".
  static constexpr const char* reloadNotificationName = "TovelReloadWebView";
  /// Flips (development builds) or clears the inspection switch.
  static constexpr const char* toggleInspectionNotificationName = "toggleAllowInspectingWebViews";
  /// Posted by the backend host when its settings changed; only logged.
  static constexpr const char* configDidChangeNotificationName = "webViewConfigDidChange";
  /// The user agent of a web view whose preferences name none.
  static constexpr const char* defaultUserAgent =
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "Version/26.1 Safari/605.1.15";

  /// A controller with its listeners running and its reload observer
  /// registered; its view is made when first asked for.
  static std::shared_ptr<WebViewController> make(WebViewIdentifier webViewId, std::optional<std::string> query,
                                                 std::vector<platform::UserScript> userScripts,
                                                 WebViewPreferences webPreferences, bool acceptsFirstMouse,
                                                 bool rendersTransparentBackground);
  /// Lets go of the page as `prepareForClose` does (once), then logs.
  ~WebViewController() override;
  WebViewController(const WebViewController&) = delete;
  WebViewController& operator=(const WebViewController&) = delete;

  // What the controller was made with.
  const WebViewIdentifier& webViewId() const { return webViewId_; }
  const std::optional<std::string>& initialQuery() const { return initialQuery_; }
  const std::vector<platform::UserScript>& additionalUserScripts() const { return additionalUserScripts_; }
  const WebViewPreferences& webPreferences() const { return webPreferences_; }
  bool acceptsFirstMouse() const { return acceptsFirstMouse_; }
  bool rendersTransparentBackground() const { return rendersTransparentBackground_; }
  /// The process-wide world "tovel-preload".
  const std::shared_ptr<platform::ContentWorld>& preloadWorld() const { return preloadWorld_; }
  /// Whether the web inspector may be attached (development builds at first).
  bool allowInspectingWebViews() const { return allowInspectingWebViews_; }

  /// The view, made by `loadView` on first use.
  std::shared_ptr<platform::WebView> webView();

  // Session accessors of the custom-protocol handler.
  std::optional<std::string> protocolSessionPartition() const;
  std::optional<std::string> protocolSessionPath() const;
  bool protocolSessionCache() const;

  /// Pinch-zoom limits: magnification allowed only when minimum < maximum,
  /// the current magnification clamped into the limits.
  void setVisualZoomLevelLimits(double minimum, double maximum);

  // Building the web view.
  void loadView() override;
  /// Adds the preload script at `path`, wrapped, to the preload world, when
  /// it lies under the runtime root and can be read.
  void addPreloadScript(const std::string& path, platform::UserContentController& contentController);

  // Loading.
  void viewDidLoad() override;
  /// Programmatic load, with the options' referrer, user agent, headers and
  /// body, or a data load for a `data:` URL with a valid base URL.
  void loadURL(const platform::URL& url, std::optional<std::int64_t> requestId,
               const std::optional<WebViewLoadURLOptions>& options);
  /// Reloads (later, on the main queue) as the cache preference says.
  void handleReloadNotification(const platform::Notification& notification);
  /// Publishes a page title to the hosting window (see the identifier's rules).
  void updateWindowTitle(const std::optional<std::string>& pageTitle);
  /// The request of a load (cache policy, time limit and the options).
  platform::URLRequest makeURLRequest(const platform::URL& url, const std::optional<WebViewLoadURLOptions>& options);

  /// Lets go of everything that ties the page to the app; once.
  void prepareForClose();
  bool isPreparedForClose() const { return isPreparedForClose_; }

  // Load bookkeeping read by the navigation handling.
  bool hasStartedNavigation() const { return hasStartedNavigation_; }
  const std::optional<std::string>& pendingNavigationStartURL() const {
    return pageSignalState_.pendingNavigationStartURL;
  }
  std::map<std::string, int>& pendingProgrammaticNavigationURLs() { return pendingProgrammaticNavigationURLs_; }
  /// The caller's request id of each programmatic navigation.
  std::map<std::shared_ptr<platform::Navigation>, std::int64_t>& navigationRequestIds() {
    return navigationRequestIds_;
  }
  const std::optional<std::string>& lastPublishedPageTitle() const { return lastPublishedPageTitle_; }
  /// The responsiveness monitor of a custom web view, once its view loaded.
  const std::optional<platform::Task<void>>& responsivenessHeartbeatTask() const {
    return responsivenessHeartbeatTask_;
  }

  // Objects made on first use.
  WebViewLogger& webViewLogger();
  const std::shared_ptr<WebViewScriptMessageHandler>& pelmoraMessageHandler();
  const std::shared_ptr<WebViewReadyMessageHandler>& webViewReadyMessageHandler();
  const std::shared_ptr<PortalWindowController>& portalWindowController();
  /// The preload bridge and its handlers, once the view exists (empty after
  /// closing).
  const PreloadBridgeAttachment& preloadBridge() const { return preloadBridge_; }

  // Where the page's messages go.
  /// A page call (a dictionary) posted to "pelmora" or "tovel-ipc" from
  /// `frameInfo` in `world`; answered by the page-call dispatcher, by the
  /// engine's `answer` road where the message has one.
  platform::Async<void> handlePelmoraMessage(platform::CFTypeRef body, std::optional<platform::FrameInfo> frameInfo,
                                             std::shared_ptr<platform::ContentWorld> world,
                                             std::shared_ptr<platform::ScriptMessageAnswer> answer = nullptr);
  /// The frame routing identifiers of this page's frames.
  FrameRoutingTable& frameRoutingTable() override { return frameRoutingTable_; }

  // What the page-call dispatcher reads.
  /// The web view once it is made; never makes it.
  std::shared_ptr<platform::WebView> pageWebView() override;
  /// The window that shows the web view now.
  std::shared_ptr<platform::Window> pageWindow() override;
  std::string windowIdentifierText() override { return webViewId_.rawValue(); }
  std::int64_t webProcessIdentifier() override;
  /// A page signal posted under `name` (frame info for the signals that
  /// carry it).
  void handlePageSignal(const std::string& name, const platform::CFTypeRef& body,
                        const std::optional<platform::FrameInfo>& frameInfo);
  /// The web view's full-screen state changed (true: entering or in full
  /// screen).
  void setHTMLFullscreen(bool fullscreen, std::string_view source);

  // What the page-signal handlers read.
  std::string webViewIdentifier() const override { return webViewId_.rawValue(); }
  bool isCustomWebView() const override;
  std::optional<std::string> currentURL() const override;
  std::int64_t webProcessIdentifier() const override;
  bool enablePreferredSizeMode() const override { return webPreferences_.enablePreferredSizeMode; }
  /// The page's readiness, navigation and page-value state (shared with the
  /// navigation and policy handling).
  PageSignalState& pageSignalState() override { return pageSignalState_; }
  /// The one queue all of this controller's events leave through, in the
  /// order they were made.
  WebContentsEventQueue& webContentsEvents() override { return webContentsEvents_; }
  /// Once per main-frame load: ends the readiness time-out and tells the
  /// hosting window that the page is ready.
  void publishReadyNotificationIfNeeded() override;
  void pageShowsContent() override;
  /// Runs `action` once, on the main actor, as soon as the current page shows
  /// something (its visual-ready signal) or is ready or failed to load,
  /// whichever comes first, and at the latest after `pageShowsLimit`; at
  /// once when one of them already came.
  void whenPageShows(std::function<void()> action);
  /// How long `whenPageShows` waits at most.
  static constexpr std::chrono::seconds pageShowsLimit{3};
  std::int64_t frameRoutingId(const std::optional<platform::FrameInfo>& frame, bool isMainFrame, bool matchByURL,
                              const std::optional<std::string>& url) override;
  void registerFrameRoutingId(std::int64_t routingId,
                              const std::optional<std::vector<std::int64_t>>& framePath) override;
  std::optional<std::int64_t> parentFrameRoutingId(const std::optional<std::vector<std::int64_t>>& framePath,
                                                   const std::optional<std::string>& parentURL) override;
  PageFrameMetadata frameMetadata(const std::optional<platform::FrameInfo>& frame) override;
  platform::Async<void> applyContentBoundsUpdatedRequest(std::int64_t x, std::int64_t y, std::int64_t width,
                                                         std::int64_t height) override;
  void handleHTMLFullscreenSignal(const platform::CFTypeRef& body) override;

  // ---------------------------------------------------------------------
  // Navigation policies, lifecycle and responses
  // (WebViewControllerNavigation.cpp).
  void decidePolicyForNavigationAction(platform::WebView& webView, const platform::NavigationAction& action,
                                       ActionDecisionHandler decisionHandler) override;
  void decidePolicyForNavigationResponse(platform::WebView& webView, const platform::NavigationResponse& response,
                                         ResponseDecisionHandler decisionHandler) override;
  void didStartProvisionalNavigation(platform::WebView& webView,
                                     const std::shared_ptr<platform::Navigation>& navigation) override;
  void didReceiveServerRedirectForProvisionalNavigation(
      platform::WebView& webView, const std::shared_ptr<platform::Navigation>& navigation) override;
  void didCommitNavigation(platform::WebView& webView, const std::shared_ptr<platform::Navigation>& navigation) override;
  void didFinishNavigation(platform::WebView& webView, const std::shared_ptr<platform::Navigation>& navigation) override;
  void didFailProvisionalNavigation(platform::WebView& webView, const std::shared_ptr<platform::Navigation>& navigation,
                                    const platform::Error& error) override;
  void didFailNavigation(platform::WebView& webView, const std::shared_ptr<platform::Navigation>& navigation,
                         const platform::Error& error) override;

  /// What the backend decides about a navigation of a custom web view to
  /// `url`; the default (go ahead, no start announced) without asking for
  /// the controller's own loads, fragment changes, subframe fragments of
  /// known frames, back-forward moves and reloads, and when the request
  /// fails.
  platform::Async<WebContentsNavigationPolicyDecision> navigationPolicyDecision(platform::NavigationAction action,
                                                                                platform::URL url,
                                                                                bool isProgrammatic);
  /// What a custom web view asks the backend about a server redirect to
  /// `url` ("webContents:redirect-policy"; its `cancel` stops the load, a
  /// failed request lets it go on); none for the built-in web views.
  std::optional<WebContentsNavigationPolicyParams> redirectPolicyParams(const std::string& url);
  /// Declares the page ready after `delay` on the continuous clock unless
  /// readiness is published first; replaces a pending timer.
  void scheduleReadyNotificationFallback(platform::Duration delay);
  /// Once per main-frame load, unless the load was cancelled or readiness
  /// was published: tells the hosting window that the page failed.
  void publishWebViewFailureIfNeeded(const platform::Error& error);
  /// Forgets the readiness of the previous page (at every main-frame start).
  void resetPageReadinessState();

  const std::optional<std::string>& latestNavigationActionURL() const { return latestNavigationActionURL_; }
  const std::map<std::string, int>& pendingPolicyEmittedNavigationStartURLs() const {
    return pendingPolicyEmittedNavigationStartURLs_;
  }
  bool isMainFrameProvisionalNavigationInProgress() const { return isMainFrameProvisionalNavigationInProgress_; }
  /// Status of main-frame HTTP responses by URL, until their load finishes.
  const std::map<std::string, WebContentsHTTPResponseMetadata>& navigationHTTPResponses() const {
    return navigationHTTPResponses_;
  }

 private:
  platform::Async<platform::NavigationActionPolicy> navigationActionPolicy(platform::NavigationAction action);
  /// The fields every navigation event carries, with `url`.
  WebContentsEventParams navigationEventParams(std::optional<std::string> url);
  /// Sends `params` as "webContents:event:" + `name` (custom web views only).
  void emitNavigationEvent(const char* name, const WebContentsEventParams& params);
  /// Hands a link of `source` to the default browser (see `mayOpenWithSystem`).
  void openInDefaultBrowser(const platform::URL& url, const platform::FrameInfo& source);
  /// Whether a page in `source` may have the system open `url`; a refusal
  /// is logged.
  static bool allowsSystemOpen(const platform::FrameInfo& source, const platform::URL& url);
  enum class LoadFailurePhase { provisional, committed };
  void handleLoadFailure(LoadFailurePhase phase, platform::WebView& webView,
                         const std::shared_ptr<platform::Navigation>& navigation, const platform::Error& error);

  std::optional<std::string> latestNavigationActionURL_;
  std::map<std::string, int> pendingPolicyEmittedNavigationStartURLs_;
  bool isMainFrameProvisionalNavigationInProgress_ = false;
  std::map<std::string, WebContentsHTTPResponseMetadata> navigationHTTPResponses_;
  LoadFailureSubmissionThrottle loadFailureSubmissions_;

 public:
  // (end of navigation members)

  // ---------------------------------------------------------------------
  // Authentication and certificate challenges
  // (WebViewControllerChallenges.cpp).
  // Custom web views put each challenge to the backend; the built-in ones
  // leave it to the engine's default handling.
  void didReceiveAuthenticationChallenge(platform::WebView& webView, const platform::AuthenticationChallenge& challenge,
                                         ChallengeCompletionHandler completionHandler) override;
  /// The answer to `challenge`: the certificate-error, client-certificate
  /// and login stages in turn, the first that decides giving the answer;
  /// default handling when none does.
  platform::Async<AuthenticationChallengeResult> respondToAuthenticationChallenge(
      platform::AuthenticationChallenge challenge);
  /// Server trust in a custom web view with a non-empty chain: the backend's
  /// `cancel`; none otherwise or when the request fails.
  platform::Async<std::optional<bool>> certificatePolicyDecision(platform::AuthenticationChallenge challenge);
  /// A client-certificate challenge in a custom web view: the identity the
  /// backend picks, else cancel; none for other challenges.
  platform::Async<std::optional<AuthenticationChallengeResult>> clientCertificateChallengeDisposition(
      platform::AuthenticationChallenge challenge);
  /// An HTTP login in a custom web view: the backend's decision (cancel when
  /// the request fails); none for other challenges.
  platform::Async<std::optional<WebContentsLoginPolicyDecision>> loginPolicyDecision(
      platform::AuthenticationChallenge challenge);
  /// The user's keychain identities as candidates for `space`.
  std::vector<WebContentsClientCertificateIdentity> clientCertificateIdentities(const platform::ProtectionSpace& space);
  // (end of challenge members)

  // ---------------------------------------------------------------------
  // Browser UI requests: new windows, dialogs, file pickers, camera and
  // microphone (WebViewControllerUIRequests.cpp).
  std::shared_ptr<platform::WebView> createWebView(platform::WebView& webView,
                                                   const std::shared_ptr<platform::WebViewConfiguration>& configuration,
                                                   const platform::NavigationAction& action,
                                                   const platform::WindowFeatures& features) override;
  void runJavaScriptAlertPanel(platform::WebView& webView, const std::string& message, const platform::FrameInfo& frame,
                               std::function<void()> completionHandler) override;
  void runJavaScriptConfirmPanel(platform::WebView& webView, const std::string& message,
                                 const platform::FrameInfo& frame, std::function<void(bool)> completionHandler) override;
  void runJavaScriptTextInputPanel(platform::WebView& webView, const std::string& prompt,
                                   const std::optional<std::string>& defaultText, const platform::FrameInfo& frame,
                                   std::function<void(std::optional<std::string>)> completionHandler) override;
  void runOpenPanel(platform::WebView& webView, const platform::OpenPanelParameters& parameters,
                    const platform::FrameInfo& frame,
                    std::function<void(std::optional<std::vector<platform::URL>>)> completionHandler) override;
  void requestMediaCapturePermission(platform::WebView& webView, const platform::SecurityOrigin& origin,
                                     const platform::FrameInfo& frame, platform::MediaCaptureType type,
                                     std::function<void(platform::PermissionDecision)> decisionHandler) override;

  /// What happens to the next JavaScript dialog of an origin.
  struct JavaScriptDialogPolicy {
    /// Show nothing and answer the page with the default.
    bool shouldSuppress = false;
    /// The dialog origin key; none while dialogs are disabled.
    std::optional<std::string> origin;
    /// The title of the suppression checkbox; none: no checkbox.
    std::optional<std::string> suppressionLabel;
  };
  /// The key dialogs of `frame` are counted under: its origin's text, or for
  /// a file origin the frame's URL (else the page's, else "file://").
  std::string javaScriptDialogOriginKey(const platform::FrameInfo& frame);
  /// The policy of the next dialog of `origin`; counts it, unless dialogs
  /// are disabled or the origin is suppressed.
  JavaScriptDialogPolicy javaScriptDialogPolicy(const std::string& origin);
  /// Dialogs shown per origin key; -1 once the user suppressed the origin.
  const std::map<std::string, std::int64_t>& javaScriptDialogOriginCounts() const {
    return javaScriptDialogOriginCounts_;
  }
  /// Takes the policy of each origin in turn as a dialog would (with
  /// `checkSuppression`, ticking every offered checkbox); one object
  /// {origin, shouldSuppress, suppressionLabel} per origin. Outside parity
  /// test runs it throws `NativeMethodError` (execution failed).
  std::vector<boost::json::object> autotestJavaScriptDialogPolicies(const std::vector<std::string>& origins,
                                                                    bool checkSuppression);
  /// The files the next open panel answers with, unseen (taken once).
  /// Outside parity test runs it throws `NativeMethodError`.
  void autotestSetOpenPanelPaths(const std::vector<std::string>& paths);
  /// How many path lists the page was handed.
  std::int64_t openPanelPathDispatchGeneration() const { return openPanelPathDispatchGeneration_; }
  /// Hands the paths of `urls` (not empty) to the page's drop-path bridge,
  /// then calls `completion` with `urls`.
  void dispatchSelectedFilePaths(std::vector<platform::URL> urls,
                                 std::function<void(std::vector<platform::URL>)> completion);
  /// The backend's session permission handlers on a camera or microphone
  /// request: granted (true), denied (false) or no decision.
  platform::Async<std::optional<bool>> requestBackendMediaPermission(platform::SecurityOrigin origin,
                                                                     platform::FrameInfo frame,
                                                                     platform::MediaCaptureType type);
  /// Returns when the system lets the app use `media` (asking the user when
  /// it never did); throws `WebViewMediaPermissionError` otherwise.
  static platform::Async<void> ensureMediaAccess(platform::CaptureMediaType media);

 private:
  void emitWindowOpenRequest(const platform::NavigationAction& action, const platform::WindowFeatures& features);
  void openWithDefaultApplication(const platform::URL& url, const platform::FrameInfo& source);
  /// Shows a dialog of `frame` ("OK", and "Cancel" when offered; a text
  /// field with the prompt's default text) as its origin's policy, the test
  /// switches and the window say; `answer` gets the ended alert, or null
  /// when the dialog was suppressed, and whether it was accepted (the first
  /// button, or the test switch).
  void runJavaScriptDialog(const platform::FrameInfo& frame, const std::string& message, bool offersCancel,
                           const std::optional<std::string>& promptDefaultText,
                           std::function<void(const platform::Alert* alert, bool accepted)> answer);
  void configureSafeDialogSuppressionButton(platform::Alert& alert, const std::optional<std::string>& label);
  void recordJavaScriptDialogSuppression(const platform::Alert& alert, const std::optional<std::string>& origin);
  void presentOpenPanel(const platform::OpenPanelParameters& parameters,
                        std::function<void(std::optional<std::vector<platform::URL>>)> completionHandler);
  std::optional<std::vector<platform::URL>> consumeAutotestOpenPanelURLs(const platform::OpenPanelParameters& parameters);
  platform::Async<void> decideMediaCapturePermission(platform::SecurityOrigin origin, platform::FrameInfo frame,
                                                     platform::MediaCaptureType type,
                                                     std::function<void(platform::PermissionDecision)> decisionHandler);
  void enforceDeclaredWebCapability(const std::string& capability, const std::string& originHost);

  std::map<std::string, std::int64_t> javaScriptDialogOriginCounts_;
  std::optional<std::vector<platform::URL>> autotestOpenPanelURLs_;
  std::int64_t openPanelPathDispatchGeneration_ = 0;

 public:
  // (end of UI request members)

  // ---------------------------------------------------------------------
  // Content process health, content bounds, HTML full screen
  // (WebViewControllerHealth.cpp).
  void webContentProcessDidTerminate(platform::WebView& webView) override;
  /// The page's hook run before its window first shows it.
  static constexpr const char* initialRevealFocusScript = "window.__tovelPrepareInitialRevealFocus?.();";
  /// One judgement of the responsiveness monitor: "unresponsive" once per
  /// spell, when the finished page of a custom web view has sent no
  /// heartbeat for 3 seconds.
  void checkResponsiveness();
  /// Whether the backend handles the page's window-open requests.
  void setWindowOpenHandlerEnabled(bool enabled);
  /// Runs the page's reveal-focus hook once per page before its window first
  /// shows it; calls `completion` exactly once, when the hook has finished
  /// (at once when it ran already).
  void prepareInitialRevealFocusIfNeeded(std::function<void()> completion);
  /// Whether a failure of this web view (a failed load, a dead content
  /// process) may be submitted to crash reporting now: true, and marked,
  /// when more than 60 seconds have passed since the last submission (one
  /// limit with the load failures' reports).
  bool claimWebViewFailureSubmission();
  /// The window that follows the page into full screen: the backend's window
  /// of a custom identifier, else the view's window when it is a window (not
  /// a panel) that hosts web views (`WebViewWindowHost`); null otherwise.
  std::shared_ptr<platform::Window> htmlFullscreenWindow();
  /// After the page left full screen: takes `window` out of the native full
  /// screen made for the page, now or once its entering is over.
  void exitNativeFullscreenAfterHTMLFullscreenLeave(const std::shared_ptr<platform::Window>& window);
  // What the hosting window's delegate reports about its native full screen.
  void ownerWindowWillEnterFullScreen();
  void ownerWindowDidEnterFullScreen();
  void ownerWindowDidExitFullScreen();

  /// The hosting window is (or is being put) in native full screen for the
  /// page.
  bool htmlFullscreenToggledNativeWindow = false;
  /// Leaving asked for the native full screen to end, which has not happened.
  bool htmlFullscreenNativeExitPending = false;
  /// The hosting window has begun entering native full screen, not finished.
  bool htmlFullscreenOwnerNativeEnterInProgress = false;
  // (end of health members)

  // State read and written by the navigation, signal and policy handling.
  std::shared_ptr<platform::Task<void>> visualReadyTimeoutTask;
  /// Waiting for the current page to show something (`whenPageShows`).
  std::vector<std::function<void()>> pageShowsActions;
  bool didPrepareInitialRevealFocus = false;
  bool windowOpenHandlerEnabled = false;
  bool isHTMLFullscreen = false;

  /// Made by `make` only.
  struct MakeKey {
    explicit MakeKey() = default;
  };
  WebViewController(MakeKey, WebViewIdentifier webViewId, std::optional<std::string> query,
                    std::vector<platform::UserScript> userScripts, WebViewPreferences webPreferences,
                    bool acceptsFirstMouse, bool rendersTransparentBackground);

 private:
  std::weak_ptr<WebViewController> weakSelf();
  void startListeners();
  void applyInspection(platform::WebView& webView);
  void addUserScripts(platform::UserContentController& contentController);
  void registerMessageHandlers(platform::UserContentController& contentController,
                               platform::WebViewConfiguration& configuration);
  void setUpWebView(const std::shared_ptr<platform::WebView>& webView);
  void startResponsivenessMonitorIfNeeded();
  void updateFileAccessPreference(const platform::URL& url);
  bool loadDataURLIfPossible(const platform::URL& url, std::optional<std::int64_t> requestId,
                             const std::optional<WebViewLoadURLOptions>& options);
  void recordProgrammaticNavigation(const platform::URL& url);
  void reloadRespectingCachePreference();
  void removeScriptMessageHandlersAndUserScripts();
  void teardown();

  WebViewIdentifier webViewId_;
  std::optional<std::string> initialQuery_;
  std::vector<platform::UserScript> additionalUserScripts_;
  WebViewPreferences webPreferences_;
  bool acceptsFirstMouse_;
  bool rendersTransparentBackground_;
  std::shared_ptr<platform::ContentWorld> preloadWorld_;
  bool allowInspectingWebViews_;

  std::shared_ptr<PortalWindowController> portalWindowController_;
  std::shared_ptr<WebViewLogger> webViewLogger_;
  std::shared_ptr<WebViewScriptMessageHandler> pelmoraMessageHandler_;
  std::shared_ptr<WebViewReadyMessageHandler> webViewReadyMessageHandler_;
  PreloadBridgeAttachment preloadBridge_;
  std::shared_ptr<WebViewIPCSchemeHandler> ipcSchemeHandler_;
  WebViewSchemeHandlers schemeHandlers_;

  std::shared_ptr<pelmora::Disposable> configTask_;
  std::shared_ptr<pelmora::Disposable> toggleInspectMonitor_;
  bool reloadObserverRegistered_ = false;
  bool isPreparedForClose_ = false;
  std::optional<platform::Task<void>> responsivenessHeartbeatTask_;
  bool hasStartedNavigation_ = false;
  std::map<std::shared_ptr<platform::Navigation>, std::int64_t> navigationRequestIds_;
  std::map<std::string, int> pendingProgrammaticNavigationURLs_;
  std::shared_ptr<platform::KeyValueObservation> titleObservation_;
  std::shared_ptr<platform::KeyValueObservation> fullscreenStateObservation_;
  std::optional<std::string> lastPublishedPageTitle_;
  FrameRoutingTable frameRoutingTable_;
  std::unique_ptr<PageMessageDispatcher> pageMessageDispatcher_;
  PageSignalState pageSignalState_;
  WebContentsEventQueue webContentsEvents_;
  std::unique_ptr<PageSignalHandlers> pageSignalHandlers_;
};

/// The bridge's world numbers: 0 the page world, 999 "tovel-preload", any
/// other n the world "tovel-electron-world-" followed by n.
std::shared_ptr<platform::ContentWorld> contentWorldForWorldId(std::int64_t worldId);

/// The system release name of a version of the desktop system the runtime
/// was made for (10.14 "Mojave" ... 16 and 26 "Tahoe", "[Unreleased] macOS
/// " + major for 17-25 and above 26, else "Unknown").
std::string systemReleaseName(int majorVersion, int minorVersion);

/// One two-digit upper-case hexadecimal text per byte.
std::vector<std::string> hexByteStrings(std::span<const std::uint8_t> digest);

/// The user scripts of the build flavor `flavor` (its raw text): one in
/// every frame of the preload world and, for the main application, one in
/// the main frame of the page world.
std::vector<platform::UserScript> buildFlavorScripts(std::string_view flavor, bool isMainApp,
                                                     const std::shared_ptr<platform::ContentWorld>& preloadWorld);

/// `text` as a JavaScript string literal (JSON).
std::string javaScriptStringLiteral(std::string_view text);

/// The inspection mark the developer-tools methods read; false for a view
/// never marked.
bool isInspectionAllowed(const platform::WebView& webView);
void setInspectionAllowed(const platform::WebView& webView, bool allowed);

/// The process identifier of `webView`'s web-content process, from the
/// engine's private "_webProcessIdentifier"; 0 when it gives none.
std::int64_t webProcessIdentifier(const platform::WebView& webView);

}  // namespace tovel
