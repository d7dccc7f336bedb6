#pragma once
// An in-memory component store for tests, for what the calendar service
// cannot show in a private test session: sources of every type (accounts,
// subscriptions, birthdays), read-only calendars and task lists that hold
// events and tasks, sources that refuse new calendars, and saves that fail.
//
//   auto memory = std::make_shared<platform::eventkit::InMemoryComponentStore>();
//   platform::eventkit::installComponentStore(memory);
//   ... EventStore calls ...
//   platform::eventkit::installComponentStore(nullptr);   // back to the service
//
// A new store holds the local source "local-stub" ("On This Computer") with
// the calendar "system-calendar" ("Personal", the default) and the task
// list "system-task-list" ("Tasks", the default).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/EventKit/EventKitTypes.hpp"

namespace platform::eventkit {

class ComponentStore;
class InMemoryComponentStore;

/// Installs the backend every event store uses from its next call on;
/// null brings the calendar service back.
void installComponentStore(std::shared_ptr<ComponentStore> store);
void installComponentStore(const std::shared_ptr<InMemoryComponentStore>& store);

class InMemoryComponentStore {
 public:
  InMemoryComponentStore();
  ~InMemoryComponentStore();

  /// An account or another parent of calendars. `backend` as the service
  /// names them: "local", "google", "caldav", "ews", "webcal", "weather",
  /// "contacts". A collection that `remoteCreatable` takes new calendars.
  void addSource(const std::string& uid, const std::string& title, const std::string& backend,
                 bool isCollection = true, bool remoteCreatable = false);

  struct CalendarOptions {
    EntityType entity = EntityType::event;
    /// The client refuses changes of its objects.
    bool readOnly = false;
    /// The calendar itself (title, colour) can change.
    bool writable = true;
    bool removable = true;
    /// As another program stored it ("#3465a4", "rgb(…)", "red").
    std::string color;
    /// The calendar's own address.
    std::string emailAddress;
  };
  void addCalendar(const std::string& uid, const std::string& parentUid, const std::string& title,
                   const std::string& backend, const CalendarOptions& options);
  void addMailIdentity(const std::string& uid, const std::string& address);
  /// Forgets a source (its calendars keep naming it as their parent).
  void forgetSource(const std::string& uid);
  void setDefaultCalendar(EntityType entity, const std::optional<std::string>& uid);

  /// Stores an iCalendar object (a VEVENT or VTODO, or a VCALENDAR with
  /// VTIMEZONEs and them) as another program would, also in a read-only calendar.
  void addObject(const std::string& calendarUid, const std::string& text);
  /// The stored components of a calendar (masters, then their detached
  /// instances).
  std::vector<std::string> objects(const std::string& calendarUid) const;

  /// The address book that holds a contact (for birthdays).
  void setContactBook(const std::string& contactUid, const std::string& bookUid);

  /// Which operations fail, and with which description (nothing: succeeds).
  /// `queryObjects`: range and task queries (a calendar whose account is
  /// offline).
  enum class Operation { createObjects, modifyObjects, removeObject, createSource, modifySource, removeSource, queryObjects };
  void setFailure(Operation operation, std::optional<std::string> description);

  /// Calls the listeners as a change by another program would.
  void postChange();

  /// While lagging, the registry answers with its sources as they stood when
  /// the lag began (changes are kept but not yet echoed), as the calendar
  /// service's registry may for a moment after a change.
  void setRegistryLagging(bool lagging);

  /// While held, range and task queries wait until the hold is let go, as
  /// a slow server keeps them; `waitingQueries` counts the waiting ones.
  void setQueriesHeld(bool held);
  int waitingQueries() const;

  /// The backend to install.
  std::shared_ptr<ComponentStore> componentStore() const;

  /// What the store holds (defined in its source file).
  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<ComponentStore> backend_;
};

}  // namespace platform::eventkit
