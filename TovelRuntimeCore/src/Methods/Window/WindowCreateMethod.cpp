// PLACEHOLDER (wincreate): "window.create" and "window.loadURL"; to be replaced.
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

void registerWindowCreationMethods(NativeMethodRegistry&) {}

}  // namespace tovel
