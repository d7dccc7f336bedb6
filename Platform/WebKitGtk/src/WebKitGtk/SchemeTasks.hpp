#pragma once
// URL schemes of our own on WebKitGTK: a context sends the requests of a
// registered scheme to the handler that the requesting view's configuration
// has for it (the view found through ViewRegistry.hpp), as a
// `URLSchemeTask` whose answers stream into WebKit without blocking.
//
// Main thread only. Private to the WebKitGTK engine and its tests.

#include <webkit2/webkit2.h>

#include <string>

#include "Platform/Values/Error.hpp"

namespace platform::webkitgtk {

/// Makes `context` route loads of `scheme` (lower case) to the handlers of
/// its views' configurations, the scheme secure and CORS-enabled. Once per
/// context and scheme; again does nothing.
void registerScheme(WebKitWebContext* context, const std::string& scheme);

/// The error WebKit gets for a task's failure (caller frees it): a
/// cancellation (`NSURLErrorDomain`, -999) is WebKit's own cancellation, so
/// the page sees a cancelled load; any other error keeps its domain (as the
/// quark of the domain's name), its code (clamped to an `int`) and its
/// localized description as the message.
GError* gErrorForSchemeFailure(const Error& error);

}  // namespace platform::webkitgtk
