#pragma once
// What the event store's source files share: the state of one store object
// and the steps that events and reminders take alike. Private to the module.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CalendarSources.hpp"
#include "ComponentStore.hpp"
#include "ICalTime.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/EventKit/EventStore.hpp"

namespace platform::eventkit {

namespace eventstore {

struct Handlers {
  std::mutex mutex;
  std::vector<EventStore::ChangeHandler> handlers;

  void call() {
    std::vector<EventStore::ChangeHandler> copies;
    {
      std::lock_guard lock(mutex);
      copies = handlers;
    }
    for (const auto& handler : copies) handler();
  }
};

/// The calendar (or task list) of `facts`; one whose client cannot open is
/// listed as refusing changes.
Calendar calendarFrom(ComponentStore& store, const SourceCatalog& catalog, const SourceFacts& facts,
                      EntityType entity);

/// The zones of a calendar's (or task list's) TZIDs that are no IANA names:
/// the VTIMEZONEs it holds, fetched once each.
TimeZoneResolver zoneResolverFor(const std::shared_ptr<ComponentStore>& store, const std::string& calendarUid,
                                 EntityType entity = EntityType::event);

/// Adds the VTIMEZONE of each TZID to the calendar before components name
/// it: from the system's zone data, else copied from `otherCalendar`.
/// A TZID neither knows is left to the service.
void ensureTimezones(ComponentStore& store, const std::string& calendarUid, const std::set<std::string>& tzids,
                     const std::string& otherCalendar = {}, EntityType entity = EntityType::event);

/// Creates `components` in `target`, then removes the UID from `source`;
/// when the removal fails the copy goes again: a failure leaves two, never
/// none.
void moveComponents(ComponentStore& store, const std::string& source, const std::string& target,
                    const std::string& newUid, const std::vector<std::string>& components,
                    const std::function<void()>& removeFromSource, EntityType entity = EntityType::event);

}  // namespace eventstore

struct EventStore::State {
  std::mutex mutex;
  std::shared_ptr<ComponentStore> bound;
  int token = 0;
  std::shared_ptr<eventstore::Handlers> handlers = std::make_shared<eventstore::Handlers>();
  /// Where reminders are fetched: one serial worker per store object, off
  /// the caller's thread. A fetch in flight outlives the store object.
  platform::DispatchQueue worker{"platform.eventkit.eventstore.fetch"};

  /// The installed backend; listening moves to a newly installed one
  /// (and starts once the backend can be reached).
  std::shared_ptr<ComponentStore> backend() {
    std::shared_ptr<ComponentStore> current = currentComponentStore();
    std::lock_guard lock(mutex);
    if (current != bound) {
      if (bound && token) bound->removeListener(token);
      token = 0;
      bound = current;
    }
    listen();
    return bound;
  }

  void listen() {
    bool any = false;
    {
      std::lock_guard lock(handlers->mutex);
      any = !handlers->handlers.empty();
    }
    if (!any || token || !bound) return;
    std::weak_ptr<eventstore::Handlers> weak = handlers;
    try {
      token = bound->addListener([weak] {
        if (auto strong = weak.lock()) strong->call();
      });
    } catch (const std::exception&) {
      token = 0;  // the service cannot be reached: the next call tries again
    }
  }

  ~State() {
    if (bound && token) bound->removeListener(token);
  }
};


}  // namespace platform::eventkit
