/*
 * Passes an event through the local monitors in the order they were added, each receiving what the
 * one before returned. A monitor can change the event or swallow it. The list is process-wide and
 * locked only for short steps, never during a handler, so handlers may add and remove monitors.
 */
#include "Platform/Events/LocalEventMonitor.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct MonitorList {
  std::mutex mutex;
  std::vector<std::shared_ptr<LocalEventMonitor>> monitors;

  static MonitorList& shared() {
    static MonitorList list;
    return list;
  }
};

// Locks the list itself, so it must not be called with that lock held. Monitors are identified by
// address.
bool listed(const LocalEventMonitor& monitor) {
  MonitorList& list = MonitorList::shared();
  std::lock_guard lock(list.mutex);
  return std::any_of(list.monitors.begin(), list.monitors.end(),
                     [&](const auto& entry) { return entry.get() == &monitor; });
}

}  // namespace

bool LocalEventMonitor::isInstalled() const { return listed(*this); }

std::shared_ptr<LocalEventMonitor> addLocalMonitorForEvents(EventMask mask, LocalEventMonitor::Handler handler) {
  // Refused here so that dispatch does not meet an empty handler in a monitor added this way.
  if (!handler) return nullptr;
  auto monitor = std::make_shared<LocalEventMonitor>(mask, std::move(handler));
  MonitorList& list = MonitorList::shared();
  std::lock_guard lock(list.mutex);
  list.monitors.push_back(monitor);
  return monitor;
}

void removeMonitor(const std::shared_ptr<LocalEventMonitor>& monitor) {
  if (!monitor) return;
  MonitorList& list = MonitorList::shared();
  std::lock_guard lock(list.mutex);
  // Removing a monitor that is no longer listed changes nothing.
  std::erase(list.monitors, monitor);
}

std::optional<Event> dispatchToLocalMonitors(const Event& event) {
  std::vector<std::shared_ptr<LocalEventMonitor>> snapshot;
  {
    MonitorList& list = MonitorList::shared();
    std::lock_guard lock(list.mutex);
    // The copy shares ownership, so a monitor removed by a handler stays alive until the loop
    // ends; one added by a handler first sees a later event.
    snapshot = list.monitors;
  }
  std::optional<Event> current = event;
  for (const auto& monitor : snapshot) {
    // The mask is tested against the event as changed so far, not the original. The second test
    // skips monitors that were removed since the copy was made.
    if (!contains(monitor->mask_, current->type) || !listed(*monitor)) continue;
    current = monitor->handler_(*current);
    // A swallowed event ends the pass, so the monitors after this one are not called.
    if (!current) return std::nullopt;
  }
  return current;
}

std::size_t localEventMonitorCount() {
  MonitorList& list = MonitorList::shared();
  std::lock_guard lock(list.mutex);
  return list.monitors.size();
}

}  // namespace platform
