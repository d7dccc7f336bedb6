#pragma once
// The URL-scheme handlers the web view host's `loadView` puts on each web
// view's configuration before it makes the view: "ipc" (file icons and
// thumbnails) among the script-message handlers, then "local" (the app's
// files), "tovel-core" (the SDK) and one custom-protocol handler for every
// scheme the app registered.
//
// Main actor only.

#include <memory>
#include <string>
#include <vector>

namespace platform {
class WebViewConfiguration;
}  // namespace platform

namespace tovel {

class WebViewIPCSchemeHandler;
class WebViewLocalSchemeHandler;
class WebViewTovelCoreSchemeHandler;
class WebViewProtocolSchemeHandler;
struct WebViewPreferences;

/// Registers a new "ipc" handler on `configuration` and returns it.
std::shared_ptr<WebViewIPCSchemeHandler> addIPCSchemeHandler(platform::WebViewConfiguration& configuration);

struct WebViewSchemeHandlers {
  std::shared_ptr<WebViewLocalSchemeHandler> local;
  std::shared_ptr<WebViewTovelCoreSchemeHandler> tovelCore;
  /// The one handler of the app's own schemes, made for this web view.
  std::shared_ptr<WebViewProtocolSchemeHandler> protocol;
  /// The app's schemes it was registered for, in ascending order.
  std::vector<std::string> protocolSchemes;
};

/// Registers "local" and "tovel-core" handlers on `configuration`, then one
/// custom-protocol handler for the web view `windowId` (the raw value of its
/// identifier) with its web preferences, under every scheme of the shared
/// scheme registry but "ipc", "local" and "tovel-core", in ascending order.
/// A registered scheme the engine will not hand to a handler (one it loads
/// itself, such as "https", or a malformed name) is skipped with a warning
/// instead of failing the web view.
WebViewSchemeHandlers addSchemeHandlers(platform::WebViewConfiguration& configuration, const std::string& windowId,
                                        const WebViewPreferences& webPreferences);

}  // namespace tovel
