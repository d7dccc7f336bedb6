// PLACEHOLDER (wincore): the registry, activation and lease; to be replaced.
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

#include <boost/json/object.hpp>

#include "PelmoraBase/Observers/Cancellable.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace tovel {

std::map<std::string, SimpleFullscreenState> DynamicWindowManager::simpleFullscreenStates;

DynamicWindowManager& DynamicWindowManager::shared() {
  static DynamicWindowManager manager;
  return manager;
}

bool DynamicWindowManager::isSimpleFullScreen(const std::string& windowId) {
  return simpleFullscreenStates.contains(windowId);
}

std::shared_ptr<platform::Window> DynamicWindowManager::window(const std::string& id) const {
  const auto found = windows.find(id);
  return found == windows.end() ? nullptr : found->second;
}

DynamicWindowHosting* DynamicWindowManager::hosting(const std::string& id) const {
  const auto found = windows.find(id);
  return found == windows.end() ? nullptr : dynamicWindowHosting(found->second.get());
}

WebHost* DynamicWindowManager::webHost(const std::string& windowId) const {
  const auto found = windows.find(windowId);
  if (found == windows.end()) return nullptr;
  return dynamic_cast<WebHost*>(found->second.get());
}

void DynamicWindowManager::removeWindow(const std::string& id, const platform::Window*) { windows.erase(id); }

bool DynamicWindowManager::isManaged(const platform::Window& window) const {
  const auto* hosting = dynamicWindowHosting(&window);
  if (hosting == nullptr) return false;
  const auto found = windows.find(hosting->dynamicWindowState().windowId);
  return found != windows.end() && found->second.get() == &window;
}

void DynamicWindowManager::setModalConfigured(bool modal, DynamicWindowHosting& window) {
  window.dynamicWindowState().isModalConfigured = modal;
}
void DynamicWindowManager::setVisualEffectState(platform::VisualEffectView::State state, DynamicWindowHosting& window) {
  window.dynamicWindowState().visualEffectState = state;
}
void DynamicWindowManager::markShowOnFirstLoad(DynamicWindowHosting& window) {
  window.dynamicWindowState().shouldShowOnFirstLoad = true;
}
void DynamicWindowManager::setFocusableOverride(bool focusable, DynamicWindowHosting& window) {
  window.dynamicWindowState().isFocusableOverride = focusable;
}
bool DynamicWindowManager::isFocusableOverride(const DynamicWindowHosting& window) const {
  return window.dynamicWindowState().isFocusableOverride;
}
bool DynamicWindowManager::usesContentSizeLayout(const DynamicWindowHosting& window) const {
  return window.dynamicWindowState().usesContentSizeLayout;
}
void DynamicWindowManager::setSheetOffsetX(double offset, DynamicWindowHosting& window) {
  window.dynamicWindowState().sheetOffsetX = offset;
}
void DynamicWindowManager::setSheetOffsetY(double offset, DynamicWindowHosting& window) {
  window.dynamicWindowState().sheetOffsetY = offset;
}
void DynamicWindowManager::setRequestedMovable(bool movable, DynamicWindowHosting& window) {
  window.dynamicWindowState().requestedIsMovable = movable;
}
void DynamicWindowManager::setAutoHideCursor(bool autoHide, DynamicWindowHosting& window) {
  window.dynamicWindowState().autoHideCursor = autoHide;
}

void DynamicWindowManager::acquireActivationTokenIfNeeded(DynamicWindowHosting&) {}
void DynamicWindowManager::releaseActivationToken(DynamicWindowHosting& window) {
  window.dynamicWindowState().activationToken.reset();
}
bool DynamicWindowManager::isAgentApplication(const platform::Bundle&) { return false; }
void DynamicWindowManager::updateFullscreenActivationLease(DynamicWindowHosting& window, bool wants) {
  window.dynamicWindowState().holdsFullscreenActivationPolicyLease = wants;
}

platform::Async<bool> DynamicWindowManager::closeAllWindowsForTermination() { co_return windows.empty(); }

void DynamicWindowManager::resetForTesting() {
  auto& manager = shared();
  manager.windows.clear();
  manager.disabledSheets.clear();
  manager.activeFilePreviewWindowId.reset();
  manager.suppressActivationOnPresent = false;
  manager.resetSuppressActivationAfterNextPresent = false;
  simpleFullscreenStates.clear();
}

namespace DynamicWindowRuntime {
bool hasManagedWindows() { return !DynamicWindowManager::shared().windows.empty(); }
platform::Async<bool> requestApplicationTermination() {
  co_return co_await DynamicWindowManager::shared().closeAllWindowsForTermination();
}
void setSuppressActivationOnPresent(bool suppress) {
  auto& manager = DynamicWindowManager::shared();
  manager.suppressActivationOnPresent = suppress;
  if (!suppress) manager.resetSuppressActivationAfterNextPresent = false;
}
void suppressActivationOnNextPresent() {
  auto& manager = DynamicWindowManager::shared();
  manager.suppressActivationOnPresent = true;
  manager.resetSuppressActivationAfterNextPresent = true;
}
}  // namespace DynamicWindowRuntime

std::int64_t webProcessIdentifier(const platform::WebView& webView) {
  try {
    if (const auto number = platform::cfCast<platform::CFNumber>(webView.valueForKey("_webProcessIdentifier"))) {
      return number->longLongValue();
    }
  } catch (const std::exception&) {
    // An engine without the property has no number to give.
  }
  return 0;
}

}  // namespace tovel
