#pragma once
// The client side of the desktop's calendar, task and address-book service
// (Evolution Data Server): its source registry, one client per calendar, task
// list and address book, and the views that report their changes. Everything
// crosses as standard types, iCalendar and vCard text; the service's own types
// stay in the module's source files.
//
// One connection serves the process. It runs one thread with its own GLib
// main context, where the clients live; the source registry is the
// process's, shared by every connection and heard on a thread of its own.
// They open on first use; after the service (a factory or the registry) went away, they are
// dropped and opened anew by the next call, and a call that finds its client
// gone retries once on a fresh one. Every call may come from any thread: it
// waits for the connection's thread (a generous limit, never forever) and
// throws `platform::Error` (domain `edsErrorDomain`) when the service fails or
// does not answer, with the service's message as the localized description.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/Date.hpp"

namespace platform {

class Error;
}  // namespace platform

namespace platform::eds {

/// The domain of the errors the connection throws. A failure the service reports keeps its code, with
/// the service's own error domain under `edsServiceErrorDomainKey`; one the connection finds itself has
/// an `EDSErrorCode` and no such key.
inline constexpr std::string_view edsErrorDomain = "TovelEDSErrorDomain";
inline constexpr std::string_view edsServiceErrorDomainKey = "TovelEDSServiceErrorDomain";

enum class EDSErrorCode : int {
  sourceNotFound = 1,     // no source has the uid
  wrongKind = 2,          // the source is not of the kind asked for (or the text holds other components)
  invalidComponent = 3,   // the iCalendar text cannot be read
  notAnswering = 4,       // the service did not answer within the limit
  cannotCreateHere = 5,   // the parent neither is the local one nor creates remotely
  notWritable = 6,        // the source cannot be changed
  notRemovable = 7,       // the source cannot be removed
};

/// Whether `error` says that the source or object asked for does not exist.
bool isNotFoundError(const Error& error);

/// What a source is, by the extensions it carries (one source may be several).
struct SourceInfo {
  std::string uid;
  std::string parentUid;            // "" when none
  std::string displayName;
  bool enabled = true;
  bool writable = false;            // the registry lets us change it
  bool removable = false;           // the registry lets us remove it
  bool remoteCreatable = false, remoteDeletable = false;
  bool isCollection = false, isCalendar = false, isTaskList = false, isAddressBook = false, isMailIdentity = false;
  std::string backendName;          // of the calendar / task-list / address-book / collection extension
  std::string color;                // the selectable extension's colour text as stored ("" when none)
  std::string mailIdentityAddress;  // the mail identity's address ("" when none)

  friend bool operator==(const SourceInfo&, const SourceInfo&) = default;
};

enum class ClientKind { calendar, taskList, addressBook };
/// How far a change or removal of a recurring object's instance reaches.
enum class ModifyScope { all, thisInstance, thisAndFuture, thisAndPrior, onlyThis };

/// Which tasks of a task list a task query selects: values only, from which
/// the connection writes the service's query itself.
struct TaskFilter {
  enum class Completion { any, completed, incomplete };
  /// Completed as the service counts it: a COMPLETED property or
  /// STATUS:COMPLETED.
  Completion completion = Completion::any;
  /// Only tasks that may be due in [dueStart, dueEnd) (a missing bound is
  /// open), or that have a start (their due date may be start plus
  /// duration). The service reads floating and date-only due dates as UTC,
  /// so the range reaches a day further on each side.
  bool byDueDate = false;
  std::optional<Date> dueStart;
  std::optional<Date> dueEnd;
};

/// What changed, for the listeners.
enum class ChangeArea { sources, calendars, taskLists, addressBooks };

/// Which views a listener keeps running (the registry's signals are heard either way).
enum class ListenTo { calendarsAndTaskLists, addressBooks };

/// A card of an address book.
struct ContactCard {
  std::string uid;
  /// vCard 3.0 text as the service keeps it.
  std::string vcard;

  friend bool operator==(const ContactCard&, const ContactCard&) = default;
};

/// Which cards of an address book a contact query selects: values only, from
/// which the connection builds the service's query itself. Contact lists are
/// selected by `lists` alone; every other kind leaves them out.
struct ContactFilter {
  enum class Kind {
    all,
    /// The full, given or family name or the nickname contains `text`, case
    /// and accents aside.
    nameContains,
    /// An e-mail address contains `text`, case and accents aside.
    emailContains,
    /// A phone number equals `text` read as a phone number (its national
    /// part; a country code on one side only is no difference). Numbers
    /// without a country code are read in the region of the book's locale;
    /// text that cannot be read as a number there matches none.
    phoneMatches,
    /// The cards whose UID is one of `uids`.
    uids,
    /// The contact lists.
    lists,
  };
  Kind kind = Kind::all;
  std::string text;
  std::vector<std::string> uids;
};

/// The orders of a sorted read of an address book.
enum class ContactOrder {
  /// Given name, family name, UID.
  givenFamilyUid,
  /// Family name, given name, UID.
  familyGivenUid,
};

class Connection {
 public:
  /// The process's connection: one thread with its own GLib main context, started on first use.
  static Connection& shared();

  /// Whether the service can answer, known without starting it: a session bus exists and the
  /// registry's name is owned or activatable. Cheap; never starts anything.
  static bool serviceAvailable();

