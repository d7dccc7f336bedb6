/*
 * Checks the reading side of ContactStore: fetching by identifier, searching, sorting and paging,
 * images, the me card, containers and groups. A test writes raw vCard text into the in-memory
 * backend through add() or memory(), then reads it back through store_ and compares the results.
 * The two sides meet in identifiers of the form book/card, which add() returns. gtest builds a new
 * fixture for each test, so books, settings and cards from one test do not reach the next.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ContactStoreTestCards.hpp"
#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Contacts/ContactStoreTesting.hpp"
#include "Platform/Contacts/VCard.hpp"

namespace platform::contacts {
namespace TOVEL_UNITY_ID {

using namespace storetesting;

// Pairs a backend the test can fill with the store under test. Tests change the backend through
// memory() and read through store_, so expected values do not pass through the code being checked.
class ContactStoreReadTest : public ::testing::Test {
 protected:
  // Joins the book with the uid that addCard returns, giving the same string the store reports as
  // contact.identifier. Card "ada" in the personal book becomes "system-address-book/ada".
  std::string add(const std::string& book, const std::string& text) { return cardIdentifier(book, installed_.memory->addCard(book, text)); }
  InMemoryContactStore& memory() { return *installed_.memory; }

  /// The identifiers `request` enumerates from `skip` on, at most `limit`.
  std::vector<std::string> enumerated(ContactSortOrder order, std::size_t skip = 0,
                                      std::optional<ContactPredicate> predicate = std::nullopt,
                                      std::size_t limit = 1000) {
    // The identifier key is needed because the callback collects contact.identifier.
    ContactFetchRequest request;
    request.keysToFetch = {ContactKey::identifier, ContactKey::givenName};
    request.sortOrder = order;
    request.predicate = std::move(predicate);
    std::vector<std::string> identifiers;
    // The two paging arguments work differently: skip goes to the store, while limit is applied
    // here by returning false to stop. The size is tested after the push, so with limit 2 the
    // first contact returns true (1 < 2) and the second returns false (2 < 2). A limit of 0 would
    // therefore still collect one contact.
    store_.enumerateContacts(request, skip, [&](Contact&& contact) {
      identifiers.push_back(contact.identifier);
      return identifiers.size() < limit;
    });
    return identifiers;
  }

  // Must stay above store_. Members are built in declaration order and destroyed in reverse, so
  // the backend is installed before store_ exists and is uninstalled after store_ is gone.
  InstalledMemoryStore installed_;
  ContactStore store_;
};

// The card holds more than is asked for, so an empty field below means "not fetched" rather than
// "not on the card". The same contact is then read with a second key set to show that the result
// follows the keys of each call.
TEST_F(ContactStoreReadTest, AContactHoldsOnlyTheFetchedKeysAndKeepsItsStoredCard) {
  const std::string ada = add(personalBook, personCard("ada", "Ada", "Lovelace",
                                                       "NICKNAME:Countess\r\nEMAIL;TYPE=HOME:ada@example.org\r\n"
                                                       "TEL;TYPE=CELL:+44 20 7946 0000\r\nX-FOREIGN;P=1:kept\r\n"));
  EXPECT_EQ(ada, "system-address-book/ada");

  const std::array keys{ContactKey::identifier, ContactKey::givenName, ContactKey::emailAddresses};
  Contact contact = store_.unifiedContact(ada, keys);
  EXPECT_EQ(contact.identifier, ada);
  EXPECT_EQ(contact.givenName, "Ada");
  ASSERT_EQ(contact.emailAddresses.size(), 1u);
  EXPECT_EQ(contact.emailAddresses[0].value, "ada@example.org");
  // The card says Lovelace and Countess, yet both fields read as empty strings. A caller tells
  // this from a truly empty name through fetchedKeys, which is checked next.
  EXPECT_EQ(contact.familyName, "");
  EXPECT_EQ(contact.nickname, "");
  EXPECT_TRUE(contact.phoneNumbers.empty());
  EXPECT_TRUE(contact.fetchedKeys.contains(ContactKey::givenName));
  EXPECT_FALSE(contact.fetchedKeys.contains(ContactKey::familyName));
  // The parsed card travels with the contact whatever keys were asked for. That is how a property
  // without a contact field, such as X-FOREIGN, remains reachable.
  ASSERT_TRUE(contact.storedCard);
  const VCardProperty* foreign = contact.storedCard->first("X-FOREIGN");
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(foreign->value, "kept");

  // The formatter's descriptor brings the name parts and the nickname.
  const std::array formatter{ContactKey::identifier, ContactKey::fullNameFormatter};
  // One formatter key stands for several fields. The e-mail address from the first read is gone
  // because the whole contact is replaced, not merged.
  contact = store_.unifiedContact(ada, formatter);
  EXPECT_EQ(contact.givenName, "Ada");
  EXPECT_EQ(contact.familyName, "Lovelace");
  EXPECT_EQ(contact.nickname, "Countess");
  EXPECT_TRUE(contact.emailAddresses.empty());
  EXPECT_TRUE(contact.phoneNumbers.empty());
}

// Covers the ways an identifier can miss: unknown card, unknown book, no slash, empty text, a list
// instead of a person, and an empty book part. They share one error code, and the message quotes
// the identifier as given.
TEST_F(ContactStoreReadTest, AnIdentifierThatNamesNoContactIsRefusedAsMissing) {
  add(personalBook, personCard("ada", "Ada", "Lovelace"));
  // This card really exists, so the "friends" case proves that a list is refused for its kind and
  // not for being absent.
  memory().addCard(personalBook, listCard("friends", "Friends"));
  const std::array keys{ContactKey::identifier};
  for (const std::string identifier :
       {"system-address-book/nobody", "no-such-book/ada", "ada", "", "system-address-book/friends", "/ada"}) {
    SCOPED_TRACE(identifier);
    // If nothing were thrown, thrownBy would return the domain "(no error)", so an unexpected
    // success fails the next comparison.
    const Thrown thrown = thrownBy([&] { store_.unifiedContact(identifier, keys); });
    EXPECT_EQ(thrown.domain, contactStoreErrorDomain);
    EXPECT_EQ(thrown.code, codeOf(ContactStoreErrorCode::recordDoesNotExist));
    EXPECT_EQ(thrown.description, "The contact “" + identifier + "” does not exist.");
  }
}

// Runs a table of predicates over two books. Results are compared as ordered vectors: the personal
// book comes first, then work, each in the order its cards were added. That is why grace precedes
// alan.
TEST_F(ContactStoreReadTest, PredicatesSearchEveryBookAndNeverFindLists) {
  memory().addBook("work", "Work", "carddav");
  const std::string ada = add(personalBook, personCard("ada", "Ada", "Lovelace",
                                                       "EMAIL:Ada@Example.org\r\nTEL:+1 (555) 010-0000\r\n"));
  const std::string grace = add("work", personCard("grace", "Grace", "Hopper", "NICKNAME:Amazing Grace\r\n"
                                                                                "EMAIL:grace@navy.example\r\n"));
  const std::string alan = add("work", personCard("alan", "Alan", "Turing", "TEL:020 7946 0000\r\n"));
  // Both lists are named to tempt the searches: "Ada's friends" contains "ada", and the other
  // carries an e-mail address as its name. Neither may show up in a result.
  memory().addCard(personalBook, listCard("list-ada", "Ada's friends"));
  memory().addCard("work", listCard("list-grace", "grace@navy.example"));

  const std::array keys{ContactKey::identifier};
  struct Case {
    ContactPredicate predicate;
    std::vector<std::string> expected;
  };
  // Text matches ignore case and accept a part of the value. Phone matches ignore punctuation:
  // "555-010-0000" finds "+1 (555) 010-0000". Country and trunk prefixes are not treated as equal,
  // so "+44 20..." does not find "020...". A query without digits finds nothing instead of
  // matching all numbers. Unknown or malformed entries in withIdentifiers are dropped silently,
  // and the result follows book order, not the order asked for.
  const std::vector<Case> cases = {
      {ContactPredicate::matchingName("ADA"), {ada}},
      {ContactPredicate::matchingName("a"), {ada, grace, alan}},
      {ContactPredicate::matchingName("amazing"), {grace}},  // the nickname
      {ContactPredicate::matchingName("lovelace"), {ada}},
      {ContactPredicate::matchingName("nobody"), {}},
      {ContactPredicate::matchingEmailAddress("example.ORG"), {ada}},
      {ContactPredicate::matchingEmailAddress("example"), {ada, grace}},
      {ContactPredicate::matchingPhoneNumber("5550100000"), {ada}},
      {ContactPredicate::matchingPhoneNumber("555-010-0000"), {ada}},
      {ContactPredicate::matchingPhoneNumber("+44 20 7946 0000"), {}},
      {ContactPredicate::matchingPhoneNumber("020 7946 0000"), {alan}},
      {ContactPredicate::matchingPhoneNumber("no digits"), {}},
      {ContactPredicate::withIdentifiers({alan, ada, "work/none", "no-book/ada", "slashless", "work/list-grace"}),
       {ada, alan}},
      {ContactPredicate::inContainer("work"), {grace, alan}},
      {ContactPredicate::inContainer("no-such-book"), {}},
  };
  for (const auto& [predicate, expected] : cases) {
    SCOPED_TRACE(predicate.text);
    EXPECT_EQ(identifiersOf(store_.unifiedContacts(predicate, keys)), expected);
  }
}

// Sets up one photo inside the card, one in a file, one file above the size bound and one URI
// outside the book's photos, then reads them with and without the image keys.
TEST_F(ContactStoreReadTest, ImagesAreReadOnlyWhenFetchedAndUpToOneBytePastTheBound) {
  const std::string inlinePhoto = add(personalBook, personCard("inline", "In", "Line",
                                                                "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgo=\r\n"));
  const std::string filePhoto = add(personalBook, personCard("file", "Fi", "Le",
                                                              "PHOTO;VALUE=uri:file:///photos/file.jpg\r\n"));
  const std::string hugePhoto = add(personalBook, personCard("huge", "Hu", "Ge",
                                                              "PHOTO;VALUE=uri:file:///photos/huge.jpg\r\n"));
  const std::string elsewhere = add(personalBook, personCard("elsewhere", "Else", "Where",
                                                              "PHOTO;VALUE=uri:file:///etc/passwd\r\n"));
  // Photo files are registered under the URI written in the card, while the thumbnail below is
  // registered under the card's uid.
  memory().setPhotoFile(personalBook, "file:///photos/file.jpg", Data::fromString("\xFF\xD8\xFF jpeg"));
  memory().setPhotoFile(personalBook, "file:///photos/huge.jpg",
                        Data(std::vector<std::uint8_t>(maximumStoredImageBytes + 5, 0xAB)));
  memory().setThumbnail(personalBook, "file", Data::fromString("thumb"));

  const std::array images{ContactKey::identifier, ContactKey::imageDataAvailable, ContactKey::imageData,
                          ContactKey::thumbnailImageData};
  Contact contact = store_.unifiedContact(inlinePhoto, images);
  EXPECT_TRUE(contact.imageDataAvailable);
  ASSERT_TRUE(contact.imageData);
  // ENCODING=b marks base64 text in the card, so the contact must hold the eight decoded bytes and
  // not the characters.
  EXPECT_EQ(contact.imageData->vector(), (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  // An inline photo does not produce a thumbnail by itself; none was set for this card.
  EXPECT_FALSE(contact.thumbnailImageData);

  contact = store_.unifiedContact(filePhoto, images);
  EXPECT_TRUE(contact.imageDataAvailable);
  ASSERT_TRUE(contact.imageData);
  EXPECT_EQ(contact.imageData->asStringView(), "\xFF\xD8\xFF jpeg");
  ASSERT_TRUE(contact.thumbnailImageData);
  EXPECT_EQ(contact.thumbnailImageData->asStringView(), "thumb");

  contact = store_.unifiedContact(hugePhoto, images);
  ASSERT_TRUE(contact.imageData);
  // The file is 5 bytes over the bound, but the read stops at 1 over. That extra byte lets a
  // caller tell "too large" from "exactly at the bound" without loading the whole file.
  EXPECT_EQ(contact.imageData->size(), maximumStoredImageBytes + 1);

  // A file outside the book's photos is never read.
  contact = store_.unifiedContact(elsewhere, images);
  EXPECT_FALSE(contact.imageData);

  // Without the image keys nothing of the image is there.
  const std::array plain{ContactKey::identifier, ContactKey::givenName};
  contact = store_.unifiedContact(filePhoto, plain);
  EXPECT_FALSE(contact.imageDataAvailable);
  EXPECT_FALSE(contact.imageData);
  EXPECT_FALSE(contact.thumbnailImageData);
  const std::array available{ContactKey::identifier, ContactKey::imageDataAvailable};
  // Availability can be asked for alone: the flag is true while the image bytes stay absent.
  contact = store_.unifiedContact(filePhoto, available);
  EXPECT_TRUE(contact.imageDataAvailable);
  EXPECT_FALSE(contact.imageData);
}

// Small data with deliberate ties: two given names that differ only in case, and two cards with
// the family name Byron.
TEST_F(ContactStoreReadTest, OneBookEnumeratesInBothNameOrdersAndSkipsWithinTheBook) {
  const std::string b = add(personalBook, personCard("b", "Ada", "Zed"));
  const std::string a = add(personalBook, personCard("a", "ada", "Byron"));
  const std::string c = add(personalBook, personCard("c", "Cy", "Abel"));
  const std::string d = add(personalBook, personCard("d", "Bea", "Byron"));
  // By family name this list would sort ahead of Abel. If lists were counted, it would appear in
  // the results or use up one of the skipped places.
  memory().addCard(personalBook, listCard("list", "Aaron's list"));

  // Without a sort order, cards come in the order they were added.
  EXPECT_EQ(enumerated(ContactSortOrder::none), (std::vector{b, a, c, d}));
  // "Ada" and "ada" count as equal, so Byron (a) comes before Zed (b), followed by Bea and Cy. A
  // byte comparison would put "ada" last, because lower-case letters follow upper-case ones.
  EXPECT_EQ(enumerated(ContactSortOrder::givenName), (std::vector{a, b, d, c}));
  // Abel, then the two Byrons with ada before Bea, then Zed.
  EXPECT_EQ(enumerated(ContactSortOrder::familyName), (std::vector{c, a, d, b}));
  // Skipping counts in sorted order: 2 off c, a, d, b leaves d, b.
  EXPECT_EQ(enumerated(ContactSortOrder::familyName, 2), (std::vector{d, b}));
  // Skip 1 of a, b, d, c and stop after 2, which gives b, d.
  EXPECT_EQ(enumerated(ContactSortOrder::givenName, 1, std::nullopt, 2), (std::vector{b, d}));
  EXPECT_EQ(enumerated(ContactSortOrder::none, 3), (std::vector{d}));
  // A skip equal to or beyond the number of contacts ends in an empty result, not an error.
  EXPECT_TRUE(enumerated(ContactSortOrder::givenName, 4).empty());
  EXPECT_TRUE(enumerated(ContactSortOrder::givenName, 1000).empty());

  // The user's default follows the setting.
  EXPECT_EQ(enumerated(ContactSortOrder::userDefault), (std::vector{a, b, d, c}));
  // The existing store_ picks up the new setting on its next enumeration, so the preference must
  // not be fixed when the store is constructed.
  memory().setSortsOnSurname(true);
  EXPECT_EQ(enumerated(ContactSortOrder::userDefault), (std::vector{c, a, d, b}));
}

// The expected order is built here with std::sort, independently of the store, and compared with a
// merge of two books holding 77 and 153 cards.
TEST_F(ContactStoreReadTest, SeveralBooksMergeTheirSortedPagesAndSkipAcrossThem) {
  memory().addBook("work", "Work", "carddav");
  // More cards than one page of a book, so the merge reads several pages.
  std::vector<std::string> expectedGiven, expectedFamily;
  std::vector<std::pair<std::string, std::string>> byGiven, byFamily;
  // 7 and 11 share no factor with 230, so each multiplication visits the numbers 0 to 229 once, in
  // scrambled order. Index 33 gives 231 % 230 = 1, hence "G001". Without duplicate names there are
  // no ties whose order would need defining. Changing the count or the factors can break this.
  for (int index = 0; index < 230; ++index) {
    const std::string book = index % 3 == 0 ? "work" : personalBook;
    char given[16], family[16];
    // Zero padding makes text order equal numeric order; without it "G10" would sort before "G9".
    std::snprintf(given, sizeof given, "G%03d", (index * 7) % 230);
    std::snprintf(family, sizeof family, "F%03d", (index * 11) % 230);
    const std::string identifier = add(book, personCard("card" + std::to_string(index), given, family));
    byGiven.emplace_back(given, identifier);
    byFamily.emplace_back(family, identifier);
  }
  std::sort(byGiven.begin(), byGiven.end());
  std::sort(byFamily.begin(), byFamily.end());
  for (const auto& [key, identifier] : byGiven) expectedGiven.push_back(identifier);
  for (const auto& [key, identifier] : byFamily) expectedFamily.push_back(identifier);

  EXPECT_EQ(enumerated(ContactSortOrder::givenName), expectedGiven);
  EXPECT_EQ(enumerated(ContactSortOrder::familyName), expectedFamily);
  // Each number occurs once, so a card's position equals the number in its name. This page is F150
  // to F199, and the skip of 150 has to be spread over both books rather than applied to each.
  const std::vector<std::string> deepPage(expectedFamily.begin() + 150, expectedFamily.begin() + 200);
  EXPECT_EQ(enumerated(ContactSortOrder::familyName, 150, std::nullopt, 50), deepPage);
  // Skipping 225 of 230 leaves G225 to G229.
  const std::vector<std::string> lastPage(expectedGiven.end() - 5, expectedGiven.end());
  EXPECT_EQ(enumerated(ContactSortOrder::givenName, 225), lastPage);
  EXPECT_TRUE(enumerated(ContactSortOrder::givenName, 230).empty());

  // A container predicate sorts within that book alone.
  std::vector<std::string> workOnly;
  // Filtering the sorted list keeps its order, so workOnly is the sorted sequence of the work
  // book's 77 cards.
  for (const auto& identifier : expectedGiven) {
    if (identifier.starts_with("work/")) workOnly.push_back(identifier);
  }
  EXPECT_EQ(enumerated(ContactSortOrder::givenName, 0, ContactPredicate::inContainer("work")), workOnly);
  EXPECT_TRUE(enumerated(ContactSortOrder::givenName, 0, ContactPredicate::inContainer("gone")).empty());
  // An unknown group gives an empty enumeration just as an unknown container does; neither throws.
  EXPECT_TRUE(enumerated(ContactSortOrder::none, 0, ContactPredicate::inGroup("work/no-list")).empty());
}

// The setting holds a bare card uid without a book part, and the lookup is confined to the
// built-in book.
TEST_F(ContactStoreReadTest, TheMeCardIsTheBuiltInBooksCardNamedBySettings) {
  memory().addBook("work", "Work", "local");
  const std::string me = add(personalBook, personCard("me", "Ada", "Lovelace"));
  add("work", personCard("work-me", "Ada", "At Work"));
  const std::array keys{ContactKey::identifier, ContactKey::givenName};

  EXPECT_FALSE(store_.unifiedMeContact(keys));  // unset
  // "work-me" is a real card, but it lives in the other book, so it must not be found. A stale or
  // empty setting is a normal state and yields an empty optional, unlike unifiedContact, which
  // throws for a missing contact.
  for (const std::string uid : {"", "gone", "work-me"}) {
    SCOPED_TRACE(uid);
    memory().setSelfContactUid(uid);
    EXPECT_FALSE(store_.unifiedMeContact(keys));
  }
  memory().setSelfContactUid("me");
  auto contact = store_.unifiedMeContact(keys);
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->identifier, me);
  EXPECT_EQ(contact->givenName, "Ada");
  // Reading it wrote nothing.
  EXPECT_EQ(memory().cards(personalBook).size(), 1u);
}

// Adds books of different backend kinds to check how each kind maps to a container type, then
// looks up containers and groups in both directions.
TEST_F(ContactStoreReadTest, ContainersAndGroupsComeFromTheBooksAndTheirLists) {
  memory().addBook("dav", "Shared", "carddav");
  memory().addBook("web", "Web", "webdav");
  memory().addBook("ews", "Office", "ews");
  memory().addBook("google", "Google", "google");
  memory().setDefaultBook("dav");
  const std::string ada = add("dav", personCard("ada", "Ada", "Lovelace"));
  memory().addCard("dav", listCard("friends", "Friends"));
  memory().addCard("ews", listCard("team", "Team"));

  // No predicate means all containers. The built-in book is there without being added and comes
  // first; the others follow in the order they were added. carddav and webdav share one type, and
  // google falls into the "other" type.
  const std::vector<Container> all = store_.containers(std::nullopt);
  const std::vector<Container> expected = {{"system-address-book", "Personal", containerTypeLocal},
                                           {"dav", "Shared", containerTypeCardDAV},
                                           {"web", "Web", containerTypeCardDAV},
                                           {"ews", "Office", containerTypeExchange},
                                           {"google", "Google", containerTypeOther}};
  EXPECT_EQ(all, expected);
  EXPECT_EQ(store_.defaultContainerIdentifier(), "dav");
  // Having no default book is reported as an empty string and not as an error.
  memory().setDefaultBook(std::nullopt);
  EXPECT_EQ(store_.defaultContainerIdentifier(), "");

  const Container dav{"dav", "Shared", containerTypeCardDAV};
  EXPECT_EQ(store_.containers(ContainerPredicate::ofGroup("dav/friends")), std::vector{dav});
  EXPECT_EQ(store_.containers(ContainerPredicate::ofContact(ada)), std::vector{dav});
  // The kind of card matters, not just its existence: a contact's identifier does not work as a
  // group, nor a list's as a contact.
  EXPECT_TRUE(store_.containers(ContainerPredicate::ofGroup(ada)).empty());
  EXPECT_TRUE(store_.containers(ContainerPredicate::ofContact("dav/friends")).empty());
  EXPECT_TRUE(store_.containers(ContainerPredicate::ofContact("gone/ada")).empty());

  const Group friends{"dav/friends", "Friends"};
  const Group team{"ews/team", "Team"};
  EXPECT_EQ(store_.groups(std::nullopt), (std::vector{friends, team}));
  EXPECT_EQ(store_.groups(GroupPredicate::inContainer("ews")), std::vector{team});
  EXPECT_TRUE(store_.groups(GroupPredicate::inContainer("gone")).empty());
  // The result follows the order of the request, so team comes before friends, the reverse of the
  // plain listing above. The contact, the unknown card and the name without a slash are dropped
  // without an error.
  EXPECT_EQ(store_.groups(GroupPredicate::withIdentifiers({"ews/team", ada, "dav/none", "friends", "dav/friends"})),
            (std::vector{team, friends}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::contacts
