/*
 * Hands one registry to five window registration functions in turn; a group not called here
 * registers nothing through this function.
 */
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

void registerWindowMethods(NativeMethodRegistry& registry) {
  registerWindowCreationMethods(registry);
  registerWindowShowingMethods(registry);
  registerWindowDragMethods(registry);
  registerWindowToggleZoomMethod(registry);
  registerWindowProgressBarMethod(registry);
}

}  // namespace tovel
