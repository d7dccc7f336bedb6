// The connection's address-book calls against a real address-book service on
// the program's private bus (see EDSSandboxInstallation.cpp).

#include <gtest/gtest.h>
#include <libebook/libebook.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EDSContactQueries.hpp"
#include "EDSErrorTesting.hpp"
#include "Platform/EvolutionData/EDSConnection.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelTesting/EDSSandbox.hpp"
#include "TovelTesting/Polling.hpp"

using platform::eds::ChangeArea;
using edserrortesting::edsErrorCodeOf;
using edserrortesting::onceAnswered;
using platform::eds::ClientKind;
using platform::eds::Connection;
using platform::eds::ContactCard;
using platform::eds::ContactFilter;
using platform::eds::ContactOrder;
using platform::eds::EDSErrorCode;
using platform::eds::ListenTo;
using platform::testing::EDSSandbox;
using platform::testing::EDSSandboxEnvironment;
using platform::testing::eventually;

namespace TOVEL_UNITY_ID {

constexpr const char* bookParentUid = "local-stub";

/// An address book of the test's own under the local parent, removed at the end.
struct ScratchBook {
  // Held by reference and used again in the destructor, so the connection has to be declared
  // before the book and outlive it.
  Connection& connection;
  std::string uid;
  // The source is created in the initialiser: if createSource throws, no ScratchBook exists and
  // the destructor does not run, so there is nothing to remove.
  explicit ScratchBook(Connection& connection, const std::string& name = "Scratch book")
      : connection(connection), uid(connection.createSource(ClientKind::addressBook, bookParentUid, name, "")) {}
  ~ScratchBook() {
    // An exception leaving a destructor would end the whole test program, so a failed removal is
    // swallowed here.
    try {
      connection.removeSource(uid);
    } catch (...) {
      // Already removed by the test.
    }
  }
};

// The space in FN is written only when both parts are there: ("Ann", "Lee") gives "FN:Ann Lee" and
// "N:Lee;Ann;;;", while ("Carl", "") gives "FN:Carl" and "N:;Carl;;;". `extra` goes in directly
// before END, so it must consist of whole lines that end in CRLF.
std::string card(const std::string& given, const std::string& family, const std::string& extra = "") {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + given + (given.empty() || family.empty() ? "" : " ") + family +
         "\r\nN:" + family + ";" + given + ";;;\r\n" + extra + "END:VCARD\r\n";
}

// The X-EVOLUTION-LIST property is what makes this card a list to the service; without it the name
// alone would be an ordinary contact.
std::string listCard(const std::string& name) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nX-EVOLUTION-LIST:TRUE\r\nEND:VCARD\r\n";
}

/// `text` without its folding.
std::string unfolded(std::string text) {
  // The search resumes at the place of the erased fold, not after it, because the text that moved
  // up may begin with another fold. The three characters erased are CR, LF and the space.
  for (auto at = text.find("\r\n "); at != std::string::npos; at = text.find("\r\n ", at)) text.erase(at, 3);
  return text;
}

/// The full names of `cards`, in order.
std::vector<std::string> namesOf(const std::vector<ContactCard>& cards) {
  std::vector<std::string> names;
  for (const auto& card : cards) {
    // The leading newline ties the match to the start of a line, so a property whose name merely
    // ends in FN is not taken. The 4 added below skips "\nFN:"; a card ending its line with
    // "\nFN:Ann Lee\r" gives "Ann Lee".
    const auto start = card.vcard.find("\nFN:");
    const auto end = card.vcard.find('\r', start + 4);
    // A card without an FN line still gets an entry, an empty one, so the result keeps one name
    // for each card and positions stay comparable.
    names.push_back(start == std::string::npos ? "" : card.vcard.substr(start + 4, end - start - 4));
  }
  return names;
}

// For reads whose order is not under test. Cards with equal names collapse into one entry, so a
// test that has to see duplicates needs namesOf instead.
std::set<std::string> nameSetOf(const std::vector<ContactCard>& cards) {
  const auto names = namesOf(cards);
  return {names.begin(), names.end()};
}

