// The runtime library's one exported symbol: its principal class, the
// descriptor through which the launcher starts the runtime and runs the
// application's event loop. Nothing but C data crosses: the launcher has
// its own copy of every platform type.
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "Platform/Fatal.hpp"
#include "Platform/Gtk/DesktopBackend.hpp"
#include "Platform/WebKitGtk/WebKitGtk.hpp"
#include "TemplateLauncher/RuntimeEntryABI.h"
#include "TovelTemplateApp/Application.hpp"
#include "TovelTemplateApp/TerminationSignal.hpp"
#include "TovelTemplateApp/TovelRuntimeEntry.hpp"

namespace {

void startWithAppBundle(const char* appBundlePath, const char* runtimeLibraryPath) {
  if (appBundlePath == nullptr || runtimeLibraryPath == nullptr) {
    platform::fatalError("startWithAppBundle: needs the app bundle's and the runtime library's paths");
  }
  // No exception may leave for the launcher's side.
  try {
    // The desktop backend comes first: choosing GTK replaces the main loop,
    // which must happen before anything is posted to it.
    if (platform::gtk::chooseDesktopBackend() == platform::gtk::DesktopBackendKind::gtk) {
      // The web engine's extension lies in the runtime bundle beside the
      // library: Contents/MacOS/TovelRuntime, Contents/Resources/WebExtensions.
      const auto contents = std::filesystem::path(runtimeLibraryPath).parent_path().parent_path();
      platform::webkitgtk::installWebKitGtk(contents / "Resources" / "WebExtensions");
    }
    tovel::TovelRuntimeEntry::startWithAppBundlePath(appBundlePath, runtimeLibraryPath);
  } catch (const std::exception& error) {
    platform::fatalError(std::string("The runtime's start failed: ") + error.what());
  }
}

TovelStartWithAppBundle classMethodForSelector(const char* selector) {
  if (selector != nullptr && std::strcmp(selector, "startWithAppBundle:") == 0) return startWithAppBundle;
  return nullptr;
}

int runApplication() {
  try {
    // From here on, the system's request to quit goes the way of the user's.
    tovel::TerminationSignal::install();
    tovel::App()->run();
  } catch (const std::exception& error) {
    platform::fatalError(std::string("The application's event loop failed: ") + error.what());
  }
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const TovelPrincipalClass TovelPrincipalClass_TovelRuntimeEntry = {
    TOVEL_RUNTIME_ENTRY_ABI, "TovelRuntimeEntry", "NSObject", classMethodForSelector, runApplication,
};
