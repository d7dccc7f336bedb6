#pragma once
// The contacts store: the one place through which the contacts methods reach
// the user's address books. An actor owning one contact store for the
// process; it runs one operation at a time, each whole, and reports every
// change of the address books (its own and other programs') as one more
// revision, which ends the cursors issued before it, and as the coalesced
// "notify:contacts:changed" event.
//
//   const auto& store = ContactsStoreService::shared();
//   ContactListPage page = co_await store->listContacts(input);
//
// Every data operation first requires authorized access; failures are
// personal-data errors ("[TOVEL_PERSONAL_DATA_ERROR:<code>] ..."), and the
// store's own errors pass on unchanged where the operation says so.
//
// Inputs are taken by reference: await the call while they live.
//
// The contact store's calls block while the address-book service answers, so
// the actor's jobs run on a serial queue of their own, off the task pool;
// only `requestAccess` waits off it.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Contacts/ContactTypes.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactInputs.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactRecords.hpp"

namespace platform::contacts {
class ContactStore;
}

namespace tovel {

/// What a search answers.
struct ContactSearchPage {
  std::vector<ContactDTO> contacts;
  bool truncated = false;
};

/// One page of a listing and the cursor of the next one.
struct ContactListPage {
  std::vector<ContactDTO> contacts;
  std::optional<std::string> nextCursor;
};

/// The content of a list cursor.
struct ContactCursor {
  std::int64_t version = 1;
  std::int64_t offset = 0;
  std::string session;
  std::int64_t revision = 0;
  std::string scope;
};
BOOST_DESCRIBE_STRUCT(ContactCursor, (), (version, offset, session, revision, scope))

/// "not-determined", "restricted", "denied", "authorized", else "unknown".
std::string contactsAuthorizationStatusName(std::int64_t status);

class ContactsStoreService : public platform::Actor {
 public:
  /// The process's store, created on first use and never released.
  static const std::shared_ptr<ContactsStoreService>& shared();
  /// A store of its own (tests; the methods use `shared()`), observing its
  /// contact store's changes from the start.
  static std::shared_ptr<ContactsStoreService> make();

  ContactsStoreService();
  ~ContactsStoreService() override;

  // Access.

  /// Asks for access (the system decides whether the user is asked) and
  /// answers the status name afterwards; the request's own error passes on
  /// unchanged.
  platform::Async<std::string> requestAccess();
  /// The status name; never fails, no gate.
  platform::Async<std::string> authorizationStatusName();

  // Reads.

  platform::Async<ContactSearchPage> searchContacts(const ContactSearchInput& input);
  platform::Async<ContactListPage> listContacts(const ContactListInput& input);
  platform::Async<ContactDTO> getContact(std::string id, std::vector<std::string> fields);
  platform::Async<ContactDTO> meContact(std::vector<std::string> fields);

  // Writes.

  platform::Async<ContactDTO> createContact(const ContactCreateInput& input);
  platform::Async<ContactDTO> updateContact(const ContactUpdateInput& input);
  platform::Async<void> deleteContact(std::string id);

  // Photos, groups and containers, vCards.

  platform::Async<ContactPhotoDTO> photo(std::string id, std::string variant);
  platform::Async<std::vector<ContactContainerDTO>> containers();
  platform::Async<std::vector<ContactGroupDTO>> groups(std::optional<std::string> containerId);
  platform::Async<ContactGroupDTO> createGroup(const ContactGroupCreateInput& input);
  platform::Async<ContactGroupDTO> updateGroup(const ContactGroupUpdateInput& input);
  platform::Async<void> deleteGroup(std::string id);
  platform::Async<void> changeMembership(const ContactMembershipInput& input, bool add);
  platform::Async<std::string> exportVCard(std::vector<std::string> ids);
  platform::Async<std::vector<ContactDTO>> importVCard(const ContactImportVCardInput& input);

  // Steps that run isolated to the store (call them from the store's own
  // operations).

  platform::contacts::ContactStore& contactStore();
  const std::string& cursorSession() const { return cursorSession_; }
  std::int64_t revision() const { return revision_; }

  /// Throws unless access is authorized (PERMISSION_NOT_DETERMINED or
  /// PERMISSION_DENIED with the status's text).
  static void requireContactsAuthorized();
  /// INVALID_FIELD unless every name is one of the 18 field names; answers
  /// them as a set.
  static std::set<std::string, std::less<>> requireSupportedFields(std::span<const std::string> names);
  /// The keys to fetch for `fields`: identifier, organization name and the
  /// formatter's keys first, then each field's keys in the field table's
  /// order, each key once.
  static std::vector<platform::contacts::ContactKey> fetchKeys(const std::set<std::string, std::less<>>& fields);
  /// `fetchKeys` of all 18 names without the image-available key, then the
  /// image itself.
  static std::vector<platform::contacts::ContactKey> updateFetchKeys();
  /// The offset a cursor text carries for this session, revision and scope
  /// (0 without a cursor); INVALID_CURSOR for any other.
  static std::int64_t cursorOffset(const std::optional<std::string>& cursor, std::string_view session,
                                   std::int64_t revision, std::string_view scope);
  /// The cursor text for `cursor`.
  static std::string cursorText(const ContactCursor& cursor);

  /// The contact `id` names with `keys`: VALIDATION_FAILED "Contact id is
  /// required." when empty, NOT_FOUND "The contact no longer exists." when
  /// the lookup fails for any reason.
  platform::contacts::Contact contact(std::string_view id, std::span<const platform::contacts::ContactKey> keys);
  /// The group `id` names; the store's error, or NOT_FOUND "The group no
  /// longer exists.".
  platform::contacts::Group group(std::string_view id);
  /// The card of `id` that lies in the group's container.
  platform::contacts::Contact memberContact(std::string_view id, const platform::contacts::Group& group);
  /// The container that holds the group; nothing when none is found.
  std::optional<std::string> containerId(const platform::contacts::Group& group);

  /// Writes a write input onto a contact (a new one, or a copy of a stored
  /// one); the first fault throws and leaves the contact partly changed.
  static void apply(const ContactWriteInput& input, platform::contacts::Contact& contact);

 private:
  void observeChanges();

  std::unique_ptr<platform::contacts::ContactStore> store_;
  std::string cursorSession_;
  std::int64_t revision_ = 0;
  std::optional<int> changeHandlerToken_;
};

}  // namespace tovel
