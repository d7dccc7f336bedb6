// as vCard text and mapped to contacts (ContactVCard.hpp), contact lists are
// the groups, and saves write cards that keep every property the contact
// does not describe.

#include "Platform/Contacts/ContactStore.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "AddressBookBackend.hpp"
#include "ContactStoreErrors.hpp"
#include "ContactStoreFields.hpp"
#include "Platform/Contacts/ContactVCard.hpp"
#include "Platform/Contacts/VCard.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"

namespace platform::contacts {

namespace contactstoreimpl {

using Backend = AddressBookBackend;

/// How many cards the first sorted read of a listing asks the backend for;
/// each further read asks for twice as many as the one before.
constexpr std::size_t sortedPageSize = 100;

[[noreturn]] void throwMissingContact(std::string_view identifier) {
  throwContactStoreError(ContactStoreErrorCode::recordDoesNotExist,
                         "The contact “" + std::string(identifier) + "” does not exist.");
}

[[noreturn]] void throwMissingGroup(std::string_view identifier) {
  throwContactStoreError(ContactStoreErrorCode::recordDoesNotExist,
                         "The group “" + std::string(identifier) + "” does not exist.");
}

[[noreturn]] void throwMissingContainer(std::string_view identifier) {
  throwContactStoreError(ContactStoreErrorCode::containerDoesNotExist,
                         "The container “" + std::string(identifier) + "” does not exist.");
}

// Asks the backend for its books on each call and compares uids exactly. Callers here mostly use
// it as an existence test, so that a book uid taken from an identifier is checked before cards are
// requested from that book.
std::optional<AddressBook> findBook(Backend& backend, std::string_view uid) {
  for (auto& book : backend.books()) {
    if (book.uid == uid) return std::move(book);
  }
  return std::nullopt;
}

// Backend names are matched exactly and case counts. Two names share the CardDAV type, and a name
// not listed here, the empty one included, becomes containerTypeOther instead of an error.
std::int64_t containerTypeOf(std::string_view backendName) {
  if (backendName == "local") return containerTypeLocal;
  if (backendName == "carddav" || backendName == "webdav") return containerTypeCardDAV;
  if (backendName == "ews") return containerTypeExchange;
  return containerTypeOther;
}

Container containerOf(const AddressBook& book) { return {book.uid, book.displayName, containerTypeOf(book.backendName)}; }

// The text must hold exactly one card. A text that parses to none or to several falls through to
// the same error as one the parser rejects, so callers see a single kind of failure that names the
// card.
VCard parseStoredCard(const std::string& bookUid, const StoredCardText& stored) {
  try {
    auto cards = parseVCards(stored.text);
    if (cards.size() == 1) return std::move(cards.front());
  } catch (const VCardError&) {
    // Told below, with the card's name.
  }
  throwContactStoreError(ContactStoreErrorCode::storeFailed,
                         "The card “" + cardIdentifier(bookUid, stored.uid) + "” cannot be read.");
}

/// The contact `card` of `bookUid` describes, its photo read up to
/// `photoLimit` bytes (not at all without one).
Contact contactOfCard(Backend& backend, const std::string& bookUid, const VCard& card,
                      std::optional<std::size_t> photoLimit) {
  // Without a limit the reader stays empty, so contactFromVCard has nothing to load a photo URI
  // with.
  PhotoURIReader reader;
  if (photoLimit) {
    // Holds the backend and the book uid by reference and is meant for the one contactFromVCard
    // call below; it must not be kept beyond this function.
    reader = [&backend, &bookUid, limit = *photoLimit](std::string_view uri) {
      return backend.readPhoto(bookUid, uri, limit);
    };
  }
  Contact contact = contactFromVCard(card, reader);
  // Applies the limit to the bytes in the contact wherever they came from. With a limit of 1, a
  // 5000-byte image is cut to one byte, which is still enough to show that an image exists.
  if (photoLimit && contact.imageData && contact.imageData->size() > *photoLimit) {
    contact.imageData->mutableVector().resize(*photoLimit);
  }
  return contact;
}

/// The photo bytes a fetch with `keys` reads: one past the bound for the
/// image, one byte to tell whether there is one, none otherwise.
std::optional<std::size_t> photoLimitFor(const ContactKeySet& keys) {
  // The extra byte keeps a cut image apart from one that just fits: an image of exactly the
  // maximum is read whole, while a larger one arrives as maximum + 1 bytes and fails the size
  // checks made on saving. This test comes first because a fetch with both keys needs the larger
  // limit.
  if (keys.contains(ContactKey::imageData)) return maximumStoredImageBytes + 1;
  if (keys.contains(ContactKey::imageDataAvailable)) return 1;
  return std::nullopt;
}

/// Reads stored cards of one backend as contacts with one set of keys.
struct ContactReader {
  // A plain reference, so the backend must outlive the reader; the store's methods hold the
  // backend in a local for the whole call.
  Backend& backend;
  ContactKeySet keys;

