// The address-book service's backend against a real service on the
// program's private bus: one sandbox for the program, made before its first
// test; each test makes its own address books and removes them.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libedataserver/libedataserver.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AddressBookBackend.hpp"
#include "AddressBookBackendEDS.hpp"
#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Contacts/ContactStoreTesting.hpp"
#include "Platform/EvolutionData/EDSConnection.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelTesting/EDSSandbox.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/Polling.hpp"

using platform::Data;
using platform::contacts::AddressBook;
using platform::contacts::AddressBookBackend;
using platform::contacts::CardQuery;
using platform::contacts::CardSortKey;
using platform::contacts::StoredCardText;
using platform::testing::EDSSandboxEnvironment;
using platform::testing::eventually;

namespace TOVEL_UNITY_ID {

// Static initialisation runs this before main, so the sandbox is registered before the tests
// start. GoogleTest takes ownership of the environment, so it must not be deleted here; the
// pointer exists only to give the call a place to run.
[[maybe_unused]] const ::testing::Environment* const addressBookSandbox =
    ::testing::AddGlobalTestEnvironment(new platform::testing::EDSSandboxEnvironment);

// This book is shared by the whole program, unlike a ScratchAddressBook: a test that writes cards
// to it must remove them again, or the counts and listings of later tests change.
constexpr const char* builtInBook = "system-address-book";

std::shared_ptr<AddressBookBackend> service() { return platform::contacts::edsAddressBookBackend(); }

/// An address book of the test's own, made and removed through a connection
/// of the test's (another program, to the backend).
struct ScratchAddressBook {
  // Declared before uid because members are initialised in declaration order, and uid's
  // initialiser already calls the connection.
  platform::eds::Connection connection;
  std::string uid;
  explicit ScratchAddressBook(const std::string& name = "Scratch")
      : uid(connection.createSource(platform::eds::ClientKind::addressBook, "local-stub", name, "")) {}
  // A destructor is noexcept by default, so an exception leaving it would end the program; hence
  // the catch of everything.
  ~ScratchAddressBook() {
    try {
      connection.removeSource(uid);
    } catch (...) {
      // Already gone.
    }
  }
};

// FN gets a space only when both names are present: "Ann" and "Young" give "FN:Ann Young" and
// "N:Young;Ann;;;", while "Ann" alone gives "FN:Ann". The extra text goes in just before
// END:VCARD, so it must be whole lines ending in CRLF. Nothing is escaped, so names must not hold
// semicolons, commas or line breaks.
std::string vcard(const std::string& given, const std::string& family, const std::string& extra = "") {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + given + (given.empty() || family.empty() ? "" : " ") + family +
         "\r\nN:" + family + ";" + given + ";;;\r\n" + extra + "END:VCARD\r\n";
}

// Matching the line break before "FN:" keeps the search to the start of a line, and the value runs
// from four characters after the match to the next carriage return. A card without such a line
// gives "", and so does one whose FN carries parameters. Without a carriage return the count
// becomes huge, and substr then stops at the end of the text.
std::string fullNameOf(const StoredCardText& card) {
  const auto start = card.text.find("\nFN:");
  if (start == std::string::npos) return "";
  return card.text.substr(start + 4, card.text.find('\r', start + 4) - start - 4);
}

// Keeps the order of the cards, for checks on sorted pages.
std::vector<std::string> namesOf(const std::vector<StoredCardText>& cards) {
  std::vector<std::string> names;
  for (const auto& card : cards) names.push_back(fullNameOf(card));
  return names;
}

// Drops order and duplicates, for queries whose order the tests don't rely on. The local vector is
// needed because both iterators must come from one container.
std::set<std::string> nameSetOf(const std::vector<StoredCardText>& cards) {
  const auto names = namesOf(cards);
  return {names.begin(), names.end()};
}

// Asks the backend for its list at each call, so polling it shows books coming and going. The
// result is a copy, and nullopt means the uid isn't listed.
std::optional<AddressBook> bookWithUid(const std::string& uid) {
  for (auto& book : service()->books()) {
    if (book.uid == uid) return book;
  }
  return std::nullopt;
}

/// The settings' self-contact key, set for the test and cleared after.
struct SelfContactSetting {
  // GSettings aborts the program when the schema isn't installed, so this needs the service's
  // schemas on the computer.
  GSettings* settings = g_settings_new("org.gnome.evolution-data-server.addressbook");
  SelfContactSetting() = default;
  // A copy would release the same settings object twice.
  SelfContactSetting(const SelfContactSetting&) = delete;
  SelfContactSetting& operator=(const SelfContactSetting&) = delete;
  ~SelfContactSetting() {
    set("");
    g_object_unref(settings);
  }
  // GSettings writes are asynchronous; the sync waits until they are done, so a reader with its
  // own settings object sees the new uid.
  void set(const std::string& uid) {
    g_settings_set_string(settings, "self-contact-uid", uid.c_str());
    g_settings_sync();
  }
};

// A 1x1 PNG.
const std::string tinyPNGBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Escapes characters as a URI needs, and gives "" for a path that can't be converted, such as a
// relative one. The GLib string is copied before it is freed.
std::string fileURI(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string result = uri != nullptr ? uri : "";
  g_free(uri);
  return result;
}

// Replaces an existing file. The stream closes on return, so the bytes are in place when the
// caller goes on; the folder must already exist, since a stream creates none.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// The leak checker's defaults for a program on the sandbox (see EDSSandbox.hpp).
extern "C" const char* __lsan_default_suppressions() { return platform::testing::edsLeakSuppressions; }
// The sanitizer runtimes find these two functions by their exact names, so they need C linkage and
// must stay outside the namespace. A build without sanitizers doesn't call them.
extern "C" const char* __asan_default_options() { return platform::testing::edsAddressSanitizerOptions; }

// Checks the built-in book first, then follows one scratch book from its creation by another
// connection to its removal.
TEST(AddressBookBackendEDS, BooksAreTheEnabledAddressBooksWithTheBuiltInOneAsDefault) {
  auto backend = service();
  EXPECT_TRUE(backend->available());
  EXPECT_EQ(backend->builtInBookUid(), builtInBook);
  EXPECT_EQ(backend->defaultBookUid(), builtInBook);
  const auto builtIn = bookWithUid(builtInBook);
  ASSERT_TRUE(builtIn.has_value());
  EXPECT_EQ(builtIn->backendName, "local");
  EXPECT_FALSE(builtIn->readOnly);
  EXPECT_FALSE(builtIn->displayName.empty());

  // Lives outside the block because the uid is still needed after the scratch book's destructor
  // has removed the book.
  std::string uid;
  {
    ScratchAddressBook scratch("Friends");
    uid = scratch.uid;
    // The book is made through another connection, so the backend may learn of it a little later;
    // the check polls instead of looking once.
    EXPECT_TRUE(eventually([&] { return bookWithUid(uid).has_value(); }));
    EXPECT_EQ(bookWithUid(uid)->displayName, "Friends");
    // Calendars are no address books.
    for (const auto& book : backend->books()) EXPECT_NE(book.uid, "system-calendar");
  }
  EXPECT_TRUE(eventually([&] { return !bookWithUid(uid).has_value(); }));
}

// Listing a book needs only its configuration, while reading cards has to open it. The test
// separates the two: the book appears with its backend name, and the error comes only from the
// call for its cards.
TEST(AddressBookBackendEDS, ABookWhoseBackendCannotOpenIsListedAndItsCallsFail) {
  // Another program configured a book of a backend this computer lacks.
  GError* error = nullptr;
  // ScratchAddressBook offers no choice of backend, so the source is built with libedataserver
  // directly.
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  ASSERT_NE(registry, nullptr) << (error ? error->message : "");
  // Without a D-Bus object this is a local source with a uid of its own; the service learns of it
  // at the commit below.
  ESource* source = e_source_new(nullptr, nullptr, &error);
  ASSERT_NE(source, nullptr);
  e_source_set_display_name(source, "Unreachable");
  e_source_set_parent(source, "local-stub");
  // Getting the extension creates it when it is absent, and its presence is what makes the source
  // an address book.
  e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_ADDRESS_BOOK)),
                                    "tovel-missing-backend");
  ASSERT_TRUE(e_source_registry_commit_source_sync(registry, source, nullptr, &error))
      << (error ? error->message : "");
  const std::string uid = e_source_get_uid(source);

  auto backend = service();
  EXPECT_TRUE(eventually([&] { return bookWithUid(uid).has_value(); }));
  const auto book = bookWithUid(uid);
  ASSERT_TRUE(book.has_value());
  EXPECT_EQ(book->backendName, "tovel-missing-backend");
  // One book that can't open must not hide the others from the list.
  EXPECT_TRUE(bookWithUid(builtInBook).has_value());
  EXPECT_THROW(backend->cards(uid, {}), platform::Error);

  // The source made above has no D-Bus object behind it, so the removal goes through the
  // registry's own object with the same uid. The lookup returns a new reference, released below.
  ESource* stored = e_source_registry_ref_source(registry, uid.c_str());
  ASSERT_NE(stored, nullptr);
  EXPECT_TRUE(e_source_remove_sync(stored, nullptr, nullptr));
  g_object_unref(stored);
  g_object_unref(source);
  g_object_unref(registry);
  EXPECT_TRUE(eventually([&] { return !bookWithUid(uid).has_value(); }));
}

