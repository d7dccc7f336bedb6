// Compiled into every test program and benchmark that links the whole
// runtime core: the core is assembled before main, as the runtime's entry
// assembles it before the app starts.
#include "TovelRuntimeCore/Composition/RuntimeCoreAssembly.hpp"

[[maybe_unused]] static const bool runtimeCoreAssembled = [] {
  tovel::assembleRuntimeCore();
  return true;
}();
