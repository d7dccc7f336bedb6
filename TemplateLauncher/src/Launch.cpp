#include "TemplateLauncher/Launch.hpp"

#include "Platform/LaunchServices/ApplicationRegistry.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Menus/Alert.hpp"
#include "TemplateLauncher/RuntimeLoading.hpp"

namespace tovel::launcher {

void showFatalAlert(const LaunchFailure& failure) {
  platform::Alert alert;
  alert.setMessageText(failure.title);
  alert.setInformativeText(failure.message);
  alert.setAlertStyle(platform::AlertStyle::critical);
  alert.addButton("Quit");
  alert.runModal();
}

void registerApp(const std::filesystem::path& appBundle, const platform::Logger& logger) {
  try {
    platform::ApplicationRegistry::registerApplication(appBundle);
  } catch (const platform::ApplicationRegistryError& error) {
    logger.log(platform::OSLogType::error,
               "Could not register the app at " + appBundle.string() + " with the system: " + error.what());
  }
}

int launch(const std::filesystem::path& appBundle, const DiscoverySources& sources, const platform::Logger& logger,
           const std::function<void(const LaunchFailure&)>& alert) {
  const auto found = discoverRuntime(appBundle, sources, logger);
  if (const auto* failure = std::get_if<LaunchFailure>(&found)) {
    alert(*failure);
    return 1;
  }
  const auto loaded = loadRuntime(std::get<std::filesystem::path>(found));
  if (const auto* failure = std::get_if<LaunchFailure>(&loaded)) {
    alert(*failure);
    return 1;
  }
  const auto& runtime = std::get<LoadedRuntime>(loaded);
  // The runtime creates the shared application in this call; the launcher
  // touches nothing of it before. The application object lives in the
  // runtime's library, so its event loop runs through the runtime too.
  runtime.start(appBundle.c_str(), runtime.libraryPath.c_str());
  return runtime.principalClass->runApplication();
}

}  // namespace tovel::launcher
