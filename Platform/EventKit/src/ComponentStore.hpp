#pragma once
// The event store's backend: the calendar service seen at the level of its
// sources and iCalendar components. Everything crosses as plain values and
// iCalendar text (a VEVENT or VTODO, or a VCALENDAR holding components), so
// neither libical nor GLib shows here.
//
// Two implementations: the calendar service's (Evolution Data Server, the
// default) and the in-memory one of ComponentStoreTesting.hpp, for what the
// service cannot show in a test (every type of source, read-only calendars
// that hold events, failing saves).
//
// Every call may throw `platform::Error` whose localized description says
// what failed.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/EventKit/EventKitTypes.hpp"

namespace platform::eventkit {

/// What the registry knows of one source (a source may be several kinds at
/// once: an account collection that is also a mail identity).
struct SourceFacts {
  std::string uid;
  std::string parentUid;  // "" when none
  std::string displayName;
  bool enabled = true;
  bool writable = false;
  bool removable = false;
  bool remoteCreatable = false;
  bool remoteDeletable = false;
  bool isCollection = false;
  bool isCalendar = false;
  bool isTaskList = false;
  bool isAddressBook = false;
  bool isMailIdentity = false;
  /// The backend of its calendar, task-list, address-book or collection
  /// part ("local", "caldav", "google", "ews", "webcal", "contacts", ...).
  std::string backendName;
  /// The colour as another program stored it ("" when none).
  std::string color;
  /// The address of a mail identity ("" when none).
  std::string mailIdentityAddress;
};

/// Which tasks of a task list a fetch needs: a filter of values, never
/// text. A store may answer more than it selects (callers filter exactly),
/// never fewer.
struct TaskQuery {
  enum class Completion { any, completed, incomplete };
  Completion completion = Completion::any;
  /// Only tasks that may be due in [dueStart, dueEnd) (a missing bound is
  /// open); a task whose due date is its start plus a duration counts
  /// through its start.
  bool byDueDate = false;
  std::optional<Date> dueStart;
  std::optional<Date> dueEnd;
};

/// How far a change or removal of one instance of a recurring object reaches.
enum class ModifyScope { all, thisInstance, thisAndFuture, thisAndPrior, onlyThis };

class ComponentStore {
 public:
  virtual ~ComponentStore() = default;

  // The registry.
  virtual std::vector<SourceFacts> sources() = 0;
  /// The registry's default calendar (events) or task list (reminders).
  virtual std::optional<std::string> defaultSourceUid(EntityType entity) = 0;
  /// A new calendar or task list under `parentUid`; returns its uid.
  virtual std::string createSource(EntityType entity, const std::string& parentUid, const std::string& displayName,
                                   const std::string& color) = 0;
  virtual void modifySource(const std::string& uid, const std::optional<std::string>& displayName,
                            const std::optional<std::string>& color) = 0;
  virtual void removeSource(const std::string& uid) = 0;

  // One calendar's (or task list's) client.
  virtual bool isReadOnly(EntityType entity, const std::string& sourceUid) = 0;
  /// The calendar's own address ("" when none).
  virtual std::string calendarEmailAddress(EntityType entity, const std::string& sourceUid) = 0;
  /// Masters and detached instances with an occurrence in [start, end)
  /// (a store may answer more: callers expand and filter themselves), and
  /// every component of each recurring object it answers: callers expand
  /// what they get without reading a series again.
  virtual std::vector<std::string> objectsInRange(EntityType entity, const std::string& sourceUid, Date start,
                                                  Date end) = 0;
  /// The master and detached instances of `uid`; empty when none.
  virtual std::vector<std::string> objectsForUid(EntityType entity, const std::string& sourceUid,
                                                 const std::string& uid) = 0;
  virtual std::vector<std::string> allObjects(EntityType entity, const std::string& sourceUid) = 0;
  /// The tasks (masters and detached instances) of a task list that
  /// `query` may select.
  virtual std::vector<std::string> tasks(const std::string& taskListUid, const TaskQuery& query) = 0;
  /// Stores new objects; returns their UIDs.
  virtual std::vector<std::string> createObjects(EntityType entity, const std::string& sourceUid,
                                                 const std::vector<std::string>& components) = 0;
  virtual void modifyObjects(EntityType entity, const std::string& sourceUid,
                             const std::vector<std::string>& components, ModifyScope scope) = 0;
  /// `recurrenceId` "" for the whole object; otherwise the RECURRENCE-ID
  /// value of the instance ("20250301T090000Z", "20250301T090000" or
  /// "20250301").
  virtual void removeObject(EntityType entity, const std::string& sourceUid, const std::string& uid,
                            const std::string& recurrenceId, ModifyScope scope) = 0;
  /// The VTIMEZONE the calendar holds for `tzid`, if any.
  virtual std::optional<std::string> timezone(EntityType entity, const std::string& sourceUid,
                                              const std::string& tzid) = 0;
  virtual void addTimezone(EntityType entity, const std::string& sourceUid, const std::string& vtimezone) = 0;

  /// The address book holding the contact with `contactUid`, if one is known.
  virtual std::optional<std::string> addressBookHoldingContact(const std::string& contactUid) = 0;

  /// Calls `listener` (on any thread) after any change of sources or objects.
  using Listener = std::function<void()>;
  virtual int addListener(Listener listener) = 0;
  virtual void removeListener(int token) = 0;
};

/// The installed backend (the calendar service's unless a test installed
/// another).
std::shared_ptr<ComponentStore> currentComponentStore();

/// Whether a test installed a store of its own in place of the calendar
/// service's (such a store is always there to answer).
bool componentStoreInstalled();

}  // namespace platform::eventkit
