#include "TovelRuntimeCore/Methods/App/AppMethods.hpp"

#include <memory>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppQuitMethods.hpp"

namespace tovel {

void registerAppMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<AppAcknowledgePendingQuitMethod>("app.acknowledgePendingQuit"));
  registry.registerMethod(std::make_shared<AppQuitMethod>("app.quit"));
  registry.registerMethod(std::make_shared<AppCancelPendingQuitMethod>("app.cancelPendingQuit"));
  registry.registerMethod(std::make_shared<AppAutotestRequestNativeQuitMethod>("app.autotestRequestNativeQuit"));
  registry.registerMethod(std::make_shared<AppExitMethod>("app.exit"));
  registry.registerMethod(std::make_shared<AppRelaunchMethod>("app.relaunch"));
}

}  // namespace tovel
