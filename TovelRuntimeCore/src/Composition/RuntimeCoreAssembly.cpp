#include "TovelRuntimeCore/Composition/RuntimeCoreAssembly.hpp"

#include <mutex>
#include <utility>

#include <boost/json/value.hpp>

#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClientSink.hpp"
#include "TovelRuntimeCore/Composition/NativeMethodRegistryFamilies.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"
#include "TovelRuntimeCore/Methods/SafeStorage/SafeStorageBackendRouter.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {

namespace {

/// The backend's lines for pages reach them through the shared web-view
/// bridge, its native calls the shared registry; safe-storage calls run on
/// the safe-storage worker without waiting for the main thread.
class BackendRoutes final : public TovelStdioClientSink {
 public:
  platform::Async<void> deliverPageMessage(std::string message) override {
    return TovelIPCWebViewBridge::shared().handleBackendMessageData(std::move(message));
  }

  platform::Async<boost::json::value> callNativeMethod(const std::string& name,
                                                       const boost::json::object* params) override {
    return NativeMethodRegistry::shared().execute(name, params, nullptr);
  }

  bool runsOnWorker(std::string_view name) const override { return SafeStorageBackendRouter::handles(name); }

  platform::Async<std::string> callOnWorker(std::string name, std::optional<std::string> paramsData) override {
    return SafeStorageBackendRouter::execute(std::move(name), std::move(paramsData));
  }
};

/// Building the shared registry starts the shared theme and screen observers,
/// then registers every family's methods.
class BuiltInMethods final : public NativeMethodCatalog {
 public:
  void populate(NativeMethodRegistry& registry) override {
    startSharedThemeAndScreenObservers();
    registerBuiltInMethods(registry);
  }
};

}  // namespace

void assembleRuntimeCore() {
  static std::once_flag once;
  std::call_once(once, [] {
    static BackendRoutes routes;
    TovelStdioClient::installSink(&routes);
    static BuiltInMethods builtIns;
    NativeMethodRegistry::installCatalog(&builtIns);
    installDynamicWindowDirectory();
  });
}

}  // namespace tovel
