#include "TovelRuntimeCore/Composition/RuntimeCoreAssembly.hpp"

#include <mutex>

#include "TovelRuntimeCore/Composition/NativeMethodRegistryFamilies.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/BackendRoutes.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {

namespace {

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
    installBackendRoutes();
    static BuiltInMethods builtIns;
    NativeMethodRegistry::installCatalog(&builtIns);
    installDynamicWindowDirectory();
  });
}

}  // namespace tovel
