// PLACEHOLDER (wmlevel)
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

void registerWindowLevelMethods(NativeMethodRegistry&) {}

}  // namespace tovel
