// PLACEHOLDER (wmgeom)
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

void registerWindowTitleMethods(NativeMethodRegistry&) {}

}  // namespace tovel