  Contact read(const std::string& bookUid, const StoredCardText& stored) const {
    VCard card = parseStoredCard(bookUid, stored);
    // Has to come before the card is moved into storedCard below, since the contact is built from
    // it.
    Contact contact = contactOfCard(backend, bookUid, card, photoLimitFor(keys));
    if (keys.contains(ContactKey::thumbnailImageData)) contact.thumbnailImageData = backend.thumbnail(bookUid, stored.uid);
    // Built from the book uid and the stored uid, the two parts findContactCard splits apart again
    // when the caller comes back with this contact.
    contact.identifier = cardIdentifier(bookUid, stored.uid);
    // The whole card travels with the contact however few keys were fetched. Saving needs it to
    // tell which fields the caller changed, and adding needs it to fill in the fields that were
    // not fetched.
    contact.storedCard = std::make_shared<const VCard>(std::move(card));
    // Runs after every field is set, because it empties those outside the keys and records the
    // keys that later tell a save which fields the caller really saw.
    contactfields::keepOnlyFetched(contact, keys);
    return contact;
  }
};

// The identifier is added even if the caller left it out, as updates, deletes and membership
// changes find the card by it.
ContactKeySet keySetOf(std::span<const ContactKey> keys) {
  ContactKeySet set = ContactKeySet::of(keys);
  set.insert(ContactKey::identifier);
  return set;
}

/// The stored (non-list) card `identifier` names, with its book's uid.
std::optional<std::pair<std::string, StoredCardText>> findContactCard(Backend& backend, std::string_view identifier) {
  // An identifier that cannot be split, a book that is not there and a uid without a card all give
  // nullopt. Whether that is an error is left to the caller: unifiedContact throws,
  // unifiedMeContact returns nothing.
  auto reference = splitCardIdentifier(identifier);
  if (!reference || !findBook(backend, reference->bookUid)) return std::nullopt;
  CardQuery query;
  query.kind = CardQuery::Kind::uids;
  query.uids = {reference->cardUid};
  auto cards = backend.cards(reference->bookUid, query);
  if (cards.empty()) return std::nullopt;
  return std::make_pair(reference->bookUid, std::move(cards.front()));
}

/// The lists of a book.
std::vector<StoredCardText> listsOf(Backend& backend, const std::string& bookUid) {
  CardQuery query;
  query.kind = CardQuery::Kind::lists;
  return backend.cards(bookUid, query);
}

// A list found in the backend, both as stored and parsed. The parsed card later serves as the base
// when the list is rewritten, so properties other than its name and members are carried over.
struct ListCard {
  std::string bookUid;
  StoredCardText stored;
  VCard card;
};

/// The contact list `identifier` names.
std::optional<ListCard> findList(Backend& backend, std::string_view identifier) {
  auto reference = splitCardIdentifier(identifier);
  if (!reference || !findBook(backend, reference->bookUid)) return std::nullopt;
  // Searches the book's lists instead of querying by uid, so the uid of an ordinary contact is not
  // taken for a group. Only the matching list is parsed; another list that cannot be read does not
  // get in the way.
  for (auto& stored : listsOf(backend, reference->bookUid)) {
    if (stored.uid != reference->cardUid) continue;
    VCard card = parseStoredCard(reference->bookUid, stored);
    return ListCard{reference->bookUid, std::move(stored), std::move(card)};
  }
  return std::nullopt;
}

Group groupOf(const std::string& bookUid, const StoredCardText& stored, const VCard& card) {
  return {cardIdentifier(bookUid, stored.uid), contactListContent(card).name};
}

/// The books and queries a contact predicate selects.
using Selection = std::vector<std::pair<std::string, CardQuery>>;

// Turns a predicate into at most one query per book, in the order the backend lists its books. An
// identifier, container or group that is not found adds nothing, so a predicate without a match
// yields an empty selection and not an error.
Selection selectionOf(Backend& backend, const std::optional<ContactPredicate>& predicate) {
  Selection selection;
  auto everyBook = [&](CardQuery query) {
    for (const auto& book : backend.books()) selection.emplace_back(book.uid, query);
  };
  if (!predicate) {
    everyBook({});
    return selection;
  }
  switch (predicate->kind) {
    case ContactPredicate::Kind::matchingName:
      everyBook({CardQuery::Kind::nameContains, predicate->text, {}});
      break;
    case ContactPredicate::Kind::matchingEmailAddress:
      everyBook({CardQuery::Kind::emailContains, predicate->text, {}});
      break;
    case ContactPredicate::Kind::matchingPhoneNumber:
      everyBook({CardQuery::Kind::phoneMatches, predicate->text, {}});
      break;
    case ContactPredicate::Kind::withIdentifiers:
      // Sorts the identifiers by book so that each book is queried once. With identifiers for card
      // 1 in book A, card 2 in book B and card 1 in book A again, A gets the uids {1} and B gets
      // {2}.
      for (const auto& book : backend.books()) {
        CardQuery query{CardQuery::Kind::uids, {}, {}};
        for (const auto& identifier : predicate->identifiers) {
          auto reference = splitCardIdentifier(identifier);
          // Identifiers that cannot be split are passed over here for each book and so drop out
          // silently.
          if (!reference || reference->bookUid != book.uid) continue;
          if (std::find(query.uids.begin(), query.uids.end(), reference->cardUid) == query.uids.end()) {
            query.uids.push_back(reference->cardUid);
          }
        }
        // A book none of the identifiers belong to is left out, so no query with an empty uid list
        // is sent.
        if (!query.uids.empty()) selection.emplace_back(book.uid, std::move(query));
      }
      break;
    case ContactPredicate::Kind::inContainer:
      if (findBook(backend, predicate->text)) selection.emplace_back(predicate->text, CardQuery{});
      break;
    case ContactPredicate::Kind::inGroup:
      if (auto list = findList(backend, predicate->text)) {
        // A list names its members by bare card uid, without a book, so they are looked up in the
        // list's own book only.
        CardQuery query{CardQuery::Kind::uids, {}, contactListContent(list->card).memberUids};
        if (!query.uids.empty()) selection.emplace_back(list->bookUid, std::move(query));
      }
      break;
  }
  return selection;
}

/// One book's cards in a sort order, read a page at a time.
struct SortedStream {
  std::string bookUid;
  CardQuery query;
  // Number of cards read so far, which is where the next page starts; position, in contrast,
  // counts within the current page.
  std::size_t offset = 0;
  std::vector<StoredCardText> page;
  // Sort keys of the cards in page, index for index; the merge compares keys[position] of one
  // stream with that of another.
  std::vector<std::string> keys;
  std::size_t position = 0;
  std::size_t pageSize = sortedPageSize;
  bool exhausted = false;

