#pragma once
// The page signals: small messages the runtime's observer scripts post from
// inside a page (DOM ready, frame navigations, favicons, console output,
// media state, readiness, liveness, ...). `PageSignalHandlers` answers each
// one for the web view controller that owns it: it keeps the controller's
// readiness handshake and frame bookkeeping, remembers values for later and
// tells the backend what the page did through web-contents events.
//
// The controller implements `PageSignalHost`, creates the handlers with a
// weak reference to itself and hands every message of the page-signal
// handler to `handlePageSignal`:
//
//   pageSignals_.emplace(weak_from_this());
//   pageSignals_->handlePageSignal(message.name, message.body, message.frameInfo);
//
// Everything runs on the main actor. A body of the wrong shape, a missing or
// mistyped member, a number that is not finite or beyond 64 bits: the signal
// (or the member) is ignored. Once the host is gone every signal is dropped.
// Events leave only for web views of custom windows, through the host's
// event queue, in the order the signals made them.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/WebKit/SecurityOrigin.hpp"
#include "TovelRuntimeCore/WebView/FrameRoutingTable.hpp"
#include "TovelRuntimeCore/WebView/WebContentsRecords.hpp"

namespace tovel {

class WebContentsEventQueue;

/// The controller state that the page signals read and write; the other
/// steps of a page's life (navigation start and finish, downloads, the
/// responsiveness monitor) use the same fields.
struct PageSignalState {
  bool didReceiveVisualReadySignal = false;
  bool didReceiveMainRendererReadySignal = false;
  /// Set once the current main-frame navigation has finished.
  bool didFinishCurrentNavigation = false;
  /// Set by the host's `publishReadyNotificationIfNeeded()`.
  bool didPublishReadyNotification = false;
  std::optional<std::string> pendingNavigationStartURL;
  /// Each side at least 1.
  std::optional<WebContentsPreferredSize> latestPreferredSize;
  std::optional<std::string> lastPublishedThemeColor;
  std::optional<std::string> lastPublishedTargetURL;
  /// File names the page suggested for downloads, by URL; at most
  /// `maximumPendingDownloadSuggestedFilenames` entries.
  std::unordered_map<std::string, std::string> pendingDownloadSuggestedFilenames;
  std::optional<platform::ContinuousClock::Instant> lastResponsivenessHeartbeatAt;
  bool didPublishUnresponsiveNotification = false;
};

inline constexpr std::size_t maximumPendingDownloadSuggestedFilenames = 64;


/// The owner of the page signal handlers: a web view controller. Called on
/// the main actor only.
class PageSignalHost {
 public:
  virtual ~PageSignalHost() = default;

  /// The text of the web view identifier: "main", "aiAgent" or the custom
  /// window's identifier.
  virtual std::string webViewIdentifier() const = 0;
  /// Whether the identifier is a custom one (a window the backend created).
  virtual bool isCustomWebView() const = 0;
  /// The absolute string of the web view's current URL; none without one.
  virtual std::optional<std::string> currentURL() const = 0;
  /// The identifier of the web view's content process; 0 when it has none.
  virtual std::int64_t webProcessIdentifier() const = 0;
  /// The web preferences' `enablePreferredSizeMode`.
  virtual bool enablePreferredSizeMode() const = 0;

  virtual PageSignalState& pageSignalState() = 0;
  /// The queue through which all of the controller's events leave.
  virtual WebContentsEventQueue& webContentsEvents() = 0;

  /// Once per main-frame navigation: marks the state, ends the visual-ready
  /// time-out and tells the window its page is ready.
  virtual void publishReadyNotificationIfNeeded() = 0;
  /// The page's visual-ready signal came for the current page, before or
  /// after its navigation finished.
  virtual void pageShowsContent() {}

  // The frame routing table.
  virtual std::int64_t frameRoutingId(const std::optional<platform::FrameInfo>& frame, bool isMainFrame,
                                      bool matchByURL, const std::optional<std::string>& url) = 0;
  virtual void registerFrameRoutingId(std::int64_t routingId,
                                      const std::optional<std::vector<std::int64_t>>& framePath) = 0;
  virtual std::optional<std::int64_t> parentFrameRoutingId(const std::optional<std::vector<std::int64_t>>& framePath,
                                                           const std::optional<std::string>& parentURL) = 0;
  virtual PageFrameMetadata frameMetadata(const std::optional<platform::FrameInfo>& frame) = 0;

  // Other steps the signals hand on to.
  /// The page asks for new content bounds (each side at least 1).
  virtual platform::Async<void> applyContentBoundsUpdatedRequest(std::int64_t x, std::int64_t y, std::int64_t width,
                                                                 std::int64_t height) = 0;
  /// "tovel-html-fullscreen", with the body as the page posted it.
  virtual void handleHTMLFullscreenSignal(const platform::CFTypeRef& body) = 0;
};

/// Console levels as the backend gets them: "debug", "info", "warning" and
/// "error" stay; "warn" becomes "warning", "log" "info"; anything else, or
/// none, "debug".
std::string pageConsoleLevel(const std::optional<std::string>& level);

class PageSignalHandlers {
 public:
  /// The message names, in the order they are matched.
  static const std::array<std::string_view, 18>& signalNames();

  explicit PageSignalHandlers(std::weak_ptr<PageSignalHost> host);

  /// Hands the message to the handler of its name; false (and nothing done)
  /// for any other name.
  bool handlePageSignal(std::string_view name, const platform::CFTypeRef& body,
                        const std::optional<platform::FrameInfo>& frameInfo);

  void handleDOMReadySignal(const platform::CFTypeRef& body);
  void handleSubframeLifecycleSignal(const platform::CFTypeRef& body,
                                     const std::optional<platform::FrameInfo>& frameInfo);
  void handlePageFaviconsSignal(const platform::CFTypeRef& body);
  void handleInPageNavigationSignal(const platform::CFTypeRef& body,
                                    const std::optional<platform::FrameInfo>& frameInfo);
  void handleContentBoundsUpdatedSignal(const platform::CFTypeRef& body);
  void handleHTMLFullscreenSignal(const platform::CFTypeRef& body);
  void handlePreferredSizeSignal(const platform::CFTypeRef& body);
  void handleConsoleMessageSignal(const platform::CFTypeRef& body);
  void handleMediaStateSignal(const platform::CFTypeRef& body);
  void handleThemeColorSignal(const platform::CFTypeRef& body);
  void handleTargetURLSignal(const platform::CFTypeRef& body);
  void handleCursorChangedSignal(const platform::CFTypeRef& body);
  void handleContextMenuSignal(const platform::CFTypeRef& body, const std::optional<platform::FrameInfo>& frameInfo);
  void handleDownloadActionSignal(const platform::CFTypeRef& body);
  void handleResponsivenessHeartbeatSignal(const platform::CFTypeRef& body);
  void handlePreloadErrorSignal(const platform::CFTypeRef& body);
  void handleVisualReadySignal(const platform::CFTypeRef& body);
  void handleMainRendererReadySignal(const platform::CFTypeRef& body);

 private:
  enum class Readiness { visual, mainRenderer };
  void handleReadiness(Readiness readiness, const platform::CFTypeRef& body);

  std::weak_ptr<PageSignalHost> host_;
};

}  // namespace tovel
