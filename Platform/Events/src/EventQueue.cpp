/*
 * Answers questions about events, the mouse and modifier keys, with the static `Event` getters
 * forwarding to the current shared queue. The headless queue keeps events and input state in
 * memory under one mutex. Its `nextEvent` does not wait for input: it returns the first queued
 * match, else a made-up mouse release or nothing.
 */
#include "Platform/Events/EventQueue.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Events/Cursor.hpp"
#include "Platform/Events/HeadlessEventQueue.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/Objects/Exception.hpp"

namespace platform {
namespace {

using EventQueueBackend = InstalledBackend<EventQueue, HeadlessEventQueue>;

/// Seconds since start-up, not counting sleep (event timestamps).
double uptime() {
  return std::chrono::duration<double>(SuspendingClock::now().time_since_epoch()).count();
}

}  // namespace

CGPoint Event::mouseLocation() { return EventQueue::shared()->mouseLocation(); }

std::uint64_t Event::pressedMouseButtons() { return EventQueue::shared()->pressedMouseButtons(); }

ModifierFlags Event::currentModifierFlags() { return EventQueue::shared()->modifierFlags(); }

double Event::doubleClickInterval() { return EventQueue::shared()->doubleClickInterval(); }

std::shared_ptr<EventQueue> EventQueue::shared() { return EventQueueBackend::current(); }

void EventQueue::install(std::shared_ptr<EventQueue> queue) { EventQueueBackend::install(std::move(queue)); }

std::optional<Event> HeadlessEventQueue::nextEvent(EventMask mask, Date until, std::string_view mode, bool dequeue) {
  // The mode must not be empty but has no further effect: events are not filtered by it.
  if (mode.empty()) Exception::raise(std::string(NSInvalidArgumentException), "An event is waited for in a run-loop mode");
  std::lock_guard lock(mutex_);
  // Events ahead of the match stay queued in their order: with a key event before a mouse event, a
  // mouse-only mask returns the second and leaves the first.
  auto found = std::ranges::find_if(queue_, [mask](const Event& event) { return contains(mask, event.type); });
  if (found != queue_.end()) {
    // Copied first, because erasing ends the life of the element `found` points to.
    Event event = *found;
    if (dequeue) queue_.erase(found);
    return event;
  }
  // A caller willing to wait for a left release gets one at once, so a loop tracking a drag can
  // end with nothing queued. A poll, whose `until` is now or past, gets none.
  if (!contains(mask, EventType::leftMouseUp) || until <= Date::now()) return std::nullopt;
  // Built for this call and never queued, so `dequeue` makes no difference and the next such call
  // builds another.
  Event release;
  release.type = EventType::leftMouseUp;
  release.locationOnScreen = mouseLocation_;
  release.locationInWindow = mouseLocation_;
  release.clickCount = 1;
  release.timestamp = uptime();
  return release;
}

void HeadlessEventQueue::postEvent(const Event& event, bool atStart) {
  std::lock_guard lock(mutex_);
  if (atStart) {
    // Goes ahead of everything queued, so posting A and then B at the start gives B before A.
    queue_.push_front(event);
  } else {
    queue_.push_back(event);
  }
}

CGPoint HeadlessEventQueue::mouseLocation() const {
  std::lock_guard lock(mutex_);
  return mouseLocation_;
}

void HeadlessEventQueue::setMouseLocation(CGPoint location) {
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    moved = mouseLocation_ != location;
    mouseLocation_ = location;
  }
  // Called after unlocking, since it may run the cursor's hide hook, which could ask this queue
  // for the mouse location. Setting the same location again does not count as movement.
  if (moved) Cursor::pointerDidMove();
}

std::uint64_t HeadlessEventQueue::pressedMouseButtons() const {
  std::lock_guard lock(mutex_);
  return pressedMouseButtons_;
}

ModifierFlags HeadlessEventQueue::modifierFlags() const {
  std::lock_guard lock(mutex_);
  return modifierFlags_;
}

void HeadlessEventQueue::setPressedMouseButtons(std::uint64_t mask) {
  std::lock_guard lock(mutex_);
  pressedMouseButtons_ = mask;
}

void HeadlessEventQueue::setModifierFlags(ModifierFlags flags) {
  std::lock_guard lock(mutex_);
  // Device-dependent bits are masked off here, so `modifierFlags` does not report them.
  modifierFlags_ = flags & ModifierFlags::deviceIndependentFlagsMask;
}

std::size_t HeadlessEventQueue::queuedEventCount() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

double HeadlessEventQueue::doubleClickInterval() const {
  std::lock_guard lock(mutex_);
  return doubleClickInterval_;
}

void HeadlessEventQueue::setDoubleClickInterval(double seconds) {
  std::lock_guard lock(mutex_);
  doubleClickInterval_ = seconds;
}

}  // namespace platform
