// The contacts store service itself: the status names and the gate every
// read passes, the access request, the field names and their fetch keys,
// the list cursor's text, and the change count with its coalesced event.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "PelmoraFoundation/Numbers/DataDigests.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/UUID.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactsStoreService.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataChangeEmitter.hpp"
#include "TovelTesting/CalendarServiceBus.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "../EarlierEventsSent.hpp"
#include "ContactsTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
namespace cn = platform::contacts;
using namespace std::chrono_literals;
using contactstesting::personalDataError;
using contactstesting::taskFailureOf;
using contactstesting::runContacts;
using ContactsService = platform::HeadlessPermissionProvider::Service;
using ContactsAnswer = platform::HeadlessPermissionProvider::Answer;

// The unit separators stand on both sides of the group, so an empty group still leaves two of
// them. The literal can run straight from \x1f into "g1" because g is not a hex digit and ends the
// escape.
const std::string cursorScopeOfGroup = std::string("\x1fg1\x1f") + "given-name";

/// A cursor text made from raw JSON, as a caller could forge one.
std::string forgedCursor(std::string_view jsonText) {
  // Skips cursorText, so a test can encode contents that a ContactCursor cannot hold, such as a
  // missing member or an offset written as text.
  return pelmora::base64URLEncoded(platform::Data::fromString(jsonText));
}

/// The offset `cursor` gives for `session`, revision 4 and the group scope;
/// nothing when it is refused.
std::optional<std::int64_t> offsetOfCursor(const std::optional<std::string>& cursor, const std::string& session = "S") {
  // A missing cursor gives 0, so a refusal has to come back as nothing to stay distinct from the
  // start of the list. An exception of another type is not caught here and fails the test that
  // called.
  try {
    return ContactsStoreService::cursorOffset(cursor, session, 4, cursorScopeOfGroup);
  } catch (const NativeMethodError& error) {
    // Checked here once, so each test that expects nothing also pins the wording, which is the
    // same whatever was wrong with the cursor.
    EXPECT_EQ(error.text(), personalDataError("INVALID_CURSOR", "The contact cursor is invalid."));
    return std::nullopt;
  }
}

// Revision and scope must stay equal to those offsetOfCursor passes; change one side alone and the
// cursors meant to be accepted are refused.
ContactCursor groupCursorAt(std::int64_t offset, const std::string& session = "S") {
  ContactCursor cursor;
  cursor.version = 1;
  cursor.offset = offset;
  cursor.session = session;
  cursor.revision = 4;
  cursor.scope = cursorScopeOfGroup;
  return cursor;
}

/// A fresh service over an in-memory address book.
class ContactsStoreServiceTest : public ::testing::Test {
 protected:
  std::string status() {
    return runContacts([this] { return store_->authorizationStatusName(); });
  }
  std::string request() {
    return runContacts([this] { return store_->requestAccess(); });
  }

  /// Each read's failure ("" when it went through), every one with input
  /// that is itself invalid.
  std::vector<std::pair<std::string, std::string>> readFailures() {
    // Each value below breaks a rule of its own: a limit of 0, a limit of 501, an unknown sort, an
    // empty identifier, an unknown field. A read that looked at its input before the permission
    // would report that instead, and the comparison with the gate's message would fail.
    ContactSearchInput search;
    search.by = {"name"};
    search.limit = 0;
    ContactListInput list;
    list.limit = 501;
    list.sort = "nope";
    std::vector<std::pair<std::string, std::string>> failures;
    failures.emplace_back("search", taskFailureOf([&] { return store_->searchContacts(search); }));
    failures.emplace_back("list", taskFailureOf([&] { return store_->listContacts(list); }));
    failures.emplace_back("get", taskFailureOf([&] { return store_->getContact("", {"bogus"}); }));
    failures.emplace_back("me", taskFailureOf([&] { return store_->meContact({"bogus"}); }));
    return failures;
  }

