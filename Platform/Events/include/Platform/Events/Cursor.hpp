#pragma once
// The mouse pointer's visibility while the user types: hidden until the
// pointer next moves. Whatever moves the pointer (the desktop backend, or
// `HeadlessEventQueue::setMouseLocation` without one) reports it through
// `pointerDidMove`, which shows the pointer again.
//
// The pointer itself is the desktop's: an installed hide hook (the desktop
// backend's) is told each time the pointer is hidden or shown again here.
// Without one (headless), nothing is hidden on screen.
//
// Safe to use from any thread. The hook runs on the thread that made the
// change, without a lock held; changes made at once on several threads may
// reach it out of order, so a hook that acts later reads
// `isHiddenUntilMouseMoves` then.

#include <functional>

namespace platform {

class Cursor {
 public:
  Cursor() = delete;

  /// Told `true` when the pointer is hidden, `false` when it shows again.
  using HideHook = std::function<void(bool hidden)>;

  /// `true` hides the pointer until it moves; `false` shows it at once.
  static void setHiddenUntilMouseMoves(bool flag);
  /// Whether the pointer is hidden until it moves.
  static bool isHiddenUntilMouseMoves();
  /// The pointer moved: it shows again.
  static void pointerDidMove();

  /// Installs `hook` in place of the one before; an empty one removes it.
  static void setHideHook(HideHook hook);
};

}  // namespace platform
