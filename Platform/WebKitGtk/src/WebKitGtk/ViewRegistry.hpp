#pragma once
// Which of our web views each WebKitGTK view belongs to, for the engine's
// callbacks that name only the WebKitGTK view (scheme requests, user
// messages). Entries are weak: a view gone answers null.
//
// Main thread only. Private to the WebKitGTK engine and its tests.

#include <webkit2/webkit2.h>

#include <memory>

#include "Platform/WebKit/WebView.hpp"

namespace platform::webkitgtk {

/// Records that `view` shows the page of `owner` (replacing an earlier entry).
void registerWebView(WebKitWebView* view, std::weak_ptr<WebView> owner);
void unregisterWebView(WebKitWebView* view);
/// The web view `view` belongs to; null when none or gone.
std::shared_ptr<WebView> webViewFor(WebKitWebView* view);

}  // namespace platform::webkitgtk
