#pragma once
// What the web view host's `loadView` does for the preload context bridge.
//
// While it builds the configuration (before the web view exists) it adds two
// user scripts, both at document start and into the main frame only:
//   `preloadRuntimeUserScript()`  the value codec and the preload registry,
//                                 in the preload world "tovel-preload";
//   `pageStubUserScript()`        the placeholder of `window.tovelAPI`, in
//                                 the page world.
// Once the web view exists, `attachPreloadBridge` makes the bridge and its
// three handlers and registers them with the web view's user content
// controller, in this order: the bridge (holding the web view weakly), the
// call handler (held weakly by the bridge), the register handler under
// "tovel-bridge-register" in the preload world, the call handler with reply
// under "tovel-bridge" in the page world, and the callback handler (holding
// the web view weakly) under "tovel-bridge-cb" in the preload world. The
// caller keeps the four objects for the web view's life.
//
// Main actor only.

#include <memory>

#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/PageBridges/PreloadBridge.hpp"

namespace tovel {

/// The preload world: the process-wide world named "tovel-preload".
std::shared_ptr<platform::ContentWorld> preloadContentWorld();

/// The page world's placeholder of the API key "tovelAPI".
platform::UserScript pageStubUserScript();

/// The preload bridge runtime of the preload world.
platform::UserScript preloadRuntimeUserScript();

struct PreloadBridgeAttachment {
  std::shared_ptr<PreloadBridge> bridge;
  std::shared_ptr<PreloadBridgeCallHandler> callHandler;
  std::shared_ptr<PreloadBridgeRegisterHandler> registerHandler;
  std::shared_ptr<PreloadBridgeCallbackHandler> callbackHandler;
};

/// Makes and registers the bridge of `webView` over `preloadWorld`. A
/// handler name already taken in its world raises the engine's
/// `WebKitError`.
PreloadBridgeAttachment attachPreloadBridge(const std::shared_ptr<platform::WebView>& webView,
                                            const std::shared_ptr<platform::ContentWorld>& preloadWorld);

}  // namespace tovel
