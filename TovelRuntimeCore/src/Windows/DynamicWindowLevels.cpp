// PLACEHOLDER (winops): levels, full screen and Spaces; to be replaced.
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {

// Answers the manager's calls on window level, full screen, kiosk mode, workspaces and the taskbar
// without touching any window. The setters return without looking up the identifier, and the
// queries are false for every identifier, known or not. Nothing is remembered here, so a query
// does not reflect an earlier setter call. Simple full screen is queried elsewhere, from the
// manager's static table.
void DynamicWindowManager::setAlwaysOnTop(const std::string&, bool, const std::optional<std::string>&, std::int64_t) {}
void DynamicWindowManager::applyAlwaysOnTopLevel(std::int64_t, bool, DynamicWindowHosting&) {}
void DynamicWindowManager::setFullScreen(const std::string&, bool) {}
bool DynamicWindowManager::isFullScreen(const std::string&) const { return false; }
void DynamicWindowManager::setFullScreenable(const std::string&, bool) {}
void DynamicWindowManager::setSimpleFullScreen(const std::string&, bool) {}
void DynamicWindowManager::setKiosk(const std::string&, bool) {}
bool DynamicWindowManager::isKiosk(const std::string&) const { return false; }
void DynamicWindowManager::setVisibleOnAllWorkspaces(const std::string&, bool, bool, bool) {}
bool DynamicWindowManager::isVisibleOnAllWorkspaces(const std::string&) const { return false; }
void DynamicWindowManager::setHiddenInMissionControl(const std::string&, bool) {}
bool DynamicWindowManager::isHiddenInMissionControl(const std::string&) const { return false; }
void DynamicWindowManager::setSkipTaskbar(const std::string&, bool) {}

}  // namespace tovel
