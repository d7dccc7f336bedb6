/*
 * Connects the page's scripts to the native preload bridge. Two user scripts put the page stub and
 * the bridge runtime in place at document start, in separate content worlds, and the attach
 * function registers the native handlers that they talk to. The handlers are split between the
 * page world and the preload world.
 */
#include "TovelRuntimeCore/WebView/WebViewPageBridgeSetup.hpp"

#include <string>

#include "Platform/Concurrency/MainActor.hpp"

namespace tovel {

std::shared_ptr<platform::ContentWorld> preloadContentWorld() {
  return platform::ContentWorld::world(std::string(PreloadBridge::preloadWorldName));
}

// Runs in the page's own world, at document start so that it is in place before the page's scripts
// run. Sub-frames do not get it.
platform::UserScript pageStubUserScript() {
  platform::UserScript script;
  script.source = PreloadBridge::pageStubScript(PreloadBridge::pageAPIKey);
  script.injectionTime = platform::UserScriptInjectionTime::atDocumentStart;
  script.forMainFrameOnly = true;
  script.world = platform::ContentWorld::page();
  return script;
}

platform::UserScript preloadRuntimeUserScript() {
  platform::UserScript script;
  script.source = PreloadBridge::preloadBridgeScript();
  script.injectionTime = platform::UserScriptInjectionTime::atDocumentStart;
  script.forMainFrameOnly = true;
  // Must be the same world that attachPreloadBridge is given, because message handlers are visible
  // only in the world they are registered for.
  script.world = preloadContentWorld();
  return script;
}

// Must run on the main actor. The returned attachment holds the bridge and its three handlers.
PreloadBridgeAttachment attachPreloadBridge(const std::shared_ptr<platform::WebView>& webView,
                                            const std::shared_ptr<platform::ContentWorld>& preloadWorld) {
  platform::MainActor::assertIsolated();
  PreloadBridgeAttachment attachment;
  attachment.bridge = std::make_shared<PreloadBridge>(preloadWorld, webView);
  attachment.callHandler = std::make_shared<PreloadBridgeCallHandler>(attachment.bridge);
  // The handler needs the bridge to be constructed and the bridge needs the handler, so the second
  // link can only be set once both exist.
  attachment.bridge->setCallHandler(attachment.callHandler);
  attachment.registerHandler = std::make_shared<PreloadBridgeRegisterHandler>(attachment.bridge);
  auto controller = webView->configuration()->userContentController();
  controller->addScriptMessageHandler(attachment.registerHandler, preloadWorld,
                                      std::string(PreloadBridge::registerHandlerName));
  // The one handler registered in the page world, as page code makes these calls. It is the
  // variant with a reply, so the page can receive a result.
  controller->addScriptMessageHandlerWithReply(attachment.callHandler, platform::ContentWorld::page(),
                                               std::string(PreloadBridge::callHandlerName));
  attachment.callbackHandler = std::make_shared<PreloadBridgeCallbackHandler>(webView, preloadWorld);
  controller->addScriptMessageHandler(attachment.callbackHandler, preloadWorld,
                                      std::string(PreloadBridge::callbackHandlerName));
  return attachment;
}

}  // namespace tovel