// The listener holds a pointer to this object, so it has to be removed from its connection before
// the object goes. The count is locked on both sides because the listener may be called on a
// thread other than the one that reads it.
struct HeardBookChanges {
  std::mutex mutex;
  std::size_t books = 0;
  Connection::Listener listener() {
    return [this](ChangeArea area) {
      std::lock_guard lock(mutex);
      if (area == ChangeArea::addressBooks) ++books;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return books;
  }
};


/// `root` and the processes it started, and theirs.
std::vector<pid_t> processTree(pid_t root) {
  // Breadth first: the vector is both the result and the queue, and it grows while the loop runs.
  // That is why the loop counts with an index; push_back may move the elements and would
  // invalidate an iterator.
  std::vector<pid_t> tree{root};
  for (std::size_t index = 0; index < tree.size(); ++index) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      // In /proc only the folders with purely numeric names are processes.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      // The process name stands in parentheses and may itself hold spaces or a closing
      // parenthesis, so the fields are read from behind the last one: "42 (a) b) S 7" gives state
      // S and parent 7. A process that ended since the folder was listed has no line to read and
      // is skipped.
      if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
      std::istringstream fields(line.substr(line.rfind(')') + 1));
      std::string state;
      long parent = 0;
      if (fields >> state >> parent && parent == tree[index]) tree.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return tree;
}

/// Another program using the address-book service: a libebook client of its own.
class PeerBook {
 public:
  explicit PeerBook(const std::string& bookUid) {
    GError* error = nullptr;
    registry_ = e_source_registry_new_sync(nullptr, &error);
    check(error);
    ESource* source = e_source_registry_ref_source(registry_, bookUid.c_str());
    if (source == nullptr) throw std::runtime_error("no source " + bookUid);
    // Waits up to 30 seconds for the book's backend to be connected, since the call may have to
    // start the factory first.
    client_ = E_BOOK_CLIENT(e_book_client_connect_sync(source, 30, nullptr, &error));
    // Released before the check below, which throws when the connection failed; the client keeps
    // what it needs of the source.
    g_object_unref(source);
    check(error);
  }
  ~PeerBook() {
    if (client_ != nullptr) g_object_unref(client_);
    if (registry_ != nullptr) g_object_unref(registry_);
  }
  PeerBook(const PeerBook&) = delete;
  PeerBook& operator=(const PeerBook&) = delete;

  // Sends the query text as it stands, without contactQuery, so a test can ask the service how it
  // evaluates a given expression. Only UIDs are fetched, as the count is all that is wanted. An
  // error throws; no match gives 0.
  std::size_t countMatching(const char* query) {
    GSList* uids = nullptr;
    GError* error = nullptr;
    e_book_client_get_contacts_uids_sync(client_, query, &uids, nullptr, &error);
    check(error);
    const std::size_t count = g_slist_length(uids);
    g_slist_free_full(uids, g_free);
    return count;
  }

  // Adds the card through this client and not through the connection under test, so whatever a
  // listener then hears came from the service's notification. The returned UID is not needed, but
  // it belongs to the caller and is freed.
  void add(const std::string& vcard) {
    EContact* contact = e_contact_new_from_vcard(vcard.c_str());
    GError* error = nullptr;
    gchar* uid = nullptr;
    e_book_client_add_contact_sync(client_, contact, E_BOOK_OPERATION_FLAG_NONE, &uid, nullptr, &error);
    g_free(uid);
    g_object_unref(contact);
    // Comes last so that the contact and the UID are released even when this throws.
    check(error);
  }