  /// Whether a card is at hand (reading the next page when needed). Each
  /// read starts the backend's walk from the first card again, so pages
  /// double in size: a deep listing costs a few walks, not one per page.
  bool ready(Backend& backend, CardSortKey order) {
    if (position < page.size()) return true;
    if (exhausted) return false;
    page = backend.sortedCards(bookUid, query, order, offset, pageSize);
    offset += page.size();
    position = 0;
    // A page shorter than requested is the last. With 250 cards the reads ask for 100 and 200, and
    // the second returns 150 and ends the stream. With 300 both pages are full, so a third read
    // for 400 comes back empty.
    exhausted = page.size() < pageSize;
    pageSize *= 2;
    // Rebuilt with each page so that keys and page keep the same length and order.
    keys.clear();
    for (const auto& card : page) keys.push_back(backend.sortKeyOf(bookUid, card, order));
    return !page.empty();
  }
};

/// Calls `body` with the contacts of `selection` in `order` from the
/// `skip`-th on: one book's own skip, or several books merged by their sort
/// keys (a tie goes to the earlier book).
void enumerateSorted(Backend& backend, Selection selection, CardSortKey order, std::size_t skip,
                     const ContactReader& reader, const std::function<bool(Contact&&)>& body) {
  // With one book the backend can start at the skip itself, so skipped cards are not even fetched
  // here. For a skip of 30 the first read asks for 100 cards from offset 30, the next for 200 from
  // offset 130.
  if (selection.size() == 1) {
    auto& [bookUid, query] = selection.front();
    std::size_t offset = skip;
    for (std::size_t pageSize = sortedPageSize;; pageSize *= 2) {
      auto page = backend.sortedCards(bookUid, query, order, offset, pageSize);
      for (const auto& card : page) {
        if (!body(reader.read(bookUid, card))) return;
      }
      if (page.size() < pageSize) return;
      offset += page.size();
    }
  }
  // With several books the skip cannot be passed on, because how many of the skipped cards each
  // book holds is known only after merging. Every stream therefore starts at its first card and
  // the skip is counted on the merged order.
  std::vector<SortedStream> streams;
  for (auto& [bookUid, query] : selection) {
    SortedStream stream;
    stream.bookUid = bookUid;
    stream.query = std::move(query);
    streams.push_back(std::move(stream));
  }
  std::size_t skipped = 0;
  while (true) {
    SortedStream* next = nullptr;
    for (auto& stream : streams) {
      // Must be called before keys[position] is used: it loads the next page when the current one
      // is used up, and a stream without cards left is passed over.
      if (!stream.ready(backend, order)) continue;
      // The strict comparison keeps the stream found first when keys are equal, which makes the
      // order between books stable.
      if (!next || stream.keys[stream.position] < next->keys[next->position]) next = &stream;
    }
    if (!next) return;
    // Advancing the position consumes the card. The reference stays good through the read below,
    // since the page is replaced only by a later ready() call.
    const StoredCardText& card = next->page[next->position++];
    // Skipped cards are dropped before they are parsed, which saves the photo and thumbnail reads
    // and means that an unreadable card among them raises no error.
    if (skipped < skip) {
      ++skipped;
      continue;
    }
    if (!body(reader.read(next->bookUid, card))) return;
  }
}

/// The book a new card goes to: the one named, else the default one.
std::string targetBook(Backend& backend, const std::optional<std::string>& containerIdentifier) {
  if (!containerIdentifier) {
    auto uid = backend.defaultBookUid();
    // The default uid is checked against the list of books as well, so a default that names no
    // existing book is reported just like a missing one.
    if (!uid || !findBook(backend, *uid)) {
      throwContactStoreError(ContactStoreErrorCode::containerDoesNotExist, "There is no default container.");
    }
    return *uid;
  }
  if (!findBook(backend, *containerIdentifier)) throwMissingContainer(*containerIdentifier);
  return *containerIdentifier;
}

void removeUidProperty(VCard& card) {
  std::erase_if(card.properties, [](const VCardProperty& property) { return property.name == "UID"; });
}

[[noreturn]] void throwImageTooLarge() {
  throwContactStoreError(ContactStoreErrorCode::imageTooLarge, "The contact's image is larger than 10 MB.");
}

/// The card `contact` is added as: its fetched fields over the card it was
/// read from, if any, without the UID (the backend gives a new one).
std::string cardTextForAdd(const Contact& contact) {
  // An image of exactly maximumStoredImageBytes is still accepted. The check comes before any card
  // is built.
  if (contact.imageData && contact.imageData->size() > maximumStoredImageBytes) throwImageTooLarge();
  VCard card;
  if (contact.storedCard) {
    // Starts from the card the contact was read from and lays the fetched fields over it. A
    // contact fetched with only its given name and then added still brings its phone numbers
    // along, though they are empty in the contact itself.
    Contact merged = contactFromVCard(*contact.storedCard, nullptr);
    for (unsigned index = 0; index < contactfields::contactKeyCount; ++index) {
      const auto key = static_cast<ContactKey>(index);
      // The thumbnail is left out because reading takes it from the backend, not from the card. A
      // fetched field is copied even when empty, so a value the caller cleared stays cleared.
      if (key != ContactKey::thumbnailImageData && contact.fetchedKeys.contains(key)) {
        contactfields::copyField(contact, merged, key);
      }
    }
    card = vCardFromContact(merged, contact.storedCard.get());
  } else {
    card = vCardFromContact(contact, nullptr);
  }
  removeUidProperty(card);
  return writeVCard(card);
}

/// The card `contact` is saved as: the card stored now with each fetched
/// field the caller changed (against the card the contact was read from)
/// set to the caller's value; every other field and property as stored now.
std::string cardTextForUpdate(Backend& backend, const std::string& bookUid, const Contact& contact,
                              const StoredCardText& current) {
  const VCard now = parseStoredCard(bookUid, current);
  // Without the card it was read from, the contact is compared with the card stored now, so each
  // fetched field that differs from the store counts as changed by the caller.
  const VCard& seen = contact.storedCard ? *contact.storedCard : now;
  // Read with the same photo limit as the fetch, so that an image the fetch cut short is cut at
  // the same length here and an untouched image compares equal.
  const Contact seenReading =
      contactOfCard(backend, bookUid, seen, photoLimitFor(contact.fetchedKeys));
  const Contact nowReading = contactFromVCard(now, nullptr);
  Contact merged = nowReading;
  for (unsigned index = 0; index < contactfields::contactKeyCount; ++index) {
    const auto key = static_cast<ContactKey>(index);
    // Fields that were not fetched are empty in the contact; comparing them would look as if the
    // caller had deleted their values.
    if (key == ContactKey::thumbnailImageData || !contact.fetchedKeys.contains(key)) continue;
    // Example: the caller read given name Ann and phone 1, and the store has since moved to phone
    // 2. If the caller saves Anna, only the given name differs from what was read, so the card
    // gets Anna and keeps phone 2. Where both sides changed the same field, the caller's value
    // wins.
    if (!contactfields::sameField(contact, seenReading, key)) contactfields::copyField(contact, merged, key);
  }
  // The size counts only for an image this save changes; a larger one already in the store does
  // not block edits to other fields.
  if (merged.imageData != nowReading.imageData && merged.imageData &&
      merged.imageData->size() > maximumStoredImageBytes) {
    throwImageTooLarge();
  }
  // Written over the current card, with its UID left in place, unlike in cardTextForAdd: this text
  // replaces an existing card.
  return writeVCard(vCardFromContact(merged, &now));
}

/// Whether two operations are adds to the same container (sent to the
/// backend together).
bool sameTarget(const SaveRequest::Operation& a, const SaveRequest::Operation& b) {
  // Two adds without a container match each other and go to the default book together. An add that
  // names the default book explicitly does not match one that names none, so those form separate
  // batches.
  return a.kind == b.kind && a.containerIdentifier == b.containerIdentifier;
}

// An operation without a group is looked up under an empty identifier, and a failed lookup ends in
// the missing-group error. The list is read from the backend at this moment, so the caller's group
// supplies only the identifier.
ListCard requireList(Backend& backend, const std::optional<Group>& group) {
  const std::string identifier = group ? group->identifier : std::string();
  auto list = findList(backend, identifier);
  if (!list) throwMissingGroup(identifier);
  return std::move(*list);
}

std::pair<std::string, StoredCardText> requireContactCard(Backend& backend, const std::optional<Contact>& contact) {
  const std::string identifier = contact ? contact->identifier : std::string();
  auto found = findContactCard(backend, identifier);
  if (!found) throwMissingContact(identifier);
  return std::move(*found);
}

void changeMembership(Backend& backend, const SaveRequest::Operation& operation, bool add) {
  // The group is looked up first, so when both group and contact are missing the error names the
  // group.
  ListCard list = requireList(backend, operation.group);
  auto [bookUid, member] = requireContactCard(backend, operation.contact);
  // Members are stored as bare uids of the list's own book, so a contact from another book could
  // not be found again through the list.
  if (bookUid != list.bookUid) {
    throwContactStoreError(ContactStoreErrorCode::saveRefused,
                           "The contact “" + operation.contact->identifier + "” is not in the container of the group “" +
                               operation.group->identifier + "”.");
  }
  ContactListContent content = contactListContent(list.card);
  auto& members = content.memberUids;
  const bool isMember = std::find(members.begin(), members.end(), member.uid) != members.end();
  // Adding a member already present or removing one that is absent changes nothing, and the card
  // is not written.
  if (add == isMember) return;
  if (add) {
    members.push_back(member.uid);
  } else {
    // Removes every occurrence, should the stored list name the member more than once.
    std::erase(members, member.uid);
  }
  backend.modifyCards(list.bookUid, {writeVCard(vCardFromContactList(content, &list.card))});
}

/// The change handlers of all stores, each with the backend it listens to.
struct ChangeHandlers {
  // Guards both tokens and nextToken, as handlers may be added and removed from several threads.
  std::mutex mutex;
  // Maps the token given to the caller to the backend and that backend's own token. The backend is
  // held weakly so that a handler never removed does not keep it alive.
  std::map<int, std::pair<std::weak_ptr<Backend>, int>> tokens;
  int nextToken = 1;

