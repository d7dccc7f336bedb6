#pragma once
// A web view: shows one page (its main frame and subframes) loaded by the
// engine, with the configuration it was made with.

#include <memory>

#include "Platform/WebKit/WebKit.hpp"

namespace platform {

class WebView : public WebKitObject {
 public:
  using WebKitObject::WebKitObject;
  virtual std::shared_ptr<WebViewConfiguration> configuration() const = 0;
};

}  // namespace platform
