#pragma once
// A web view: a view that shows one page (its main frame and subframes)
// loaded by the engine, with the configuration it was made with.
//
// Loads (`loadRequest`, `loadData`, `reload`, `reloadFromOrigin`) answer a
// navigation handle and go through the navigation delegate in the order of
// Navigation.hpp; a request without an absolute URL answers null and starts
// nothing. `stopLoading` ends the load in progress: a provisional load fails
// with `NSURLErrorCancelled` (-999), a committed one too. A new load ends the
// one in progress the same way.
//
// Key-value observable: "URL" (the absolute text, or null), "title" (text, or
// null before the first page), "fullscreenState" (a number of
// `FullscreenState`) and "loading" (a boolean).
//
// Scripts: `evaluateJavaScript` runs in the main frame's page world;
// `callAsyncJavaScript` runs a body as an asynchronous function with named
// arguments in the given frame (none: the main frame) and content world.
// Both complete once on the main actor with a property-list value (null: no
// value) or an error of `WKErrorDomain`: `javaScriptExceptionOccurred` when
// the script throws, `javaScriptInvalidFrameTarget` when the frame is gone,
// `webContentProcessTerminated` while the web-content process is down.
//
// A desktop engine's view shows its page in a widget of the desktop backend
// (`nativeWidget()`); the headless engine's has none.
//
// Used on the main thread; delegates are held weakly.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Color/Color.hpp"
#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Views/NativeWidgetView.hpp"
#include "Platform/WebKit/BackForwardList.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "Platform/WebKit/Navigation.hpp"
#include "Platform/WebKit/SecurityOrigin.hpp"
#include "Platform/WebKit/UIDelegate.hpp"
#include "Platform/WebKit/URLRequest.hpp"
#include "Platform/WebKit/WebKit.hpp"

namespace platform {

enum class FullscreenState : std::int64_t {
  notInFullscreen = 0,
  enteringFullscreen = 1,
  inFullscreen = 2,
  exitingFullscreen = 3,
};

/// Identifiers of the engine's own context-menu items.
inline constexpr std::string_view WKMenuItemIdentifierInspectElement = "WKMenuItemIdentifierInspectElement";
inline constexpr std::string_view WKMenuItemIdentifierReload = "WKMenuItemIdentifierReload";

/// The answer of a script: a property-list value (null: none), or an error.
using JavaScriptCompletionHandler = std::function<void(CFTypeRef result, std::optional<Error> error)>;
/// Named arguments of `callAsyncJavaScript`.
using JavaScriptArguments = std::map<std::string, CFTypeRef, std::less<>>;

struct SnapshotConfiguration {
  /// The part of the view to take (none: its bounds).
  std::optional<CGRect> rect;
};
using SnapshotCompletionHandler = std::function<void(std::optional<Image> image, std::optional<Error> error)>;

// ---------------------------------------------------------------- PDF creation

/// What `createPDF` renders.
struct PDFConfiguration {
  /// The part of the page, in the view's coordinates: y runs down from the
  /// top of the document, past what the view shows. None: the view's bounds.
  std::optional<CGRect> rect;
  /// Whether what the page leaves transparent stays so; else it is white.
  bool allowTransparentBackground = false;
};
/// A PDF document of one page, or an error.
using PDFCompletionHandler = std::function<void(std::optional<Data> pdf, std::optional<Error> error)>;

// ----------------------------------------------------------------

/// How `findString` searches the page.
struct FindConfiguration {
  /// Towards the page's start from the current match or selection.
  bool backwards = false;
  bool caseSensitive = false;
  /// Past the page's end (or start) to the other end.
  bool wraps = true;
};
struct FindResult {
  bool matchFound = false;
};
using FindCompletionHandler = std::function<void(FindResult result)>;

class PrintInfo;
class PrintOperation;

class WebView : public NativeWidgetView, public WebKitObject {
 public:
  WebView(std::shared_ptr<RuntimeClass> type, CGRect frame) : NativeWidgetView(frame), WebKitObject(std::move(type)) {}

  /// The engine's widget showing the page; none for an engine without one.
  NativeWidgetHandle nativeWidget() const override { return {}; }

  virtual std::shared_ptr<WebViewConfiguration> configuration() const = 0;

  /// A web view's coordinates have their origin at its top left, y down,
  /// as the page's own.
  bool isFlipped() const override { return true; }

  std::shared_ptr<NavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
  void setNavigationDelegate(const std::shared_ptr<NavigationDelegate>& delegate) { navigationDelegate_ = delegate; }
  std::shared_ptr<UIDelegate> uiDelegate() const { return uiDelegate_.lock(); }
  void setUIDelegate(const std::shared_ptr<UIDelegate>& delegate) { uiDelegate_ = delegate; }

  // Loading.
  virtual std::shared_ptr<Navigation> loadRequest(const URLRequest& request) = 0;
  /// Shows `data` as a document of `mimeType` whose URL is `baseURL`.
  virtual std::shared_ptr<Navigation> loadData(const Data& data, const std::string& mimeType,
                                               const std::string& characterEncodingName, const URL& baseURL) = 0;
  /// Loads the current page again; null when there is none.
  virtual std::shared_ptr<Navigation> reload() = 0;
  /// The same, past every cache.
  virtual std::shared_ptr<Navigation> reloadFromOrigin() = 0;
  virtual void stopLoading() = 0;
  virtual bool isLoading() const = 0;