  // Members are built in the order they are declared, so the address book and the permission
  // provider are in place when make() runs, and they outlive the fixture's hold on the store.
  contactstesting::ContactsFixture contacts_{cn::contactsStatusNotDetermined};
  std::shared_ptr<ContactsStoreService> store_ = ContactsStoreService::make();
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(ContactsStoreServiceTest, EachStatusHasItsNameAndItsGateMessageBeforeAnyInputCheck) {
  struct Case {
    std::int64_t status;
    std::string name;
    std::string failure;
  };
  // Status 3 is left out because it passes the gate and is tested afterwards. The values 4 and -1
  // lie on either side of the known range: both are named "unknown" and are refused like a denial,
  // but with a message of their own.
  const std::vector<Case> cases = {
      {0, "not-determined", personalDataError("PERMISSION_NOT_DETERMINED", "Contacts access has not been requested.")},
      {1, "restricted", personalDataError("PERMISSION_DENIED", "Contacts access is denied or restricted.")},
      {2, "denied", personalDataError("PERMISSION_DENIED", "Contacts access is denied or restricted.")},
      {4, "unknown", personalDataError("PERMISSION_DENIED", "Contacts access is unavailable.")},
      {-1, "unknown", personalDataError("PERMISSION_DENIED", "Contacts access is unavailable.")},
  };
  for (const Case& each : cases) {
    contacts_.setStatus(each.status);
    EXPECT_EQ(status(), each.name) << each.status;
    for (const auto& [read, failure] : readFailures()) EXPECT_EQ(failure, each.failure) << read << " " << each.status;
  }

  // Authorized: each read goes on to its own checks.
  contacts_.setStatus(3);
  EXPECT_EQ(status(), "authorized");
  // The inputs are still invalid, so a failure is expected from each read; what matters is that it
  // no longer speaks of permission. An empty text would mean that a read had accepted bad input.
  for (const auto& [read, failure] : readFailures()) {
    EXPECT_EQ(failure.find("PERMISSION"), std::string::npos) << read << ": " << failure;
    EXPECT_NE(failure, "") << read;
  }
  // Holds over all six statuses: neither asking for the name nor a failed read makes the provider
  // put a request to the user.
  EXPECT_EQ(contacts_.provider->requests(ContactsService::contacts), 0);
}

TEST_F(ContactsStoreServiceTest, RequestingAccessAnswersTheStatusAfterwardsAndPassesTheProvidersErrorOn) {
  // Declined: an answer, not an error.
  contacts_.provider->setAnswer(ContactsService::contacts, ContactsAnswer::decline());
  EXPECT_EQ(request(), "denied");
  EXPECT_EQ(contacts_.provider->requests(ContactsService::contacts), 1);

  // The declined request left the status at denied, so it is put back to undetermined before the
  // next answer is tried.
  contacts_.setStatus(0);
  contacts_.provider->setAnswer(ContactsService::contacts, ContactsAnswer::grant());
  EXPECT_EQ(request(), "authorized");
  // Already authorized: the system decides whether to ask; the answer stands.
  EXPECT_EQ(request(), "authorized");
  // One declined request, one granted and one repeated while authorized make three: requestAccess
  // goes to the provider even when the status is already settled.
  EXPECT_EQ(contacts_.provider->requests(ContactsService::contacts), 3);

  contacts_.setStatus(0);
  const platform::Error refusal("TestPermissionDomain", 9);
  // The provider's error must arrive with its own type, domain and code. Were it turned into a
  // NativeMethodError, the catch below would not match and the exception would fail the test.
  contacts_.provider->setAnswer(ContactsService::contacts, ContactsAnswer::fail(std::make_exception_ptr(refusal)));
  try {
    request();
    ADD_FAILURE() << "the request succeeded";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.domain(), "TestPermissionDomain");
    EXPECT_EQ(error.code(), 9);
  }
}

TEST_F(ContactsStoreServiceTest, OtherCallsRunWhileARequestWaitsForTheUser) {
  contacts_.provider->setAnswer(ContactsService::contacts, ContactsAnswer::hold());
  // The task's closure holds its own shared pointer, so the store stays alive for as long as the
  // request is suspended, without relying on the fixture.
  auto store = store_;
  platform::Task<std::string> asking([store] { return store->requestAccess(); });
  // Until the provider has counted the request, the task may not have started, and the checks
  // below would say nothing about a store with a request outstanding.
  platform::testing::runMainUntil([&] { return contacts_.provider->requests(ContactsService::contacts) == 1; });
  // The store is free meanwhile.
  EXPECT_EQ(status(), "not-determined");
  EXPECT_EQ(taskFailureOf([&] { return store_->meContact({}); }),
            personalDataError("PERMISSION_NOT_DETERMINED", "Contacts access has not been requested."));

  // An assertion that ends the test, because with no held request to answer the wait on the next
  // line would have nothing to complete it.
  ASSERT_TRUE(contacts_.provider->answerHeldRequests(ContactsService::contacts, ContactsAnswer::grant()));
  EXPECT_EQ(platform::MainRunLoop::waitFor(asking), "authorized");
}

