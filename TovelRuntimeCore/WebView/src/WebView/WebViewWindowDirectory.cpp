/*
 * Holds the process-wide directory of the backend's windows: install() puts it in place and
 * installed() hands it out, so installing has to come first.
 */
#include "TovelRuntimeCore/WebView/WebViewWindowDirectory.hpp"

#include "TovelRuntimeCore/Runtime/InstalledImplementation.hpp"

namespace tovel {
namespace webviewwindowdirectory {

// Constant initialisation makes this ready before any dynamic initialiser runs, whatever their
// order.
constinit InstalledImplementation<WebViewWindowDirectory> installedDirectory{
    "Web views have no directory of the backend's windows: the runtime was not assembled"};

}  // namespace webviewwindowdirectory

WebViewWindowDirectory* WebViewWindowDirectory::install(WebViewWindowDirectory* directory) {
  return webviewwindowdirectory::installedDirectory.install(directory);
}

WebViewWindowDirectory& WebViewWindowDirectory::installed() {
  return webviewwindowdirectory::installedDirectory.installed();
}

}  // namespace tovel
