// PLACEHOLDER (winops): parents, children, sheets and tabs; to be replaced.
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {

// Answers the manager's calls on parents, children, sheets and tabs. `parentWindowId` reads the
// parent identifier from the window's own state, the same field that termination uses to pick
// top-level windows. The other calls change nothing, and the other queries report no valid parent,
// no children and no modal window.
void DynamicWindowManager::setParentWindow(const std::string&, const std::optional<std::string>&) {}
std::shared_ptr<platform::Window> DynamicWindowManager::validateParent(const std::string&, const std::string&) const {
  return nullptr;
}
std::optional<std::string> DynamicWindowManager::parentWindowId(const DynamicWindowHosting& window) const {
  return window.dynamicWindowState().parentWindowId;
}
std::vector<std::string> DynamicWindowManager::childWindowIds(const std::string&) const { return {}; }
bool DynamicWindowManager::isModal(const std::string&) const { return false; }
void DynamicWindowManager::attachWindowPresentationIfNeeded(DynamicWindowHosting&) {}
// A forced close calls this before `close()`, and `removeWindow` calls it again, so it must
// tolerate two calls for one window.
void DynamicWindowManager::detachPresentation(DynamicWindowHosting&) {}
void DynamicWindowManager::detachFromParent(DynamicWindowHosting&) {}
void DynamicWindowManager::releaseChildWindows(DynamicWindowHosting&) {}
void DynamicWindowManager::applyMovability(DynamicWindowHosting&) {}
void DynamicWindowManager::addTabbedWindow(const std::string&, const std::string&) {}
void DynamicWindowManager::moveAbove(const std::string&, const std::string&) {}
void DynamicWindowManager::setEnabled(const std::string&, bool) {}

}  // namespace tovel
