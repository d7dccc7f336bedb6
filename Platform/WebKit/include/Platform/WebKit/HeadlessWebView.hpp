#pragma once
// The headless web view and its inspector (see HeadlessWebKit.hpp for the
// engine they belong to).
//
// The page model runs inside this process and runs no JavaScript: scripts
// are recorded and answered (HeadlessPageDriver.hpp), loads are served by
// the registered URL-scheme handlers, files, `data:` URLs and "about:blank",
// and `http:`/`https:` loads fail with `NSURLErrorCannotConnectToHost` unless
// a test installed a responder for their origin. Nothing goes to the
// network. Delegates are called on later turns of the main actor, never on
// timers.
//
// The web-content process is a fake: its identifier is a number of its own,
// never this process's (callers may signal it), and 0 while it is down.
//
// Views present their next frame and take their next activity-state change
// on the main actor's next turn after a caller asks to be told of it, unless
// `setUpdatesAutomatically(false)`; then only `presentUpdate()` and
// `updateActivityState()` do.

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Image/Image.hpp"
#include "Platform/WebKit/WebView.hpp"

namespace platform {

class HeadlessWebView;
class Window;

/// The inspector of a headless view: shown or closed, attached to the view's
/// window or detached in a window of its own. Detached while shown, it is in
/// the application's windows as a window of the class "_WKInspectorWindow",
/// titled "Web Inspector — " and the page's URL, whose key
/// "inspectedWebView" is the view; closing or attaching it, or the view
/// going, closes that window.
class HeadlessInspector final : public WebKitObject {
 public:
  HeadlessInspector(std::shared_ptr<RuntimeClass> type, HeadlessWebView* view)
      : WebKitObject(std::move(type)), view_(view) {}
  ~HeadlessInspector() override;

  bool respondsToSelector(std::string_view selector) const override;
  std::any perform(std::string_view selector, std::vector<std::any> arguments = {}) override;

  bool isShown() const;
  bool isAttached() const;
  /// The messages received, in order ("show", "detach", ...).
  std::vector<std::string> messages() const;
  /// The window of the detached inspector; null while there is none.
  std::shared_ptr<Window> window() const { return window_; }
  /// Its view is going: the inspector closes.
  void viewWillGo();

 private:
  void placeWindow();

  mutable std::mutex mutex_;
  HeadlessWebView* view_;
  bool shown_ = false;
  bool attached_ = false;
  std::vector<std::string> messages_;
  std::shared_ptr<Window> window_;
};

/// The session history of a headless view. Its private messages
/// "_removeAllItems" (every item but the current one goes) and
/// "_removeItem:" (an item that is not the current one goes) are answered
/// only when its class lists them: the engine's does not, a test may add
/// them (`HeadlessWebKit::addMethod`).
class HeadlessBackForwardList final : public BackForwardList {
 public:
  explicit HeadlessBackForwardList(std::shared_ptr<RuntimeClass> type) : BackForwardList(std::move(type)) {}

  bool respondsToSelector(std::string_view selector) const override;
  std::any perform(std::string_view selector, std::vector<std::any> arguments = {}) override;

  std::shared_ptr<BackForwardListItem> currentItem() const override;
  std::shared_ptr<BackForwardListItem> itemAtIndex(std::int64_t offset) const override;
  Items backList() const override;
  Items forwardList() const override;

  /// A main-frame load of `type` committed `url` (asked for as
  /// `initialURL`); `target` is the item it was started from, if any.
  void didCommit(const URL& url, const URL& initialURL, NavigationType type,
                 const std::shared_ptr<BackForwardListItem>& target);
  /// The page shown changed its title.
  void setCurrentTitle(std::optional<std::string> title);
  /// Where `item` is in the list (oldest 0); none when it is not.
  std::optional<std::size_t> position(const std::shared_ptr<BackForwardListItem>& item) const;

 private:
  Items items_;
  std::optional<std::size_t> current_;
};

class HeadlessPageDriver;
class URLSchemeHandler;

class HeadlessWebView : public WebView {
 public:
  HeadlessWebView(std::shared_ptr<RuntimeClass> type, std::shared_ptr<RuntimeClass> inspectorType,
                  std::shared_ptr<WebViewConfiguration> configuration, CGRect frame = CGRect::zero());
  ~HeadlessWebView() override;

  /// A view made from the installed engine's classes (when it is the
  /// headless one) with `configuration`.
  static std::shared_ptr<HeadlessWebView> make(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration);

  bool respondsToSelector(std::string_view selector) const override;
  std::any perform(std::string_view selector, std::vector<std::any> arguments = {}) override;
  CFTypeRef valueForKey(std::string_view key) const override;
  std::shared_ptr<WebViewConfiguration> configuration() const override { return configuration_; }

