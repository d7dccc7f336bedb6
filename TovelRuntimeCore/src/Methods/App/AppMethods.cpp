/*
 * Fills a registry with the application's native methods: quitting and relaunching, default
 * protocol clients, recent documents and the dock menu. Every method is a separate object that is
 * given its full name and then owned by the registry through a shared pointer.
 */
#include "TovelRuntimeCore/Methods/App/AppMethods.hpp"

#include <memory>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppProtocolHandlerMethods.hpp"
#include "TovelRuntimeCore/Methods/App/AppQuitMethods.hpp"
#include "TovelRuntimeCore/Methods/App/AppDockSetMenuMethod.hpp"

namespace tovel {

// The names are all different, so the order of these lines does not matter. Running this again on
// the same registry swaps in new objects under the same names, because registerMethod overwrites.
void registerAppMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<AppAcknowledgePendingQuitMethod>("app.acknowledgePendingQuit"));
  registry.registerMethod(std::make_shared<AppQuitMethod>("app.quit"));
  registry.registerMethod(std::make_shared<AppCancelPendingQuitMethod>("app.cancelPendingQuit"));
  registry.registerMethod(std::make_shared<AppAutotestRequestNativeQuitMethod>("app.autotestRequestNativeQuit"));
  registry.registerMethod(std::make_shared<AppExitMethod>("app.exit"));
  registry.registerMethod(std::make_shared<AppRelaunchMethod>("app.relaunch"));
  registry.registerMethod(std::make_shared<AppSetAsDefaultProtocolClientMethod>("app.setAsDefaultProtocolClient"));
  registry.registerMethod(
      std::make_shared<AppRemoveAsDefaultProtocolClientMethod>("app.removeAsDefaultProtocolClient"));
  registry.registerMethod(std::make_shared<AppIsDefaultProtocolClientMethod>("app.isDefaultProtocolClient"));
  registry.registerMethod(
      std::make_shared<AppGetApplicationNameForProtocolMethod>("app.getApplicationNameForProtocol"));
  registry.registerMethod(
      std::make_shared<AppGetApplicationInfoForProtocolMethod>("app.getApplicationInfoForProtocol"));
  registry.registerMethod(std::make_shared<AppAddRecentDocumentMethod>("app.addRecentDocument"));
  registry.registerMethod(std::make_shared<AppClearRecentDocumentsMethod>("app.clearRecentDocuments"));
  registry.registerMethod(std::make_shared<AppGetRecentDocumentsMethod>("app.getRecentDocuments"));
  // The registry does not split names at the dots: "app.dock.setMenu" is one key like the others,
  // not a level below "app.dock".
  registry.registerMethod(std::make_shared<AppDockSetMenuMethod>("app.dock.setMenu"));
}

}  // namespace tovel
