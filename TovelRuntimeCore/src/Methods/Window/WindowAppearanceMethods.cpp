// PLACEHOLDER (wmlook)
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

void registerWindowAppearanceMethods(NativeMethodRegistry&) {}

}  // namespace tovel
