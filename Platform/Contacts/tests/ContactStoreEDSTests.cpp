// The contact store over the address-book service on the program's private
// bus: what the in-memory store cannot show, the service's own sorted pages
// and sort keys merged across books, and groups kept as its contact lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/EvolutionData/EDSConnection.hpp"
#include "TovelTesting/EDSSandbox.hpp"
#include "TovelTesting/Polling.hpp"

namespace platform::contacts {
namespace TOVEL_UNITY_ID {

// The program's one sandbox is registered by AddressBookBackendEDSTests.cpp
// (a second would replace the first under the service's connection).

/// An address book of the test's own, removed after it.
struct StoreScratchBook {
  // Must stay before uid, whose initialiser uses it.
  platform::eds::Connection connection;
  std::string uid;
  explicit StoreScratchBook(const std::string& name)
      : uid(connection.createSource(platform::eds::ClientKind::addressBook, "local-stub", name, "")) {}
  ~StoreScratchBook() {
    try {
      connection.removeSource(uid);
    } catch (...) {
      // Already gone.
    }
  }
};

// New books come from another connection, so tests poll this until the store lists them; saving
// into a book before that could fail.
bool storeListsBook(ContactStore& store, const std::string& uid) {
  const auto containers = store.containers(std::nullopt);
  return std::any_of(containers.begin(), containers.end(), [&](const Container& c) { return c.identifier == uid; });
}

// Collects full names in the order the store delivers them. The callback returns true each time,
// so the listing runs to its end after the skip.
std::vector<std::string> enumeratedNames(ContactStore& store, ContactSortOrder order, std::size_t skip,
                                         const ContactPredicate& predicate) {
  ContactFetchRequest request;
  request.keysToFetch = {ContactKey::identifier, ContactKey::givenName, ContactKey::familyName};
  request.sortOrder = order;
  request.predicate = predicate;
  std::vector<std::string> names;
  store.enumerateContacts(request, skip, [&](Contact&& contact) {
    names.push_back(contact.givenName + " " + contact.familyName);
    return true;
  });
  return names;
}

// Twelve contacts spread over two books are listed in both orders with different skips, and then
// one book is listed alone.
TEST(ContactStoreEDS, SortedListingsMergeTheServicesPagesOfSeveralBooks) {
  ContactStore store;
  StoreScratchBook first("First"), second("Second");
  ASSERT_TRUE(platform::testing::eventually(
      [&] { return storeListsBook(store, first.uid) && storeListsBook(store, second.uid); }));

  // Given names and family names in opposite orders, spread over both books.
  const std::vector<std::string> letters = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
  SaveRequest request;
  std::vector<std::string> byGiven, byFamily;
  for (std::size_t index = 0; index < letters.size(); ++index) {
    Contact contact;
    contact.givenName = "Mergeg" + letters[index];
    // The family letter runs backwards: index 0 is "Mergega Mergefl" and index 11 is "Mergegl
    // Mergefa". The two sort orders are exact opposites, so a listing that used the wrong one
    // would show at once.
    contact.familyName = "Mergef" + letters[letters.size() - 1 - index];
    byGiven.push_back(contact.givenName + " " + contact.familyName);
    // Indexes 0, 3, 6 and 9 go to the first book and the other eight to the second, so a merge has
    // to change books again and again.
    request.addContact(contact, index % 3 == 0 ? first.uid : second.uid);
  }
  store.execute(request);
  ASSERT_EQ(request.addedContactIdentifiers().size(), letters.size());
  // Holds because the family letters fall as the given letters rise.
  byFamily.assign(byGiven.rbegin(), byGiven.rend());

  // Keeps the listing to this test's contacts, whatever other books hold; the match ignores letter
  // case.
  const auto merged = ContactPredicate::matchingName("merge");
  EXPECT_EQ(enumeratedNames(store, ContactSortOrder::givenName, 0, merged), byGiven);
  EXPECT_EQ(enumeratedNames(store, ContactSortOrder::familyName, 0, merged), byFamily);
  // Seven of twelve skipped leaves the last five, with the skipped ones spread over both books.
  EXPECT_EQ(enumeratedNames(store, ContactSortOrder::familyName, 7, merged),
            std::vector<std::string>(byFamily.begin() + 7, byFamily.end()));
  // A skip equal to the number of matches gives an empty listing.
  EXPECT_TRUE(enumeratedNames(store, ContactSortOrder::givenName, 12, merged).empty());

  // One book skips with the service's own cursor.
  std::vector<std::string> secondOnly;
  for (std::size_t index = 0; index < letters.size(); ++index) {
    if (index % 3 != 0) secondOnly.push_back(byGiven[index]);
  }
  // The second book holds indexes 1, 2, 4, 5, 7, 8, 10 and 11, so after a skip of three the
  // listing starts at index 5, "Mergegf Mergefg".
  EXPECT_EQ(enumeratedNames(store, ContactSortOrder::givenName, 3, ContactPredicate::inContainer(second.uid)),
            std::vector<std::string>(secondOnly.begin() + 3, secondOnly.end()));
}

// A group is stored as a card in the same book as its members. The test checks that it can be
// found as a group and that contact listings and name searches leave it out.
TEST(ContactStoreEDS, GroupsAreTheServicesContactListsAndNeverContacts) {
  ContactStore store;
  StoreScratchBook book("Groups");
  ASSERT_TRUE(platform::testing::eventually([&] { return storeListsBook(store, book.uid); }));

  Contact ada;
  ada.givenName = "Ada";
  ada.familyName = "Listed";
  ada.emailAddresses.push_back({"home", "ada@example.org"});
  SaveRequest add;
  add.addContact(ada, book.uid);
  add.addGroup(Group{"", "Friends"}, book.uid);
  store.execute(add);
  // The identifiers are read after execute, when the saved contact and group have them.
  const std::string adaId = add.addedContactIdentifiers().at(0);
  const std::string friends = add.addedGroupIdentifiers().at(0);

  const std::array keys{ContactKey::identifier, ContactKey::givenName};
  // A second request is needed because membership names both sides by identifier. The local ada
  // was never given one, so the contact is fetched from the store.
  SaveRequest join;
  join.addMember(store.unifiedContact(adaId, keys), Group{friends, "Friends"});
  store.execute(join);

  EXPECT_EQ(store.groups(GroupPredicate::inContainer(book.uid)), (std::vector<Group>{{friends, "Friends"}}));
  std::vector<std::string> members;
  ContactFetchRequest request;
  request.keysToFetch = {ContactKey::identifier};
  request.predicate = ContactPredicate::inGroup(friends);
  store.enumerateContacts(request, 0, [&](Contact&& contact) {
    members.push_back(contact.identifier);
    return true;
  });
  EXPECT_EQ(members, std::vector{adaId});
  std::vector<std::string> listed;
  // The book now holds two cards, Ada and the list, but only Ada may be listed.
  request.predicate = ContactPredicate::inContainer(book.uid);
  store.enumerateContacts(request, 0, [&](Contact&& contact) {
    listed.push_back(contact.identifier);
    return true;
  });
  EXPECT_EQ(listed, std::vector{adaId});
  EXPECT_TRUE(store.unifiedContacts(ContactPredicate::matchingName("Friends"), keys).empty());
  // A group's identifier alone leads back to the book that holds it.
  EXPECT_EQ(store.containers(ContainerPredicate::ofGroup(friends)).at(0).identifier, book.uid);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::contacts