  /// A connection of its own (the shared one serves the process; tests make more). A call that has
  /// not finished within `callLimit` fails (and its service call is cancelled).
  explicit Connection(std::chrono::milliseconds callLimit = std::chrono::seconds(60));
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Registry (opened on first use; reopened on the next call after it went away).
  std::vector<SourceInfo> sources();
  /// The registry's default calendar / task list / address book.
  std::optional<std::string> defaultSourceUid(ClientKind kind);
  /// A new source under `parentUid` (a local parent: committed to the registry; a collection that can
  /// create remotely: created there). Returns its uid. `color` "" for none.
  std::string createSource(ClientKind kind, const std::string& parentUid, const std::string& displayName,
                           const std::string& color);
  /// Renames and/or recolours the source (nothing: unchanged; colour "": none), on top of the data the
  /// registry holds for it when asked, so that quick changes in a row keep each other. The new name
  /// replaces the translated ones.
  void modifySource(const std::string& uid, const std::optional<std::string>& displayName,
                    const std::optional<std::string>& color);
  /// Removes the source, remotely for a remote-deletable one.
  void removeSource(const std::string& uid);

  // Calendar and task-list clients (opened on first use, never waiting for the network; dropped and
  // reopened on the next call after their factory went away).
  bool isReadOnly(ClientKind kind, const std::string& sourceUid);
  /// The backend's own address, "" when none.
  std::string calendarEmailAddress(ClientKind kind, const std::string& sourceUid);
  /// Components (VEVENT/VTODO text, masters and detached instances) that may have an occurrence in
  /// [start, end): the query is built from formatted instants only, never caller text. The service
  /// reads floating times as UTC, so the query reaches a day further on each side; callers keep what
  /// lies inside.
  std::vector<std::string> objectsInRange(ClientKind kind, const std::string& sourceUid, Date start, Date end);
  /// The master and detached instances of one UID; empty when none.
  std::vector<std::string> objectsForUid(ClientKind kind, const std::string& sourceUid, const std::string& uid);
  std::vector<std::string> allObjects(ClientKind kind, const std::string& sourceUid);
  /// The tasks (VTODO text, masters and detached instances) of a task list that `filter` may select;
  /// callers keep what their own rules select.
  std::vector<std::string> tasks(const std::string& sourceUid, const TaskFilter& filter);
  /// Creates the components (one VCALENDAR text holding them, or single components); returns their UIDs.
  std::vector<std::string> createObjects(ClientKind kind, const std::string& sourceUid,
                                         const std::vector<std::string>& components);
  void modifyObjects(ClientKind kind, const std::string& sourceUid, const std::vector<std::string>& components,
                     ModifyScope scope);
  /// `recurrenceId` "" for the whole object.
  void removeObject(ClientKind kind, const std::string& sourceUid, const std::string& uid,
                    const std::string& recurrenceId, ModifyScope scope);
  /// The VTIMEZONE text the client holds for `tzid`, if any; add one before writing components naming it.
  std::optional<std::string> timezone(ClientKind kind, const std::string& sourceUid, const std::string& tzid);
  void addTimezone(ClientKind kind, const std::string& sourceUid, const std::string& vtimezone);

  // Address-book clients (opened on first use like the calendar clients). `isReadOnly` above serves
  // them too.

  /// The cards `filter` selects, in the service's order.
  std::vector<ContactCard> contacts(const std::string& bookUid, const ContactFilter& filter);
  /// The cards `filter` selects in `order`, from the `skip`-th on (the service's cursor moves over the
  /// ones before it without reading them), at most `count`.
  std::vector<ContactCard> sortedContacts(const std::string& bookUid, const ContactFilter& filter, ContactOrder order,
                                          std::size_t skip, std::size_t count);
  /// A key that compares (byte by byte) as the book's sorted reads order `vcard` in `order`: the book's
  /// collation keys of the three fields, each ended by a zero byte, then the UID's own bytes.
  std::string contactSortKey(const std::string& bookUid, const std::string& vcard, ContactOrder order);
  /// Adds the cards in one call, each with a UID the service gives (one in the text is dropped);
  /// returns the new UIDs in order.
  std::vector<std::string> createContacts(const std::string& bookUid, const std::vector<std::string>& vcards);
  /// Replaces the stored cards with the same UIDs, in one call.
  void modifyContacts(const std::string& bookUid, const std::vector<std::string>& vcards);
  void removeContacts(const std::string& bookUid, const std::vector<std::string>& uids);
  /// The folder where the book's backend keeps the photo files its cards name: the local backend's
  /// data folder's "photos", another backend's cache folder.
  std::string addressBookPhotoFolder(const std::string& bookUid);
  /// The settings' UID of the user's own card in the built-in address book ("" when unset), read
  /// without writing anything; nothing when the settings schema is not installed.
  static std::optional<std::string> selfContactUid();

  /// Registry signals (source added, removed, changed, enabled, disabled) and client views (every
  /// enabled calendar and task list, or address book, as `views` says; views report changes only, not
  /// what they find at the start) call `listener` on the connection's thread. Listening starts the
  /// views (and keeps them on sources added later).
  using Listener = std::function<void(ChangeArea)>;
  int addListener(Listener listener, ListenTo views = ListenTo::calendarsAndTaskLists);
  void removeListener(int token);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::eds
