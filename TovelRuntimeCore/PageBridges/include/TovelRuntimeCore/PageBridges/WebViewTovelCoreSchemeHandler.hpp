#pragma once
// The "tovel-core" URL scheme: pages load the runtime's SDK (its JavaScript
// modules, vendor libraries, stylesheets, fonts and source maps) from the
// folder "@tovel/core" of the SDK directory. "tovel-core://components.js" and
// "tovel-core:///components.js" name that folder's components.js,
// "tovel-core://vendor/react.js" its vendor/react.js; query and fragment play
// no part. A request that would leave the folder is refused.
//
// Every request is answered completely, with the whole file read
// synchronously, before `startURLSchemeTask` returns; successful answers
// carry "Cache-Control: no-cache". A request that cannot be served gets a
// bodiless response with its status (400 malformed, 403 refused, 404 missing,
// 500 unreadable, 503 no SDK). Main actor only; the handler keeps no state.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/WebKit/URLSchemeHandler.hpp"

namespace platform {
class URL;
}  // namespace platform

namespace tovel {

class WebViewTovelCoreSchemeHandler final : public platform::URLSchemeHandler {
 public:
  /// The scheme this handler is registered for.
  static constexpr std::string_view scheme = "tovel-core";

  /// Serves the request (`serveSDKRequest`).
  void startURLSchemeTask(platform::WebView& webView, std::shared_ptr<platform::URLSchemeTask> task) override;
  /// Does nothing: every task is answered before it could be stopped.
  void stopURLSchemeTask(platform::WebView& webView, std::shared_ptr<platform::URLSchemeTask> task) override;

  /// Answers `task` with its SDK file, or with a bodiless error response.
  /// A request without a URL, which no response can carry, fails the task
  /// with a bad-URL error instead of its 400.
  static void serveSDKRequest(platform::URLSchemeTask& task);

  /// The parts of a "tovel-core" URL: its host when not empty, then its
  /// percent-decoded path components without the lone "/".
  static std::vector<std::string> requestedPathParts(const platform::URL& url);

  /// The MIME type the SDK serves files with `pathExtension` as: the type
  /// registry's (with "application/javascript" for exactly "js" and "mjs"),
  /// else a fixed table, else "application/octet-stream".
  static std::string sdkMIMEType(std::string_view pathExtension);

  /// Answers `task` with `statusCode`, "Content-Type: text/plain", the CORS
  /// headers for its request and no body, and finishes it.
  static void respond(platform::URLSchemeTask& task, int statusCode);
};

}  // namespace tovel