  std::shared_ptr<Navigation> loadRequest(const URLRequest& request) override;
  std::shared_ptr<Navigation> loadData(const Data& data, const std::string& mimeType,
                                       const std::string& characterEncodingName, const URL& baseURL) override;
  std::shared_ptr<Navigation> reload() override;
  std::shared_ptr<Navigation> reloadFromOrigin() override;
  void stopLoading() override;
  bool isLoading() const override;
  std::shared_ptr<BackForwardList> backForwardList() const override { return backForwardList_; }
  std::shared_ptr<Navigation> goToBackForwardListItem(const std::shared_ptr<BackForwardListItem>& item) override;

  std::optional<URL> url() const override;
  std::optional<std::string> title() const override;
  FullscreenState fullscreenState() const override;
  std::optional<std::string> customUserAgent() const override;
  void setCustomUserAgent(std::optional<std::string> userAgent) override;

  CGFloat pageZoom() const override;
  void setPageZoom(CGFloat zoom) override;
  CGFloat magnification() const override;
  void setMagnification(CGFloat magnification, CGPoint centeredAt) override;
  bool allowsMagnification() const override;
  void setAllowsMagnification(bool allows) override;
  /// With magnification allowed, scales the magnification by
  /// 1 + `event.magnification` about the view's centre.
  void magnifyWithEvent(const Event& event) override;

  bool allowsBackForwardNavigationGestures() const override;
  void setAllowsBackForwardNavigationGestures(bool allows) override;
  bool allowsLinkPreview() const override;
  void setAllowsLinkPreview(bool allows) override;
  bool isInspectable() const override;
  void setInspectable(bool inspectable) override;
  std::optional<Color> underPageBackgroundColor() const override;
  void setUnderPageBackgroundColor(std::optional<Color> color) override;

  void evaluateJavaScript(const std::string& script, JavaScriptCompletionHandler completionHandler) override;
  void callAsyncJavaScript(const std::string& functionBody, const JavaScriptArguments& arguments,
                           const std::optional<FrameInfo>& frame, const std::shared_ptr<ContentWorld>& world,
                           JavaScriptCompletionHandler completionHandler) override;

  /// The part of the view the rectangle covers (its bounds when none is
  /// given), at one pixel a point: blank (white), or cut from what
  /// `setRenderedImage` gave (taken to cover the bounds). The image's size is
  /// that part's size in points. An error for a rectangle that covers no
  /// part of the view (empty, beside it, or not a number), one too large to
  /// hold, or while the web-content process is down. Answered on a later
  /// turn of the main loop.
  void takeSnapshot(const SnapshotConfiguration& configuration, SnapshotCompletionHandler completionHandler) override;

  /// A page of the rectangle's size showing the picture `setRenderedImage`
  /// gave (stretched over it, as snapshots are), with a marker text naming
  /// the rectangle ("rect x y width height", numbers in their shortest
  /// exact form) at its top left in 10-point type.
  void createPDF(const PDFConfiguration& configuration, PDFCompletionHandler completionHandler) override;

  /// Searches the bytes of the document shown as text (markup included:
  /// the model lays out nothing) and selects nothing; the direction and
  /// wrapping do not matter to a yes-or-no answer.
  void findString(const std::string& string, const FindConfiguration& configuration,
                  FindCompletionHandler completionHandler) override;

  /// What the view answers in place of the engine's own answers (none at
  /// first: no first mouse, no first responder).
  const WebViewBehavior& behavior() const { return behavior_; }
  void setBehavior(WebViewBehavior behavior) { behavior_ = behavior; }
  bool acceptsFirstMouse(const Event* event) override;
  bool acceptsFirstResponder() const override;
  std::shared_ptr<WebViewEventOverrides> eventOverrides() const override { return behavior_.eventOverrides; }

  // Events, offered to the event overrides first. The engine's own handling
  // takes scroll, swipe, rotate and smart-magnify events without passing
  // them on (`handledEvents` lists every event it took, in order) and
  // answers a drag with a copy while the pasteboard has items and drops
  // are accepted (`setAcceptsDrops`).
  void scrollWheel(const Event& event) override;
  void smartMagnifyWithEvent(const Event& event) override;
  void swipeWithEvent(const Event& event) override;
  void rotateWithEvent(const Event& event) override;
  bool performKeyEquivalent(const Event& event) override;
  void willOpenMenu(Menu& menu, const Event& event) override;
  DragOperation draggingEntered(const DraggingInfo& info) override;
  bool prepareForDragOperation(const DraggingInfo& info) override;
  bool performDragOperation(const DraggingInfo& info) override;
  void draggingExited(const DraggingInfo* info) override;
  bool respondsToAction(std::string_view action) const override;
  void performAction(std::string_view action, const std::any& sender) override;
  /// The events the engine's own handling took (magnify and key
  /// equivalents included), in order.
  const std::vector<Event>& handledEvents() const { return handledEvents_; }
  /// The drops the engine's own handling took (true at first).
  void setAcceptsDrops(bool accepts) { acceptsDrops_ = accepts; }
  /// The drag callbacks the engine's own handling got ("draggingEntered",
  /// "prepareForDragOperation", "performDragOperation", "draggingExited").
  const std::vector<std::string>& handledDragCallbacks() const { return handledDragCallbacks_; }

