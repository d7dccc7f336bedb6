// The contacts read path over the in-memory address book: search (merging,
// order, cutting), paged listing with its cursor (across pages, sorts,
// containers and changes), single contacts, the user's own card, and the
// order in which the checks of each report.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactsStoreService.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "ContactsTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
namespace cn = platform::contacts;
using contactstesting::personalDataError;
using contactstesting::taskFailureOf;
using contactstesting::runContacts;
using QueryFailure = cn::InMemoryContactStore::Operation;

// These constants hold complete error texts, code and message together, so a comparison fails when
// either changes. Options, search fields and sort orders share one code and differ only in the
// message, while a bad cursor, an unsupported field and a lost contact have codes of their own.
const std::string invalidSearch = personalDataError("VALIDATION_FAILED", "Invalid contact search options.");
const std::string unknownSearchField = personalDataError("VALIDATION_FAILED", "Unknown contact search field.");
const std::string invalidList = personalDataError("VALIDATION_FAILED", "Invalid contact list options.");
const std::string unknownSort = personalDataError("VALIDATION_FAILED", "Unknown contact sort order.");
const std::string invalidCursor = personalDataError("INVALID_CURSOR", "The contact cursor is invalid.");
const std::string unsupportedField =
    personalDataError("INVALID_FIELD", "One or more requested contact fields are unsupported.");
const std::string contactGone = personalDataError("NOT_FOUND", "The contact no longer exists.");

// The defaults are valid by themselves: 50 lies within the accepted 1 to 500, and an empty field
// list asks for the id and display name only. A test therefore spells out just the option it is
// about.
ContactSearchInput searchFor(std::string query, std::vector<std::string> by, std::int64_t limit = 50,
                             std::vector<std::string> fields = {}) {
  ContactSearchInput input;
  input.query = std::move(query);
  input.by = std::move(by);
  input.limit = limit;
  input.fields = std::move(fields);
  return input;
}

// The container and the group stay unset, which lists every book; tests that narrow the listing
// set one of them afterwards.
ContactListInput listOf(std::int64_t limit, std::string sort, std::optional<std::string> cursor = std::nullopt) {
  ContactListInput input;
  input.limit = limit;
  input.sort = std::move(sort);
  input.cursor = std::move(cursor);
  return input;
}

// Keeps the order of the records, so comparing the result checks sorting as well as content.
std::vector<std::string> displayNamesOf(const std::vector<ContactDTO>& records) {
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record.displayName);
  return names;
}

std::vector<std::string> idsOf(const std::vector<ContactDTO>& records) {
  std::vector<std::string> ids;
  for (const auto& record : records) ids.push_back(record.id);
  return ids;
}

/// A fresh service over an in-memory address book, access authorized.
class ContactQueriesTest : public ::testing::Test {
 protected:
  ContactSearchPage search(const ContactSearchInput& input) {
    // Capturing by reference is enough, as the helper comes back only once the page is there.
    return runContacts([&] { return store_->searchContacts(input); });
  }
  std::string searchFailure(const ContactSearchInput& input) {
    // Gives an empty string when the search succeeds, which the tables below use as their expected
    // value for valid input.
    return taskFailureOf([&] { return store_->searchContacts(input); });
  }
  ContactListPage list(const ContactListInput& input) {
    return runContacts([&] { return store_->listContacts(input); });
  }
  std::string listFailure(const ContactListInput& input) {
    return taskFailureOf([&] { return store_->listContacts(input); });
  }
  /// Every page of `input`'s listing, by display name, following the cursors.
  std::vector<std::vector<std::string>> pages(ContactListInput input) {
    std::vector<std::vector<std::string>> all;
    // The bound turns a listing that keeps handing out cursors into a test failure where it would
    // otherwise loop forever.
    for (int guard = 0; guard < 50; ++guard) {
      const ContactListPage page = list(input);
      // The page is stored before its cursor is looked at, so the last page, which has none, is
      // part of the result.
      all.push_back(displayNamesOf(page.contacts));
      if (!page.nextCursor) return all;
      // Only the cursor changes between requests. Sort, container and group must stay the same,
      // because a cursor is refused for any other query.
      input.cursor = page.nextCursor;
    }
    ADD_FAILURE() << "the cursors never end";
    return all;
  }
  std::int64_t revision() {
    auto store = store_;
    // The number belongs to the store's own state, so the task that reads it is isolated to the
    // store. The main run loop is kept waiting until the value has arrived.
    platform::Task<std::int64_t> reading([store]() -> platform::Async<std::int64_t> { co_return store->revision(); },
                                         platform::TaskOptions().withIsolation(store));
    return platform::MainRunLoop::waitFor(reading);
  }
  /// Another program's change, once the store has counted it.
  void changeOutside() {
    // Has to be read before the change is posted; read afterwards, it might already include the
    // change, and the wait below would never end.
    const std::int64_t before = revision();
    contacts_.memory->postChange();
    // The store learns of the change some time after it is posted. Without this wait a test could
    // present its cursor while the old revision still holds, and see it accepted.
    platform::testing::runMainUntil([&] { return revision() > before; });
  }
  /// The five people of the listing tests, added out of order.
  void addFivePeople() {
    // The order of adding matches neither sort, and the lower-case "ada" would come last by given
    // name if case counted.
    contacts_.addPerson("Eve", "Adams");
    contacts_.addPerson("ada", "Young");
    contacts_.addPerson("Cleo", "Baker");
    contacts_.addPerson("Bea", "Zorn");
    contacts_.addPerson("Dan", "Miller");
  }

