#pragma once
// A handler of a URL scheme, registered on a web view configuration: the
// web view hands it every load of its scheme as a task, and tells it when a
// task's load is cancelled.

#include <memory>

namespace platform {

class URLSchemeTask;
class WebView;

class URLSchemeHandler {
 public:
  virtual ~URLSchemeHandler() = default;
  virtual void startURLSchemeTask(WebView& webView, std::shared_ptr<URLSchemeTask> task) = 0;
  virtual void stopURLSchemeTask(WebView& webView, std::shared_ptr<URLSchemeTask> task) = 0;
};

}  // namespace platform
