// Compiled into every test executable: installs the main loop named by the
// environment variable TOVEL_MAIN_LOOP before any test uses the main actor.
//   unset, "" or "asio": the default Asio loop;  "glib": the GLib loop.
// CTest runs the main-actor tests a second time with "glib" (see
// cmake/TovelModule.cmake, GLIB_LOOP_TESTS).

#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Fatal.hpp"

namespace TOVEL_UNITY_ID {

constexpr const char* kMainLoopVariable = "TOVEL_MAIN_LOOP";

[[maybe_unused]] const bool mainLoopSelected = [] {
  const char* value = std::getenv(kMainLoopVariable);
  const std::string_view name = value != nullptr ? value : "";
  if (name.empty() || name == "asio") return true;
  if (name == "glib") {
    platform::MainLoop::install(platform::makeGLibMainLoop());
    return true;
  }
  platform::fatalErrorWithoutLocation(std::string(kMainLoopVariable) + ": unknown main loop \"" + std::string(name) +
                                      "\" (expected \"asio\" or \"glib\")");
}();

}  // namespace
