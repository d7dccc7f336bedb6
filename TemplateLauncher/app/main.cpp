// An app's executable: registers its app, finds the Tovel runtime, loads it
// and runs it.
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "TemplateLauncher/Launch.hpp"

int main() {
  const platform::Logger discoveryLogger("app.tovel.macos.template", "discovery");
  const auto app = platform::Bundle::main();
  tovel::launcher::registerApp(app->bundlePath(), discoveryLogger);
  return tovel::launcher::launch(app->bundlePath(), tovel::launcher::DiscoverySources::system(), discoveryLogger);
}
