/*
 * Registers the native handlers for custom URL schemes on a web view configuration. The "ipc"
 * scheme has its own function; the other sets up the local, core and app-defined schemes together.
 * Both must run on the main actor and return the handlers, so the caller can reach them later. In
 * WebKit a web view copies its configuration when created, so registration has to come first.
 */
#include "TovelRuntimeCore/WebView/WebViewSchemeHandlerSetup.hpp"

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/WebKit/WebKit.hpp"
#include "TovelRuntimeCore/PageBridges/ProtocolSchemeRegistry.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewIPCSchemeHandler.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewLocalSchemeHandler.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewProtocolSchemeHandler.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewTovelCoreSchemeHandler.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewPreferences.hpp"

namespace tovel {

std::shared_ptr<WebViewIPCSchemeHandler> addIPCSchemeHandler(platform::WebViewConfiguration& configuration) {
  platform::MainActor::assertIsolated();
  auto handler = WebViewIPCSchemeHandler::make();
  configuration.setURLSchemeHandler(handler, "ipc");
  return handler;
}

WebViewSchemeHandlers addSchemeHandlers(platform::WebViewConfiguration& configuration, const std::string& windowId,
                                        const WebViewPreferences& webPreferences) {
  platform::MainActor::assertIsolated();
  WebViewSchemeHandlers handlers;
  handlers.local = WebViewLocalSchemeHandler::make();
  configuration.setURLSchemeHandler(handlers.local, "local");
  handlers.tovelCore = std::make_shared<WebViewTovelCoreSchemeHandler>();
  configuration.setURLSchemeHandler(handlers.tovelCore, WebViewTovelCoreSchemeHandler::scheme);

  // One handler serves all the app-defined schemes and is tied to this window's id and
  // preferences.
  handlers.protocol = std::make_shared<WebViewProtocolSchemeHandler>(windowId, webPreferences);
  // The schemes are read once, here. One that is added to the registry later is not served by this
  // configuration.
  for (const auto& scheme : ProtocolSchemeRegistry::shared().customHandlerSchemes()) {
    // Each scheme has its own try block, so one that is refused costs only a warning and the rest
    // are still registered.
    try {
      configuration.setURLSchemeHandler(handlers.protocol, scheme);
      // Comes after the call that may throw, so the list names only schemes that were really
      // registered.
      handlers.protocolSchemes.push_back(scheme);
    } catch (const platform::WebKitError& error) {
      const std::string reason = error.what();
      pelmora::logger::warning(pelmora::Log::Domains::app, "Custom protocol scheme cannot be served by a web view",
                               {.event = [&](pelmora::Log::MessageEvent& event) {
                                 event.metadata["scheme"] = scheme;
                                 event.metadata["reason"] = reason;
                               }});
    }
  }
  return handlers;
}

}  // namespace tovel