 private:
  // Takes ownership of the error. The message is copied out first because it is freed together
  // with the error; a null error means success and does nothing.
  static void check(GError* error) {
    if (error == nullptr) return;
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  ESourceRegistry* registry_ = nullptr;
  EBookClient* client_ = nullptr;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// Compares the generated text itself, so no service is asked. A change in how contactQuery nests
// or escapes its parts shows up here first.
TEST(EDSContactQueries, CallerTextOnlyEverStandsInEscapedLiterals) {
  // The quote would end a string literal, the middle would add an expression that is true of
  // everything, and the final backslash would swallow the literal's closing quote. Escaped, the
  // quote becomes \" and the backslash \\, and the whole stays one value.
  const std::string hostile = "a\" ) (or #t \\";
  struct Case {
    ContactFilter filter;
    const char* query;
  };
  // The spacing is part of the comparison: the library's builder puts two spaces before a value,
  // as in (is "list"  "1"), while phoneQuery writes its own test with one. The hostile phone text
  // carries a real number because phoneQuery returns nothing when it can read none, and then there
  // would be no escaping to look at. Two UIDs are given since a single test is used without the
  // "or" around it.
  const Case cases[] = {
      {{ContactFilter::Kind::all, "", {}}, "(not (is \"list\"  \"1\"))"},
      {{ContactFilter::Kind::lists, "", {}}, "(exists \"list\")"},
      {{ContactFilter::Kind::emailContains, hostile, {}},
       "(and (not (is \"list\"  \"1\")) (contains \"email\"  \"a\\\" ) (or #t \\\\\") )"},
      {{ContactFilter::Kind::phoneMatches, "+1 555 0100", {}},
       "(and (not (is \"list\"  \"1\")) (eqphone_national \"phone\" \"+1 555 0100\" \"GB\"))"},
      {{ContactFilter::Kind::phoneMatches, hostile + " 020 7946 0018", {}},
       "(and (not (is \"list\"  \"1\")) (eqphone_national \"phone\" \"a\\\" ) (or #t \\\\ 020 7946 0018\" \"GB\"))"},
      {{ContactFilter::Kind::uids, "", {"one", hostile}},
       "(and (not (is \"list\"  \"1\")) (or (is \"id\"  \"one\") (is \"id\"  \"a\\\" ) (or #t \\\\\") ) )"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::eds::contactQuery(c.filter, "GB"), c.query) << c.query;
  // Selecting nothing asks nothing: no UIDs, or text that is no phone number.
  EXPECT_EQ(platform::eds::contactQuery({ContactFilter::Kind::uids, "", {}}, "GB"), std::nullopt);
  EXPECT_EQ(platform::eds::contactQuery({ContactFilter::Kind::phoneMatches, "no number", {}}, "GB"), std::nullopt);
  // Without a region only numbers with a country code can be read.
  EXPECT_EQ(platform::eds::contactQuery({ContactFilter::Kind::phoneMatches, "020 7946 0018", {}}, "ZZ"), std::nullopt);
  EXPECT_NE(platform::eds::contactQuery({ContactFilter::Kind::phoneMatches, "+44 20 7946 0018", {}}, "ZZ"),
            std::nullopt);
  // A region counts only as two capitals directly after the first underscore, followed by the end,
  // a dot or an at sign. In "sr_RS@latin" the underscore is at 2, the region is at 3 and 4, and
  // the "@" at 5 ends it. "en_gb" fails on its small letters and "en_GBR" on the R that follows.
  for (const auto& [locale, region] : std::vector<std::pair<std::string, std::string>>{
           {"en_GB.UTF-8", "GB"}, {"de_CH", "CH"}, {"sr_RS@latin", "RS"}, {"C", "ZZ"}, {"", "ZZ"}, {"en_gb", "ZZ"},
           {"en_GBR", "ZZ"}}) {
    EXPECT_EQ(platform::eds::phoneRegionOfLocale(locale), region) << locale;
  }
  const auto byName = platform::eds::contactQuery({ContactFilter::Kind::nameContains, "Ann", {}}, "GB");
  ASSERT_TRUE(byName.has_value());
  // Looks for the parts and not the whole text: a name search has to cover the four name fields,
  // or a contact known only by a nickname would be missed.
  for (const char* field : {"full_name", "given_name", "family_name", "nickname"}) {
    EXPECT_NE(byName->find(std::string("(contains \"") + field + "\"  \"Ann\")"), std::string::npos) << field;
  }
}

// The steps build on one another: three cards are stored, Ann is renamed, then Ann and Bob are
// removed, which leaves Chloé for the last read. The refused calls come after that.
TEST(EDSAddressBooks, CardsAreCreatedFoundChangedAndRemoved) {
  Connection connection;
  ScratchBook book(connection);
  EXPECT_TRUE(connection.contacts(book.uid, {}).empty());
  EXPECT_FALSE(connection.isReadOnly(ClientKind::addressBook, book.uid));

  // A UID in the text is the service's to replace.
  const auto uids = connection.createContacts(
      book.uid, {card("Ann", "Lee", "UID:mine\r\nEMAIL;TYPE=WORK:Ann.Lee@Example.com\r\nTEL;TYPE=CELL:+1 555 0100\r\n"),
                 card("Bob", "Ng", "NICKNAME:Bobby\r\nEMAIL:bob@other.org\r\nTEL:020 7946 0018\r\n"),
                 card("Chloé", "Martin", "")});
  ASSERT_EQ(uids.size(), 3u);
  EXPECT_EQ(std::count(uids.begin(), uids.end(), "mine"), 0);
  EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), 3u);
  auto all = connection.contacts(book.uid, {});
  EXPECT_EQ(nameSetOf(all), (std::set<std::string>{"Ann Lee", "Bob Ng", "Chloé Martin"}));
  // The UID has to stand in the card's text as well as in the result's field, because
  // modifyContacts learns from the text which card to replace.
  for (const auto& stored : all) EXPECT_NE(stored.vcard.find("UID:" + stored.uid), std::string::npos);

  struct Case {
    ContactFilter filter;
    std::set<std::string> names;
  };
  // The rows show how the service compares: case and accents do not count ("chloe" finds Chloé),
  // and phone numbers match by value, not by spelling ("+15550100" finds "+1 555 0100"). Query
  // syntax in the text is only text and finds nothing. An unknown UID is passed over without an
  // error, and an empty UID list selects no card rather than the whole book.
  const Case cases[] = {
      {{ContactFilter::Kind::nameContains, "ann", {}}, {"Ann Lee"}},
      {{ContactFilter::Kind::nameContains, "BOBBY", {}}, {"Bob Ng"}},
      {{ContactFilter::Kind::nameContains, "chloe", {}}, {"Chloé Martin"}},
      {{ContactFilter::Kind::nameContains, "\") #t (\"", {}}, {}},
      {{ContactFilter::Kind::emailContains, "example.COM", {}}, {"Ann Lee"}},
      {{ContactFilter::Kind::emailContains, "@", {}}, {"Ann Lee", "Bob Ng"}},
      {{ContactFilter::Kind::phoneMatches, "+15550100", {}}, {"Ann Lee"}},
      {{ContactFilter::Kind::phoneMatches, "555 0101", {}}, {}},
      {{ContactFilter::Kind::uids, "", {uids[0], uids[2], "missing"}}, {"Ann Lee", "Chloé Martin"}},
      {{ContactFilter::Kind::uids, "", {}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nameSetOf(connection.contacts(book.uid, c.filter)), c.names) << c.filter.text;
  }

  // A change replaces the stored card; a removal takes the cards away.
  auto ann = connection.contacts(book.uid, {ContactFilter::Kind::uids, "", {uids[0]}});
  // Fatal on failure, because the next line reads the first element.
  ASSERT_EQ(ann.size(), 1u);
  std::string changed = ann[0].vcard;
  // "FN:Ann Lee" is 10 characters long, so exactly that is replaced. The rest of the card, its UID
  // included, goes back as it was stored.
  changed.replace(changed.find("FN:Ann Lee"), 10, "FN:Ann Lee-Smith");
  connection.modifyContacts(book.uid, {changed});
  EXPECT_EQ(namesOf(connection.contacts(book.uid, {ContactFilter::Kind::uids, "", {uids[0]}})),
            std::vector<std::string>{"Ann Lee-Smith"});
  connection.removeContacts(book.uid, {uids[0], uids[1]});
  EXPECT_EQ(nameSetOf(connection.contacts(book.uid, {})), std::set<std::string>{"Chloé Martin"});

  // What the service refuses is its error; what cannot be read never reaches it.
  try {
    // This card has a UID, so it gets as far as the service, which knows no such card. The one
    // further down has none and is turned away as an invalid component.
    connection.modifyContacts(book.uid, {card("Nobody", "Here", "UID:not-there\r\n")});
    ADD_FAILURE() << "a missing card was changed";
  } catch (const platform::Error& error) {
    const auto* domain = error.userInfo().get<std::string>(platform::eds::edsServiceErrorDomainKey);
    EXPECT_TRUE(platform::eds::isNotFoundError(error))
        << error.localizedDescription() << " " << (domain ? *domain : "-") << " " << error.code();
  }
  EXPECT_EQ(edsErrorCodeOf([&] { connection.modifyContacts(book.uid, {card("No", "Uid")}); }),
            static_cast<int>(EDSErrorCode::invalidComponent));
  EXPECT_EQ(edsErrorCodeOf([&] { connection.createContacts(book.uid, {"no card at all"}); }),
            static_cast<int>(EDSErrorCode::invalidComponent));
  EXPECT_EQ(edsErrorCodeOf([&] { connection.contacts("no-such-book", {}); }),
            static_cast<int>(EDSErrorCode::sourceNotFound));
  // This source exists but is a calendar, so the error is about its kind and not about a missing
  // source.
  EXPECT_EQ(edsErrorCodeOf([&] { connection.contacts("system-calendar", {}); }),
            static_cast<int>(EDSErrorCode::wrongKind));
}

TEST(EDSAddressBooks, ListsAreFoundByExistenceOfTheirMarkAndLeftOutOfEveryOtherQuery) {
  Connection connection;
  ScratchBook book(connection);
  connection.createContacts(book.uid, {card("Ann", "Lee", "EMAIL:ann@example.com\r\n"), listCard("Ann's friends"),
                                       listCard("Family")});
  EXPECT_EQ(nameSetOf(connection.contacts(book.uid, {ContactFilter::Kind::lists, "", {}})),
            (std::set<std::string>{"Ann's friends", "Family"}));
  EXPECT_EQ(nameSetOf(connection.contacts(book.uid, {})), std::set<std::string>{"Ann Lee"});
  // "Ann's friends" contains "ann" too, so the name test alone would return it; only the added
  // list exclusion keeps it out.
  EXPECT_EQ(nameSetOf(connection.contacts(book.uid, {ContactFilter::Kind::nameContains, "ann", {}})),
            std::set<std::string>{"Ann Lee"});
  EXPECT_EQ(namesOf(connection.sortedContacts(book.uid, {}, ContactOrder::givenFamilyUid, 0, 10)),
            std::vector<std::string>{"Ann Lee"});

  // The service's "is" test of the list field with "TRUE" matches no list,
  // so its negation would keep them; "exists" finds them, and so does "is"
  // with "1" (the database's boolean column), whose negation leaves them out.
  PeerBook peer(book.uid);
  // Two of the three stored cards are lists, so a test that recognises them counts 2 and its
  // negation 1. The "TRUE" form counts 0 and 3 instead, which would let lists into ordinary reads.
  EXPECT_EQ(peer.countMatching("(exists \"list\")"), 2u);
  EXPECT_EQ(peer.countMatching("(is \"list\" \"TRUE\")"), 0u);
  EXPECT_EQ(peer.countMatching("(not (is \"list\" \"TRUE\"))"), 3u);
  EXPECT_EQ(peer.countMatching("(not (exists \"list\"))"), 1u);
  EXPECT_EQ(peer.countMatching("(is \"list\" \"1\")"), 2u);
  EXPECT_EQ(peer.countMatching("(not (is \"list\" \"1\"))"), 1u);
  // A sorted read leaves the lists out from its first card on.
  EXPECT_TRUE(connection.sortedContacts(book.uid, {}, ContactOrder::familyGivenUid, 1, 10).empty());
}

// The expected orders are written out by hand and then serve as the reference for the paged reads
// and for the sort keys.
TEST(EDSAddressBooks, SortedReadsSkipWithTheCursorInBothNameOrders) {
  Connection connection;
  ScratchBook book(connection);
  // Names that sort differently by given and by family name, with case,
  // accents and missing parts, and two alike (ordered by their UIDs).
  connection.createContacts(book.uid, {card("anna", "Zimmer"), card("Ben", "Adams"), card("Émile", "Moreau"),
                                       card("Eve", "Moreau"), card("Carl", ""), card("", "Baker"),
                                       card("Dora", "Adams"), card("Dora", "Adams"), listCard("A list")});
  // A missing given name sorts first, which puts Baker at the top. Case and accents do not decide:
  // anna comes before Ben, and Émile before Eve because m comes before v. "A list" is in the book
  // but must not appear.
  const std::vector<std::string> byGiven{"Baker", "anna Zimmer", "Ben Adams", "Carl", "Dora Adams",
                                         "Dora Adams", "Émile Moreau", "Eve Moreau"};
  // Here the missing family name puts Carl first. Within one family the given name decides, so Ben
  // comes before the two Doras and Émile before Eve.
  const std::vector<std::string> byFamily{"Carl", "Ben Adams", "Dora Adams", "Dora Adams", "Baker",
                                          "Émile Moreau", "Eve Moreau", "anna Zimmer"};
  struct Case {
    ContactOrder order;
    const std::vector<std::string>& expected;
  };
  for (const Case& c : {Case{ContactOrder::givenFamilyUid, byGiven}, Case{ContactOrder::familyGivenUid, byFamily}}) {
    EXPECT_EQ(namesOf(connection.sortedContacts(book.uid, {}, c.order, 0, 100)), c.expected);
    // Every page from every offset is the slice of the whole.
    for (std::size_t skip = 0; skip <= c.expected.size() + 1; ++skip) {
      for (std::size_t count : {std::size_t{1}, std::size_t{3}}) {
        // Both ends are held to the list's size, so the expected slice stays valid past the end.
        // With eight names, skip 7 and count 3 give the range 7 to 8, one name, while skips 8 and
        // 9 give an empty page.
        const auto begin = std::min(skip, c.expected.size());
        const auto end = std::min(skip + count, c.expected.size());
        EXPECT_EQ(namesOf(connection.sortedContacts(book.uid, {}, c.order, skip, count)),
                  std::vector<std::string>(c.expected.begin() + begin, c.expected.begin() + end))
            << skip << " " << count;
      }
    }
    // The offset does not fit in 32 bits. Cut down to them, 2^40 would become 0 and the read would
    // return the first five cards instead of none.
    EXPECT_TRUE(connection.sortedContacts(book.uid, {}, c.order, std::size_t{1} << 40, 5).empty());
    EXPECT_TRUE(connection.sortedContacts(book.uid, {}, c.order, 0, 0).empty());
    // The sort keys order the cards as the cursor does (what merging books relies on).
    const auto cards = connection.sortedContacts(book.uid, {}, c.order, 0, 100);
    for (std::size_t index = 1; index < cards.size(); ++index) {
      // Strictly less, not less or equal: the two cards named Dora Adams differ only in their
      // UIDs, so the key has to include the UID for the order to be complete.
      EXPECT_LT(connection.contactSortKey(book.uid, cards[index - 1].vcard, c.order),
                connection.contactSortKey(book.uid, cards[index].vcard, c.order))
          << namesOf(cards)[index - 1] << " / " << namesOf(cards)[index];
    }
  }
  // A filter narrows the sorted read.
  EXPECT_EQ(namesOf(connection.sortedContacts(book.uid, {ContactFilter::Kind::nameContains, "adams", {}},
                                              ContactOrder::givenFamilyUid, 1, 10)),
            (std::vector<std::string>{"Dora Adams", "Dora Adams"}));
}

TEST(EDSAddressBooks, PhotosAreKeptAsFilesInTheBooksPhotoFolder) {
  Connection connection;
  ScratchBook book(connection);
  // A small PNG, inline as another program would write it.
  const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  const auto uids = connection.createContacts(book.uid, {card("Pic", "Ture", "PHOTO;ENCODING=b;TYPE=PNG:" + png + "\r\n")});
  ASSERT_EQ(uids.size(), 1u);
  const auto stored = connection.contacts(book.uid, {ContactFilter::Kind::uids, "", uids});
  ASSERT_EQ(stored.size(), 1u);
  const std::string folder = connection.addressBookPhotoFolder(book.uid);
  EXPECT_EQ(std::filesystem::path(folder).filename(), "photos");
  EXPECT_NE(folder.find(book.uid), std::string::npos);
  // The file's URI can be long enough to be folded over several lines; unfolding first keeps the
  // path in one piece.
  const std::string text = unfolded(stored[0].vcard);
  const auto uri = text.find("file://");
  ASSERT_NE(uri, std::string::npos) << text;
  const std::string path = text.substr(uri + 7, text.find('\r', uri) - uri - 7);
  // The added slash makes this a test for being inside the folder; without it a sibling such as
  // "photos-old" would pass as well.
  EXPECT_TRUE(path.starts_with(folder + "/")) << path << " outside " << folder;
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  // The built-in book keeps its files under its old folder name.
  const auto builtIn = std::filesystem::path(connection.addressBookPhotoFolder("system-address-book"));
  // The folder is called "system" and not by the book's UID, so it cannot be found by putting the
  // UID into a path.
  EXPECT_EQ(builtIn.parent_path().filename(), "system");
}

TEST(EDSAddressBooks, ListenersOfAddressBooksHearAnotherProgramsChanges) {
  Connection listening;
  ScratchBook book(listening, "Watched book");
  HeardBookChanges heard;
  const int token = listening.addListener(heard.listener(), ListenTo::addressBooks);
  PeerBook peer(book.uid);
  // Counts are compared with an earlier reading and not with a fixed number, as one change may be
  // reported more than once. The event arrives some time after add returns, hence the polling.
  auto before = heard.count();
  peer.add(card("Outside", "Change"));
  EXPECT_TRUE(eventually([&] { return heard.count() > before; }));

  // A calendar listener alone opens no address book views.
  Connection calendarsOnly;
  HeardBookChanges unheard;
  // Without a second argument the listener is not registered for address books, so the change
  // below must not reach it.
  const int calendarToken = calendarsOnly.addListener(unheard.listener());
  peer.add(card("Second", "Change"));
  // Reading both cards back shows that the second change did take place, so the zero count below
  // is not for want of a change.
  EXPECT_EQ(listening.contacts(book.uid, {}).size(), 2u);
  calendarsOnly.removeListener(calendarToken);
  EXPECT_EQ(unheard.count(), 0u);

  listening.removeListener(token);
  // Read only after the listener is removed, because reports of the earlier changes may still
  // raise the count until then.
  before = heard.count();
  peer.add(card("Third", "Change"));
  EXPECT_EQ(listening.contacts(book.uid, {}).size(), 3u);
  EXPECT_EQ(heard.count(), before);
}

TEST(EDSAddressBooks, AKilledAddressBookFactoryFailsOrAnswersTheCallAndTheNextOneAnswers) {
  auto& sandbox = EDSSandboxEnvironment::sandbox();
  // The book is made with the usual limit, the service perhaps starting.
  Connection setup;
  ScratchBook book(setup, "Survivor book");
  // A short limit of its own, since one step below waits until it runs out.
  Connection connection(std::chrono::seconds(10));
  onceAnswered([&] { return connection.createContacts(book.uid, {card("Kept", "Card")}); });
  HeardBookChanges heard;
  const int token = connection.addListener(heard.listener(), ListenTo::addressBooks);
  // Remembered so that the check after the kill can tell a newly started factory from the old one.
  const pid_t first = sandbox.ownerPid(EDSSandbox::addressBookBusName);
  ASSERT_GT(first, 0);

  // Killed while no call runs: the next call reopens the client (once the
  // factory has started again).
  sandbox.killService(EDSSandbox::addressBookBusName);
  EXPECT_EQ(onceAnswered([&] { return connection.contacts(book.uid, {}); }).size(), 1u);
  EXPECT_NE(sandbox.ownerPid(EDSSandbox::addressBookBusName), first);
  // The views came back with the clients.
  PeerBook peer(book.uid);
  const auto before = heard.count();
  peer.add(card("After", "Restart"));
  EXPECT_TRUE(eventually([&] { return heard.count() > before; }));

  // A factory that stops answering fails the call within its limit.
  for (pid_t pid : processTree(sandbox.ownerPid(EDSSandbox::addressBookBusName))) ::kill(pid, SIGSTOP);
  // Stopped processes stay alive and keep their name on the bus, so nothing reports the service as
  // gone and the connection's ten-second limit has to end the call. The child processes are
  // stopped too, as a book may be served from one of them.
  EXPECT_EQ(edsErrorCodeOf([&] { connection.contacts(book.uid, {}); }), static_cast<int>(EDSErrorCode::notAnswering));

  // Killed while a call waits on it: the call ends, answered by a fresh
  // factory or failing, never hanging or crashing; the next call answers.
  std::atomic<bool> finished = false;
  // The factory is still stopped when this thread starts, so a call that reaches it waits there
  // until the kill. Whether the call or the kill comes first is left open, which is why a result
  // and an error are both accepted.
  std::thread caller([&] {
    try {
      connection.sortedContacts(book.uid, {}, ContactOrder::familyGivenUid, 0, 10);
    } catch (const platform::Error& error) {
      EXPECT_FALSE(error.localizedDescription().empty());
    }
    // Reached after a result and after a caught error alike. It is atomic because the main thread
    // polls it while this one runs.
    finished = true;
  });
  sandbox.killService(EDSSandbox::addressBookBusName);
  // Polled before the join, so that a call that hangs is recorded as a failure and not only seen
  // as a test that never ends.
  EXPECT_TRUE(eventually([&] { return finished.load(); }));
  caller.join();
  // The two cards are "Kept" and "After", so what was stored before the kills has survived them.
  EXPECT_EQ(onceAnswered([&] { return connection.contacts(book.uid, {}); }).size(), 2u);
  connection.removeListener(token);
}

TEST(EDSAddressBooks, AViewWhoseStartTheCallsLimitCutShortIsStartedByTheNextCall) {
  auto& sandbox = EDSSandboxEnvironment::sandbox();
  Connection setup;
  ScratchBook book(setup, "Patient book");
  Connection connection(std::chrono::seconds(5));
  HeardBookChanges heard;
  const int token = connection.addListener(heard.listener(), ListenTo::addressBooks);
  // This first read opens the book while the factory still answers, so the later call has
  // something to reopen.
  EXPECT_TRUE(onceAnswered([&] { return connection.contacts(book.uid, {}); }).empty());

  // The factory goes; the fresh one another program starts stops answering
  // while the next call reopens the book and its view.
  sandbox.killService(EDSSandbox::addressBookBusName);
  PeerBook peer(book.uid);
  // The list is kept because the same processes have to be continued afterwards. Unlike the test
  // above, this one needs the stopped factory to come back and not a new one.
  const std::vector<pid_t> stopped = processTree(sandbox.ownerPid(EDSSandbox::addressBookBusName));
  for (pid_t pid : stopped) ::kill(pid, SIGSTOP);
  // The five-second limit runs out while the book is being reopened, which leaves the start of its
  // view unfinished.
  EXPECT_EQ(edsErrorCodeOf([&] { connection.contacts(book.uid, {}); }), static_cast<int>(EDSErrorCode::notAnswering));
  for (pid_t pid : stopped) ::kill(pid, SIGCONT);

  // Answered again, the book is watched again.
  EXPECT_TRUE(onceAnswered([&] { return connection.contacts(book.uid, {}); }).empty());
  // Taken after the successful read, so a rise can only be explained by reports that came later;
  // with the peer's card added next, that needs a view that is running again.
  const auto before = heard.count();
  peer.add(card("Heard", "Again"));
  EXPECT_TRUE(eventually([&] { return heard.count() > before; }));
  connection.removeListener(token);
}
