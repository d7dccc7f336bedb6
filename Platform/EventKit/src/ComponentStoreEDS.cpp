// The calendar service's component store: the process's connection to
// Evolution Data Server, its calendars for events and its task lists for
// reminders.

#include "ComponentStore.hpp"
#include "Platform/EvolutionData/EDSConnection.hpp"

namespace platform::eventkit {

namespace componentstoreeds {

// Picks which of the service's two kinds of client a call goes to. Anything that is not an event
// goes to the task lists, so a third EntityType would land there silently.
eds::ClientKind clientKind(EntityType entity) {
  return entity == EntityType::event ? eds::ClientKind::calendar : eds::ClientKind::taskList;
}

// Maps each scope to its namesake. There is no default label, so a compiler that checks enum
// switches points here when ModifyScope gains a value; the return after the switch only serves
// numbers outside the enum and widens them to the whole series.
eds::ModifyScope serviceScope(ModifyScope scope) {
  switch (scope) {
    case ModifyScope::all: return eds::ModifyScope::all;
    case ModifyScope::thisInstance: return eds::ModifyScope::thisInstance;
    case ModifyScope::thisAndFuture: return eds::ModifyScope::thisAndFuture;
    case ModifyScope::thisAndPrior: return eds::ModifyScope::thisAndPrior;
    case ModifyScope::onlyThis: return eds::ModifyScope::onlyThis;
  }
  return eds::ModifyScope::all;
}

// Holds no state of its own: each call is translated and handed to the process's shared
// connection, so several instances would behave as one. What the connection throws passes through
// to the caller, except while address books are searched for a contact.
class ServiceStore final : public ComponentStore {
 public:
  std::vector<SourceFacts> sources() override {
    std::vector<SourceFacts> result;
    // The strings are moved out of the connection's entries and the flags copied. A field added to
    // SourceFacts needs its line here as well, or it keeps its default for each source of the
    // service.
    for (auto& info : connection().sources()) {
      SourceFacts facts;
      facts.uid = std::move(info.uid);
      facts.parentUid = std::move(info.parentUid);
      facts.displayName = std::move(info.displayName);
      facts.enabled = info.enabled;
      facts.writable = info.writable;
      facts.removable = info.removable;
      facts.remoteCreatable = info.remoteCreatable;
      facts.remoteDeletable = info.remoteDeletable;
      facts.isCollection = info.isCollection;
      facts.isCalendar = info.isCalendar;
      facts.isTaskList = info.isTaskList;
      facts.isAddressBook = info.isAddressBook;
      facts.isMailIdentity = info.isMailIdentity;
      facts.backendName = std::move(info.backendName);
      facts.color = std::move(info.color);
      facts.mailIdentityAddress = std::move(info.mailIdentityAddress);
      result.push_back(std::move(facts));
    }
    return result;
  }

  std::optional<std::string> defaultSourceUid(EntityType entity) override {
    return connection().defaultSourceUid(clientKind(entity));
  }

  std::string createSource(EntityType entity, const std::string& parentUid, const std::string& displayName,
                           const std::string& color) override {
    return connection().createSource(clientKind(entity), parentUid, displayName, color);
  }

  void modifySource(const std::string& uid, const std::optional<std::string>& displayName,
                    const std::optional<std::string>& color) override {
    connection().modifySource(uid, displayName, color);
  }

  void removeSource(const std::string& uid) override { connection().removeSource(uid); }

  bool isReadOnly(EntityType entity, const std::string& sourceUid) override {
    return connection().isReadOnly(clientKind(entity), sourceUid);
  }

  std::string calendarEmailAddress(EntityType entity, const std::string& sourceUid) override {
    return connection().calendarEmailAddress(clientKind(entity), sourceUid);
  }

  // The bounds have no names because they are not used: the answer is the same as that of
  // allObjects, so a query for one day in a calendar of 500 objects still hands all 500 to the
  // caller to expand and filter.
  std::vector<std::string> objectsInRange(EntityType entity, const std::string& sourceUid, Date,
                                          Date) override {
    // Every object, expanded here: the service's own range query expands
    // each series from its first occurrence, and another program's series
    // repeating every second since 1970 keeps it busy for good. Our
    // expansion of the whole calendar is bounded by the query's limit.
    return connection().allObjects(clientKind(entity), sourceUid);
  }

