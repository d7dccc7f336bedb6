// Containers, groups and memberships on the in-memory contacts store: the
// sorted lists, the group name test, and the lookups and saves that fail.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ContactsTesting.hpp"
#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Contacts/ContactStoreTesting.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactInputs.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactRecords.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactsStoreService.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace pc = platform::contacts;
using contactstesting::personalDataError;
using contactstesting::taskFailureOf;
using contactstesting::personalBook;
using contactstesting::runContacts;
using Operation = pc::InMemoryContactStore::Operation;

// Everything before the message, including the trailing space, so a test can append the expected
// message or compare just the start.
const std::string saveFailed = "[TOVEL_PERSONAL_DATA_ERROR:SAVE_FAILED] ";

// Read isolated to the store, as its own operations read.
platform::Async<std::vector<std::string>> memberIdsOf(ContactsStoreService& store, std::string groupId) {
  pc::ContactFetchRequest request;
  request.keysToFetch = {pc::ContactKey::identifier};
  request.predicate = pc::ContactPredicate::inGroup(groupId);
  std::vector<std::string> ids;
  store.contactStore().enumerateContacts(request, 0, [&ids](pc::Contact&& contact) {
    ids.push_back(contact.identifier);
    return true;
  });
  co_return ids;
}

/// (name, type, isDefault) of each container, or (name, containerId) of
/// each group, in the order answered.
std::vector<std::string> containerRows(const std::vector<ContactContainerDTO>& containers) {
  std::vector<std::string> rows;
  for (const auto& container : containers) {
    rows.push_back(container.name + " " + container.type + (container.isDefault ? " default" : ""));
  }
  return rows;
}
std::vector<std::string> groupRows(const std::vector<ContactGroupDTO>& groups) {
  std::vector<std::string> rows;
  // A group without a container shows as "?", so an unset value fails the comparison visibly.
  for (const auto& group : groups) rows.push_back(group.name + " in " + group.containerId.wrappedValue.value_or("?"));
  return rows;
}

// Each operation has a helper that returns its result and, where a test needs it, one that returns
// the failure's text, which is empty when the operation succeeds.
class ContactGroupsTest : public ::testing::Test {
 protected:
  std::vector<ContactContainerDTO> containers() {
    return runContacts([&] { return store_->containers(); });
  }
  std::vector<ContactGroupDTO> groups(std::optional<std::string> containerId = std::nullopt) {
    return runContacts([&] { return store_->groups(containerId); });
  }
  ContactGroupDTO createGroup(const std::string& name, std::optional<std::string> containerId = std::nullopt) {
    // A named local, because the lambda captures it by reference and it has to live until the
    // operation has finished.
    const ContactGroupCreateInput input{name, std::move(containerId)};
    return runContacts([&] { return store_->createGroup(input); });
  }
  std::string createGroupFailure(const std::string& name, std::optional<std::string> containerId = std::nullopt) {
    const ContactGroupCreateInput input{name, std::move(containerId)};
    return taskFailureOf([&] { return store_->createGroup(input); });
  }
  ContactGroupDTO updateGroup(const std::string& id, const std::string& name) {
    const ContactGroupUpdateInput input{id, name};
    return runContacts([&] { return store_->updateGroup(input); });
  }
  std::string updateGroupFailure(const std::string& id, const std::string& name) {
    const ContactGroupUpdateInput input{id, name};
    return taskFailureOf([&] { return store_->updateGroup(input); });
  }
  std::string deleteGroupFailure(const std::string& id) {
    return taskFailureOf([&] { return store_->deleteGroup(id); });
  }
  std::string membershipFailure(const std::string& contactId, const std::string& groupId, bool add) {
    const ContactMembershipInput input{contactId, groupId};
    return taskFailureOf([&] { return store_->changeMembership(input, add); });
  }
  std::vector<std::string> members(const std::string& groupId) {
    return runContacts([&] { return memberIdsOf(*store_, groupId); });
  }
  /// The description of the store's own error that `action` ends with.
  template <class F>
  std::string storeErrorOf(F action) {
    // Only platform::Error is caught; other exceptions go on to fail the test. An action that
    // succeeds gives an empty string.
    try {
      action();
    } catch (const platform::Error& error) {
      return error.localizedDescription();
    }
    return "";
  }

  contactstesting::ContactsFixture contacts_;
  // Initialised from contacts_, so it has to stay declared after it.
  std::shared_ptr<pc::InMemoryContactStore> memory_ = contacts_.memory;
  std::shared_ptr<ContactsStoreService> store_ = ContactsStoreService::make();
};

