#pragma once
// The web engine on WebKitGTK, for the GTK desktop: installing it makes it
// the engine every web view, configuration and website data store comes
// from (`WebKitRuntime::shared()`). The headless engine stays for processes
// without a desktop.
//
//   platform::gtk::chooseDesktopBackend();
//   if (platform::gtk::currentDesktopBackend() == platform::gtk::DesktopBackendKind::gtk)
//     platform::webkitgtk::installWebKitGtk(resources / "WebExtensions");
//
// Main thread, after GTK started.

#include <filesystem>

namespace platform::webkitgtk {

/// Installs the WebKitGTK engine. `extensionsDirectory` holds the extension
/// WebKit loads into each web-content process (the folder of the runtime
/// bundle's resources); a folder that fails the trust check is refused,
/// logged, and pages then reach no native call. On the main loop's first
/// turn the engine starts the default store's web processes, so the first
/// window's page does not wait for them. The web content processes run in
/// WebKitGTK's sandbox (bubblewrap) where it can start here, else
/// unsandboxed after one log line.
void installWebKitGtk(const std::filesystem::path& extensionsDirectory);

}  // namespace platform::webkitgtk
