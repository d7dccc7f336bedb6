// PLACEHOLDER (wmgeom)
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

void registerWindowGeometryMethods(NativeMethodRegistry&) {}

}  // namespace tovel