TEST_F(ContactGroupsTest, ContainersComeSortedByNameWithTheirTypeAndTheDefault) {
  memory_->addBook("b", "beta", "carddav");
  // The type answered is not the book's own backend name: "ews" becomes exchange, "webdav" becomes
  // carddav, and "google" is reported as unknown.
  memory_->addBook("a1", "Alpha", "ews");
  memory_->addBook("a2", "alpha", "google");
  memory_->addBook("w", "Web", "webdav");
  // The order ignores case. A plain byte sort would give Alpha, Personal, Web, alpha, beta, with
  // the capitals first.
  EXPECT_EQ(containerRows(containers()),
            (std::vector<std::string>{"Alpha exchange", "alpha unknown", "beta carddav", "Personal local default",
                                      "Web carddav"}));
  EXPECT_EQ(containers().front().id, "a1");

  memory_->setDefaultBook("b");
  // beta is still third, at index 2; changing the default moves the flag and not the position.
  EXPECT_EQ(containerRows(containers())[2], "beta carddav default");
  memory_->setDefaultBook(std::nullopt);
  for (const auto& container : containers()) EXPECT_FALSE(container.isDefault) << container.name;

  // The list mixes literals with personalBook, so c_str() gives its elements one common type; each
  // pass then builds its own std::string.
  for (const std::string book : {"b", "a1", "a2", "w", personalBook.c_str()}) memory_->removeBook(book);
  // With no books left both lists are empty, and neither call fails.
  EXPECT_TRUE(containers().empty());
  EXPECT_TRUE(groups().empty());

  contacts_.setStatus(pc::contactsStatusDenied);
  EXPECT_TRUE(taskFailureOf([&] { return store_->containers(); })
                  .starts_with("[TOVEL_PERSONAL_DATA_ERROR:PERMISSION_DENIED] "));
}

TEST_F(ContactGroupsTest, GroupsComeSortedByNameStablyWithTheirContainer) {
  memory_->addBook("b", "Work", "carddav");
  // Created out of order on purpose. Alpha and alpha are equal when case is ignored, and the
  // answer keeps Alpha, created first, ahead.
  createGroup("beta");
  createGroup("Zed", "b");
  createGroup("Alpha");
  createGroup("alpha");
  EXPECT_EQ(groupRows(groups()), (std::vector<std::string>{"Alpha in system-address-book", "alpha in system-address-book",
                                                           "beta in system-address-book", "Zed in b"}));
  EXPECT_EQ(groupRows(groups("b")), std::vector<std::string>{"Zed in b"});
  // Listing an unknown container gives an empty list, whereas creating a group in one is a
  // failure.
  EXPECT_TRUE(groups("nowhere").empty());

  // The store's own query errors pass on as they are.
  memory_->setFailure(Operation::listBooks, "The registry went away.");
  // The whole description is compared, so no "[TOVEL_PERSONAL_DATA_ERROR:...]" prefix may have
  // been added. Both lists depend on reading the books, so one injected failure stops both.
  EXPECT_EQ(storeErrorOf([&] { groups(); }), "The registry went away.");
  EXPECT_EQ(storeErrorOf([&] { containers(); }), "The registry went away.");
}

TEST_F(ContactGroupsTest, AGroupNameMustHoldMoreThanBlanksAndIsSavedAsGiven) {
  const std::string empty = personalDataError("VALIDATION_FAILED", "Group name cannot be empty.");
  // The last name is a no-break space, an em space and a line separator, so Unicode blanks count
  // as blank too.
  for (const std::string name : {"", "   ", " \t\r\n", "\u00a0\u2003\u2028"}) {
    EXPECT_EQ(createGroupFailure(name), empty) << name;
    // The group does not exist either, yet the name error is reported: the name is checked before
    // the group is looked up.
    EXPECT_EQ(updateGroupFailure("no-such-group", name), empty) << name;
  }

  const ContactGroupDTO created = createGroup(" Friends ");
  EXPECT_EQ(created.name, " Friends ");
  EXPECT_EQ(created.containerId.wrappedValue, personalBook);
  EXPECT_TRUE(created.id.starts_with(personalBook + "/")) << created.id;
  // Two spaces before "in": one ends the untrimmed name, the other belongs to the row format.
  EXPECT_EQ(groupRows(groups()), std::vector<std::string>{" Friends  in system-address-book"});

  const ContactGroupDTO renamed = updateGroup(created.id, "\tFamily\n");
  // Renaming keeps the identifier, so ids held by callers stay valid.
  EXPECT_EQ(renamed.id, created.id);
  EXPECT_EQ(renamed.name, "\tFamily\n");
  EXPECT_EQ(renamed.containerId.wrappedValue, personalBook);
  EXPECT_EQ(groups().at(0).name, "\tFamily\n");
}

