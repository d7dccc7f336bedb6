// Native full screen, simple full screen (the window covers its screen in
// place) and kiosk (simple full screen with the Dock and menu bar hidden and
// switching away blocked). A missing window changes nothing and reads as
// false.
#include <array>
#include <string>
#include <utility>

#include <boost/json/object.hpp>

#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {
namespace window_fullscreen_methods {

// Shapes the answer of the query rows: one key holding one boolean.
boost::json::value reply(const char* key, bool value) { return boost::json::object{{key, value}}; }

// Each row pairs a method name with its handler. The array size is written out, so change it with
// the rows: too small a number does not compile, and too large a number leaves an empty row at the
// end that would still be registered.
const std::array<WindowMethodRow, 6> rows = {{
    {"window.setFullScreen",
     [](const boost::json::object* params, platform::Window* caller) {
       const auto [id, fullscreen] = windowparams::idAndBoolean(params, "fullscreen");
       // Managed windows go through the manager, and the answer is success even if it has no such
       // window. Only the host main window path below can answer false.
       if (!takesHostMainWindow(id)) {
         DynamicWindowManager::shared().setFullScreen(id, fullscreen);
         return windowparams::success();
       }
       const auto window = resolveHostMainWindow(caller, "setFullScreen");
       if (!window) return windowparams::success(false);
       // The window offers a toggle here, not a setter, so the current state is compared first.
       // Asking for full screen on a window already in it would otherwise take it out.
       if (window->isInFullScreen() != fullscreen) window->toggleFullScreen();
       return windowparams::success();
     }},
    {"window.isFullScreen",
     [](const boost::json::object* params, platform::Window* caller) {
       const auto id = windowparams::requiredId(params);
       if (!takesHostMainWindow(id)) return reply("fullscreen", DynamicWindowManager::shared().isFullScreen(id));
       const auto window = resolveHostMainWindow(caller, "isFullScreen");
       // The null test comes first, so a main window that cannot be resolved reads as not full
       // screen.
       return reply("fullscreen", window && window->isInFullScreen());
     }},
    {"window.setSimpleFullScreen",
     [](const boost::json::object* params, platform::Window*) {
       const auto [id, fullscreen] = windowparams::idAndBoolean(params, "fullscreen");
       // Unlike native full screen, there is no branch for the host main window: the identifier
       // goes to the manager as it is.
       DynamicWindowManager::shared().setSimpleFullScreen(id, fullscreen);
       return windowparams::success();
     }},
    {"window.isSimpleFullScreen",
     [](const boost::json::object* params, platform::Window*) {
       // The table alone decides: it keeps entries of closed windows.
       return reply("fullscreen", DynamicWindowManager::isSimpleFullScreen(windowparams::requiredId(params)));
     }},
    {"window.setKiosk",
     [](const boost::json::object* params, platform::Window*) {
       const auto [id, kiosk] = windowparams::idAndBoolean(params, "kiosk");
       // The manager does all the work of entering and leaving kiosk; this row only reads the
       // parameters and reports success.
       DynamicWindowManager::shared().setKiosk(id, kiosk);
       return windowparams::success();
     }},
    {"window.isKiosk",
     [](const boost::json::object* params, platform::Window*) {
       return reply("kiosk", DynamicWindowManager::shared().isKiosk(windowparams::requiredId(params)));
     }},
}};

}  // namespace window_fullscreen_methods

// The table may be filled only during static initialisation, so call this from running code and
// not from another file's global initialiser.
void registerWindowFullScreenMethods(NativeMethodRegistry& registry) {
  registerWindowMethodRows(registry, window_fullscreen_methods::rows);
}

}  // namespace tovel
