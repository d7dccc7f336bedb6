// PLACEHOLDER (wincreate): loading, showing, closing and state; to be replaced.
#include <boost/json/object.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {

// Holds the manager's window commands and queries, of which loading a URL and reading a window's
// frame reach a real window. Loading checks the text, finds the web host by identifier and passes
// the URL, request identifier and options to its controller. The other commands return at once,
// and the other queries give fixed answers for any identifier.
bool DynamicWindowManager::loadURL(const std::string& id, const std::string& urlText,
                                   std::optional<std::int64_t> requestId, std::optional<WebViewLoadURLOptions> options) {
  const auto url = platform::URL::fromString(urlText);
  // A relative text such as `page/index` can parse as a URL and still have no scheme, so both
  // tests are needed. The failure is logged here, whereas an unknown window just returns false.
  if (!url || url->scheme().empty()) {
    pelmora::logger::error(pelmora::Log::Domains::app, "Invalid URL for window: " + urlText);
    return false;
  }
  auto* host = webHost(id);
  if (host == nullptr) return false;
  if (auto controller = host->webViewController()) controller->loadURL(*url, requestId, options);
  // True means that the URL was accepted and a web host was found. It says nothing about whether
  // the page loaded, and it is also the result when the host has no controller.
  return true;
}
void DynamicWindowManager::showWindow(const std::string&) {}
void DynamicWindowManager::presentWindow(DynamicWindowHosting&) {}
void DynamicWindowManager::hideWindow(const std::string&) {}
void DynamicWindowManager::showWindowInactive(const std::string&) {}
void DynamicWindowManager::reloadWindow(const std::string&) {}
void DynamicWindowManager::requestCloseWindow(const std::string&) {}
void DynamicWindowManager::confirmCloseWindow(const std::string&) {}
void DynamicWindowManager::destroyWindow(const std::string&, bool) {}
void DynamicWindowManager::minimizeWindow(const std::string&) {}
void DynamicWindowManager::maximizeWindow(const std::string&) {}
void DynamicWindowManager::restoreWindow(const std::string&) {}
void DynamicWindowManager::unmaximizeWindow(const std::string&) {}
void DynamicWindowManager::captureNormalFrame(DynamicWindowHosting&) {}
// Gives the current frame, which agrees with `isInNormalState` being true for every window. The
// overload that takes an identifier returns an empty object instead.
platform::CGRect DynamicWindowManager::normalBounds(DynamicWindowHosting& window) const {
  return window.hostWindow().frame();
}
bool DynamicWindowManager::isInNormalState(DynamicWindowHosting&) const { return true; }
void DynamicWindowManager::focusWindow(const std::string&) {}
void DynamicWindowManager::blurWindow(const std::string&) {}
// An empty optional stands for "no window has focus", so callers must test it before use.
std::optional<std::string> DynamicWindowManager::focusedWindowId() const { return std::nullopt; }
void DynamicWindowManager::focusWebView(const std::string&) {}
void DynamicWindowManager::blurWebView(const std::string&) {}
void DynamicWindowManager::focusAndPresent(DynamicWindowHosting&, const platform::Window*) {}
// An empty object and not an error, so callers must allow for each key being absent. The bounds
// queries below answer the same way.
boost::json::object DynamicWindowManager::getWindowState(const std::string&) const { return {}; }
// Returns a default-built size whether or not the identifier is known, so the result cannot be
// used to test that a window exists.
WindowIntegerSize DynamicWindowManager::windowSize(const std::string&) const { return {}; }
WindowIntegerSize DynamicWindowManager::contentSize(const std::string&) const { return {}; }
WindowIntegerSize DynamicWindowManager::minimumSize(const std::string&) const { return {}; }
WindowIntegerSize DynamicWindowManager::maximumSize(const std::string&) const { return {}; }
boost::json::object DynamicWindowManager::windowBounds(const std::string&) const { return {}; }
boost::json::object DynamicWindowManager::contentBounds(const std::string&) const { return {}; }
boost::json::object DynamicWindowManager::normalBounds(const std::string&) const { return {}; }
void DynamicWindowManager::setAccessibleTitle(const std::string&, const std::string&) {}
std::optional<std::string> DynamicWindowManager::accessibleTitle(const std::string&) const { return std::nullopt; }
void DynamicWindowManager::setResizable(const std::string&, bool) {}
// False for every identifier, even after `setResizable` was called with true. The minimizable,
// closable and maximizable pairs behave alike.
bool DynamicWindowManager::isResizable(const std::string&) const { return false; }
void DynamicWindowManager::setMinimizable(const std::string&, bool) {}
bool DynamicWindowManager::isMinimizable(const std::string&) const { return false; }
void DynamicWindowManager::setClosable(const std::string&, bool) {}
bool DynamicWindowManager::isClosable(const std::string&) const { return false; }
void DynamicWindowManager::setMaximizable(const std::string&, bool) {}
bool DynamicWindowManager::isMaximizable(const std::string&) const { return false; }
// Takes its texts by value because a coroutine can outlive the caller's strings, and references to
// them could dangle. The `co_return` is what makes this body a coroutine.
platform::Async<void> DynamicWindowManager::previewFile(std::string, std::string, std::optional<std::string>) {
  co_return;
}
// `removeWindow` calls this for each window it drops, with or without a preview, so it has to
// accept an identifier that has none.
void DynamicWindowManager::closeFilePreview(const std::string&) {}

}  // namespace tovel
