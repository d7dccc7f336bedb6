/*
 * Checks the writing side of ContactStore. A test queues changes in a SaveRequest, hands it to
 * store_.execute, and then looks at the outcome twice: as contacts read through store_ and as raw
 * cards held by the in-memory backend. Identifiers of new records come back through the request
 * itself. Failures surface as thrown errors, which thrownBy turns into values, and the tests then
 * confirm that the stored cards did not change.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "AddressBookBackend.hpp"
#include "ContactStoreTestCards.hpp"
#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Contacts/ContactStoreTesting.hpp"
#include "Platform/Contacts/VCard.hpp"

namespace platform::contacts {
namespace TOVEL_UNITY_ID {

using namespace storetesting;
using Operation = InMemoryContactStore::Operation;

// Offers two views of the same data: fetched() and members() go through the store under test,
// while storedCard() reads the backend directly.
class ContactStoreSaveTest : public ::testing::Test {
 protected:
  std::string add(const std::string& book, const std::string& text) {
    return cardIdentifier(book, installed_.memory->addCard(book, text));
  }
  InMemoryContactStore& memory() { return *installed_.memory; }

  /// The stored card `identifier` names, parsed.
  VCard storedCard(const std::string& identifier) {
    // Bypasses ContactStore, so properties that have no contact key can be inspected as well. The
    // identifier must have the book/card form, because the split result is used without a check.
    auto reference = splitCardIdentifier(identifier);
    auto text = memory().card(reference->bookUid, reference->cardUid);
    // A card that is gone gives an empty VCard, so a later first() lookup fails its own check in
    // the test.
    if (!text) return {};
    return parseVCards(*text).front();
  }

  // Takes the keys as a vector so that tests can pass a braced list. A missing contact throws out
  // of this helper.
  Contact fetched(const std::string& identifier, std::vector<ContactKey> keys) {
    return store_.unifiedContact(identifier, keys);
  }

  // Asks for the contacts in the group instead of reading the list card, so membership is seen as
  // a caller of the store would see it. The callback returns true throughout to reach the end.
  std::vector<std::string> members(const std::string& groupIdentifier) {
    ContactFetchRequest request;
    request.keysToFetch = {ContactKey::identifier};
    request.predicate = ContactPredicate::inGroup(groupIdentifier);
    std::vector<std::string> identifiers;
    store_.enumerateContacts(request, 0, [&](Contact&& contact) {
      identifiers.push_back(contact.identifier);
      return true;
    });
    return identifiers;
  }

  // Keep it above store_: construction follows declaration order, so the backend is installed
  // first, and it is removed after store_ is destroyed.
  InstalledMemoryStore installed_;
  ContactStore store_;
};

// Adds one contact without a container and two to a named one, then tries containers that cannot
// be resolved.
TEST_F(ContactStoreSaveTest, AddsGoToTheNamedOrDefaultContainerAndGetNewIdentifiers) {
  memory().addBook("work", "Work", "carddav");
  Contact ada;
  ada.givenName = "Ada";
  ada.identifier = "work/imported-uid";  // a caller's identifier is not kept
  Contact grace;
  grace.givenName = "Grace";
  Contact alan;
  alan.givenName = "Alan";

  SaveRequest request;
  request.addContact(ada, std::nullopt);
  request.addContact(grace, "work");
  request.addContact(alan, "work");
  store_.execute(request);
  // New identifiers are listed in the order of the addContact calls, so index 0 is ada, 1 is grace
  // and 2 is alan. The reference points into the request, which has to outlive it.
  const auto& added = request.addedContactIdentifiers();
  ASSERT_EQ(added.size(), 3u);
  EXPECT_TRUE(added[0].starts_with("system-address-book/"));
  EXPECT_TRUE(added[1].starts_with("work/"));
  EXPECT_TRUE(added[2].starts_with("work/"));
  // Two adds to the same book within one request must still receive different identifiers.
  EXPECT_NE(added[1], added[2]);
  EXPECT_NE(added[0], "work/imported-uid");
  const std::array keys{ContactKey::identifier, ContactKey::givenName};
  EXPECT_EQ(store_.unifiedContact(added[0], keys).givenName, "Ada");
  EXPECT_EQ(store_.unifiedContact(added[2], keys).givenName, "Alan");
  EXPECT_EQ(memory().cards("work").size(), 2u);

  // An empty or unknown container, or none at all, is refused with nothing stored.
  for (const std::string container : {"", "gone"}) {
    // An empty string is not the same as nullopt: it names a container that does not exist, while
    // nullopt asks for the default one. A fresh request is used on each pass so that no earlier
    // add is carried along.
    SaveRequest refused;
    refused.addContact(ada, container);
    const Thrown thrown = thrownBy([&] { store_.execute(refused); });
    EXPECT_EQ(thrown.code, codeOf(ContactStoreErrorCode::containerDoesNotExist));
    EXPECT_EQ(thrown.description, "The container “" + container + "” does not exist.");
  }
  // With no default book, nullopt has nothing to resolve to, and the message differs from the one
  // for an unknown name.
  memory().setDefaultBook(std::nullopt);
  SaveRequest noDefault;
  noDefault.addContact(ada, std::nullopt);
  EXPECT_EQ(thrownBy([&] { store_.execute(noDefault); }).description, "There is no default container.");
  // The one card is ada from the first request; the refused saves added none.
  EXPECT_EQ(memory().cards(personalBook).size(), 1u);
}

// Plays through a concurrent edit: the caller fetches, someone else changes the card, then the
// caller saves. The save has to merge the caller's single change into the card as it is now, not
// write the fetched state back.
TEST_F(ContactStoreSaveTest, AnUpdateWritesOnlyWhatTheCallerChangedAndKeepsEveryOtherProperty) {
  // The shared prefix item1 ties the X-ABLABEL line to the e-mail address, which is why the label
  // reads "Private" later. X-SYNC and X-FOREIGN have no contact key, so a save that rebuilt the
  // card from contact fields would lose them.
  const std::string ada = add(personalBook, personCard("ada", "Ada", "Byron",
                                                       "NICKNAME:Countess\r\n"
                                                       "item1.EMAIL;TYPE=HOME;X-SYNC=7:ada@example.org\r\n"
                                                       "item1.X-ABLABEL:Private\r\n"
                                                       "X-FOREIGN;P=1:kept\r\n"));
  // Fetched with a few keys only: the others must not be cleared.
  Contact contact = fetched(ada, {ContactKey::identifier, ContactKey::familyName, ContactKey::nickname});
  auto copy = store_.mutableCopy(contact);
  ASSERT_TRUE(copy);
  // This is the caller's one real change. The copy also still carries the nickname "Countess",
  // which it fetched but did not touch.
  copy->familyName = "Lovelace";

  // Meanwhile another program changes the nickname and adds a property.
  {
    // Written straight to the backend, so contact and copy keep the state from before this edit.
    VCard card = storedCard(ada);
    for (auto& property : card.properties) {
      if (property.name == "NICKNAME") property.value = "Enchantress of Numbers";
    }
    VCardProperty other;
    other.name = "X-OTHER-APP";
    other.value = "also kept";
    card.properties.push_back(other);
    memory().backend()->modifyCards(personalBook, {writeVCard(card)});
  }

  // The request now holds a nickname that differs from the stored one without the caller having
  // edited it. Comparing only with the current card would mistake it for a change; it has to be
  // compared with what was fetched.
  SaveRequest request;
  request.updateContact(*copy);
  store_.execute(request);
  // Updates do not report identifiers; that list is for added contacts.
  EXPECT_TRUE(request.addedContactIdentifiers().empty());

  Contact saved = fetched(ada, {ContactKey::identifier, ContactKey::givenName, ContactKey::familyName,
                                ContactKey::nickname, ContactKey::emailAddresses});
  // The given name was not among the fetched keys, so it was empty in the caller's copy. It must
  // survive as "Ada" and not be cleared.
  EXPECT_EQ(saved.givenName, "Ada");
  EXPECT_EQ(saved.familyName, "Lovelace");
  EXPECT_EQ(saved.nickname, "Enchantress of Numbers");  // not the caller's stale value
  ASSERT_EQ(saved.emailAddresses.size(), 1u);
  EXPECT_EQ(saved.emailAddresses[0].label, "Private");
  const VCard card = storedCard(ada);
  ASSERT_NE(card.first("X-FOREIGN"), nullptr);
  EXPECT_EQ(card.first("X-FOREIGN")->value, "kept");
  ASSERT_NE(card.first("X-OTHER-APP"), nullptr);
  const VCardProperty* email = card.first("EMAIL");
  ASSERT_NE(email, nullptr);
  // Keeping the address is not enough; the parameters on its line have to survive as well.
  EXPECT_TRUE(email->hasParameterValue("X-SYNC", "7"));
}

// A photo above the bound is handed out cut short. Saving such a contact for another reason must
// not replace the full file with the shortened bytes.
TEST_F(ContactStoreSaveTest, AnUpdateKeepsAPhotoFileItDidNotChangeEvenPastTheBound) {
  const std::string ada = add(personalBook, personCard("ada", "Ada", "Lovelace",
                                                       "PHOTO;VALUE=uri:file:///photos/ada.jpg\r\n"));
  memory().setPhotoFile(personalBook, "file:///photos/ada.jpg",
                        Data(std::vector<std::uint8_t>(maximumStoredImageBytes + 10, 0x11)));
  Contact contact = fetched(ada, {ContactKey::identifier, ContactKey::givenName, ContactKey::imageData});
  // The file is 10 bytes over the bound and the read gives 1 over, so the caller holds an
  // incomplete image.
  ASSERT_EQ(contact.imageData->size(), maximumStoredImageBytes + 1);
  // Only the name changes. The image goes into the request as fetched, larger than the bound, yet
  // the save must pass because that image is not new.
  contact.givenName = "Augusta";
  SaveRequest request;
  request.updateContact(contact);
  store_.execute(request);
  const VCard card = storedCard(ada);
  ASSERT_NE(card.first("PHOTO"), nullptr);
  // The card still points at the original file, so the image was not rewritten as inline data.
  EXPECT_EQ(card.first("PHOTO")->value, "file:///photos/ada.jpg");

  // A new image replaces it; one past the bound is refused, nothing written.
  contact = fetched(ada, {ContactKey::identifier, ContactKey::imageData});
  // This has the same length as the image just fetched but different bytes, so size alone cannot
  // tell it from an untouched one. As a real change it is held to the bound and refused.
  contact.imageData = Data(std::vector<std::uint8_t>(maximumStoredImageBytes + 1, 0x22));
  SaveRequest tooLarge;
  tooLarge.updateContact(contact);
  EXPECT_EQ(thrownBy([&] { store_.execute(tooLarge); }).code, codeOf(ContactStoreErrorCode::imageTooLarge));
  EXPECT_EQ(storedCard(ada).first("PHOTO")->value, "file:///photos/ada.jpg");
}

// The contact object outlives its card and is reused to show that deleting or updating a missing
// record fails in the same way.
TEST_F(ContactStoreSaveTest, DeletesRemoveTheCardAndMissingRecordsAreRefused) {
  const std::string ada = add(personalBook, personCard("ada", "Ada", "Lovelace"));
  // The identifier key alone is enough for a delete.
  Contact contact = fetched(ada, {ContactKey::identifier});
  SaveRequest request;
  request.deleteContact(contact);
  store_.execute(request);
  EXPECT_TRUE(memory().cards(personalBook).empty());

  // 0 tries a delete and 1 an update, each in its own request so that one failure cannot hide the
  // other.
  for (const auto kind : {0, 1}) {
    SaveRequest again;
    if (kind == 0) again.deleteContact(contact);
    if (kind == 1) again.updateContact(contact);
    const Thrown thrown = thrownBy([&] { store_.execute(again); });
    EXPECT_EQ(thrown.domain, contactStoreErrorDomain);
    EXPECT_EQ(thrown.code, codeOf(ContactStoreErrorCode::recordDoesNotExist));
    EXPECT_EQ(thrown.description, "The contact “system-address-book/ada” does not exist.");
  }
}

// Follows a group through its life: create, join, leave and rename, refused changes, delete. A
// group is stored as a list card in a book, next to the contacts it refers to.
TEST_F(ContactStoreSaveTest, GroupsAreListsWhoseMembersAreEditedThroughTheListCard) {
  memory().addBook("work", "Work", "local");
  const std::string ada = add(personalBook, personCard("ada", "Ada", "Lovelace"));
  const std::string grace = add(personalBook, personCard("grace", "Grace", "Hopper"));
  const std::string alan = add("work", personCard("alan", "Alan", "Turing"));

  SaveRequest create;
  // The identifier is left empty because the store assigns one. The spaces around the name are
  // there to show that it is stored exactly as given.
  create.addGroup(Group{"", " Friends "}, std::nullopt);
  create.addGroup(Group{"", "Colleagues"}, "work");
  store_.execute(create);
  ASSERT_EQ(create.addedGroupIdentifiers().size(), 2u);
  const std::string friends = create.addedGroupIdentifiers()[0];
  const std::string colleagues = create.addedGroupIdentifiers()[1];
  EXPECT_TRUE(friends.starts_with("system-address-book/"));
  EXPECT_TRUE(colleagues.starts_with("work/"));
  EXPECT_EQ(store_.groups(GroupPredicate::withIdentifiers({friends})), (std::vector<Group>{{friends, " Friends "}}));

  const std::array keys{ContactKey::identifier};
  const Contact adaContact = store_.unifiedContact(ada, keys);
  const Contact graceContact = store_.unifiedContact(grace, keys);
  SaveRequest join;
  join.addMember(adaContact, Group{friends, " Friends "});
  join.addMember(graceContact, Group{friends, " Friends "});
  // After this request the list must hold ada once, in the place of her first join: ada, grace.
  join.addMember(adaContact, Group{friends, " Friends "});  // twice: once a member
  store_.execute(join);
  EXPECT_EQ(members(friends), (std::vector{ada, grace}));
  // The list is a group, never a contact.
  EXPECT_EQ(store_.unifiedContacts(ContactPredicate::matchingName("Friends"), keys).size(), 0u);
  // The list card exists in the book, but asking for it as a contact is answered as if it were
  // missing.
  EXPECT_EQ(thrownBy([&] { store_.unifiedContact(friends, keys); }).code,
            codeOf(ContactStoreErrorCode::recordDoesNotExist));

  SaveRequest leave;
  // The group is found by its identifier; the empty name passed here is not written to the list.
  // This removal and the rename below touch the same card within one request, so the second has to
  // build on the result of the first or one of them would be lost.
  leave.removeMember(adaContact, Group{friends, ""});
  leave.updateGroup(Group{friends, "Best friends"});
  store_.execute(leave);
  EXPECT_EQ(members(friends), std::vector{grace});
  EXPECT_EQ(store_.groups(GroupPredicate::inContainer(personalBook)),
            (std::vector<Group>{{friends, "Best friends"}}));

  // A contact of another book cannot join; nor can a missing one, or a missing group be changed.
  SaveRequest elsewhere;
  // Alan is fetched outside thrownBy, so the error captured next can only come from the save. Both
  // records exist but in different books, hence saveRefused and not recordDoesNotExist.
  elsewhere.addMember(store_.unifiedContact(alan, keys), Group{friends, ""});
  const Thrown refused = thrownBy([&] { store_.execute(elsewhere); });
  EXPECT_EQ(refused.code, codeOf(ContactStoreErrorCode::saveRefused));
  EXPECT_EQ(refused.description,
            "The contact “" + alan + "” is not in the container of the group “" + friends + "”.");
  SaveRequest missingGroup;
  missingGroup.updateGroup(Group{"work/none", "X"});
  EXPECT_EQ(thrownBy([&] { store_.execute(missingGroup); }).description, "The group “work/none” does not exist.");

  SaveRequest remove;
  // Deletes the list card alone: both personal contacts remain, and so does the group in the other
  // book.
  remove.deleteGroup(Group{friends, ""});
  store_.execute(remove);
  EXPECT_EQ(store_.groups(std::nullopt), (std::vector<Group>{{colleagues, "Colleagues"}}));
  EXPECT_EQ(memory().cards(personalBook).size(), 2u);  // the members stay
}

// Makes backend operations fail one after another and checks that the backend's own text reaches
// the caller. Failed writes carry the code saveRefused, failed reads storeFailed.
TEST_F(ContactStoreSaveTest, FailuresOfTheStoreCarryTheirDescriptionAndChangeNothing) {
  const std::string ada = add(personalBook, personCard("ada", "Ada", "Lovelace"));
  const std::array keys{ContactKey::identifier, ContactKey::givenName};
  Contact contact = store_.unifiedContact(ada, keys);

  memory().setFailure(Operation::createCards, "The disk is full.");
  SaveRequest create;
  // Two adds in one request: after the failure neither may be stored, so the book still holds just
  // ada.
  create.addContact(Contact{}, std::nullopt);
  create.addContact(Contact{}, std::nullopt);
  Thrown thrown = thrownBy([&] { store_.execute(create); });
  EXPECT_EQ(thrown.domain, contactStoreErrorDomain);
  EXPECT_EQ(thrown.code, codeOf(ContactStoreErrorCode::saveRefused));
  EXPECT_EQ(thrown.description, "The disk is full.");
  EXPECT_EQ(memory().cards(personalBook).size(), 1u);

  memory().setFailure(Operation::modifyCards, "The server refused the change.");
  // This changes the caller's object only. While modifyCards fails, the store must go on answering
  // "Ada"; reads still work because the failure is set for one kind of operation.
  contact.givenName = "Augusta";
  SaveRequest update;
  update.updateContact(contact);
  EXPECT_EQ(thrownBy([&] { store_.execute(update); }).description, "The server refused the change.");
  EXPECT_EQ(store_.unifiedContact(ada, keys).givenName, "Ada");

  memory().setFailure(Operation::removeCards, "Removal is not allowed.");
  SaveRequest remove;
  remove.deleteContact(contact);
  EXPECT_EQ(thrownBy([&] { store_.execute(remove); }).description, "Removal is not allowed.");

  // Comes after the checks that need to read cards, since those would fail from here on.
  memory().setFailure(Operation::queryCards, "The address book is offline.");
  thrown = thrownBy([&] { store_.unifiedContacts(ContactPredicate::matchingName("a"), keys); });
  EXPECT_EQ(thrown.code, codeOf(ContactStoreErrorCode::storeFailed));
  EXPECT_EQ(thrown.description, "The address book is offline.");
  memory().setFailure(Operation::listBooks, "The registry is gone.");
  EXPECT_EQ(thrownBy([&] { store_.containers(std::nullopt); }).description, "The registry is gone.");

  // Passing nullopt clears a failure. All five are cleared so that the last save and read run
  // normally.
  for (auto operation : {Operation::createCards, Operation::modifyCards, Operation::removeCards, Operation::queryCards,
                         Operation::listBooks}) {
    memory().setFailure(operation, std::nullopt);
  }
  // Executes the very request that failed before: a failed save leaves it usable, so a caller can
  // retry without rebuilding it.
  store_.execute(update);
  EXPECT_EQ(store_.unifiedContact(ada, keys).givenName, "Augusta");
}

// An empty optional from mutableCopy is how the store says that a record cannot be edited.
TEST_F(ContactStoreSaveTest, ImmutableContactsAndGroupsGetNoMutableCopy) {
  const std::string ada = add(personalBook, personCard("ada", "Ada", "Lovelace"));
  const Contact contact = store_.unifiedContact(ada, std::array{ContactKey::identifier});
  // No such list was stored, and a copy is still granted, so the answer here depends on the
  // immutable mark and not on a card being present.
  const Group group{"system-address-book/friends", "Friends"};
  EXPECT_TRUE(store_.mutableCopy(contact));
  EXPECT_TRUE(store_.mutableCopy(group));
  memory().setImmutable(ada, true);
  memory().setImmutable(group.identifier, true);
  EXPECT_FALSE(store_.mutableCopy(contact));
  EXPECT_FALSE(store_.mutableCopy(group));
  // The same contact object becomes editable again, so the mark is looked up on each call and not
  // remembered from the fetch.
  memory().setImmutable(ada, false);
  EXPECT_EQ(store_.mutableCopy(contact)->identifier, ada);
}

// Covers both sources of a change: one posted by the backend and one caused by a save through this
// store.
TEST_F(ContactStoreSaveTest, ChangeHandlersHearEveryChangeUntilRemoved) {
  std::atomic<int> changes{0};
  // The handler captures the local counter by reference, so it has to be removed before the test
  // ends; store_ lives longer than the counter. The token is what identifies it for removal.
  const int token = store_.addChangeHandler([&] { ++changes; });
  memory().postChange();
  // The counter is read right after the call without waiting, so the handler must have run by the
  // time postChange returns. The same holds for execute below.
  EXPECT_EQ(changes.load(), 1);
  Contact ada;
  ada.givenName = "Ada";
  SaveRequest request;
  request.addContact(ada, std::nullopt);
  store_.execute(request);
  // One save of one contact adds exactly one notification: 1 + 1 = 2.
  EXPECT_EQ(changes.load(), 2);
  store_.removeChangeHandler(token);
  memory().postChange();
  // Still 2: the change posted after removal no longer reaches the handler.
  EXPECT_EQ(changes.load(), 2);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::contacts
