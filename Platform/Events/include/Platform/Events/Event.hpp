#pragma once
// Input events: what the user did, where and when. An event is a plain value;
// the event queue (EventQueue.hpp) hands them out, views and windows receive
// them through their responder methods (Responder.hpp).
//
// Locations: `locationInWindow` is in the coordinates of the event's window
// (origin bottom left), `locationOnScreen` in the global coordinates of all
// screens. An event without a window has `windowNumber` 0 and its window
// location equals its screen location.

#include <cstdint>
#include <string>

#include "Platform/Geometry/Geometry.hpp"

namespace platform {

enum class EventType : std::uint64_t {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  mouseEntered = 8,
  mouseExited = 9,
  keyDown = 10,
  keyUp = 11,
  flagsChanged = 12,
  appKitDefined = 13,
  systemDefined = 14,
  applicationDefined = 15,
  periodic = 16,
  cursorUpdate = 17,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
  gesture = 29,
  magnify = 30,
  swipe = 31,
  rotate = 18,
  beginGesture = 19,
  endGesture = 20,
  smartMagnify = 32,
  pressure = 34,
};

/// A set of event types (a bit set): the bit of a type is 1 shifted left by
/// the type's number, so `EventMask::leftMouseUp` is 1 << 2.
enum class EventMask : std::uint64_t {
  none = 0,
  leftMouseDown = 1ULL << 1,
  leftMouseUp = 1ULL << 2,
  rightMouseDown = 1ULL << 3,
  rightMouseUp = 1ULL << 4,
  mouseMoved = 1ULL << 5,
  leftMouseDragged = 1ULL << 6,
  rightMouseDragged = 1ULL << 7,
  mouseEntered = 1ULL << 8,
  mouseExited = 1ULL << 9,
  keyDown = 1ULL << 10,
  keyUp = 1ULL << 11,
  flagsChanged = 1ULL << 12,
  scrollWheel = 1ULL << 22,
  otherMouseDown = 1ULL << 25,
  otherMouseUp = 1ULL << 26,
  otherMouseDragged = 1ULL << 27,
  /// Every type.
  any = ~0ULL,
};

constexpr EventMask operator|(EventMask a, EventMask b) {
  return static_cast<EventMask>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}
constexpr EventMask operator&(EventMask a, EventMask b) {
  return static_cast<EventMask>(static_cast<std::uint64_t>(a) & static_cast<std::uint64_t>(b));
}
/// The mask holding `type` alone.
constexpr EventMask eventMaskFromType(EventType type) {
  return static_cast<EventMask>(1ULL << static_cast<std::uint64_t>(type));
}
/// Whether `mask` lets events of `type` through.
constexpr bool contains(EventMask mask, EventType type) {
  return (mask & eventMaskFromType(type)) != EventMask::none;
}

/// Modifier keys held during an event (a bit set).
enum class ModifierFlags : std::uint64_t {
  none = 0,
  capsLock = 1ULL << 16,
  shift = 1ULL << 17,
  control = 1ULL << 18,
  option = 1ULL << 19,
  command = 1ULL << 20,
  numericPad = 1ULL << 21,
  help = 1ULL << 22,
  function = 1ULL << 23,
  /// The bits that name device-independent modifier keys.
  deviceIndependentFlagsMask = 0xffff0000ULL,
};

constexpr ModifierFlags operator|(ModifierFlags a, ModifierFlags b) {
  return static_cast<ModifierFlags>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}
constexpr ModifierFlags operator&(ModifierFlags a, ModifierFlags b) {
  return static_cast<ModifierFlags>(static_cast<std::uint64_t>(a) & static_cast<std::uint64_t>(b));
}
constexpr ModifierFlags operator~(ModifierFlags a) { return static_cast<ModifierFlags>(~static_cast<std::uint64_t>(a)); }
/// Whether every flag of `wanted` is set in `flags`.
constexpr bool contains(ModifierFlags flags, ModifierFlags wanted) { return (flags & wanted) == wanted; }

/// Where a scroll or gesture is in its life (a bit set; `none` outside one).
enum class EventPhase : std::uint64_t {
  none = 0,
  began = 1,
  stationary = 2,
  changed = 4,
  ended = 8,
  cancelled = 16,
  mayBegin = 32,
};

/// An input event. Fields a type does not use keep their defaults.
struct Event {
  EventType type = EventType::applicationDefined;
  /// The text a key event types.
  std::string characters{};
  /// The text the key would type without modifiers (key equivalents match it).
  std::string charactersIgnoringModifiers{};
  std::uint16_t keyCode = 0;
  bool isARepeat = false;
  ModifierFlags modifierFlags = ModifierFlags::none;

  CGPoint locationInWindow{};
  CGPoint locationOnScreen{};
  /// The window the event belongs to; 0 for none.
  std::int64_t windowNumber = 0;

  /// Seconds since system start-up.
  double timestamp = 0;
  std::int64_t clickCount = 0;
  /// Mouse events: an increasing number per mouse-down and its sequence.
  std::int64_t eventNumber = 0;
  /// Mouse buttons: 0 left, 1 right, 2 and more the others.
  std::int64_t buttonNumber = 0;
  float pressure = 0;

  /// Scroll wheel and swipe.
  CGFloat scrollingDeltaX = 0;
  CGFloat scrollingDeltaY = 0;
  bool hasPreciseScrollingDeltas = false;
  EventPhase phase = EventPhase::none;
  EventPhase momentumPhase = EventPhase::none;

  /// Gestures: magnification as a fraction (0.1 grows by 10 %), rotation in
  /// degrees counter-clockwise, swipe direction in the scrolling deltas.
  CGFloat magnification = 0;
  float rotation = 0;

  /// Mouse movements and drags: how far the pointer moved since the
  /// previous event of the sequence (x right, y down).
  CGFloat deltaX = 0;
  CGFloat deltaY = 0;

  /// Where the pointer is now, in global screen coordinates (the installed
  /// event queue's `mouseLocation`, EventQueue.hpp).
  static CGPoint mouseLocation();
  /// The mouse buttons held now (bit 0 the left button, bit 1 the right,
  /// bit n button n), outside the event stream (the installed event
  /// queue's `pressedMouseButtons`).
  static std::uint64_t pressedMouseButtons();
  /// The modifier keys held now, outside the event stream (the installed
  /// event queue's `modifierFlags`).
  static ModifierFlags currentModifierFlags();
  /// The longest time in seconds between two clicks that makes them a
  /// double click (the installed event queue's `doubleClickInterval`).
  static double doubleClickInterval();
};

}  // namespace platform