  // Must stay declared before the store: members are built in this order and destroyed in reverse,
  // so the address book is in place before the service is made and outlasts it.
  contactstesting::ContactsFixture contacts_;
  std::shared_ptr<ContactsStoreService> store_ = ContactsStoreService::make();
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(ContactQueriesTest, SearchReturnsEachMatchOnceByDisplayNameIgnoringCaseThenById) {
  // The search for "lane" finds Bob by both name and email, Dee by email alone and ann by name
  // alone; Fay matches neither. Bob would appear twice if the results of the two entries were not
  // merged by contact.
  contacts_.addPerson("Bob", "Lane", "EMAIL;TYPE=INTERNET:bob@lane.example\r\n");
  contacts_.addPerson("Dee", "Moss", "EMAIL;TYPE=INTERNET:dee@lane.example\r\n");
  // Both cards have the same display name, and the one with the higher id is added first. Only the
  // comparison by id can therefore put a-cy ahead of z-cy.
  const std::string laterCy = contacts_.addPerson("Cy", "Lane", "UID:z-cy\r\n");
  const std::string earlierCy = contacts_.addPerson("Cy", "Lane", "UID:a-cy\r\n");
  const std::string ann = contacts_.addPerson("ann", "Lane", "EMAIL;TYPE=INTERNET:ann@elsewhere.example\r\n");
  contacts_.addPerson("Fay", "Hill", "TEL;TYPE=CELL:+1 555 0100\r\n");

  const ContactSearchPage found = search(searchFor("lane", {"name", "email"}, 50, {"emails"}));
  EXPECT_FALSE(found.truncated);
  EXPECT_EQ(displayNamesOf(found.contacts),
            (std::vector<std::string>{"ann Lane", "Bob Lane", "Cy Lane", "Cy Lane", "Dee Moss"}));
  EXPECT_EQ(found.contacts[2].id, earlierCy);
  EXPECT_EQ(found.contacts[3].id, laterCy);
  EXPECT_EQ(found.contacts[0].id, ann);
  // The fields asked for, and no others.
  ASSERT_TRUE(found.contacts[0].emails.has_value());
  ASSERT_EQ(found.contacts[0].emails->size(), 1u);
  EXPECT_EQ(found.contacts[0].emails->front().value, "ann@elsewhere.example");
  // The name was searched but not asked for; what is searched doesn't decide what is returned.
  EXPECT_FALSE(found.contacts[0].name.has_value());

  // Cut to the limit; truncated only when more were found.
  const ContactSearchPage cut = search(searchFor("lane", {"email", "name"}, 3));
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(displayNamesOf(cut.contacts), (std::vector<std::string>{"ann Lane", "Bob Lane", "Cy Lane"}));
  // Naming "name" twice adds no duplicates, and five matches under a limit of five don't count as
  // truncated.
  const ContactSearchPage exact = search(searchFor("lane", {"name", "email", "name"}, 5));
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.contacts.size(), 5u);

