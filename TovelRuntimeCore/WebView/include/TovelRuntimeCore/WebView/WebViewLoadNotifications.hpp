#pragma once
// A web view controller tells whoever waits for its page, once per
// main-frame load, that the page became ready or failed to load: process-wide
// notifications on the default centre whose object is the web view's
// identifier. The windows that host web views wait for them (the Windows
// room's `WebLoading`), and so does the app delegate.
//
//   postWebViewBecameReady(WebViewIdentifier::custom("w1"));
//
// Any thread may post; observers hear it on the posting thread.

#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/WebView/WebViewIdentifier.hpp"

namespace tovel {

/// The notification names, posted on the default centre.
namespace WebViewLoadNotifications {
/// Object: the `WebViewIdentifier` of the web view that became ready.
inline constexpr const char* didBecomeReady = "pelmora_window_webhost_webviewReady";
/// Object: the identifier whose load failed; user info "error": the
/// `platform::Error`.
inline constexpr const char* didFailToLoad = "pelmora_window_webhost_webviewFailed";
}  // namespace WebViewLoadNotifications

/// Posts the ready notification for `identifier`.
void postWebViewBecameReady(const WebViewIdentifier& identifier);
/// Posts the failure notification for `identifier` with `error`.
void postWebViewFailedToLoad(const WebViewIdentifier& identifier, const platform::Error& error);

}  // namespace tovel