  /// The web-content process's identifier: a fake number, 0 while it is
  /// down, except while the navigation delegate is told that it ended: then
  /// the ended one's.
  std::int32_t webContentProcessIdentifier() const;

  const std::shared_ptr<HeadlessInspector>& inspector() const { return inspector_; }

  /// Whether frames and activity-state changes come by themselves (true at
  /// first; see the top of this file).
  void setUpdatesAutomatically(bool automatic);
  /// Presents a frame: calls every block waiting for the next one; returns
  /// how many were called.
  std::size_t presentUpdate();
  /// Takes an activity-state change: calls every block waiting for the next
  /// one; returns how many were called.
  std::size_t updateActivityState();
  /// How many blocks wait for the next frame / activity-state change.
  std::size_t pendingPresentationUpdates() const;
  std::size_t pendingActivityStateUpdates() const;

  /// Whether the web-content process runs (until it is killed).
  bool isWebContentProcessRunning() const;
  /// How often the web-content process was killed, suspended and resumed.
  int webContentProcessTerminations() const;
  int webContentProcessSuspensions() const;
  int webContentProcessResumptions() const;

  /// What the page has drawn (nothing at first); window snapshots show it.
  void setRenderedImage(std::shared_ptr<const CGImage> image);

  // ------------------------------------------------------------ held snapshots
  /// While held, snapshots wait untaken; letting go takes those waiting, in
  /// order, from the view as it is then, each answered on a later turn.
  void holdSnapshots(bool hold);
  /// How many snapshots wait.
  std::size_t pendingSnapshots() const;

  // ------------------------------------------------------------ editing actions
  // The view performs the editing actions the engine's editing commands
  // cover: "undo:", "redo:", "cut:", "copy:", "paste:", "pasteAsPlainText:",
  // "delete:" and "selectAll:". The page model has no text to edit, so each
  // one performed is recorded; other actions (centring the selection,
  // showing a definition) are not the view's.
  static bool isEditingAction(std::string_view action);
  /// The editing actions performed, in order.
  const std::vector<std::string>& performedEditingActions() const { return performedEditingActions_; }

 private:
  friend class HeadlessPageDriver;
  struct Page;
  using Block = std::function<void()>;
  enum class Queue { presentation, activityState };

  void enqueue(Queue queue, Block block);
  void answerSnapshot(const SnapshotConfiguration& configuration, SnapshotCompletionHandler completionHandler);
  /// The handler of `scheme`: this view's own (set by the page driver),
  /// else the configuration's.
  std::shared_ptr<URLSchemeHandler> schemeHandlerFor(const std::string& scheme) const;
  std::size_t flush(Queue queue);

  std::shared_ptr<WebViewConfiguration> configuration_;
  WebViewBehavior behavior_;
  std::shared_ptr<HeadlessInspector> inspector_;
  std::shared_ptr<HeadlessBackForwardList> backForwardList_;
  mutable std::mutex mutex_;
  bool automatic_ = true;
  std::vector<Block> presentationBlocks_;
  std::vector<Block> activityStateBlocks_;
  bool webContentProcessRunning_ = true;
  int terminations_ = 0;
  int suspensions_ = 0;
  int resumptions_ = 0;
  std::shared_ptr<const CGImage> renderedImage_;
  bool holdingSnapshots_ = false;
  std::vector<std::pair<SnapshotConfiguration, SnapshotCompletionHandler>> heldSnapshots_;
  std::int32_t processIdentifier_ = 0;
  std::optional<std::int32_t> endedProcessIdentifier_;
  void setEndedProcessIdentifier(std::optional<std::int32_t> ended) {
    std::lock_guard lock(mutex_);
    endedProcessIdentifier_ = ended;
  }
  std::vector<Event> handledEvents_;
  std::vector<std::string> handledDragCallbacks_;
  bool acceptsDrops_ = true;
  std::vector<std::string> performedEditingActions_;
  // The page model, used on the main thread (src/HeadlessPage.hpp).
  std::unique_ptr<Page> page_;
};

}  // namespace platform
