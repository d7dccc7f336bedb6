// PLACEHOLDER (winclass): "window.setDragRegions", "window.startDrag"; to be replaced.
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

void registerWindowDragMethods(NativeMethodRegistry&) {}

}  // namespace tovel