  EXPECT_EQ(displayNamesOf(search(searchFor("+1 555 0100", {"phone"})).contacts), std::vector<std::string>{"Fay Hill"});
  EXPECT_EQ(displayNamesOf(search(searchFor("dee@", {"email"})).contacts), std::vector<std::string>{"Dee Moss"});
  EXPECT_TRUE(search(searchFor("nobody", {"name", "email", "phone"})).contacts.empty());
}

TEST_F(ContactQueriesTest, SearchChecksItsOptionsThenTheFieldsThenEachEntryInTurn) {
  contacts_.addPerson("Ann", "Lane");
  // Rows with two faults show which check comes first: an empty query with a bad field reports the
  // options, and an unknown entry with a bad field reports the field. The limit is valid from 1 to
  // 500. Entry names are case-sensitive, a query of one space is accepted, and repeating a field
  // is allowed.
  const std::vector<std::pair<ContactSearchInput, std::string>> cases = {
      {searchFor("", {"name"}), invalidSearch},
      {searchFor("Ann", {}), invalidSearch},
      {searchFor("Ann", {"name"}, 0), invalidSearch},
      {searchFor("Ann", {"name"}, 501), invalidSearch},
      {searchFor("", {"name"}, 1, {"image"}), invalidSearch},
      {searchFor("Ann", {"name"}, 1, {"image"}), unsupportedField},
      {searchFor("Ann", {"fax"}, 1, {"image"}), unsupportedField},
      {searchFor("Ann", {"name", "fax"}), unknownSearchField},
      {searchFor("Ann", {"Name"}), unknownSearchField},
      {searchFor("Ann", {"name"}, 1), ""},
      {searchFor("Ann", {"name"}, 500, {"name", "name", "emails"}), ""},
      {searchFor(" ", {"name"}), ""},
  };
  for (const auto& [input, failure] : cases) {
    EXPECT_EQ(searchFailure(input), failure) << input.query << " " << input.limit;
  }

  // The entries before an unknown one were fetched: a failing fetch is
  // reported unchanged, and first.
  contacts_.memory->setFailure(QueryFailure::queryCards, "The address book is offline.");
  // In the first list the fetch for "name" fails before "fax" is looked at, so the store's error
  // wins over the unknown entry.
  for (const std::vector<std::string>& by : std::vector<std::vector<std::string>>{{"name", "fax"}, {"email"}}) {
    try {
      search(searchFor("Ann", by));
      // Without this line a search that wrongly succeeded would pass unnoticed, since the check
      // sits in the catch block.
      ADD_FAILURE() << "the search succeeded";
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.localizedDescription(), "The address book is offline.");
    }
  }
  // The fetches are still set to fail, but "fax" now comes first and is refused before anything is
  // fetched.
  EXPECT_EQ(searchFailure(searchFor("Ann", {"fax", "name"})), unknownSearchField);
}

