#pragma once
// The event queue of a session without a desktop: tests post the events the
// user would cause (`postEvent`) and move the pointer (`setMouseLocation`).
// The pointer starts at the origin.

#include <cstddef>
#include <deque>
#include <mutex>

#include "Platform/Events/EventQueue.hpp"

namespace platform {

class HeadlessEventQueue final : public EventQueue {
 public:
  std::optional<Event> nextEvent(EventMask mask, Date until, std::string_view mode, bool dequeue) override;
  void postEvent(const Event& event, bool atStart) override;
  CGPoint mouseLocation() const override;
  std::uint64_t pressedMouseButtons() const override;
  ModifierFlags modifierFlags() const override;
  double doubleClickInterval() const override;

  /// Moves the pointer to `location` (global screen coordinates); queues no
  /// event. A pointer hidden until it moves (Cursor.hpp) shows again.
  void setMouseLocation(CGPoint location);
  /// Holds the buttons of `mask` down (and lets the others go); queues no
  /// event. None are held at first.
  void setPressedMouseButtons(std::uint64_t mask);
  /// Holds the modifier keys of `flags` down; queues no event. None at first.
  void setModifierFlags(ModifierFlags flags);
  /// Sets the double-click interval (seconds; half a second at first).
  void setDoubleClickInterval(double seconds);
  /// How many events are queued.
  std::size_t queuedEventCount() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Event> queue_;
  CGPoint mouseLocation_;
  std::uint64_t pressedMouseButtons_ = 0;
  ModifierFlags modifierFlags_ = ModifierFlags::none;
  double doubleClickInterval_ = 0.5;
};

}  // namespace platform
