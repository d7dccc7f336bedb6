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
    const auto number = platform::cfCast<platform::CFNumber>(entry->second);
    if (number && number->unsignedIntValue() == mainDisplay) return screen->frame();
  }
  if (window != nullptr) {
    if (const auto screen = window->screen()) return screen->frame();
  }
  if (const auto main = platform::Screen::main()) return main->frame();
  if (!screens.empty()) return screens.front()->frame();
  return platform::CGRect::zero();
}

}  // namespace tovel
