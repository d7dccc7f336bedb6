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

  /// Moves the pointer to `location` (global screen coordinates); queues no
  /// event. A pointer hidden until it moves (Cursor.hpp) shows again.
  void setMouseLocation(CGPoint location);
  /// How many events are queued.
  std::size_t queuedEventCount() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Event> queue_;
  CGPoint mouseLocation_;
};

}  // namespace platform
