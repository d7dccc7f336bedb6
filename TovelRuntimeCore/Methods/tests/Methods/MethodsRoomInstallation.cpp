// The methods' test program runs the backend's road without the whole core:
// before main it installs the backend client's sink and makes the window
// manager the web views' directory of windows, as the runtime's assembly
// does. Its registry holds no family until a test registers one.
#include "TovelRuntimeCore/Methods/BackendRoutes.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

[[maybe_unused]] static const bool methodsRoomInstalled = [] {
  tovel::installBackendRoutes();
  tovel::installDynamicWindowDirectory();
  return true;
}();