TEST_F(ContactQueriesTest, AListingPagesThroughEveryContactInEachSortOrder) {
  addFivePeople();
  // Five contacts in pages of two give 2, 2 and 1. Case is ignored, so ada leads.
  EXPECT_EQ(pages(listOf(2, "given-name")),
            (std::vector<std::vector<std::string>>{
                {"ada Young", "Bea Zorn"}, {"Cleo Baker", "Dan Miller"}, {"Eve Adams"}}));
  // By family name the order is Adams, Baker, Miller, Young, Zorn, cut here after the third.
  EXPECT_EQ(pages(listOf(3, "family-name")),
            (std::vector<std::vector<std::string>>{{"Eve Adams", "Cleo Baker", "Dan Miller"}, {"ada Young", "Bea Zorn"}}));
  // Exactly the limit: one page and no cursor; one more: a page of one.
  EXPECT_EQ(pages(listOf(5, "given-name")).size(), 1u);
  EXPECT_EQ(pages(listOf(4, "user-default")).size(), 2u);
  EXPECT_EQ(pages(listOf(4, "user-default")).back().size(), 1u);
  EXPECT_EQ(pages(listOf(500, "family-name")).front().size(), 5u);
  // With a limit of 1 the fifth page must already come without a cursor; a sixth, empty page would
  // show up in the count.
  EXPECT_EQ(pages(listOf(1, "given-name")).size(), 5u);

  // The fields may change from page to page; none gives the id and the
  // display name only.
  ContactListInput first = listOf(2, "given-name");
  first.fields = {"name"};
  const ContactListPage one = list(first);
  ASSERT_TRUE(one.nextCursor);
  ASSERT_TRUE(one.contacts[0].name);
  EXPECT_EQ(one.contacts[0].name->given, "ada");
  // Neither the limit nor the fields belong to what a cursor is tied to: this request takes three
  // records where the first took two, and still goes on from the third contact.
  ContactListInput second = listOf(3, "given-name", one.nextCursor);
  const ContactListPage two = list(second);
  EXPECT_EQ(displayNamesOf(two.contacts), (std::vector<std::string>{"Cleo Baker", "Dan Miller", "Eve Adams"}));
  EXPECT_FALSE(two.nextCursor);
  const json::value bare = encodeContactRecord(two.contacts[0]);
  // The whole encoded record is compared, so a field that wasn't asked for has to be left out, not
  // written as null.
  EXPECT_EQ(bare, (json::value{{"id", two.contacts[0].id}, {"displayName", "Cleo Baker"}}));
}

TEST_F(ContactQueriesTest, AListChecksItsOptionsTheFieldsTheSortAndTheCursorInThatOrder) {
  addFivePeople();
  // Either the container or the group may narrow a listing. Both together are refused as invalid
  // options, whatever they name.
  ContactListInput both = listOf(10, "given-name");
  both.containerId = contactstesting::personalBook;
  both.groupId = "g1";
  // Everything is wrong here, and the limit has to be the fault reported. The next input repairs
  // only the limit, so its bad field comes to light ahead of the sort and the cursor.
  ContactListInput badEverything = listOf(0, "nope", "not a cursor");
  badEverything.fields = {"image"};
  ContactListInput badFieldsSortCursor = listOf(1, "nope", "not a cursor");
  badFieldsSortCursor.fields = {"image"};
  // An empty cursor is an invalid one and doesn't mean the first page; only leaving it out does.
  // Sort names are case-sensitive.
  const std::vector<std::pair<ContactListInput, std::string>> cases = {
      {listOf(0, "given-name"), invalidList},
      {listOf(501, "given-name"), invalidList},
      {both, invalidList},
      {badEverything, invalidList},
      {badFieldsSortCursor, unsupportedField},
      {listOf(1, "nope", "not a cursor"), unknownSort},
      {listOf(1, "Given-Name"), unknownSort},
      {listOf(1, "given-name", ""), invalidCursor},
      {listOf(1, "given-name", "not a cursor"), invalidCursor},
      {listOf(1, "given-name"), ""},
      {listOf(500, "user-default"), ""},
  };
  for (const auto& [input, failure] : cases) EXPECT_EQ(listFailure(input), failure) << input.limit << " " << input.sort;
}

