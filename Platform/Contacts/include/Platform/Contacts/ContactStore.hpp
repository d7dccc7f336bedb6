#pragma once
// The contacts store: the user's address books as the desktop's address-book
// service (Evolution Data Server) holds them, or as an in-memory store a test
// installs (ContactStoreTesting.hpp). One `ContactStore` object serves one
// owner; all objects share the process's connection to the service, and
// nothing is opened until the first call that needs it.
//
//   platform::contacts::ContactStore store;
//   auto keys = {ContactKey::identifier, ContactKey::givenName};
//   Contact ada = store.unifiedContact("system-address-book/ada", keys);
//
// Containers are the enabled address books; groups are their contact lists
// (a list is never counted as a contact); every card is its own unified
// contact. The user's own card is the built-in book's card that the address
// book's settings name; asking for it never writes anything.
//
// Every call runs synchronously on the caller's thread (the connection's
// own thread does the talking); a store object is used by one thread at a
// time. Failures are thrown as `platform::Error` whose localized description
// says what failed (the service's own text where it gave one).

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Contacts/ContactTypes.hpp"

namespace platform::contacts {

/// The error domain of the store's own failures (a missing contact, a
/// refused save); failures of the service keep theirs.
inline constexpr std::string_view contactStoreErrorDomain = "TovelContactStoreErrorDomain";
enum class ContactStoreErrorCode : int {
  recordDoesNotExist = 200,
  containerDoesNotExist = 201,
  saveRefused = 202,
  /// A stored image is longer than `maximumStoredImageBytes` where it must
  /// be read whole (a vCard export).
  imageTooLarge = 203,
  /// The store could not answer (an in-memory store told to fail a read).
  storeFailed = 204,
  /// A text given as vCard data is no vCard (`contactsWithVCardData`).
  invalidVCard = 205,
};

/// The platform's authorization statuses.
inline constexpr std::int64_t contactsStatusNotDetermined = 0;
inline constexpr std::int64_t contactsStatusRestricted = 1;
inline constexpr std::int64_t contactsStatusDenied = 2;
inline constexpr std::int64_t contactsStatusAuthorized = 3;

class ContactStore {
 public:
  using AccessCompletion = std::function<void(bool granted, std::exception_ptr error)>;
  using ChangeHandler = std::function<void()>;

  /// Opens nothing.
  ContactStore();
  ~ContactStore();
  ContactStore(const ContactStore&) = delete;
  ContactStore& operator=(const ContactStore&) = delete;

  /// The permission provider's contacts status, or restricted when the
  /// address-book service cannot answer (no session bus, or its registry is
  /// neither running nor startable; an installed in-memory store always
  /// can). Known without starting the service.
  static std::int64_t authorizationStatus();
  /// Asks the user through the permission provider. While the status is
  /// restricted the completion runs at once, refused, and nobody is asked.
  /// The completion may run on any thread.
  static void requestAccess(AccessCompletion completion);

  /// The contact `identifier` names, read with `keys`. Throws
  /// `recordDoesNotExist` when there is none (or the identifier names no
  /// book, or holds no "/").
  Contact unifiedContact(std::string_view identifier, std::span<const ContactKey> keys);
  /// The contacts `predicate` selects (`matchingName`, `matchingEmailAddress`,
  /// `matchingPhoneNumber` or `withIdentifiers`), in the store's order.
  std::vector<Contact> unifiedContacts(const ContactPredicate& predicate, std::span<const ContactKey> keys);
  /// The user's own card; nothing when the setting names none, or a card
  /// that is gone.
  std::optional<Contact> unifiedMeContact(std::span<const ContactKey> keys);

  /// Calls `body` with each contact `request` selects, in its sort order,
  /// after passing over the first `skip` of them without reading them, until
  /// `body` answers false. A container or group that names nothing selects
  /// nothing.
  void enumerateContacts(const ContactFetchRequest& request, std::size_t skip,
                         const std::function<bool(Contact&&)>& body);

  /// The registry's default address book ("" when there is none).
  std::string defaultContainerIdentifier();
  /// All containers (no predicate), in the registry's order; or the one
  /// holding a group; or those holding a contact.
  std::vector<Container> containers(const std::optional<ContainerPredicate>& predicate);
  /// All groups (no predicate), those of one container, or those with the
  /// given identifiers (none for one that names nothing).
  std::vector<Group> groups(const std::optional<GroupPredicate>& predicate);

  /// A copy that a save request may change; nothing when the store cannot
  /// change this contact or group.
  std::optional<Contact> mutableCopy(const Contact& contact);
  std::optional<Group> mutableCopy(const Group& group);

  /// Applies `request`; fills in the identifiers of what it added. A failure
  /// throws with the service's description.
  void execute(SaveRequest& request);

  /// Calls `handler` (on any thread) after every change of an address book
  /// or of the registry, made here or by another program: one call per
  /// change the service reports.
  int addChangeHandler(ChangeHandler handler);
  void removeChangeHandler(int token);
};

/// The keys `vCardData` needs.
std::vector<ContactKey> vCardSerializationKeys();

/// The contacts as vCard 3.0 text, in the order given. Throws when a
/// contact's image is longer than `maximumStoredImageBytes`.
std::string vCardData(std::span<const Contact> contacts);

/// The contacts `text` describes, in its order (no identifier; an imported
/// UID is not kept). Throws a `platform::Error` (`invalidVCard`) whose
/// description names the faulty line when the text is no vCard. A contact
/// list's card (or a group card of KIND group) makes no contact. Each contact keeps its card, without its
/// UID, revision and any PHOTO that names a file, as `storedCard`, so that
/// saving it keeps the properties the mapping does not read.
std::vector<Contact> contactsWithVCardData(std::string_view text);

/// The contact's full name as the desktop shows it: prefix, given, middle,
/// family and suffix joined by single spaces; nothing when all are empty.
std::optional<std::string> fullNameOfContact(const Contact& contact);

/// A label for people: the English word for a known type word ("home" →
/// "Home", "cell" → "Mobile", "work,fax" → "Work Fax"); any other text as it
/// is.
std::string localizedStringForLabel(std::string_view label);

}  // namespace platform::contacts
