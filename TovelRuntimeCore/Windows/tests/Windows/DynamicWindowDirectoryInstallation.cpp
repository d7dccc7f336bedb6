// The Windows room's test program hosts web views in the backend's windows
// without the whole core: the window manager becomes the web views'
// directory of windows before main, as the runtime's assembly makes it.
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

[[maybe_unused]] static const bool dynamicWindowDirectoryInstalled = [] {
  tovel::installDynamicWindowDirectory();
  return true;
}();