TEST_F(ContactsStoreServiceTest, ACancelledRequestEndsWhileTheUserStillDecides) {
  contacts_.provider->setAnswer(ContactsService::contacts, ContactsAnswer::hold());
  auto store = store_;
  platform::Task<std::string> asking([store] { return store->requestAccess(); });
  platform::testing::runMainUntil([&] { return contacts_.provider->requests(ContactsService::contacts) == 1; });
  // Cancelled after the request has reached the provider and before any answer exists, so the wait
  // can end through the cancellation alone.
  asking.cancel();
  EXPECT_THROW(platform::MainRunLoop::waitFor(asking), platform::CancellationError);
  // The user's later answer reaches the platform alone.
  EXPECT_TRUE(contacts_.provider->answerHeldRequests(ContactsService::contacts, ContactsAnswer::grant()));
  EXPECT_EQ(status(), "authorized");
}

TEST(ContactsStoreServiceAccess, WithoutTheAddressBookServiceAccessIsRestrictedAndNobodyIsAsked) {
  platform::testing::NoSessionBus noBus;
  auto provider = std::make_shared<platform::HeadlessPermissionProvider>();
  // Status and answer are both set to allow access, so "restricted" below can come from nothing
  // but the absent service. The bus is taken away before the store is built.
  provider->setStatus(ContactsService::contacts, 3);
  provider->setAnswer(ContactsService::contacts, ContactsAnswer::grant());
  platform::PermissionProvider::install(provider);
  const auto store = std::make_shared<ContactsStoreService>();

  EXPECT_EQ(runContacts([&] { return store->authorizationStatusName(); }), "restricted");
  EXPECT_EQ(runContacts([&] { return store->requestAccess(); }), "restricted");
  EXPECT_EQ(provider->requests(ContactsService::contacts), 0);
  EXPECT_EQ(taskFailureOf([&] { return store->getContact("system-address-book/x", {}); }),
            personalDataError("PERMISSION_DENIED", "Contacts access is denied or restricted."));
  // The provider is installed for the whole process and this test has no fixture to remove it, so
  // it is taken out here before later tests run.
  platform::PermissionProvider::install(nullptr);
}

TEST(ContactsStoreServiceFields, NamesAreCheckedExactlyAndSelectTheirKeysInTheTablesOrder) {
  using Key = cn::ContactKey;
  const std::vector<Key> base = {Key::identifier, Key::organizationName, Key::fullNameFormatter};
  EXPECT_EQ(ContactsStoreService::fetchKeys({}), base);
  // The organisation is among the base keys already.
  EXPECT_EQ(ContactsStoreService::fetchKeys({"organization"}), base);
  // The fields are asked for in the order image, relations, emails, name, yet the name keys come
  // first and the image key last: the order of the request has no influence on the result.
  std::vector<Key> expected = base;
  expected.insert(expected.end(), {Key::namePrefix, Key::givenName, Key::middleName, Key::familyName,
                                   Key::previousFamilyName, Key::nameSuffix, Key::emailAddresses,
                                   Key::contactRelations, Key::imageDataAvailable});
  EXPECT_EQ(ContactsStoreService::fetchKeys({"imageMetadata", "relations", "emails", "name"}), expected);

  // An update fetches the image itself in place of the flag that says whether there is one. The
  // loop rules out repeats among the keys present; the separate count of instantMessageAddresses
  // also fails if that key is absent.
  const std::vector<Key> update = ContactsStoreService::updateFetchKeys();
  ASSERT_EQ(update.size(), 28u);
  EXPECT_TRUE(std::equal(base.begin(), base.end(), update.begin()));
  EXPECT_EQ(update.back(), Key::imageData);
  EXPECT_EQ(std::count(update.begin(), update.end(), Key::imageDataAvailable), 0);
  for (Key key : update) EXPECT_EQ(std::count(update.begin(), update.end(), key), 1) << cn::contactKeyDescription(key);
  EXPECT_EQ(std::count(update.begin(), update.end(), Key::instantMessageAddresses), 1);

  const std::vector<std::string> repeated = {"emails", "emails", "name"};
  EXPECT_EQ(ContactsStoreService::requireSupportedFields(repeated),
            (std::set<std::string, std::less<>>{"emails", "name"}));
  const std::vector<std::string> all = contactFieldNames();
  // The result is a set, so a size of 18 shows that the listed names are all accepted and that 18
  // of them are distinct.
  EXPECT_EQ(ContactsStoreService::requireSupportedFields(all).size(), 18u);
  const std::string unsupported =
      personalDataError("INVALID_FIELD", "One or more requested contact fields are unsupported.");
  // Matching takes no account of near misses: other case, a leading space and an empty name are
  // refused. One bad name refuses the whole list even beside a good one. The bad name stands last
  // in each list, which is why the message prints names.back().
  for (const std::vector<std::string>& names : std::vector<std::vector<std::string>>{
           {"image"}, {"name", "Name"}, {"emails", ""}, {" name"}, {"thumbnail"}}) {
    try {
      ContactsStoreService::requireSupportedFields(names);
      ADD_FAILURE() << names.back() << " was accepted";
    } catch (const NativeMethodError& error) {
      EXPECT_EQ(error.text(), unsupported);
    }
  }
}

