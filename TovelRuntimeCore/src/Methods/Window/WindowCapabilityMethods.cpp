// PLACEHOLDER (wmstate)
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

void registerWindowCapabilityMethods(NativeMethodRegistry&) {}

}  // namespace tovel
