#pragma once
// The mouse pointer's visibility while the user types: hidden until the
// pointer next moves. Whatever moves the pointer (the desktop backend, or
// `HeadlessEventQueue::setMouseLocation` without one) reports it through
// `pointerDidMove`, which shows the pointer again.
//
// Safe to use from any thread.

namespace platform {

class Cursor {
 public:
  Cursor() = delete;

  /// `true` hides the pointer until it moves; `false` shows it at once.
  static void setHiddenUntilMouseMoves(bool flag);
  /// Whether the pointer is hidden until it moves.
  static bool isHiddenUntilMouseMoves();
  /// The pointer moved: it shows again.
  static void pointerDidMove();
};

}  // namespace platform