TEST(ContactsStoreServiceCursor, ATextIsReadBackOnlyForItsSessionRevisionAndScope) {
  const std::string text = ContactsStoreService::cursorText(groupCursorAt(50));
  // The allowed letters leave out "+", "/" and also "=", so the text is expected without its fill.
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos)
      << text;
  EXPECT_EQ(offsetOfCursor(text), 50);
  EXPECT_EQ(offsetOfCursor(std::nullopt), 0);
  // The cursor is JSON of the five members.
  std::string standard = text;
  // Undoes the URL-safe spelling before decoding: the two letters are swapped back and the fill
  // restored, so that a text of 4n+3 letters gains one "=" and one of 4n+2 gains two.
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  while (standard.size() % 4 != 0) standard.push_back('=');
  platform::Data bytes;
  ASSERT_TRUE(platform::Data::fromBase64(standard, bytes));
  const json::value content = json::parse(bytes.asStringView());
  EXPECT_EQ(content, json::parse(R"({"version": 1, "offset": 50, "session": "S", "revision": 4,
                                     "scope": "\u001fg1\u001fgiven-name"})"));

  using std::string_literals::operator""s;
  struct Binding {
    std::string session;
    std::int64_t revision;
    std::string scope;
  };
  // Each row departs from the cursor's own binding in one part: another session, its letter in
  // lower case, a newer and an older revision, another sort, a moved separator, an empty group.
  // The "family-name" literal is split because f and a are hex digits and would be drawn into the
  // \x1f escape.
  for (const Binding& other : std::vector<Binding>{{"T", 4, cursorScopeOfGroup},
                                                   {"s", 4, cursorScopeOfGroup},
                                                   {"S", 5, cursorScopeOfGroup},
                                                   {"S", 3, cursorScopeOfGroup},
                                                   {"S", 4, "\x1fg1\x1f" "family-name"s},
                                                   {"S", 4, "g1\x1f\x1fgiven-name"s},
                                                   {"S", 4, "\x1f\x1fgiven-name"s}}) {
    EXPECT_THROW(ContactsStoreService::cursorOffset(text, other.session, other.revision, other.scope),
                 NativeMethodError)
        << other.session << " " << other.revision;
  }
}