TEST_F(ContactGroupsTest, GroupSavesThatFailAndUnchangeableGroupsAreSaveFailures) {
  // An empty or unknown container goes to the store as given.
  EXPECT_TRUE(createGroupFailure("Team", "").starts_with(saveFailed));
  EXPECT_TRUE(createGroupFailure("Team", "nowhere").starts_with(saveFailed));
  // An injected failure stays in force until it is cleared with std::nullopt, so each one is
  // lifted before the next step.
  memory_->setFailure(Operation::createCards, "The book is full.");
  EXPECT_EQ(createGroupFailure("Team"), saveFailed + "The book is full.");
  memory_->setFailure(Operation::createCards, std::nullopt);
  EXPECT_TRUE(groups().empty());

  const std::string id = createGroup("Team").id;
  // Renaming goes through the modify operation and deleting through the remove operation, so each
  // needs its own injected failure.
  memory_->setFailure(Operation::modifyCards, "The list is locked.");
  EXPECT_EQ(updateGroupFailure(id, "Crew"), saveFailed + "The list is locked.");
  memory_->setFailure(Operation::modifyCards, std::nullopt);
  memory_->setFailure(Operation::removeCards, "The list is pinned.");
  EXPECT_EQ(deleteGroupFailure(id), saveFailed + "The list is pinned.");
  memory_->setFailure(Operation::removeCards, std::nullopt);

  // An immutable group is answered with the fixed messages below, one for changing and one for
  // removing.
  memory_->setImmutable(id, true);
  EXPECT_EQ(updateGroupFailure(id, "Crew"), saveFailed + "The group cannot be modified.");
  EXPECT_EQ(deleteGroupFailure(id), saveFailed + "The group cannot be removed.");
  memory_->setImmutable(id, false);
  // After two failed renames and two failed deletions the group is still there under its first
  // name.
  EXPECT_EQ(groupRows(groups()), std::vector<std::string>{"Team in system-address-book"});

  const std::string gone = personalDataError("NOT_FOUND", "The group no longer exists.");
  EXPECT_EQ(updateGroupFailure("", "Crew"), gone);
  EXPECT_EQ(updateGroupFailure(personalBook + "/no-such-list", "Crew"), gone);
  EXPECT_EQ(deleteGroupFailure(personalBook + "/no-such-list"), gone);
  // An empty text means that the deletion succeeded; the same call again finds no group.
  EXPECT_EQ(deleteGroupFailure(id), "");
  EXPECT_EQ(deleteGroupFailure(id), gone);
  EXPECT_TRUE(groups().empty());
}

TEST_F(ContactGroupsTest, AMembershipChangesOnlyACardOfTheGroupsContainer) {
  memory_->addBook("b", "Work", "carddav");
  const std::string ada = contacts_.addPerson("Ada", "Lovelace");
  // Grace lives in book "b" while the team is created in the default book, so she exists but
  // cannot join it.
  const std::string grace = contacts_.addPerson("Grace", "Hopper", "", "b");
  const std::string team = createGroup("Team").id;
  const std::string notInContainer = personalDataError("NOT_FOUND", "The contact does not belong to the group's container.");

  // The group is looked up first; the contact only once it is found.
  EXPECT_EQ(membershipFailure(personalBook + "/nobody", personalBook + "/no-such-list", true),
            personalDataError("NOT_FOUND", "The group no longer exists."));
  // An unknown card, an empty id and a card of another book share one error, so the caller cannot
  // tell them apart.
  EXPECT_EQ(membershipFailure(personalBook + "/nobody", team, true), notInContainer);
  EXPECT_EQ(membershipFailure("", team, true), notInContainer);
  EXPECT_EQ(membershipFailure(grace, team, true), notInContainer);
  EXPECT_TRUE(members(team).empty());

  EXPECT_EQ(membershipFailure(ada, team, true), "");
  EXPECT_EQ(members(team), std::vector<std::string>{ada});
  memory_->setFailure(Operation::modifyCards, "The list is locked.");
  // The failed removal must leave the membership as it was, which the member list confirms once
  // the failure is lifted.
  EXPECT_EQ(membershipFailure(ada, team, false), saveFailed + "The list is locked.");
  memory_->setFailure(Operation::modifyCards, std::nullopt);
  EXPECT_EQ(members(team), std::vector<std::string>{ada});
  EXPECT_EQ(membershipFailure(ada, team, false), "");
  EXPECT_TRUE(members(team).empty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
