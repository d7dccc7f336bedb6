// The web view room's tests run without the windows above it: the stand-in
// directory of the backend's windows (WindowStandIns.hpp) is installed
// before main, as the runtime's assembly installs the window manager.
#include "WebView/WindowStandIns.hpp"

[[maybe_unused]] static const bool testWindowDirectoryInstalled = [] {
  tovel::WebViewWindowDirectory::install(&tovel::testing::TestWindowDirectory::shared());
  return true;
}();
