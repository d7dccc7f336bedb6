// Where a window stands among the others and the desktop's Spaces: always on
// top and its level, every Space, Mission Control, window cycling and whether
// the window may go full screen. Each row reads its parameters, calls the
// manager or reads the managed window, and answers; a missing window changes
// nothing and reads as false.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/json/object.hpp>

#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {
namespace window_level_methods {

using Behavior = platform::WindowCollectionBehavior;

/// "relativeLevel": the integer part of any JSON number; 0 when it is
/// absent, of another type, not finite or beyond a 64-bit integer.
std::int64_t relativeLevel(const boost::json::object* params) {
  // Integers are taken first because a double holds only 53 bits of precision, so a large level
  // would be rounded on the way through the floating-point path.
  if (const auto exact = windowparams::integer(params, "relativeLevel")) return *exact;
  const auto number = windowparams::number(params, "relativeLevel");
  if (!number || !std::isfinite(*number)) return 0;
  // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
  const double whole = std::trunc(*number);
  // The bounds are -2^63 and 2^63, both exact as doubles. The lower one fits the integer type and
  // is let through; the upper one is one past the largest value, hence the different comparisons.
  // Without this test the cast below would be undefined for larger numbers.
  if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return 0;
  return static_cast<std::int64_t>(whole);
}

boost::json::value reply(const char* key, bool value) { return boost::json::object{{key, value}}; }

// Tests a single flag in the window's live behaviour set; isFullScreenable below combines two such
// tests.
bool hasBehavior(const platform::Window& window, Behavior flag) {
  return platform::contains(window.collectionBehavior(), flag);
}

// One row for each method name. The count in the type must match the rows, since a larger one
// would leave an empty row at the end.
const std::array<WindowMethodRow, 9> rows = {{
    {"window.setAlwaysOnTop",
     [](const boost::json::object* params, platform::Window*) {
       const auto [id, alwaysOnTop] = windowparams::idAndBoolean(params, "alwaysOnTop");
       // The level name is passed on as an optional, so the manager decides what an absent one
       // means; the relative level arrives as 0 in that case.
       DynamicWindowManager::shared().setAlwaysOnTop(id, alwaysOnTop, windowparams::string(params, "level"),
                                                     relativeLevel(params));
       return windowparams::success();
     }},
    {"window.isAlwaysOnTop",
     [](const boost::json::object* params, platform::Window*) {
       const auto window = DynamicWindowManager::shared().window(windowparams::requiredId(params));
       // Reads the window's actual level instead of remembering what was requested, so any level
       // above the normal one counts, whoever set it.
       return reply("alwaysOnTop", window && window->level() > platform::NSNormalWindowLevel);
     }},
    {"window.setVisibleOnAllWorkspaces",
     [](const boost::json::object* params, platform::Window*) {
       const auto [id, visible] = windowparams::idAndBoolean(params, "visible");
       // Both extra flags are optional and count as false when absent, so a call with only an id
       // and "visible" is complete.
       DynamicWindowManager::shared().setVisibleOnAllWorkspaces(
           id, visible, windowparams::boolean(params, "visibleOnFullScreen").value_or(false),
           windowparams::boolean(params, "skipTransformProcessType").value_or(false));
       return windowparams::success();
     }},
    {"window.isVisibleOnAllWorkspaces",
     [](const boost::json::object* params, platform::Window*) {
       return reply("visible",
                    DynamicWindowManager::shared().isVisibleOnAllWorkspaces(windowparams::requiredId(params)));
     }},
    {"window.setHiddenInMissionControl",
     [](const boost::json::object* params, platform::Window*) {
       const auto [id, hidden] = windowparams::idAndBoolean(params, "hidden");
       DynamicWindowManager::shared().setHiddenInMissionControl(id, hidden);
       return windowparams::success();
     }},
    {"window.isHiddenInMissionControl",
     [](const boost::json::object* params, platform::Window*) {
       return reply("hidden",
                    DynamicWindowManager::shared().isHiddenInMissionControl(windowparams::requiredId(params)));
     }},
    {"window.setSkipTaskbar",
     [](const boost::json::object* params, platform::Window*) {
       const auto [id, skip] = windowparams::idAndBoolean(params, "skip");
       // Only a setter exists for this in the table; there is no row to read the value back.
       DynamicWindowManager::shared().setSkipTaskbar(id, skip);
       return windowparams::success();
     }},
    {"window.setFullScreenable",
     [](const boost::json::object* params, platform::Window* caller) {
       const auto [id, fullscreenable] = windowparams::idAndBoolean(params, "fullscreenable");
       // For a managed window the manager handles the request, and isFullScreenable later reads
       // the state kept with that window. The host main window has no such state here, so the code
       // below stores the choice in its collection behaviour.
       if (!takesHostMainWindow(id)) {
         DynamicWindowManager::shared().setFullScreenable(id, fullscreenable);
         return windowparams::success();
       }
       // The page's own window: only its collection behaviour changes.
       const auto window = resolveHostMainWindow(caller, "setFullScreenable");
       if (!window) return windowparams::success(false);
       // The three full screen flags are alternatives, so all of them are cleared before one is
       // set. Other flags, such as those for Spaces, are kept. Adding the new flag without
       // clearing could leave primary and auxiliary set together.
       const Behavior kept = window->collectionBehavior() &
                             ~(Behavior::fullScreenPrimary | Behavior::fullScreenAuxiliary | Behavior::fullScreenNone);
       // Turning the feature off sets the auxiliary flag, not the none flag; isFullScreenable
       // reads either of them as false, so the value set here reads back unchanged.
       window->setCollectionBehavior(kept |
                                     (fullscreenable ? Behavior::fullScreenPrimary : Behavior::fullScreenAuxiliary));
       return windowparams::success();
     }},
    {"window.isFullScreenable",
     [](const boost::json::object* params, platform::Window* caller) {
       const auto id = windowparams::requiredId(params);
       if (!takesHostMainWindow(id)) {
         const DynamicWindowHosting* window = DynamicWindowManager::shared().hosting(id);
         // Reports what was requested for the window, not its current collection behaviour. An
         // unknown identifier reads as false.
         return reply("fullscreenable", window != nullptr && window->dynamicWindowState().isFullscreenableRequested);
       }
       const auto window = resolveHostMainWindow(caller, "isFullScreenable");
       // Tests for the two excluding flags and not for the primary one, so a main window with none
       // of the three flags set reads as able to go full screen.
       return reply("fullscreenable", window && !hasBehavior(*window, Behavior::fullScreenAuxiliary) &&
                                           !hasBehavior(*window, Behavior::fullScreenNone));
     }},
}};

}  // namespace window_level_methods

// Hands over the whole table at once, so the methods become callable together.
void registerWindowLevelMethods(NativeMethodRegistry& registry) {
  registerWindowMethodRows(registry, window_level_methods::rows);
}

}  // namespace tovel
