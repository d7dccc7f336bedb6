// PLACEHOLDER (wmlevel)
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

void registerWindowTabMethods(NativeMethodRegistry&) {}

}  // namespace tovel