// One set of cards goes through the whole cycle: created, queried, paged in both orders, changed
// and removed. Later steps build on the earlier ones, so their order matters.
TEST(AddressBookBackendEDS, CardsAreWrittenQueriedAndReadInPagesOfBothNameOrders) {
  auto backend = service();
  ScratchAddressBook book;
  // The uids come back in the order of the cards given: 0 is Ann, 1 is Bea, 2 is Cal and 3 is the
  // contact list "Team". The queries and removals below rely on these positions.
  const auto uids = backend->createCards(
      book.uid, {vcard("Ann", "Young", "EMAIL:ann@example.com\r\nTEL:+44 20 7946 0018\r\n"),
                 vcard("Bea", "Xu", "NICKNAME:Bee\r\n"), vcard("Cal", "Zorn"),
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Team\r\nX-EVOLUTION-LIST:TRUE\r\nEND:VCARD\r\n"});
  ASSERT_EQ(uids.size(), 4u);

  struct Case {
    CardQuery query;
    std::set<std::string> names;
  };
  // Only the lists query returns "Team": the default query leaves it out, and so does a query by
  // uid that names it beside Bea. Text matches in any letter case, and "BEE" finds Bea by her
  // nickname. The phone number matches although the card writes it with spaces.
  const Case cases[] = {
      {{}, {"Ann Young", "Bea Xu", "Cal Zorn"}},
      {{CardQuery::Kind::nameContains, "BEE", {}}, {"Bea Xu"}},
      {{CardQuery::Kind::emailContains, "EXAMPLE", {}}, {"Ann Young"}},
      {{CardQuery::Kind::phoneMatches, "+442079460018", {}}, {"Ann Young"}},
      {{CardQuery::Kind::uids, "", {uids[1], uids[3]}}, {"Bea Xu"}},
      {{CardQuery::Kind::lists, "", {}}, {"Team"}},
  };
  for (const auto& c : cases) EXPECT_EQ(nameSetOf(backend->cards(book.uid, c.query)), c.names) << c.query.text;

  // Given names run A, B, C; family names X, Y, Z.
  EXPECT_EQ(namesOf(backend->sortedCards(book.uid, {}, CardSortKey::givenFamilyUid, 1, 5)),
            (std::vector<std::string>{"Bea Xu", "Cal Zorn"}));
  // The family order is Bea Xu, Ann Young, Cal Zorn, so skipping one and taking one gives Ann. The
  // given-name page above asks for five after the first and gets the two that remain.
  EXPECT_EQ(namesOf(backend->sortedCards(book.uid, {}, CardSortKey::familyGivenUid, 1, 1)),
            std::vector<std::string>{"Ann Young"});
  // Skipping all three people gives an empty page, not an error.
  EXPECT_TRUE(backend->sortedCards(book.uid, {}, CardSortKey::familyGivenUid, 3, 1).empty());
  const auto page = backend->sortedCards(book.uid, {}, CardSortKey::familyGivenUid, 0, 3);
  ASSERT_EQ(page.size(), 3u);
  // The keys must compare as the service's own pages run, here Bea Xu before Ann Young; otherwise
  // pages of different books could not be merged by key.
  EXPECT_LT(backend->sortKeyOf(book.uid, page[0], CardSortKey::familyGivenUid),
            backend->sortKeyOf(book.uid, page[1], CardSortKey::familyGivenUid));

  auto bea = backend->cards(book.uid, {CardQuery::Kind::uids, "", {uids[1]}});
  ASSERT_EQ(bea.size(), 1u);
  // The stored text is edited instead of building a new card, because modifyCards gets no separate
  // uid and must find the card by what its text holds.
  std::string changed = bea[0].text;
  // Nine is the length of "FN:Bea Xu". Only FN changes and N keeps its names, which is enough
  // because namesOf reads FN.
  changed.replace(changed.find("FN:Bea Xu"), 9, "FN:Beatrice Xu");
  backend->modifyCards(book.uid, {changed});
  EXPECT_EQ(namesOf(backend->cards(book.uid, {CardQuery::Kind::uids, "", {uids[1]}})),
            std::vector<std::string>{"Beatrice Xu"});
  // Takes out Ann and the list, leaving Bea under her new name and Cal.
  backend->removeCards(book.uid, {uids[0], uids[3]});
  EXPECT_EQ(nameSetOf(backend->cards(book.uid, {})), (std::set<std::string>{"Beatrice Xu", "Cal Zorn"}));
  EXPECT_TRUE(backend->cards(book.uid, {CardQuery::Kind::lists, "", {}}).empty());
  // An unknown book is an error, not an empty result.
  EXPECT_THROW(backend->cards("no-such-book", {}), platform::Error);
}

TEST(AddressBookBackendEDS, TheSelfContactIsTheSettingsUidReadWithoutWritingAnything) {
  auto backend = service();
  SelfContactSetting setting;
  // The book is shared with other tests, so only a comparison with this count is meaningful, not a
  // fixed number.
  const auto countBefore = backend->cards(builtInBook, {}).size();
  setting.set("");
  EXPECT_EQ(backend->selfContactUid(), "");
  setting.set("stale-uid");
  // The uid is passed on without a check that its card exists; a stale one shows only when the
  // card is looked up and nothing comes back.
  EXPECT_EQ(backend->selfContactUid(), "stale-uid");
  EXPECT_TRUE(backend->cards(builtInBook, {CardQuery::Kind::uids, "", {"stale-uid"}}).empty());
  // An equal count shows that reading a stale setting created no card in its place.
  EXPECT_EQ(backend->cards(builtInBook, {}).size(), countBefore);

  const auto uids = backend->createCards(builtInBook, {vcard("Me", "Myself")});
  ASSERT_EQ(uids.size(), 1u);
  setting.set(uids[0]);
  const auto self = backend->selfContactUid();
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(namesOf(backend->cards(builtInBook, {CardQuery::Kind::uids, "", {*self}})),
            std::vector<std::string>{"Me Myself"});
  backend->removeCards(builtInBook, uids);
  EXPECT_EQ(backend->cards(builtInBook, {}).size(), countBefore);
}

// Two books each store the same picture, which gives each a photo file of its own. The test reads
// one book's photo under several limits, then tries URIs that lead inside and outside its photo
// folder, and last asks each book for its own photo and for the other's.
TEST(AddressBookBackendEDS, PhotosAreReadOnlyFromTheBooksOwnPhotoFolderAndOnlyUpToTheLimit) {
  auto backend = service();
  ScratchAddressBook book("Photos");
  ScratchAddressBook other("Other photos");
  const std::string photo = "PHOTO;ENCODING=b;TYPE=PNG:" + tinyPNGBase64 + "\r\n";
  const auto uids = backend->createCards(book.uid, {vcard("Pic", "Ture", photo)});
  const auto otherUids = backend->createCards(other.uid, {vcard("Other", "Pic", photo)});
  const auto stored = backend->cards(book.uid, {CardQuery::Kind::uids, "", uids});
  const auto otherStored = backend->cards(other.uid, {CardQuery::Kind::uids, "", otherUids});
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(otherStored.size(), 1u);
  const auto uriOf = [](const StoredCardText& card) {
    std::string text = card.text;
    for (auto at = text.find("\r\n "); at != std::string::npos; at = text.find("\r\n ", at)) text.erase(at, 3);
    const auto start = text.find("file://");
    return start == std::string::npos ? std::string() : text.substr(start, text.find('\r', start) - start);
  };
  const std::string uri = uriOf(stored[0]);
  ASSERT_FALSE(uri.empty()) << stored[0].text;
  Data png;
  ASSERT_TRUE(Data::fromBase64(tinyPNGBase64, png));

  // The book's own photo reads whole, or up to the limit.
  EXPECT_EQ(backend->readPhoto(book.uid, uri, png.size() + 1), png);
  EXPECT_EQ(backend->readPhoto(book.uid, uri, png.size()), png);
  // A limit below the file's size cuts the photo to that many bytes and doesn't refuse it.
  const auto cut = backend->readPhoto(book.uid, uri, 8);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->size(), 8u);

  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  ASSERT_NE(path, nullptr);
  const std::filesystem::path photoPath = path;
  g_free(path);
  const auto folder = photoPath.parent_path();
  const auto home = EDSSandboxEnvironment::sandbox().home();
  // Lies in the sandbox's home, outside the photo folder, as the target that must stay unread.
  writeFile(home / "secret.txt", "not a photo");
  // Two links inside the folder, one leading out and one to the real photo, show that the target
  // decides and not the place of the link.
  std::filesystem::create_symlink(home / "secret.txt", folder / "link-out.png");
  std::filesystem::create_symlink(photoPath, folder / "link-in.png");
  ::mkfifo((folder / "pipe.png").c_str(), 0600);
  std::filesystem::create_directory(folder / "inner");
  writeFile(folder / "inner" / "nested.png", "nested");

  struct Case {
    std::string uri;
    std::optional<std::string> bytes;
  };
  const std::string folderURI = fileURI(folder);
  // The first three are read, the rest give nullopt. The two climbing forms go five levels up,
  // once with plain dots and once percent-encoded. The pipe has no writer, so an ordinary blocking
  // open would hang the test. The last few are a file URI with a foreign host, a web address, a
  // bare path and an empty string.
  const Case cases[] = {
      {fileURI(folder / "inner" / "nested.png"), "nested"},
      {fileURI(folder / "link-in.png"), std::string(png.asStringView())},
      {folderURI + "/inner/../inner/nested.png", "nested"},
      {fileURI(home / "secret.txt"), std::nullopt},
      {folderURI + "/../../../../../secret.txt", std::nullopt},
      {folderURI + "/%2E%2E/%2E%2E/%2E%2E/%2E%2E/%2E%2E/secret.txt", std::nullopt},
      {fileURI(folder / "link-out.png"), std::nullopt},
      {fileURI(folder / "pipe.png"), std::nullopt},
      {fileURI(folder / "inner"), std::nullopt},
      {folderURI, std::nullopt},
      {fileURI(folder / "missing.png"), std::nullopt},
      {uriOf(otherStored[0]), std::nullopt},
      {"file://elsewhere.example" + photoPath.string(), std::nullopt},
      {"http://example.com/photo.png", std::nullopt},
      {photoPath.string(), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The limit of 1000 is above the size of the readable files, so they can be compared whole.
    const auto read = backend->readPhoto(book.uid, c.uri, 1000);
    if (!c.bytes) {
      EXPECT_FALSE(read.has_value()) << c.uri;
    } else {
      ASSERT_TRUE(read.has_value()) << c.uri;
      EXPECT_EQ(std::string(read->asStringView()), *c.bytes) << c.uri;
    }
  }
  // The other book reads its own photo, not this book's.
  EXPECT_TRUE(backend->readPhoto(other.uid, uriOf(otherStored[0]), 1000).has_value());
  EXPECT_FALSE(backend->readPhoto(other.uid, uri, 1000).has_value());
  // Lies outside the scratch books, so it is removed by hand.
  std::filesystem::remove(home / "secret.txt");
}

TEST(AddressBookBackendEDS, AListenerHearsAnotherProgramsChange) {
  auto backend = service();
  ScratchAddressBook book("Heard");
  // Atomic because the listener may run on another thread than the one polling here.
  std::atomic<int> heard = 0;
  const int token = backend->addListener([&] { ++heard; });
  // Calls heard up to this point don't count towards the wait below.
  const int before = heard;
  // Goes through the test's connection and not the backend, so the change reaches the backend from
  // outside.
  book.connection.createContacts(book.uid, {vcard("From", "Outside")});
  EXPECT_TRUE(eventually([&] { return heard > before; }));
  // The listener holds a reference to a local variable, so it must be gone before the test
  // returns.
  backend->removeListener(token);
}

// The setting is read on this computer as it is, then against a schema made here, so the result
// doesn't depend on whether the application is installed.
TEST(AddressBookBackendEDS, TheUsersNameOrderFollowsTheContactsApplicationWhenItIsInstalled) {
  // No schema source at all means given name first.
  EXPECT_FALSE(platform::contacts::sortsOnSurnameIn(nullptr));
  // This computer's settings have no such application: given name first.
  GSettingsSchema* installed =
      g_settings_schema_source_lookup(g_settings_schema_source_get_default(), "org.gnome.Contacts", TRUE);
  // When the application is installed its user may have chosen either order, so nothing is checked
  // and only the looked-up reference is released.
  if (installed == nullptr) {
    EXPECT_FALSE(service()->sortsOnSurname());
  } else {
    g_settings_schema_unref(installed);
  }

  platform::testing::TemporaryDirectory schemas;
  // The compiler picks up only files with this ending, and writes its result into the same folder,
  // where the schema source below reads it.
  writeFile(schemas / "org.gnome.Contacts.gschema.xml",
            "<schemalist><schema id=\"org.gnome.Contacts\" path=\"/org/gnome/Contacts/\">"
            "<key name=\"sort-on-surname\" type=\"b\"><default>false</default></key>"
            "</schema></schemalist>");
  const std::string command = "glib-compile-schemas " + schemas.path().string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Has no parent source, so lookups see this folder's schema and not the computer's.
  GSettingsSchemaSource* source =
      g_settings_schema_source_new_from_directory(schemas.path().c_str(), nullptr, FALSE, nullptr);
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(platform::contacts::sortsOnSurnameIn(source));
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.Contacts", FALSE);
  // With no backend or path given, the settings use the default backend and the schema's own path,
  // so the value is visible to other settings objects for that path.
  GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
  g_settings_set_boolean(settings, "sort-on-surname", TRUE);
  EXPECT_TRUE(platform::contacts::sortsOnSurnameIn(source));
  // Takes the written value back so that later reads get the default again.
  g_settings_reset(settings, "sort-on-surname");
  g_object_unref(settings);
  g_settings_schema_unref(schema);
  g_settings_schema_source_unref(source);
}

TEST(AddressBookBackendEDS, TheStoreMergesTheSortedPagesOfSeveralBooksAndReadsTheSelfContact) {
  using platform::contacts::Contact;
  using platform::contacts::ContactKey;
  // Drops a store installed by another test, so that ContactStore works over the service.
  platform::contacts::installContactStore(nullptr);
  auto backend = service();
  ScratchAddressBook first("First");
  ScratchAddressBook second("Second");
  // By given name the two books interleave as Ada, Bo, Cleo, Dan, Eli; by family name as Vale,
  // Wise, Xu, Young, Zorn. No page can therefore come from one book alone.
  backend->createCards(first.uid, {vcard("Ada", "Zorn"), vcard("Cleo", "Young"), vcard("Eli", "Xu")});
  backend->createCards(second.uid, {vcard("Bo", "Wise"), vcard("Dan", "Vale")});

  platform::contacts::ContactStore store;
  platform::contacts::ContactFetchRequest request;
  request.keysToFetch = {ContactKey::givenName, ContactKey::familyName};
  // The store does the skipping, and the callback ends the listing by returning false once enough
  // names are in. It adds a name before it compares, so count must be at least one.
  const auto read = [&](platform::contacts::ContactSortOrder order, std::size_t skip, std::size_t count) {
    request.sortOrder = order;
    std::vector<std::string> names;
    store.enumerateContacts(request, skip, [&](Contact&& contact) {
      names.push_back(contact.givenName + " " + contact.familyName);
      return names.size() < count;
    });
    return names;
  };
  using Order = platform::contacts::ContactSortOrder;
  // Skipping Ada and taking three ends at Dan.
  EXPECT_EQ(read(Order::givenName, 1, 3), (std::vector<std::string>{"Bo Wise", "Cleo Young", "Dan Vale"}));
  // Ten is more than remain after three, so the listing simply ends with Zorn.
  EXPECT_EQ(read(Order::familyName, 3, 10), (std::vector<std::string>{"Cleo Young", "Ada Zorn"}));
  // This computer's settings name no order: given name first.
  EXPECT_EQ(read(Order::userDefault, 0, 2), (std::vector<std::string>{"Ada Zorn", "Bo Wise"}));

  // The self contact is the built-in book's card the key names; reading it writes nothing.
  SelfContactSetting setting;
  const ContactKey keys[] = {ContactKey::givenName};
  // A uid without a card gives no contact, not an error.
  setting.set("stale");
  EXPECT_FALSE(store.unifiedMeContact(keys).has_value());
  const auto before = backend->cards(builtInBook, {}).size();
  const auto uids = backend->createCards(builtInBook, {vcard("Self", "Card")});
  setting.set(uids.at(0));
  const auto me = store.unifiedMeContact(keys);
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->givenName, "Self");
  // A contact's identifier is its book's uid, a slash and the card's uid.
  EXPECT_EQ(me->identifier, std::string(builtInBook) + "/" + uids[0]);
  backend->removeCards(builtInBook, uids);
  EXPECT_EQ(backend->cards(builtInBook, {}).size(), before);
}
