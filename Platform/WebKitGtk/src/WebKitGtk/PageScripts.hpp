#pragma once
// The UI side of the web-process extension: what each web-content process
// learns of its pages' script-message handlers and worlds, the messages its
// pages post, the scripts we run through it, and its process identifier;
// and each view's user scripts, mirrored into its WebKitGTK content manager.
//
// Main thread only. Private to the WebKitGTK engine and its tests.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/WebKit/WebView.hpp"

namespace platform::webkitgtk {

/// Prepares `context` for the extension, once per context and before its
/// first view: the extensions folder (refused, logged, when it fails the
/// trust check), the initialization data of each new web process, and the
/// routing of its pages' messages.
void attachExtension(WebKitWebContext* context, const std::filesystem::path& extensionsDirectory);

/// One view's scripts. Made right after the WebKitGTK view (made with
/// `manager` as its content manager), it mirrors `controller` (user scripts,
/// handlers by world, later changes included) into `manager` and the
/// extension, and hands the page's messages to `controller` with `owner` as
/// the message's web view.
class PageScripts {
 public:
  PageScripts(WebKitWebView* view, WebKitUserContentManager* manager, std::shared_ptr<UserContentController> controller,
              std::weak_ptr<WebView> owner);
  ~PageScripts();
  PageScripts(const PageScripts&) = delete;
  PageScripts& operator=(const PageScripts&) = delete;

  /// Runs `functionBody` as an async function of `arguments` in `frame`
  /// (none: the main frame) and `world`, through the extension.
  void callAsyncJavaScript(const std::string& functionBody, const JavaScriptArguments& arguments,
                           const std::optional<FrameInfo>& frame, const std::shared_ptr<ContentWorld>& world,
                           JavaScriptCompletionHandler completionHandler);

  /// The web-content process's identifier as its extension reported it; 0
  /// while it is down or has not reported yet.
  std::int32_t webProcessIdentifier() const;

  /// The web-content process ended: calls waiting on it fail with
  /// `webContentProcessTerminated`, the identifier is 0 until a new one
  /// reports.
  void webProcessTerminated();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::webkitgtk
