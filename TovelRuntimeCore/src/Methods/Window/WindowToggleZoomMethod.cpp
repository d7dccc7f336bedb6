// PLACEHOLDER (winclass): "window.toggleZoom"; to be replaced.
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

void registerWindowToggleZoomMethod(NativeMethodRegistry&) {}

}  // namespace tovel