  static ChangeHandlers& shared() {
    static auto* handlers = new ChangeHandlers;  // alive for the whole process
    return *handlers;
  }
};

}  // namespace contactstoreimpl

ContactStore::ContactStore() = default;
ContactStore::~ContactStore() = default;

std::int64_t ContactStore::authorizationStatus() {
  using namespace contactstoreimpl;
  // Availability is asked first: without a usable address book the status is restricted, whatever
  // permission is recorded.
  if (!currentAddressBookBackend()->available()) return contactsStatusRestricted;
  return PermissionProvider::shared()->contactsAuthorizationStatus();
}

void ContactStore::requestAccess(AccessCompletion completion) {
  using namespace contactstoreimpl;
  if (!currentAddressBookBackend()->available()) {
    // Here the completion runs before requestAccess returns, with a refusal and no error object.
    // In the other case it is handed to the permission provider.
    completion(false, nullptr);
    return;
  }
  PermissionProvider::shared()->requestContactsAccess(std::move(completion));
}

Contact ContactStore::unifiedContact(std::string_view identifier, std::span<const ContactKey> keys) {
  using namespace contactstoreimpl;
  // Held for the whole call so that finding and reading the card use the same backend.
  const auto backend = currentAddressBookBackend();
  auto found = findContactCard(*backend, identifier);
  if (!found) throwMissingContact(identifier);
  return ContactReader{*backend, keySetOf(keys)}.read(found->first, found->second);
}

std::vector<Contact> ContactStore::unifiedContacts(const ContactPredicate& predicate, std::span<const ContactKey> keys) {
  using namespace contactstoreimpl;
  const auto backend = currentAddressBookBackend();
  const ContactReader reader{*backend, keySetOf(keys)};
  std::vector<Contact> contacts;
  // Contacts come book by book, in the backend's order within each. No match gives an empty
  // vector, while one selected card that cannot be read makes the whole call throw.
  for (const auto& [bookUid, query] : selectionOf(*backend, predicate)) {
    for (const auto& card : backend->cards(bookUid, query)) contacts.push_back(reader.read(bookUid, card));
  }
  return contacts;
}

std::optional<Contact> ContactStore::unifiedMeContact(std::span<const ContactKey> keys) {
  using namespace contactstoreimpl;
  const auto backend = currentAddressBookBackend();
  const auto uid = backend->selfContactUid();
  // The own contact is looked for only in the built-in book. A uid that is unset or empty, a
  // missing book or a missing card each mean there is none.
  if (!uid || uid->empty()) return std::nullopt;
  const std::string bookUid = backend->builtInBookUid();
  if (!findBook(*backend, bookUid)) return std::nullopt;
  auto found = findContactCard(*backend, cardIdentifier(bookUid, *uid));
  if (!found) return std::nullopt;
  return ContactReader{*backend, keySetOf(keys)}.read(found->first, found->second);
}

void ContactStore::enumerateContacts(const ContactFetchRequest& request, std::size_t skip,
                                     const std::function<bool(Contact&&)>& body) {
  using namespace contactstoreimpl;
  const auto backend = currentAddressBookBackend();
  const ContactReader reader{*backend, keySetOf(request.keysToFetch)};
  Selection selection = selectionOf(*backend, request.predicate);
  if (selection.empty()) return;
  if (request.sortOrder == ContactSortOrder::none) {
    // The skip runs on across books: with a skip of 5 and books of 3 and 4 cards, the whole first
    // book and two cards of the second are passed over, unparsed.
    std::size_t skipped = 0;
    for (const auto& [bookUid, query] : selection) {
      for (const auto& card : backend->cards(bookUid, query)) {
        if (skipped < skip) {
          ++skipped;
          continue;
        }
        if (!body(reader.read(bookUid, card))) return;
      }
    }
    return;
  }
  // Given name first also covers the user's default order when the backend does not sort on the
  // surname.
  CardSortKey order = CardSortKey::givenFamilyUid;
  if (request.sortOrder == ContactSortOrder::familyName ||
      (request.sortOrder == ContactSortOrder::userDefault && backend->sortsOnSurname())) {
    order = CardSortKey::familyGivenUid;
  }
  enumerateSorted(*backend, std::move(selection), order, skip, reader, body);
}

std::string ContactStore::defaultContainerIdentifier() {
  using namespace contactstoreimpl;
  return currentAddressBookBackend()->defaultBookUid().value_or("");
}

std::vector<Container> ContactStore::containers(const std::optional<ContainerPredicate>& predicate) {
  using namespace contactstoreimpl;
  const auto backend = currentAddressBookBackend();
  std::vector<Container> result;
  if (!predicate) {
    for (const auto& book : backend->books()) result.push_back(containerOf(book));
    return result;
  }
  std::optional<std::string> bookUid;
  // Any other predicate kind is treated as asking for the container of a contact. An unknown group
  // or contact leaves bookUid unset, and the result is empty.
  if (predicate->kind == ContainerPredicate::Kind::ofGroup) {
    if (auto list = findList(*backend, predicate->identifier)) bookUid = list->bookUid;
  } else if (auto found = findContactCard(*backend, predicate->identifier)) {
    bookUid = found->first;
  }
  if (bookUid) {
    if (auto book = findBook(*backend, *bookUid)) result.push_back(containerOf(*book));
  }
  return result;
}

std::vector<Group> ContactStore::groups(const std::optional<GroupPredicate>& predicate) {
  using namespace contactstoreimpl;
  const auto backend = currentAddressBookBackend();
  std::vector<Group> result;
  auto groupsOfBook = [&](const std::string& bookUid) {
    for (const auto& stored : listsOf(*backend, bookUid)) {
      result.push_back(groupOf(bookUid, stored, parseStoredCard(bookUid, stored)));
    }
  };
  if (!predicate) {
    for (const auto& book : backend->books()) groupsOfBook(book.uid);
  } else if (predicate->kind == GroupPredicate::Kind::inContainer) {
    // Only the first identifier counts for this kind; a container that is not found gives no
    // groups.
    const std::string container = predicate->identifiers.empty() ? std::string() : predicate->identifiers.front();
    if (findBook(*backend, container)) groupsOfBook(container);
  } else {
    // Groups come back in the order of the identifiers, one for each mention, and unknown ones are
    // skipped.
    for (const auto& identifier : predicate->identifiers) {
      if (auto list = findList(*backend, identifier)) result.push_back(groupOf(list->bookUid, list->stored, list->card));
    }
  }
  return result;
}

std::optional<Contact> ContactStore::mutableCopy(const Contact& contact) {
  using namespace contactstoreimpl;
  // The backend decides by identifier alone; nullopt means that it refuses changes to this
  // contact.
  if (!currentAddressBookBackend()->allowsMutableCopy(contact.identifier)) return std::nullopt;
  return contact;
}

std::optional<Group> ContactStore::mutableCopy(const Group& group) {
  using namespace contactstoreimpl;
  if (!currentAddressBookBackend()->allowsMutableCopy(group.identifier)) return std::nullopt;
  return group;
}

void ContactStore::execute(SaveRequest& request) {
  using namespace contactstoreimpl;
  const auto backend = currentAddressBookBackend();
  const auto& operations = request.operations();
  std::vector<std::string> addedContacts, addedGroups;
  // Operations run in order, and each looks up its cards anew. An exception ends the loop: what
  // was already sent to the backend is not undone, and the added identifiers are not set. The step
  // is not in the loop header because a batch of adds moves the index itself.
  for (std::size_t index = 0; index < operations.size();) {
    const auto& operation = operations[index];
    using Kind = SaveRequest::Operation::Kind;
    switch (operation.kind) {
      case Kind::addContact: {
        // Consecutive adds to one container go to the backend at once, all
        // or nothing.
        const std::string bookUid = targetBook(*backend, operation.containerIdentifier);
        std::vector<std::string> texts;
        // All texts of a batch are built before the backend is called, so an image that is too
        // large stops the batch before any of its cards is created. Given add, add, update, add,
        // the first two form one batch and the last its own.
        for (; index < operations.size() && sameTarget(operations[index], operation); ++index) {
          texts.push_back(cardTextForAdd(operations[index].contact.value_or(Contact{})));
        }
        for (const auto& uid : backend->createCards(bookUid, texts)) addedContacts.push_back(cardIdentifier(bookUid, uid));
        // The index already stands on the first operation after the batch; continuing the loop
        // here avoids the increment at its end, which would skip that operation.
        continue;
      }
      case Kind::updateContact: {
        // The card is read right before the merge, so changes made since the caller's fetch are
        // taken into account.
        auto [bookUid, current] = requireContactCard(*backend, operation.contact);
        backend->modifyCards(bookUid, {cardTextForUpdate(*backend, bookUid, *operation.contact, current)});
        break;
      }
      case Kind::deleteContact: {
        auto [bookUid, current] = requireContactCard(*backend, operation.contact);
        backend->removeCards(bookUid, {current.uid});
        break;
      }
      case Kind::addGroup: {
        const std::string bookUid = targetBook(*backend, operation.containerIdentifier);
        const std::string name = operation.group ? operation.group->name : std::string();
        const std::string text = writeVCard(vCardFromContactList({name, {}}, nullptr));
        for (const auto& uid : backend->createCards(bookUid, {text})) addedGroups.push_back(cardIdentifier(bookUid, uid));
        break;
      }
      case Kind::updateGroup: {
        ListCard list = requireList(*backend, operation.group);
        ContactListContent content = contactListContent(list.card);
        // Only the name is taken from the caller's group; the members stay as the stored list has
        // them.
        content.name = operation.group->name;
        backend->modifyCards(list.bookUid, {writeVCard(vCardFromContactList(content, &list.card))});
        break;
      }
      case Kind::deleteGroup: {
        ListCard list = requireList(*backend, operation.group);
        backend->removeCards(list.bookUid, {list.stored.uid});
        break;
      }
      case Kind::addMember:
      case Kind::removeMember:
        changeMembership(*backend, operation, operation.kind == Kind::addMember);
        break;
    }
    ++index;
  }
  // Reached only when every operation went through, so the request receives the identifiers of all
  // its adds at once.
  request.setAddedIdentifiers(std::move(addedContacts), std::move(addedGroups));
}

int ContactStore::addChangeHandler(ChangeHandler handler) {
  using namespace contactstoreimpl;
  const auto backend = currentAddressBookBackend();
  // The backend is called before the registry is locked, so the mutex is not held during foreign
  // code. Its token counts for this backend only, which is why the caller gets a separate one
  // below.
  const int backendToken = backend->addListener(std::move(handler));
  auto& handlers = ChangeHandlers::shared();
  std::lock_guard lock(handlers.mutex);
  const int token = handlers.nextToken++;
  handlers.tokens.emplace(token, std::make_pair(std::weak_ptr<Backend>(backend), backendToken));
  return token;
}

void ContactStore::removeChangeHandler(int token) {
  using namespace contactstoreimpl;
  std::pair<std::weak_ptr<Backend>, int> entry;
  {
    // The entry is taken out under the lock and the backend called after it is released. A token
    // that is unknown or was already removed is ignored.
    auto& handlers = ChangeHandlers::shared();
    std::lock_guard lock(handlers.mutex);
    auto it = handlers.tokens.find(token);
    if (it == handlers.tokens.end()) return;
    entry = std::move(it->second);
    handlers.tokens.erase(it);
  }
  // If the backend is gone, there is no listener left to remove.
  if (auto backend = entry.first.lock()) backend->removeListener(entry.second);
}

}  // namespace platform::contacts