TEST_F(ContactQueriesTest, ACursorServesOnlyItsOwnQueryProcessAndRevision) {
  addFivePeople();
  contacts_.memory->addBook("work", "Work", "carddav");
  // With these two the listing over all books holds seven people; by given name Gil stands at
  // offset 5 and Hal at offset 6.
  contacts_.addPerson("Gil", "Work", "", "work");
  contacts_.addPerson("Hal", "Work", "", "work");

  const ContactListPage first = list(listOf(2, "given-name"));
  ASSERT_TRUE(first.nextCursor);
  const std::string cursor = *first.nextCursor;
  // The cursor works for its own query first, so the refusals that follow are due to what each of
  // them changes.
  EXPECT_EQ(displayNamesOf(list(listOf(2, "given-name", cursor)).contacts),
            (std::vector<std::string>{"Cleo Baker", "Dan Miller"}));

  // Another sort, container or group.
  EXPECT_EQ(listFailure(listOf(2, "family-name", cursor)), invalidCursor);
  EXPECT_EQ(listFailure(listOf(2, "user-default", cursor)), invalidCursor);
  ContactListInput inWork = listOf(1, "given-name");
  inWork.containerId = "work";
  const ContactListPage workFirst = list(inWork);
  EXPECT_EQ(displayNamesOf(workFirst.contacts), std::vector<std::string>{"Gil Work"});
  ASSERT_TRUE(workFirst.nextCursor);
  inWork.cursor = workFirst.nextCursor;
  EXPECT_EQ(displayNamesOf(list(inWork).contacts), std::vector<std::string>{"Hal Work"});
  // The tie holds in both directions: a cursor from the "work" listing is no good without the
  // container, and the one from the full listing is no good with it.
  EXPECT_EQ(listFailure(listOf(1, "given-name", workFirst.nextCursor)), invalidCursor);
  inWork.cursor = cursor;
  EXPECT_EQ(listFailure(inWork), invalidCursor);
  ContactListInput inGroup = listOf(2, "given-name", cursor);
  inGroup.groupId = "work/list";
  // The request is refused for its cursor; as the next checks show, an unknown group by itself
  // would merely give an empty page.
  EXPECT_EQ(listFailure(inGroup), invalidCursor);

  // A container or group that names nothing lists nothing.
  ContactListInput nowhere = listOf(2, "given-name");
  nowhere.containerId = "gone";
  EXPECT_TRUE(list(nowhere).contacts.empty());
  // The container has to be cleared first, or the request would fail for naming both a container
  // and a group.
  nowhere.containerId.reset();
  nowhere.groupId = "work/gone";
  EXPECT_TRUE(list(nowhere).contacts.empty());

  // Another process: a store of its own session.
  const auto restarted = ContactsStoreService::make();
  const ContactListInput again = listOf(2, "given-name", cursor);
  EXPECT_EQ(taskFailureOf([&] { return restarted->listContacts(again); }), invalidCursor);

  // An offset past the end: an empty last page.
  ContactCursor beyond;
  beyond.offset = 1000;
  beyond.session = store_->cursorSession();
  beyond.revision = revision();
  // The scope joins its parts with the character 0x1f. The container and the group are empty here,
  // so two separators stand directly before the sort.
  beyond.scope = std::string("\x1f\x1f") + "given-name";
  const ContactListPage empty = list(listOf(2, "given-name", ContactsStoreService::cursorText(beyond)));
  EXPECT_TRUE(empty.contacts.empty());
  EXPECT_FALSE(empty.nextCursor);
  // Offset 6 is the seventh and last contact, which leaves a page of one although the limit is 2.
  beyond.offset = 6;
  EXPECT_EQ(displayNamesOf(list(listOf(2, "given-name", ContactsStoreService::cursorText(beyond))).contacts),
            std::vector<std::string>{"Hal Work"});
  // A negative offset is an invalid cursor, unlike one past the end, which gives an empty page.
  beyond.offset = -1;
  EXPECT_EQ(listFailure(listOf(2, "given-name", ContactsStoreService::cursorText(beyond))), invalidCursor);

  // Any change ends every cursor issued before it.
  changeOutside();
  EXPECT_EQ(listFailure(listOf(2, "given-name", cursor)), invalidCursor);
}

TEST_F(ContactQueriesTest, PagingAcrossAChangeFailsAndStartingAgainSeesTheChange) {
  addFivePeople();
  const ContactListPage first = list(listOf(3, "family-name"));
  EXPECT_EQ(displayNamesOf(first.contacts), (std::vector<std::string>{"Eve Adams", "Cleo Baker", "Dan Miller"}));
  ASSERT_TRUE(first.nextCursor);

  // Another program adds someone who sorts onto the first page.
  contacts_.addPerson("Abe", "Aaron");
  changeOutside();
  EXPECT_EQ(listFailure(listOf(3, "family-name", first.nextCursor)), invalidCursor);
  // A listing begun without a cursor takes the current revision, so its pages fit together again
  // and include Abe.
  EXPECT_EQ(pages(listOf(3, "family-name")),
            (std::vector<std::vector<std::string>>{{"Abe Aaron", "Eve Adams", "Cleo Baker"},
                                                   {"Dan Miller", "ada Young", "Bea Zorn"}}));
}