  std::vector<std::string> objectsForUid(EntityType entity, const std::string& sourceUid,
                                         const std::string& uid) override {
    return connection().objectsForUid(clientKind(entity), sourceUid, uid);
  }

  std::vector<std::string> allObjects(EntityType entity, const std::string& sourceUid) override {
    return connection().allObjects(clientKind(entity), sourceUid);
  }

  // Takes no EntityType, since only task lists hold tasks. The query is rebuilt as the
  // connection's own filter type, value by value, with no text in between.
  std::vector<std::string> tasks(const std::string& taskListUid, const TaskQuery& query) override {
    eds::TaskFilter filter;
    switch (query.completion) {
      case TaskQuery::Completion::any: filter.completion = eds::TaskFilter::Completion::any; break;
      case TaskQuery::Completion::completed: filter.completion = eds::TaskFilter::Completion::completed; break;
      case TaskQuery::Completion::incomplete: filter.completion = eds::TaskFilter::Completion::incomplete; break;
    }
    // The bounds are copied whether or not byDueDate is set, and a missing bound stays missing,
    // which leaves that side of the range open.
    filter.byDueDate = query.byDueDate;
    filter.dueStart = query.dueStart;
    filter.dueEnd = query.dueEnd;
    return connection().tasks(taskListUid, filter);
  }

  std::vector<std::string> createObjects(EntityType entity, const std::string& sourceUid,
                                         const std::vector<std::string>& components) override {
    return connection().createObjects(clientKind(entity), sourceUid, components);
  }

  void modifyObjects(EntityType entity, const std::string& sourceUid, const std::vector<std::string>& components,
                     ModifyScope scope) override {
    connection().modifyObjects(clientKind(entity), sourceUid, components, serviceScope(scope));
  }

  void removeObject(EntityType entity, const std::string& sourceUid, const std::string& uid,
                    const std::string& recurrenceId, ModifyScope scope) override {
    connection().removeObject(clientKind(entity), sourceUid, uid, recurrenceId, serviceScope(scope));
  }

  std::optional<std::string> timezone(EntityType entity, const std::string& sourceUid,
                                      const std::string& tzid) override {
    return connection().timezone(clientKind(entity), sourceUid, tzid);
  }

  void addTimezone(EntityType entity, const std::string& sourceUid, const std::string& vtimezone) override {
    connection().addTimezone(clientKind(entity), sourceUid, vtimezone);
  }

  // Asks the books one after the other in the registry's order and stops at the first match, so a
  // contact held by two books is reported for the earlier one. The cost is one contact query for
  // each enabled book passed.
  std::optional<std::string> addressBookHoldingContact(const std::string& contactUid) override {
    // The birthdays calendar names a card by its UID alone: the first enabled
    // book that holds it (a book that cannot be read is passed over).
    eds::ContactFilter byUid;
    byUid.kind = eds::ContactFilter::Kind::uids;
    byUid.uids = {contactUid};
    for (const eds::SourceInfo& source : connection().sources()) {
      if (!source.isAddressBook || !source.enabled) continue;
      // The try stands inside the loop so that a failing book only ends its own turn. Listing the
      // sources is outside it and can still throw. An empty result therefore means that no
      // readable book holds the contact, not that none does.
      try {
        if (!connection().contacts(source.uid, byUid).empty()) return source.uid;
      } catch (const std::exception&) {
      }
    }
    return std::nullopt;
  }

  // Wraps the listener because the connection reports which area changed while a store's listener
  // takes no argument. A change of address books alone is dropped here. The token is the
  // connection's own, which is why removeListener can pass it straight back.
  int addListener(Listener listener) override {
    return connection().addListener([listener = std::move(listener)](eds::ChangeArea area) {
      if (area != eds::ChangeArea::addressBooks) listener();
    });
  }

  void removeListener(int token) override { connection().removeListener(token); }

 private:
  static eds::Connection& connection() { return eds::Connection::shared(); }
};

}  // namespace componentstoreeds

// ComponentStore.cpp declares this function itself rather than through a header, so a changed name
// or parameter list here shows up only when linking.
std::shared_ptr<ComponentStore> makeServiceComponentStore() {
  return std::make_shared<componentstoreeds::ServiceStore>();
}

}  // namespace platform::eventkit
