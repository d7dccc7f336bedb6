#pragma once
// The application's event queue and the mouse pointer.
//
// A desktop backend fills the queue with what the user does; code that
// tracks a gesture itself (a button following a press until the mouse goes
// up) takes events out with `nextEvent`, everything else is dispatched by
// the application. `EventQueue::shared()` is the installed queue: headless
// (HeadlessEventQueue.hpp) until a backend installs its own.
//
// `nextEvent` never blocks the calling thread: where the platform would wait
// for the user, it answers at once (see there), so a tracking loop on the
// main actor cannot hang the run loop.
//
// Safe to use from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Events/Event.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Values/Date.hpp"

namespace platform {

/// Run-loop modes an event may be waited for in.
inline constexpr std::string_view NSDefaultRunLoopMode = "kCFRunLoopDefaultMode";
inline constexpr std::string_view NSEventTrackingRunLoopMode = "NSEventTrackingRunLoopMode";
inline constexpr std::string_view NSModalPanelRunLoopMode = "NSModalPanelRunLoopMode";

class EventQueue {
 public:
  virtual ~EventQueue() = default;

  /// The installed queue (a new headless one until another is installed).
  static std::shared_ptr<EventQueue> shared();
  /// Installs `queue`; null brings a new headless one back.
  static void install(std::shared_ptr<EventQueue> queue);

  /// The oldest queued event whose type `mask` lets through, removed from
  /// the queue when `dequeue` (left in place otherwise); events it passes
  /// over stay queued in their order. When none is queued:
  /// - `until` lies ahead and `mask` lets a left mouse-up through: a
  ///   left mouse-up at the current mouse location (click count 1, no
  ///   window, timestamp now), as if the user had let go of the button, so
  ///   that a loop waiting for the end of a press ends;
  /// - otherwise nothing, as when `until` has passed.
  /// Throws `platform::Exception` named `NSInvalidArgumentException` for an
  /// empty `mode`.
  virtual std::optional<Event> nextEvent(EventMask mask, Date until, std::string_view mode, bool dequeue) = 0;

  /// Adds `event` at the end of the queue, or at its front when `atStart`.
  virtual void postEvent(const Event& event, bool atStart) = 0;

  /// Where the pointer is now, in global screen coordinates, outside the
  /// event stream: it moves with the pointer, not with the events taken
  /// out of the queue. A window's location of the pointer is this point
  /// in the window's coordinates.
  virtual CGPoint mouseLocation() const = 0;
  /// The mouse buttons held now, as a mask (bit 0 the left button, bit 1
  /// the right, bit n button n), outside the event stream.
  virtual std::uint64_t pressedMouseButtons() const = 0;
  /// The modifier keys held now (device-independent flags only), outside
  /// the event stream.
  virtual ModifierFlags modifierFlags() const = 0;
  /// The longest time in seconds between two clicks that makes them a
  /// double click, as the user set it (half a second unless a queue knows
  /// better).
  virtual double doubleClickInterval() const { return 0.5; }
};

}  // namespace platform