TEST(ContactsStoreServiceCursor, OnlyStrictBase64OfTheFiveMembersIsAccepted) {
  // A session of "~" and "?" gives a text with both URL-safe letters ("~"
  // and "?" end in the bit patterns they stand for; a run of five holds
  // three bytes on a Base64 boundary wherever the run begins); written in
  // the standard alphabet, with and without its fill, it reads the same.
  const std::string oddSession = "S~~~~~?????";
  std::string urlSafe;
  std::int64_t offset = 0;
  // Looks for a text that needs fill. The empty start has length 0, so the body runs at least
  // once, and going from offset 9 to 10 adds a digit, which shifts the length. The increment also
  // follows the final pass, hence the step back: if offset 0 already fits, the loop leaves 1 and
  // the decrement restores 0.
  for (; offset < 100 && urlSafe.size() % 4 == 0; ++offset) {
    urlSafe = ContactsStoreService::cursorText(groupCursorAt(offset, oddSession));
  }
  --offset;
  // Without both letters and a length that needs fill, the spellings compared below would be the
  // same text and prove nothing; the fill count 4 - size % 4 would also come to 4 instead of 1 or
  // 2.
  ASSERT_NE(urlSafe.find('-'), std::string::npos) << urlSafe;
  ASSERT_NE(urlSafe.find('_'), std::string::npos) << urlSafe;
  ASSERT_NE(urlSafe.size() % 4, 0u);
  std::string standard = urlSafe;
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  std::string padded = standard;
  while (padded.size() % 4 != 0) padded.push_back('=');
  EXPECT_EQ(offsetOfCursor(urlSafe, oddSession), offset);
  EXPECT_EQ(offsetOfCursor(standard, oddSession), offset);
  EXPECT_EQ(offsetOfCursor(padded, oddSession), offset);
  EXPECT_EQ(offsetOfCursor(urlSafe + std::string(4 - urlSafe.size() % 4, '='), oddSession), offset);
  // Four more fill signs keep the length a multiple of four, so a check of the length alone would
  // let this through.
  EXPECT_EQ(offsetOfCursor(padded + "====", oddSession), std::nullopt);

  const std::string scope = R"("scope": "\u001fg1\u001fgiven-name")";
  // 9223372036854775807 is read back unchanged; the last refused case below is one higher and no
  // longer fits the signed type.
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  // No upper bound on the offset; extra members are ignored.
  EXPECT_EQ(offsetOfCursor(forgedCursor(R"({"version":1,"offset":)" + std::to_string(largest) +
                                        R"(,"session":"S","revision":4,)" + scope + "}")),
            largest);
  EXPECT_EQ(offsetOfCursor(forgedCursor(R"({"version":1,"offset":7,"session":"S","revision":4,"extra":[1],)" +
                                        scope + "}")),
            7);

  // These are made from a text that was just accepted and are read with its own session, so the
  // single changed letter is the sole cause of refusal. Most cases insert a letter; the "."
  // replaces one and keeps the length.
  const std::vector<std::pair<std::string, std::string>> notBase64 = {
      {"a space", urlSafe.substr(0, 4) + " " + urlSafe.substr(4)},
      {"a line break", urlSafe.substr(0, 4) + "\n" + urlSafe.substr(4)},
      {"a stray fill", urlSafe.substr(0, 4) + "=" + urlSafe.substr(4)},
      {"a letter of another alphabet", urlSafe.substr(0, 4) + "." + urlSafe.substr(5)},
      {"one letter too many", urlSafe + "A"},
  };
  for (const auto& [what, cursor] : notBase64) EXPECT_EQ(offsetOfCursor(cursor, oddSession), std::nullopt) << what;

  // Here the session, revision and scope match wherever they are given, so each refusal comes from
  // the fault its label names. An empty text is not the same as no cursor: it is refused, whereas
  // no cursor starts at 0.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"empty", ""},
      {"not JSON", forgedCursor("version 1")},
      {"an array", forgedCursor(R"([1, 7, "S", 4, ""])")},
      {"a negative offset", forgedCursor(R"({"version":1,"offset":-1,"session":"S","revision":4,)" + scope + "}")},
      {"version 2", forgedCursor(R"({"version":2,"offset":7,"session":"S","revision":4,)" + scope + "}")},
      {"no version", forgedCursor(R"({"offset":7,"session":"S","revision":4,)" + scope + "}")},
      {"no offset", forgedCursor(R"({"version":1,"session":"S","revision":4,)" + scope + "}")},
      {"no session", forgedCursor(R"({"version":1,"offset":7,"revision":4,)" + scope + "}")},
      {"no revision", forgedCursor(R"({"version":1,"offset":7,"session":"S",)" + scope + "}")},
      {"no scope", forgedCursor(R"({"version":1,"offset":7,"session":"S","revision":4})")},
      {"a text offset", forgedCursor(R"({"version":1,"offset":"7","session":"S","revision":4,)" + scope + "}")},
      {"an offset past 64 bits",
       forgedCursor(R"({"version":1,"offset":9223372036854775808,"session":"S","revision":4,)" + scope + "}")},
  };
  for (const auto& [what, cursor] : refused) EXPECT_EQ(offsetOfCursor(cursor), std::nullopt) << what;
}

