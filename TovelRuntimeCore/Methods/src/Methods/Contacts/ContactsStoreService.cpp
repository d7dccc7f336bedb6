/*
 * Keeps one contact store behind an actor and supplies the rules for reading it: permission
 * checks, the check of requested field names, their translation to store keys, and paging cursors.
 * shared() builds the service and starts listening for store changes; a change heard raises
 * revision_ on the actor and is then passed to the personal data change emitter. A cursor is bound
 * to a session, a revision and a scope, so a caller that passes the current revision turns away
 * cursors written before a change. Code that needs the store itself must already run on the actor.
 */
#include "TovelRuntimeCore/Methods/Contacts/ContactsStoreService.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "PelmoraFoundation/Numbers/DataDigests.hpp"
#include "Platform/Coding/Codable.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/UUID.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataChangeEmitter.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"
#include "TovelRuntimeCore/Runtime/AnswerOrCancellation.hpp"

namespace tovel {

namespace contactsstore {
namespace {

namespace cn = platform::contacts;
using Key = cn::ContactKey;

constexpr const char* contactsChangeDomain = "contacts";

/// A field name and the keys it fetches, in the order the record lists the
/// fields.
struct ContactFieldKeys {
  std::string_view field;
  std::vector<Key> keys;
};

/// The identifier, the organisation (a display name of a company card) and
/// what the full-name formatter reads.
constexpr std::array<Key, 3> contactBaseKeys{Key::identifier, Key::organizationName, Key::fullNameFormatter};

// The row order decides the order of the fetched keys, because fetchKeys walks this table and not
// the caller's names. A field name without a row adds no key and raises no error, so a newly
// supported field needs a row here and a matching array size.
const std::array<ContactFieldKeys, 18>& contactFieldKeyTable() {
  static const std::array<ContactFieldKeys, 18> table{{
      {"name",
       {Key::namePrefix, Key::givenName, Key::middleName, Key::familyName, Key::previousFamilyName, Key::nameSuffix}},
      {"phoneticName",
       {Key::phoneticGivenName, Key::phoneticMiddleName, Key::phoneticFamilyName, Key::phoneticOrganizationName}},
      {"nickname", {Key::nickname}},
      {"organization", {Key::organizationName}},
      {"department", {Key::departmentName}},
      {"jobTitle", {Key::jobTitle}},
      {"emails", {Key::emailAddresses}},
      {"phones", {Key::phoneNumbers}},
      {"birthday", {Key::birthday}},
      {"nonGregorianBirthday", {Key::nonGregorianBirthday}},
      {"dates", {Key::dates}},
      {"postalAddresses", {Key::postalAddresses}},
      {"urlAddresses", {Key::urlAddresses}},
      {"relations", {Key::contactRelations}},
      {"socialProfiles", {Key::socialProfiles}},
      {"instantMessages", {Key::instantMessageAddresses}},
      {"contactType", {Key::contactType}},
      {"imageMetadata", {Key::imageDataAvailable}},
  }};
  return table;
}

/// Appends `key` unless a key with the same description is already there.
void appendContactKeyOnce(std::vector<Key>& keys, Key key) {
  const std::string_view description = cn::contactKeyDescription(key);
  // Keys are compared by description, not by enum value, so two values that describe the same
  // store key count as one.
  const bool present = std::any_of(keys.begin(), keys.end(),
                                   [&](Key earlier) { return cn::contactKeyDescription(earlier) == description; });
  if (!present) keys.push_back(key);
}

// Gives the different ways a cursor can fail one error code and text. Being noreturn, it lets
// cursorOffset go on after the checks as if the input were good.
[[noreturn]] void throwInvalidContactCursor() {
  throw personalDataError("INVALID_CURSOR", "The contact cursor is invalid.");
}

}  // namespace
}  // namespace contactsstore

namespace cn = platform::contacts;

// A status outside the four known values becomes "unknown" instead of failing.
std::string contactsAuthorizationStatusName(std::int64_t status) {
  switch (status) {
    case cn::contactsStatusNotDetermined:
      return "not-determined";
    case cn::contactsStatusRestricted:
      return "restricted";
    case cn::contactsStatusDenied:
      return "denied";
    case cn::contactsStatusAuthorized:
      return "authorized";
    default:
      return "unknown";
  }
}

// The shared pointer is allocated once and never deleted, so the service is not torn down while
// other statics are destroyed at exit.
const std::shared_ptr<ContactsStoreService>& ContactsStoreService::shared() {
  static const auto* const instance = new std::shared_ptr<ContactsStoreService>(make());
  return *instance;
}

// Construction takes two steps because observeChanges calls shared_from_this, which works only
// once a shared_ptr owns the object. A service built without make() would not hear store changes.
std::shared_ptr<ContactsStoreService> ContactsStoreService::make() {
  auto service = std::make_shared<ContactsStoreService>();
  service->observeChanges();
  return service;
}

// The session text is a fresh UUID for this instance, so a cursor that carries another instance's
// session does not match it.
ContactsStoreService::ContactsStoreService()
    : platform::Actor(platform::DispatchQueue("tovel.contacts-store").executor()),
      store_(std::make_unique<cn::ContactStore>()),
      cursorSession_(platform::UUID().uuidString()) {}

ContactsStoreService::~ContactsStoreService() {
  // The token is empty if observeChanges never ran, and then there is no handler to remove.
  if (changeHandlerToken_) store_->removeChangeHandler(*changeHandlerToken_);
}

// The store keeps the handler and the service owns the store, so the handler holds the service
// weakly; a strong capture would be a cycle that keeps both alive.
void ContactsStoreService::observeChanges() {
  std::weak_ptr<ContactsStoreService> weakService =
      std::static_pointer_cast<ContactsStoreService>(shared_from_this());
  // Runs on whichever thread heard the change: it only starts the task that
  // counts it on the actor and then notes it.
  changeHandlerToken_ = store_->addChangeHandler([weakService] {
    std::shared_ptr<ContactsStoreService> service = weakService.lock();
    if (!service) return;
    const auto& emitter = PersonalDataChangeEmitter::shared();
    // The hold is taken here, on the notifying thread, before the task gets its turn on the actor,
    // and it lives in the task's closure. The strong service capture keeps the actor alive until
    // the change has been counted.
    platform::Task<void> counting(
        [service, emitter, hold = emitter->holdUnsettled()]() -> platform::Async<void> {
          // The revision rises before the emitter is told, so whoever reacts to the note finds the
          // new number already in place.
          service->revision_ += 1;
          co_await emitter->noteChange(contactsstore::contactsChangeDomain);
        },
        platform::TaskOptions().withIsolation(service));
  });
}

cn::ContactStore& ContactsStoreService::contactStore() {
  assertIsolated();
  return *store_;
}

platform::Async<std::string> ContactsStoreService::requestAccess() {
  // The dialog may wait for the user indefinitely: cancelling the task ends
  // the wait (the dialog's later answer is dropped).
  auto asking = waitForAnswerOrCancellation<bool>([](WaitAnswer<bool> answer) {
    cn::ContactStore::requestAccess([answer](bool granted, std::exception_ptr error) {
      if (error) {
        answer.fail(error);
      } else {
        answer.succeed(granted);
      }
    });
  });
  // The request's own error goes to the caller as it is; a refusal is an
  // answer, told by the status read afterwards.
  co_await asking;
  co_return contactsAuthorizationStatusName(cn::ContactStore::authorizationStatus());
}

platform::Async<std::string> ContactsStoreService::authorizationStatusName() {
  co_return contactsAuthorizationStatusName(cn::ContactStore::authorizationStatus());
}

// Returns for the authorized status and throws for the rest. A status that was never asked for has
// its own code, which lets a caller tell "ask first" from "refused"; unrecognised values count as
// refused.
void ContactsStoreService::requireContactsAuthorized() {
  switch (cn::ContactStore::authorizationStatus()) {
    case cn::contactsStatusAuthorized:
      return;
    case cn::contactsStatusNotDetermined:
      throw personalDataError("PERMISSION_NOT_DETERMINED", "Contacts access has not been requested.");
    case cn::contactsStatusRestricted:
    case cn::contactsStatusDenied:
      throw personalDataError("PERMISSION_DENIED", "Contacts access is denied or restricted.");
    default:
      throw personalDataError("PERMISSION_DENIED", "Contacts access is unavailable.");
  }
}

// Duplicates collapse in the set, so "emails" given twice yields one entry. A single unknown name
// rejects the whole request, while an empty list passes and gives an empty set.
std::set<std::string, std::less<>> ContactsStoreService::requireSupportedFields(std::span<const std::string> names) {
  std::set<std::string, std::less<>> fields(names.begin(), names.end());
  const std::set<std::string, std::less<>>& supported = supportedContactFields();
  const bool allSupported = std::all_of(fields.begin(), fields.end(),
                                        [&](const std::string& name) { return supported.contains(name); });
  if (!allSupported) {
    throw personalDataError("INVALID_FIELD", "One or more requested contact fields are unsupported.");
  }
  return fields;
}

// Base keys come first, then the keys of the requested fields in table order. For {"emails",
// "organization"} the result is identifier, organizationName, fullNameFormatter, emailAddresses:
// the organization row adds nothing because its key is already a base key.
std::vector<cn::ContactKey> ContactsStoreService::fetchKeys(const std::set<std::string, std::less<>>& fields) {
  std::vector<cn::ContactKey> keys;
  for (cn::ContactKey key : contactsstore::contactBaseKeys) contactsstore::appendContactKeyOnce(keys, key);
  for (const contactsstore::ContactFieldKeys& entry : contactsstore::contactFieldKeyTable()) {
    if (!fields.contains(entry.field)) continue;
    for (cn::ContactKey key : entry.keys) contactsstore::appendContactKeyOnce(keys, key);
  }
  return keys;
}

// Starts from the keys of the full field list, then trades the image availability flag for the
// image data itself. Building the set from two calls needs contactFieldNames() to return the same
// container both times.
std::vector<cn::ContactKey> ContactsStoreService::updateFetchKeys() {
  const std::set<std::string, std::less<>> everyField(contactFieldNames().begin(), contactFieldNames().end());
  std::vector<cn::ContactKey> keys = fetchKeys(everyField);
  std::erase(keys, cn::ContactKey::imageDataAvailable);
  keys.push_back(cn::ContactKey::imageData);
  return keys;
}

// A missing cursor means the first page, offset 0. A cursor that is present must pass the Base64,
// JSON and comparison steps in turn, or INVALID_CURSOR is thrown.
std::int64_t ContactsStoreService::cursorOffset(const std::optional<std::string>& cursor, std::string_view session,
                                                std::int64_t revision, std::string_view scope) {
  if (!cursor) return 0;
  std::string base64 = *cursor;
  // Undoes the URL-safe alphabet and restores the padding that such text may omit: a length of 6
  // leaves remainder 2, so two '=' are added to reach 8.
  std::replace(base64.begin(), base64.end(), '-', '+');
  std::replace(base64.begin(), base64.end(), '_', '/');
  while (base64.size() % 4 != 0) base64.push_back('=');

  platform::Data bytes;
  if (!platform::Data::fromBase64(base64, bytes)) contactsstore::throwInvalidContactCursor();
  ContactCursor decoded;
  // Decoding errors are replaced here so that a malformed cursor reaches the caller as
  // INVALID_CURSOR and not as a JSON error.
  try {
    decoded = platform::JSONDecoder().decode<ContactCursor>(bytes.asStringView());
  } catch (const std::exception&) {
    contactsstore::throwInvalidContactCursor();
  }
  // Offset 0 is accepted and a negative one refused. Session, revision and scope must equal the
  // caller's values exactly, since an offset has meaning only within the listing it was made for.
  if (decoded.version != 1 || decoded.offset < 0 || decoded.session != session || decoded.revision != revision ||
      decoded.scope != scope) {
    contactsstore::throwInvalidContactCursor();
  }
  return decoded.offset;
}

// The inverse of cursorOffset: JSON, then URL-safe Base64. A change to the encoding or to the
// cursor's fields has to be made on both sides, with the version checked there in mind.
std::string ContactsStoreService::cursorText(const ContactCursor& cursor) {
  return pelmora::base64URLEncoded(platform::JSONEncoder().encode(cursor));
}

}  // namespace tovel
