// This process's windows as the window server lists them (WindowList.hpp):
// the visible ones front to back and on screen, then the hidden ones.

#include <unistd.h>

#include <cstdint>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/WindowServer/WindowList.hpp"
#include "Platform/Windowing/Window.hpp"
#include "WindowSupport.hpp"

namespace platform::window_detail {
namespace {

/// `frame` (global coordinates, y up) in the window server's coordinates:
/// origin at the top left of the primary screen, y down.
CGRect topLeftBounds(CGRect frame) {
  const auto screens = Screen::screens();
  const CGRect primary = screens.empty() ? CGRect::zero() : screens.front()->frame();
  const CGFloat primaryTop = primary.origin.y + primary.size.height;
  return CGRect(frame.origin.x, primaryTop - (frame.origin.y + frame.size.height), frame.size.width, frame.size.height);
}

CFTypeRef windowServerEntry(const Window& window, bool onScreen) {
  return CFDictionary::create(
      {{kCGWindowNumber, CFNumber::create(static_cast<std::int64_t>(window.windowNumber()))},
       {kCGWindowLayer, CFNumber::create(static_cast<std::int32_t>(window.level()))},
       {kCGWindowBounds, CGRectCreateDictionaryRepresentation(topLeftBounds(window.frame()))},
       {kCGWindowOwnerPID, CFNumber::create(static_cast<std::int32_t>(::getpid()))},
       {kCGWindowIsOnscreen, CFBoolean::get(onScreen)},
       {kCGWindowAlpha, CFNumber::create(static_cast<double>(window.alphaValue()))},
       {kCGWindowSharingState, CFNumber::create(static_cast<std::int32_t>(window.sharingType()))},
       {kCGWindowName, CFString::create(window.title())}});
}

std::vector<CFTypeRef> processWindows() {
  // The windows live on the main thread; another thread cannot read them.
  if (!MainActor::isMainThread()) return {};
  const WindowSystem& system = WindowSystem::shared();
  std::vector<CFTypeRef> entries;
  for (const auto& window : system.orderedWindows()) entries.push_back(windowServerEntry(*window, true));
  for (const auto& window : system.windows()) {
    if (!window->isVisible()) entries.push_back(windowServerEntry(*window, false));
  }
  return entries;
}

}  // namespace

void listWindowsInWindowServer() { setProcessWindowSource(processWindows); }

}  // namespace platform::window_detail
