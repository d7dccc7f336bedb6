#pragma once
// A pool of web-content processes that the web views of the configurations
// holding it share. The engine also makes pools by name through its private
// classes (`WKProcessPool`, `_WKProcessPoolConfiguration`); every pool, made
// either way, is a `ProcessPool`.
//
//   auto pool = platform::ProcessPool::make();
//   configuration->setProcessPool(pool);

#include <memory>

#include "Platform/WebKit/WebKit.hpp"

namespace platform {

class ProcessPool : public WebKitObject {
 public:
  using WebKitObject::WebKitObject;

  /// A new pool of the installed engine with its default settings.
  static std::shared_ptr<ProcessPool> make();

  /// Whether all of its pages share one web-content process.
  virtual bool usesSingleWebProcess() const = 0;
};

}  // namespace platform
