#include "TovelRuntimeCore/WebView/WebViewWindowDirectory.hpp"

#include <atomic>

#include "Platform/Fatal.hpp"

namespace tovel {
namespace webviewwindowdirectory {

std::atomic<WebViewWindowDirectory*> installedDirectory{nullptr};

}  // namespace webviewwindowdirectory

WebViewWindowDirectory* WebViewWindowDirectory::install(WebViewWindowDirectory* directory) {
  return webviewwindowdirectory::installedDirectory.exchange(directory, std::memory_order_acq_rel);
}

WebViewWindowDirectory& WebViewWindowDirectory::installed() {
  WebViewWindowDirectory* const directory =
      webviewwindowdirectory::installedDirectory.load(std::memory_order_acquire);
  if (directory == nullptr) {
    platform::fatalError("Web views have no directory of the backend's windows: the runtime was not assembled");
  }
  return *directory;
}

}  // namespace tovel
