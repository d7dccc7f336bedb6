#pragma once
// What a page asks of the browser around it, through the web view's UI
// delegate: new windows, JavaScript dialogs, file pickers, camera and
// microphone access, and closing its window. Every method has a default
// answer: no new web view, dialogs answered as dismissed (confirm false,
// prompt none), no files, the permission prompt, and nothing on close.
//
// Completion handlers are called once; a second call raises `WebKitError`
// ("NSInternalInconsistencyException"). A web view made by
// `createWebView` must use the configuration it was given; another raises
// `WebKitError` ("NSInternalInconsistencyException").
//
// Used on the main thread; the delegate is held weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/Navigation.hpp"
#include "Platform/WebKit/SecurityOrigin.hpp"

namespace platform {

class WebView;
class WebViewConfiguration;

/// The features a page asked for in `window.open` (none: not given).
struct WindowFeatures {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<bool> allowsResizing;
  std::optional<bool> menuBarVisibility;
  std::optional<bool> statusBarVisibility;
  std::optional<bool> toolbarsVisibility;
};

struct OpenPanelParameters {
  bool allowsMultipleSelection = false;
  bool allowsDirectories = false;
};

enum class MediaCaptureType : std::int64_t { camera = 0, microphone = 1, cameraAndMicrophone = 2 };
enum class PermissionDecision : std::int64_t { prompt = 0, grant = 1, deny = 2 };

class UIDelegate {
 public:
  virtual ~UIDelegate() = default;

  /// A new web view for `action`, made with `configuration`; null for none.
  virtual std::shared_ptr<WebView> createWebView(WebView& webView,
                                                 const std::shared_ptr<WebViewConfiguration>& configuration,
                                                 const NavigationAction& action, const WindowFeatures& features);
  virtual void runJavaScriptAlertPanel(WebView& webView, const std::string& message, const FrameInfo& frame,
                                       std::function<void()> completionHandler);
  virtual void runJavaScriptConfirmPanel(WebView& webView, const std::string& message, const FrameInfo& frame,
                                         std::function<void(bool)> completionHandler);
  virtual void runJavaScriptTextInputPanel(WebView& webView, const std::string& prompt,
                                           const std::optional<std::string>& defaultText, const FrameInfo& frame,
                                           std::function<void(std::optional<std::string>)> completionHandler);
  virtual void runOpenPanel(WebView& webView, const OpenPanelParameters& parameters, const FrameInfo& frame,
                            std::function<void(std::optional<std::vector<URL>>)> completionHandler);
  virtual void requestMediaCapturePermission(WebView& webView, const SecurityOrigin& origin, const FrameInfo& frame,
                                             MediaCaptureType type,
                                             std::function<void(PermissionDecision)> decisionHandler);
  /// The page closed its window (`window.close()`).
  virtual void webViewDidClose(WebView& webView);
};

}  // namespace platform
