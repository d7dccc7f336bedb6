// PLACEHOLDER (winevents): presentation and close confirmation; to be replaced.
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {

void DynamicWindowManager::revealWindow(DynamicWindowHosting& window) { window.hostWindow().makeKeyAndOrderFront(); }
void DynamicWindowManager::prepareInitialRevealFocus(DynamicWindowHosting&) {}

}  // namespace tovel
