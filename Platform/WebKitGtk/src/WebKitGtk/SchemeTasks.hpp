#pragma once
// URL schemes of our own on WebKitGTK: a context sends the requests of a
// registered scheme to the handler that the requesting view's configuration
// has for it (the view found through ViewRegistry.hpp), as a
// `URLSchemeTask` whose answers stream into WebKit without blocking.
//
// Main thread only. Private to the WebKitGTK engine and its tests.

#include <webkit2/webkit2.h>

#include <string>

namespace platform::webkitgtk {

/// Makes `context` route loads of `scheme` (lower case) to the handlers of
/// its views' configurations, the scheme secure and CORS-enabled. Once per
/// context and scheme; again does nothing.
void registerScheme(WebKitWebContext* context, const std::string& scheme);

}  // namespace platform::webkitgtk
