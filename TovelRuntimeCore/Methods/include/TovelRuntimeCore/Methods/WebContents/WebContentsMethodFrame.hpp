#pragma once
// What every "webContents." method shares: the method type, the two ways a
// method finds the window and web view it acts on, script evaluation in the
// runtime's own isolated world with its result envelope, and the small
// helpers that several methods call.
//
//   class WebContentsGetUserAgentMethod final : public WebContentsMethod {
//    public:
//     using WebContentsMethod::WebContentsMethod;
//    protected:
//     platform::Async<boost::json::value> perform(const boost::json::object* params,
//                                                 platform::Window* caller) override {
//       const auto id = windowparams::requiredId(params);
//       const WebContentsTarget target = windowTableTarget(id);   // "Window not found: <id>"
//       co_return boost::json::object{{"userAgent", target.webView->customUserAgent().value_or("")}};
//     }
//   };
//
// Parameters are read with `windowparams` and `appparams` (a value of
// another JSON type counts as missing). Numbers that become integers
// (world numbers, offsets, indexes) go through
// `ScreenCoordinateSpace::truncatedInteger`; a frame routing identifier
// must be a whole number.
//
// A method holds its target (window, controller and web view) for as long
// as it runs: the window may close while a script runs, and the method
// still answers from what it holds.
//
// Main actor only.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace platform {
class BackForwardListItem;
class ContentWorld;
class WebView;
class Window;
}  // namespace platform

namespace tovel {

class WebHost;
class WebViewController;

/// The base of every "webContents." method: its one field is its wire name,
/// and `execute` moves to the main actor before it runs `perform`.
class WebContentsMethod : public NativeMethod {
 public:
  explicit WebContentsMethod(std::string methodName) : methodName(std::move(methodName)) {}

  std::string_view name() const final { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* window) final;

  std::string methodName;

 protected:
  /// The method's work, on the main actor; `caller` is the calling page's
  /// window (null for the backend). Both stay valid until it returns.
  virtual platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window* caller) = 0;
};

/// A window that hosts a web view, with what a method holds of it.
struct WebContentsTarget {
  std::shared_ptr<platform::Window> window;
  /// The window's hosting side (lives as long as `window`).
  WebHost* host = nullptr;
  std::shared_ptr<WebViewController> controller;
  std::shared_ptr<platform::WebView> webView;
};

/// The text of the window-table lookup's failure.
inline constexpr std::string_view windowNotFoundPrefix = "Window not found: ";
/// The text of the web-host lookup's failure.
inline constexpr std::string_view webContentsNotFoundPrefix = "WebContents not found: ";

/// The window the backend created under `id` (the dynamic-window table
/// only), with its web view; else `executionFailed` "Window not found: " +
/// id.
WebContentsTarget windowTableTarget(const std::string& id);

/// The web-host lookup: the calling window when it hosts a web view and its
/// identifier is `id`; else the backend's window `id`; else the first
/// window of the application's list that hosts a web view under `id`; else
/// none. Never throws.
std::optional<WebContentsTarget> findWebHostWindow(const std::string& id, platform::Window* callingWindow);

/// The string "id" (else `invalidParams` "id is required") and its web-host
/// window (else `executionFailed` "WebContents not found: " + id).
WebContentsTarget resolveWebView(const boost::json::object* params, platform::Window* callingWindow);

// ------------------------------------------------------------ scripts

/// The process-wide isolated world of wrapped evaluations.
inline constexpr std::string_view executeJavaScriptWorldName = "tovel-execute-javascript";
std::shared_ptr<platform::ContentWorld> executeJavaScriptWorld();

/// The body that runs `code` by direct eval inside an asynchronous function
/// and returns its awaited completion value: the code's promise is awaited,
/// a throw or rejection fails the evaluation. `code` is spliced in only as a
/// string literal.
std::string wrappedJavaScriptBody(std::string_view code);

/// Evaluates `script` in the page world of the main frame. The answer (null:
/// no value) or the engine's error (`platform::Error`), unchanged.
platform::Async<platform::CFTypeRef> evaluatePageScript(std::shared_ptr<platform::WebView> webView,
                                                        std::string script);
/// Runs `body` as an asynchronous function in the main frame and `world`.
platform::Async<platform::CFTypeRef> callAsyncScript(std::shared_ptr<platform::WebView> webView, std::string body,
                                                     std::shared_ptr<platform::ContentWorld> world);
/// `code` in the wrapper, in `world` (by default the runtime's own).
platform::Async<platform::CFTypeRef> executeWrappedJavaScript(std::shared_ptr<platform::WebView> webView,
                                                              std::string code,
                                                              std::shared_ptr<platform::ContentWorld> world = nullptr);
/// `script` in the page world, unwrapped: true only for the Boolean true.
platform::Async<bool> evaluateJavaScriptReturningBool(std::shared_ptr<platform::WebView> webView, std::string script);

/// {"value": the JSON-safe result}, or {"__tovelNativeUndefined": true} for
/// no value.
boost::json::value scriptResultEnvelope(const platform::CFTypeRef& result);
/// A script result as JSON: no value is null; strings, numbers, Booleans
/// and null stay; arrays and dictionaries made of JSON values stay; any
/// other value becomes one text describing it, the same in every locale
/// (dates in ISO 8601, UTC, with milliseconds, also inside collections).
boost::json::value jsonSafeScriptValue(const platform::CFTypeRef& result);

/// The description of the first failure a script call threw.
std::string scriptErrorDescription(std::exception_ptr failure);

// ------------------------------------------------------------ other helpers

/// {"x", "y", "width", "height"} read as numbers, in that order; none when
/// one is missing or not a number, or the width or height is not positive.
std::optional<platform::CGRect> rectFromParameters(const boost::json::object* params);

/// The responder action of an editing command ("copy" is "copy:"), exact
/// and case-sensitive; none for any other command.
std::optional<std::string_view> editingCommandSelector(std::string_view command);
/// Has `action` performed for `webView`: by its window's first responder
/// when that is the web view or a view inside it, else by the web view made
/// first responder, else by whatever the application sends the action to
/// (with the web view as sender). Whether some responder performed it.
bool performEditingSelector(std::string_view action, platform::WebView& webView);

/// The mouse event a drag out of `window` starts from: the event being
/// dispatched when it is a left mouse-down or left drag of that window;
/// else the drag event `makeDragEvent` makes at the pointer (clamped into
/// the content view). None when the pointer's place is no finite point.
std::optional<platform::Event> dragMouseEvent(const platform::Window& window);

inline constexpr std::string_view inspectorWindowClassName = "_WKInspectorWindow";
inline constexpr std::string_view inspectedWebViewKey = "inspectedWebView";
/// The first window of `windows` whose class name is "_WKInspectorWindow"
/// and whose "inspectedWebView" is that very `webView`; a window whose value
/// cannot be read is skipped. Null when none.
std::shared_ptr<platform::Window> inspectorWindow(const platform::WebView& webView,
                                                  std::span<const std::shared_ptr<platform::Window>> windows);
/// The same among the application's windows.
std::shared_ptr<platform::Window> inspectorWindow(const platform::WebView& webView);

/// The web view's session history as one list, oldest first: the back
/// list, the current item, the forward list (the current item's index is
/// the back list's length).
std::vector<std::shared_ptr<platform::BackForwardListItem>> backForwardItems(const platform::WebView& webView);
/// {"url", "title" (empty when none)}; none for no item.
std::optional<boost::json::object> navigationEntry(const std::shared_ptr<platform::BackForwardListItem>& item);

}  // namespace tovel
