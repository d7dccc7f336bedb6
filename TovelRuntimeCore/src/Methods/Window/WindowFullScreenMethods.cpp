// PLACEHOLDER (wmlevel)
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

void registerWindowFullScreenMethods(NativeMethodRegistry&) {}

}  // namespace tovel
