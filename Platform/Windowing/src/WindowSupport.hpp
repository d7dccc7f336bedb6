#pragma once
// Helpers the window sources share.

#include <cmath>
#include <memory>

#include "Platform/Windowing/Window.hpp"

namespace platform::window_detail {

/// The owning pointer to `window`, or null while it has no owner (being
/// made or released).
inline std::shared_ptr<Window> held(Window& window) {
  return std::dynamic_pointer_cast<Window>(window.Responder::weak_from_this().lock());
}

inline bool finite(CGRect r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

inline bool finite(CGSize s) { return std::isfinite(s.width) && std::isfinite(s.height); }

inline CGFloat midX(CGRect r) { return r.origin.x + r.size.width / 2; }

/// Makes the window server list this process's windows (WindowServerEntries.cpp).
void listWindowsInWindowServer();

/// Whether the style shows a title bar above the content.
inline bool titleBarTakesSpace(WindowStyleMask style) {
  return contains(style, WindowStyleMask::titled) && !contains(style, WindowStyleMask::fullSizeContentView) &&
         !contains(style, WindowStyleMask::fullScreen);
}

}  // namespace platform::window_detail
