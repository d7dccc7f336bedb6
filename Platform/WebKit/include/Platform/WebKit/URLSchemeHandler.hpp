#pragma once
// A handler of a URL scheme the engine does not load itself: a web view
// configuration registers it for a scheme
// (`WebViewConfiguration::setURLSchemeHandler`), and a web view made from
// that configuration starts one task per request of that scheme and stops
// the task when the page no longer wants the answer. A stopped task must not
// be answered. Called on the main thread.

#include <memory>

namespace platform {

class WebView;
class URLSchemeTask;

class URLSchemeHandler {
 public:
  virtual ~URLSchemeHandler() = default;
  virtual void startURLSchemeTask(WebView& webView, std::shared_ptr<URLSchemeTask> task) = 0;
  virtual void stopURLSchemeTask(WebView& webView, std::shared_ptr<URLSchemeTask> task) = 0;
};

}  // namespace platform
