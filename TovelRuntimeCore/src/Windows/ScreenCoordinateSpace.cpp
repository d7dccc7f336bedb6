/*
 * Chooses one screen's frame as a reference rectangle by trying candidates in a fixed order: the
 * screen whose number equals the main display's, the given window's screen, the platform's main
 * screen, the first listed screen, and finally a zero rectangle.
 */
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/Screen.hpp"

namespace tovel {

platform::CGRect referenceScreenFrame(const platform::Window* window) {
  const auto screens = platform::Screen::screens();
  const platform::CGDirectDisplayID mainDisplay = platform::CGMainDisplayID();
  for (const auto& screen : screens) {
    const auto& description = screen->deviceDescription();
    const auto entry = description.find(platform::NSScreenNumber);
    if (entry == description.end()) continue;
    // An entry that is not a number casts to null, and that screen is passed over like one with no
    // entry.
    const auto number = platform::cfCast<platform::CFNumber>(entry->second);
    if (number && number->unsignedIntValue() == mainDisplay) return screen->frame();
  }
  if (window != nullptr) {
    if (const auto screen = window->screen()) return screen->frame();
  }
  // In AppKit the main screen follows keyboard focus, so it can differ from the main display
  // matched above; it is therefore only a later fallback.
  if (const auto main = platform::Screen::main()) return main->frame();
  if (!screens.empty()) return screens.front()->frame();
  return platform::CGRect::zero();
}

}  // namespace tovel

// PLACEHOLDER (wincore): the conversions below are still to come.
#include <boost/json/object.hpp>

namespace tovel::ScreenCoordinateSpace {

boost::json::object topLeftPointDictionary(double, double, const platform::Window*) { return {}; }
boost::json::object topLeftRectDictionary(platform::CGRect, const platform::Window*) { return {}; }
std::pair<std::int64_t, std::int64_t> topLeftOrigin(platform::CGRect, const platform::Window*) { return {0, 0}; }
std::optional<std::uint32_t> screenDisplayID(const platform::Screen&) { return std::nullopt; }
std::string mediaSourceId(const platform::Window&) { return "window:0:0"; }
std::string nativeWindowHandle(const platform::Window&) { return "0"; }

}  // namespace tovel::ScreenCoordinateSpace
