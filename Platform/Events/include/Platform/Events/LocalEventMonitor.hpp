#pragma once
// Local event monitors: handlers that see the program's own events before
// they are dispatched to windows and views, and may change or swallow them.
//
//   auto monitor = platform::addLocalMonitorForEvents(platform::EventMask::leftMouseUp,
//       [](const platform::Event& event) -> std::optional<platform::Event> { return event; });
//   ...
//   platform::removeMonitor(monitor);
//
// `dispatchToLocalMonitors` is the application's step before it dispatches an
// event: every installed monitor whose mask lets the event's type through
// gets it, in the order the monitors were added, each one the event the
// previous one returned; a monitor that returns none swallows it (the later
// monitors and the windows do not see it). A desktop backend calls it for
// each event it takes from the system; tests call it to act as the user.
//
// Adding, removing and dispatching are safe from any thread (dispatch runs on
// the main thread in the application). A monitor removed while an event is
// being dispatched, also by its own handler, is not called again; a monitor
// added meanwhile sees the next event. Handlers run without a lock held.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Events/Event.hpp"

namespace platform {

/// An installed monitor; keep it to remove the monitor later.
class LocalEventMonitor {
 public:
  using Handler = std::function<std::optional<Event>(const Event&)>;

  LocalEventMonitor(EventMask mask, Handler handler) : mask_(mask), handler_(std::move(handler)) {}
  LocalEventMonitor(const LocalEventMonitor&) = delete;
  LocalEventMonitor& operator=(const LocalEventMonitor&) = delete;

  EventMask mask() const { return mask_; }
  /// Whether it still sees events (false once removed).
  bool isInstalled() const;

 private:
  friend std::optional<Event> dispatchToLocalMonitors(const Event& event);
  friend void removeMonitor(const std::shared_ptr<LocalEventMonitor>& monitor);
  EventMask mask_;
  Handler handler_;
};

/// Installs a monitor for the events `mask` lets through; an empty handler
/// installs nothing and gives null.
std::shared_ptr<LocalEventMonitor> addLocalMonitorForEvents(EventMask mask, LocalEventMonitor::Handler handler);
/// Removes `monitor`; nothing for null or a monitor already removed.
void removeMonitor(const std::shared_ptr<LocalEventMonitor>& monitor);
/// Runs `event` through the installed monitors (see the top of the file):
/// what is left to dispatch, or none when a monitor swallowed it.
std::optional<Event> dispatchToLocalMonitors(const Event& event);
/// How many monitors are installed.
std::size_t localEventMonitorCount();

}  // namespace platform