TEST_F(ContactQueriesTest, AContactIsFoundByItsWholeIdentifierOnly) {
  const std::string ada = contacts_.addPerson("Ada", "Lovelace", "NICKNAME:Countess\r\nORG:Analytical\r\n");
  const ContactDTO found = runContacts([&] { return store_->getContact(ada, {"nickname", "organization"}); });
  EXPECT_EQ(found.id, ada);
  EXPECT_EQ(found.displayName, "Ada Lovelace");
  EXPECT_EQ(found.nickname, "Countess");
  EXPECT_EQ(found.organization, "Analytical");
  // The display name comes with every record, but the structured name is present only on request.
  EXPECT_FALSE(found.name);

  const auto getFailure = [&](std::string id, std::vector<std::string> fields) {
    return taskFailureOf([&] { return store_->getContact(id, fields); });
  };
  // An empty id is a fault in the input and has its own message; every other id that finds nothing
  // is reported as a contact that is gone.
  EXPECT_EQ(getFailure("", {}), personalDataError("VALIDATION_FAILED", "Contact id is required."));
  // The fields are checked before the identifier.
  EXPECT_EQ(getFailure("", {"image"}), unsupportedField);
  // An identifier is the book, a slash and the card's own id, matched exactly. The list tries
  // stray spaces, which are not trimmed, a missing slash, the right card id under another book, an
  // empty card id and an unknown one.
  for (const std::string& id : {std::string(" "), ada + " ", " " + ada, std::string("no-slash"),
                                "work/" + ada.substr(ada.find('/') + 1), std::string("system-address-book/"),
                                std::string("system-address-book/gone")}) {
    EXPECT_EQ(getFailure(id, {}), contactGone) << id;
  }
  // A failing lookup is reported as a contact that is gone.
  contacts_.memory->setFailure(QueryFailure::queryCards, "The address book is offline.");
  contacts_.memory->setFailure(QueryFailure::listBooks, "The registry is offline.");
  EXPECT_EQ(getFailure(ada, {}), contactGone);
}

TEST_F(ContactQueriesTest, TheUsersOwnCardIsTheOneTheSettingNamesAndReadingItWritesNothing) {
  const std::string ada = contacts_.addPerson("Ada", "Lovelace");
  const std::string noMe = personalDataError("NOT_FOUND", "No Me contact is available.");
  const auto meFailure = [&](std::vector<std::string> fields) {
    return taskFailureOf([&] { return store_->meContact(fields); });
  };
  // A setting that was never made, an empty one and one naming a card that doesn't exist all give
  // the same answer.
  EXPECT_EQ(meFailure({}), noMe);
  contacts_.memory->setSelfContactUid(std::string(""));
  EXPECT_EQ(meFailure({}), noMe);
  contacts_.memory->setSelfContactUid(std::string("gone"));
  EXPECT_EQ(meFailure({}), noMe);
  // The setting still names no card, so this shows that the fields are checked before the card is
  // looked up.
  EXPECT_EQ(meFailure({"image"}), unsupportedField);
  // Ada's card is still the only one: the failed lookups must not have created a card for the
  // missing uid.
  EXPECT_EQ(contacts_.memory->cards(contactstesting::personalBook).size(), 1u);

  // The setting holds only the card's own id, the part after the slash, while the record that
  // comes back carries the full identifier.
  contacts_.memory->setSelfContactUid(ada.substr(ada.find('/') + 1));
  const ContactDTO me = runContacts([&] { return store_->meContact({"name"}); });
  EXPECT_EQ(me.id, ada);
  ASSERT_TRUE(me.name);
  EXPECT_EQ(me.name->family, "Lovelace");
  EXPECT_EQ(contacts_.memory->cards(contactstesting::personalBook).size(), 1u);

  contacts_.memory->setFailure(QueryFailure::queryCards, "The address book is offline.");
  contacts_.memory->setFailure(QueryFailure::listBooks, "The registry is offline.");
  // The setting is valid by now, so the answer comes from the failing store: it too is reported as
  // having no own card.
  EXPECT_EQ(meFailure({}), noMe);
}

}  // namespace tovel