  // Session history (BackForwardList.hpp). A step loads the item's page as
  // a back-forward navigation; none when there is no such item (then
  // nothing starts).
  virtual std::shared_ptr<BackForwardList> backForwardList() const = 0;
  bool canGoBack() const { return backForwardList()->backItem() != nullptr; }
  bool canGoForward() const { return backForwardList()->forwardItem() != nullptr; }
  std::shared_ptr<Navigation> goBack() {
    auto item = backForwardList()->backItem();
    return item ? goToBackForwardListItem(item) : nullptr;
  }
  std::shared_ptr<Navigation> goForward() {
    auto item = backForwardList()->forwardItem();
    return item ? goToBackForwardListItem(item) : nullptr;
  }
  /// None, starting nothing, when `item` is not in the view's list.
  virtual std::shared_ptr<Navigation> goToBackForwardListItem(const std::shared_ptr<BackForwardListItem>& item) = 0;

  // The page.
  virtual std::optional<URL> url() const = 0;
  virtual std::optional<std::string> title() const = 0;
  virtual FullscreenState fullscreenState() const = 0;
  virtual std::optional<std::string> customUserAgent() const = 0;
  virtual void setCustomUserAgent(std::optional<std::string> userAgent) = 0;

  // Zoom: the page zoom scales the page's layout; the magnification scales
  // the view's content about a point. Values that are not finite and
  // positive change nothing.
  virtual CGFloat pageZoom() const = 0;
  virtual void setPageZoom(CGFloat zoom) = 0;
  virtual CGFloat magnification() const = 0;
  virtual void setMagnification(CGFloat magnification, CGPoint centeredAt) = 0;
  /// Whether magnify gestures change the magnification (false at first).
  virtual bool allowsMagnification() const = 0;
  virtual void setAllowsMagnification(bool allows) = 0;

  /// Whether horizontal swipes go back and forward (false at first).
  virtual bool allowsBackForwardNavigationGestures() const = 0;
  virtual void setAllowsBackForwardNavigationGestures(bool allows) = 0;
  /// Whether a force click on a link shows its preview (true at first).
  virtual bool allowsLinkPreview() const = 0;
  virtual void setAllowsLinkPreview(bool allows) = 0;

  virtual bool isInspectable() const = 0;
  virtual void setInspectable(bool inspectable) = 0;
  /// Shown past the page's edges; none: the engine's default.
  virtual std::optional<Color> underPageBackgroundColor() const = 0;
  virtual void setUnderPageBackgroundColor(std::optional<Color> color) = 0;

  // Scripts.
  virtual void evaluateJavaScript(const std::string& script, JavaScriptCompletionHandler completionHandler) = 0;
  virtual void callAsyncJavaScript(const std::string& functionBody, const JavaScriptArguments& arguments,
                                   const std::optional<FrameInfo>& frame, const std::shared_ptr<ContentWorld>& world,
                                   JavaScriptCompletionHandler completionHandler) = 0;

  /// An image of the page (of `configuration.rect`), on the main actor.
  virtual void takeSnapshot(const SnapshotConfiguration& configuration, SnapshotCompletionHandler completionHandler) = 0;

  /// A PDF document of one page the size of `configuration.rect` (one point
  /// to a unit of the view) showing that part of the page, on the main
  /// actor; an error for an empty rectangle or while the web-content process
  /// is down.
  virtual void createPDF(const PDFConfiguration& configuration, PDFCompletionHandler completionHandler) = 0;

  /// Finds the next match of `string` in the page and selects it; completes
  /// once on the main actor. An empty string matches nothing.
  virtual void findString(const std::string& string, const FindConfiguration& configuration,
                          FindCompletionHandler completionHandler) = 0;

  /// The event overrides of the runtime's view class the view was made
  /// with (`WebViewBehavior::eventOverrides`); null when none.
  virtual std::shared_ptr<WebViewEventOverrides> eventOverrides() const { return nullptr; }

  // ---------------------------------------------------------------- printing

  /// An operation that prints the page (Platform/Printing/PrintOperation.hpp)
  /// with `printInfo` (null: a copy of the shared information). Its view
  /// stands for the page laid out for printing: it starts with the web
  /// view's bounds, and the part of the page in its frame (from the top of
  /// the document) is printed, scaled to the paper's printable width and cut
  /// into pages, each drawn by `createPDF` as vectors. The operation keeps
  /// the web view only weakly: printing a view that is gone fails.
  std::shared_ptr<PrintOperation> printOperationWithPrintInfo(std::shared_ptr<PrintInfo> printInfo);

  // ----------------------------------------------------------------

 private:
  std::weak_ptr<NavigationDelegate> navigationDelegate_;
  std::weak_ptr<UIDelegate> uiDelegate_;
};

/// A web view of the installed engine (`WebKitRuntime::shared()`), for code
/// that must not name a backend's view class; see
/// `WebKitRuntime::makeWebView`.
std::shared_ptr<WebView> makeWebView(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration,
                                     const WebViewBehavior& behavior = {});

}  // namespace platform
