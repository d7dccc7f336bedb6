#pragma once
// The trackpad gestures a managed window reports to the backend, and the
// web-content process behind its page.
//
//   emitSwipeEvent("up", window);          // "window:event:swipe" {"direction": "up"}
//
// Main actor only.

#include <cstdint>
#include <string>

namespace tovel {

class DynamicWindowHosting;

/// Reports "swipe" with "direction" ("up", "down", "left" or "right").
void emitSwipeEvent(const std::string& direction, const DynamicWindowHosting& window);
/// Reports "rotate-gesture" with "rotation" (degrees, as the system gives it).
void emitRotateGestureEvent(double rotation, const DynamicWindowHosting& window);
/// The process identifier of the web-content process of `window`'s page;
/// 0 when it is unknown.
std::int64_t webContentsProcessIdentifier(const DynamicWindowHosting& window);

}  // namespace tovel
