/*
 * Registers the window methods by handing one registry to each group's own registration function
 * in turn; a new group becomes reachable through this entry point once its function is called
 * here.
 */
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

void registerWindowMethods(NativeMethodRegistry& registry) {
  registerWindowCreationMethods(registry);
  registerWindowShowingMethods(registry);
  registerWindowDragMethods(registry);
  registerWindowToggleZoomMethod(registry);
  registerWindowStateMethods(registry);
  registerWindowCapabilityMethods(registry);
  registerWindowGeometryMethods(registry);
  registerWindowTitleMethods(registry);
  registerWindowLevelMethods(registry);
  registerWindowFullScreenMethods(registry);
  registerWindowTabMethods(registry);
  registerWindowAppearanceMethods(registry);
}

}  // namespace tovel
