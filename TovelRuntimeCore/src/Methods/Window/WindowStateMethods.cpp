// PLACEHOLDER (wmstate)
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

void registerWindowStateMethods(NativeMethodRegistry&) {}

}  // namespace tovel