/// A service whose changes the test drives, with the backend connection on
/// a pipe and the event's window on a manual clock.
class ContactsStoreChangeTest : public ::testing::Test {
 protected:
  // A destructor's body runs before the members are destroyed, so the connection is closed while
  // the pipe of backend_ still exists.
  ~ContactsStoreChangeTest() override {
    testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  }

  // The read runs in a task isolated to the store, in turn with the store's own work, instead of
  // touching the count from the test's thread.
  std::int64_t revisionOf(const std::shared_ptr<ContactsStoreService>& store) {
    platform::Task<std::int64_t> reading([store]() -> platform::Async<std::int64_t> { co_return store->revision(); },
                                         platform::TaskOptions().withIsolation(store));
    return platform::MainRunLoop::waitFor(reading);
  }
  // The emitter is shared by the process, so this tells whether a note under "contacts" is
  // waiting, whichever service handed it on.
  bool contactsPending() {
    return runContacts([]() -> platform::Async<bool> {
      co_return co_await PersonalDataChangeEmitter::shared()->isPending("contacts");
    });
  }
  std::vector<std::string> changeEvents() {
    std::vector<std::string> methods;
    for (const auto& line : backend_.sink.lines()) methods.emplace_back(json::parse(line).at("method").as_string());
    return methods;
  }

  contactstesting::ContactsFixture contacts_;
  testing::EarlierEventsSent earlier_;
  platform::ManualClock clock_;
  testing::PipeBackend backend_;
};

TEST_F(ContactsStoreChangeTest, TenChangesRaiseTheRevisionByTenAndSendOneEvent) {
  testing::onMain([handle = backend_.stdinHandle()]() -> platform::Async<void> {
    co_await TovelIPC::nodeStdio()->connect(handle);
  });
  const auto store = ContactsStoreService::make();
  // A service let go is no longer told of changes.
  ContactsStoreService::make().reset();
  // Parsing the session and printing it again must give the same text, which pins the spelling as
  // well as the form. If parsing fails, the default UUID takes its place and the comparison fails
  // without reading an empty optional.
  const std::string session = store->cursorSession();
  EXPECT_EQ(platform::UUID::fromString(session).value_or(platform::UUID()).uuidString(), session);
  // Every service made here has a session of its own, and since a cursor is bound to its session,
  // one issued by another service is refused.
  EXPECT_NE(ContactsStoreService::make()->cursorSession(), session);
  EXPECT_EQ(revisionOf(store), 0);

  for (int change = 0; change < 10; ++change) contacts_.memory->postChange();
  // Waits for at least ten and then checks for exactly ten, so a change counted twice shows up as
  // a wrong number and not as a wait that misses its value.
  platform::testing::runMainUntil([&] { return revisionOf(store) >= 10; });
  EXPECT_EQ(revisionOf(store), 10);
  // Every count has handed its note on by now; one event waits for the
  // window.
  EXPECT_TRUE(contactsPending());
  // One sleeper for ten changes shows that they share a single window. The clock moves by hand, so
  // the event cannot go out before the advance below.
  platform::testing::runMainUntil([&] { return clock_.pendingSleeperCount() == 1; });
  EXPECT_TRUE(changeEvents().empty());
  clock_.advance(250ms);
  EXPECT_EQ(backend_.sink.waitForLines(1).size(), 1u);
  // Waiting for the first line proves at least one event. The emitter must be idle, with no
  // further sleeper, before the full list can show that there was no second one.
  platform::testing::runMainUntil([&] { return !contactsPending(); });
  EXPECT_EQ(clock_.pendingSleeperCount(), 0u);
  EXPECT_EQ(changeEvents(), std::vector<std::string>{"notify:contacts:changed"});
  EXPECT_EQ(json::parse(backend_.sink.lines().front()).at("params"), json::parse(R"({"reason": "store-changed"})"));
  // Sending the event leaves the revision alone; it counts changes, not notifications.
  EXPECT_EQ(revisionOf(store), 10);
}

}  // namespace tovel
