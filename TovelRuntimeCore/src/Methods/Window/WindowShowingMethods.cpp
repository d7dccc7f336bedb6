// PLACEHOLDER (wincreate): show, hide, requestClose, confirmClose; to be replaced.
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

void registerWindowShowingMethods(NativeMethodRegistry&) {}

}  // namespace tovel
