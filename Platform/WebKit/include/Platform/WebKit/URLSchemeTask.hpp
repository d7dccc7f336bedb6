#pragma once
// One load handed to a URL-scheme handler: its request, and the calls by
// which the handler answers it: a response, then data (any number of
// pieces), then finish; or a failure at any point.
//
// A task is answered once: a call after its finish or failure, after the
// web view stopped it (`stopURLSchemeTask`), data or finish before a
// response, or a second response raises `WebKitError`
// ("NSInternalInconsistencyException") and changes nothing.
//
// Used on the main thread.

#include <memory>

#include "Platform/Values/Data.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/WebKit/URLRequest.hpp"

namespace platform {

class URLSchemeTask {
 public:
  virtual ~URLSchemeTask() = default;

  /// The request as the web view made it, with its main document URL.
  virtual const URLRequest& request() const = 0;

  virtual void didReceiveResponse(const URLLoadResponse& response) = 0;
  virtual void didReceiveData(const Data& data) = 0;
  virtual void didFinish() = 0;
  virtual void didFailWithError(const Error& error) = 0;
};

}  // namespace platform
