// The contacts store on a private address-book service (Evolution Data
// Server, the tests' EDS sandbox), measured through `ContactsStoreService`:
//   - pages of 50 over 10,000 contacts: the first page and the pages at
//     offsets 5,000 and 9,950, with no fields and with all 18, in both name
//     sorts, from one book (the service's cursor moves over the offset) and
//     from the same 10,000 split over two books (the books' pages merged);
//   - a search by name over the 10,000 (a rare and a common name);
//   - an export of 100 contacts and an import of 100 cards;
//   - the parts of a deep page of one book apart: the service's cursor move
//     (also through a client of the bench's own, with and without the
//     store's query), its read of the page, and the mapping of the stored
//     cards into records; and of two books: the sort keys the merge compares.
//   - without the service: 5 MiB of these cards read, and read and made
//     contacts (an import's largest text before it reaches the service).
// Every tenth contact has a photo, which the service keeps as a file.
// Reports wall time per call with the CPU time of this process and of the
// service's processes (the machine may be shared). Measured order: a deep
// page of one book about a second, nearly all of it the service's cursor
// move (it reads every card it passes over); of two books tens of seconds.
//
// Run from a release tree: build/release/bench/ContactStoreBench

#include <benchmark/benchmark.h>
#include <libebook/libebook.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AddressBookBackend.hpp"
#include "EDSBench.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Contacts/ContactVCard.hpp"
#include "Platform/Contacts/VCard.hpp"
#include "Platform/EvolutionData/EDSConnection.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactsStoreService.hpp"

namespace {

namespace cn = platform::contacts;
namespace eds = platform::eds;
using tovel::ContactDTO;
using tovel::ContactListPage;
using tovel::ContactsStoreService;

constexpr int contactCount = 10'000;
constexpr std::int64_t pageSize = 50;
constexpr int exchangeCount = 100;
const std::string builtInBook = "system-address-book";
/// Seconds of wall time each call of the service is measured for at least:
/// a deep page takes about one, and the machine may be shared.
constexpr double serviceMinTime = 3;

// ---- the address books ----

// Given and family names in Latin, Greek, Cyrillic and CJK script, in mixed
// case, so the service's collation has work to do; the two sorts differ.
const char* const givenNames[] = {
    "Anna",   "ben",    "Chloé",  "David",    "Émile",  "Fatima", "Günter", "Hiroshi", "Ingrid", "José",
    "Katarzyna", "Lars", "Mei",   "Nikolai",  "Olivia", "Pedro",  "Quentin", "Rosa",   "Søren",  "Tomás",
    "Ulrike", "Václav", "Wang",   "Xenia",    "Yusuf",  "Zoë",    "Αλέξης", "Δήμητρα", "Ирина",  "Сергей",
    "さくら", "太郎",   "Ångström", "élodie", "Ömer",   "Łukasz", "Ñuño",   "Isabel",  "Jörg",   "Karin"};
const char* const familyNames[] = {
    "Adams",     "Bäcker",   "Costa",   "de la Cruz", "Eriksson",     "Fischer", "García", "Hansen",
    "Ivanova",   "Jensen",   "Kowalski", "López",     "Müller",       "Nakamura", "O'Brien", "Papadopoulos",
    "Quinn",     "Rossi",    "Schmidt", "Tanaka",     "Urban",        "van Dijk", "Weber",  "Xu",
    "Yilmaz",    "Zhang",    "Οικονόμου", "Παππάς",   "Смирнов",      "Кузнецова", "佐藤",   "山田",
    "Åberg",     "Ørsted",   "Öztürk",  "Ślusarz",    "ólafsson",     "Brown",   "Clark",  "Dubois"};
constexpr int givenCount = sizeof givenNames / sizeof givenNames[0];
constexpr int familyCount = sizeof familyNames / sizeof familyNames[0];
/// The given name of every thousandth contact: a search that finds few.
const std::string rareGivenName = "Zephyrine";

std::string twoDigitsOf(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

/// A small photograph (96 × 96 JPEG) as base64.
const std::string& photoBase64() {
  static const std::string text = [] {
    constexpr std::size_t side = 96;
    std::vector<std::uint8_t> pixels(side * side * 4);
    for (std::size_t y = 0; y < side; ++y) {
      for (std::size_t x = 0; x < side; ++x) {
        std::uint8_t* p = pixels.data() + (y * side + x) * 4;
        p[0] = static_cast<std::uint8_t>(x * 2 + 40);
        p[1] = static_cast<std::uint8_t>(y * 2 + 20);
        p[2] = static_cast<std::uint8_t>((x * y) % 256);
        p[3] = 255;
      }
    }
    const auto bitmap = std::make_shared<const platform::CGImage>(side, side, std::move(pixels));
    const platform::ImageRep rep(bitmap, {static_cast<double>(side), static_cast<double>(side)});
    return rep.representationUsingType(platform::BitmapImageFileType::jpeg, {.compressionFactor = 0.8})
        .base64EncodedString();
  }();
  return text;
}

/// The card of contact `index` as another program would store it: names,
/// organisation, two e-mail addresses, two phones, an address, a birthday,
/// a web address, an anniversary, a spouse, an instant-message address;
/// every tenth a photo.
std::string personCard(int index) {
  const std::string n = std::to_string(index);
  const std::string given = index % 1000 == 7 ? rareGivenName : givenNames[index % givenCount];
  const std::string family = familyNames[(index / givenCount + index * 7) % familyCount];
  std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  card += "FN:" + given + " " + family + "\r\n";
  card += "N:" + family + ";" + given + ";" + (index % 3 == 0 ? "Maria" : "") + ";" + (index % 5 == 0 ? "Dr." : "") +
          ";;\r\n";
  if (index % 4 == 0) card += "NICKNAME:" + given.substr(0, 3) + "\r\n";
  card += "ORG:Firma " + std::to_string(index % 97) + ";Abteilung " + std::to_string(index % 7) + "\r\n";
  card += "TITLE:Engineer\r\n";
  card += "EMAIL;TYPE=INTERNET,HOME:person" + n + "@example.org\r\n";
  card += "item1.EMAIL;TYPE=INTERNET:work" + n + "@example.com\r\nitem1.X-ABLABEL:Büro\r\n";
  card += "TEL;TYPE=CELL:+49 170 " + std::to_string(1000000 + index) + "\r\n";
  card += "TEL;TYPE=WORK,VOICE:+49 30 " + std::to_string(2000000 + index) + "\r\n";
  card += "ADR;TYPE=HOME:;;Hauptstraße " + n + ";Köln;NRW;50667;Deutschland\r\n";
  card += "BDAY:19" + twoDigitsOf(50 + index % 50) + "-" + twoDigitsOf(1 + index % 12) + "-" +
          twoDigitsOf(1 + index % 28) + "\r\n";
  card += "URL:https://example.org/people/" + n + "\r\n";
  card += "X-EVOLUTION-ANNIVERSARY:2010-06-" + twoDigitsOf(1 + index % 28) + "\r\n";
  card += "X-EVOLUTION-SPOUSE:Partner " + n + "\r\n";
  card += "X-JABBER;TYPE=HOME:person" + n + "@jabber.example.org\r\n";
  if (index % 10 == 0) card += "PHOTO;ENCODING=b;TYPE=JPEG:" + photoBase64() + "\r\n";
  card += "END:VCARD\r\n";
  return card;
}

struct Fixture {
  std::shared_ptr<ContactsStoreService> service;
  /// All 10,000 contacts.
  std::string oneBook;
  /// Contacts 5,000-9,999 (the built-in book holds 0-4,999).
  std::string halfBook;
  /// The registry of the bench's own, to switch the single book on and off.
  ESourceRegistry* registry = nullptr;
  bool oneBookEnabled = true;
  std::shared_ptr<platform::HeadlessPermissionProvider> provider;
  std::vector<std::string> exportIds;
  std::string importText;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

template <class F>
auto runOnStore(F operation) {
  return platform::MainRunLoop::waitFor(platform::Task(std::move(operation)), std::chrono::minutes(5));
}

std::int64_t storeRevision() {
  auto service = fixture().service;
  platform::Task<std::int64_t> reading([service]() -> platform::Async<std::int64_t> { co_return service->revision(); },
                                       platform::TaskOptions().withIsolation(service));
  return platform::MainRunLoop::waitFor(reading, std::chrono::minutes(1));
}

/// Waits until the store has counted every change the service reported
/// (the revision stands still for two seconds): a cursor made after it
/// stays valid.
void waitUntilStoreIsQuiet() {
  std::int64_t last = storeRevision();
  auto stillSince = std::chrono::steady_clock::now();
  const auto giveUp = stillSince + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() - stillSince < std::chrono::seconds(2)) {
    if (std::chrono::steady_clock::now() > giveUp) throw std::runtime_error("the contacts store never settles");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::int64_t now = storeRevision();
    if (now != last) {
      last = now;
      stillSince = std::chrono::steady_clock::now();
    }
  }
}

void checkError(GError* error) {
  if (!error) return;
  std::string message = error->message;
  g_error_free(error);
  throw std::runtime_error(message);
}

/// The two layouts of the same 10,000 contacts: the single book enabled
/// (listed by its container id), or disabled, so that every enabled book
/// together holds the 10,000 in two books.
void useOneBook(bool enabled) {
  Fixture& f = fixture();
  if (f.oneBookEnabled == enabled) return;
  ESource* source = e_source_registry_ref_source(f.registry, f.oneBook.c_str());
  if (!source) throw std::runtime_error("no address book " + f.oneBook);
  e_source_set_enabled(source, enabled ? TRUE : FALSE);
  GError* error = nullptr;
  e_source_write_sync(source, nullptr, &error);
  g_object_unref(source);
  checkError(error);
  const auto backend = cn::edsAddressBookBackend();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    const auto books = backend->books();
    const bool listed =
        std::any_of(books.begin(), books.end(), [&](const cn::AddressBook& book) { return book.uid == f.oneBook; });
    if (listed == enabled) break;
    if (std::chrono::steady_clock::now() > giveUp) throw std::runtime_error("the registry never switched the book");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  f.oneBookEnabled = enabled;
  waitUntilStoreIsQuiet();
}

void addCards(eds::Connection& connection, const std::string& book, int first, int end) {
  std::vector<std::string> batch;
  for (int index = first; index < end; ++index) {
    batch.push_back(personCard(index));
    if (batch.size() == 500) {
      connection.createContacts(book, batch);
      batch.clear();
    }
  }
  if (!batch.empty()) connection.createContacts(book, batch);
}

void fillBooks() {
  Fixture& f = fixture();
  f.provider = std::make_shared<platform::HeadlessPermissionProvider>();
  f.provider->setStatus(platform::HeadlessPermissionProvider::Service::contacts, cn::contactsStatusAuthorized);
  platform::PermissionProvider::install(f.provider);

  eds::Connection& connection = eds::Connection::shared();
  f.oneBook = connection.createSource(eds::ClientKind::addressBook, "local-stub", "All Contacts", "");
  f.halfBook = connection.createSource(eds::ClientKind::addressBook, "local-stub", "Second Half", "");
  addCards(connection, f.oneBook, 0, contactCount);
  addCards(connection, builtInBook, 0, contactCount / 2);
  addCards(connection, f.halfBook, contactCount / 2, contactCount);

  GError* error = nullptr;
  f.registry = e_source_registry_new_sync(nullptr, &error);
  checkError(error);

  f.service = ContactsStoreService::make();
  waitUntilStoreIsQuiet();

  // The export's ids: the first 100 of the single book by given name.
  tovel::ContactListInput input;
  input.limit = exchangeCount;
  input.containerId = f.oneBook;
  input.sort = "given-name";
  const ContactListPage page = runOnStore([&input]() -> platform::Async<ContactListPage> {
    co_return co_await fixture().service->listContacts(input);
  });
  for (const ContactDTO& contact : page.contacts) f.exportIds.push_back(contact.id);
  if (f.exportIds.size() != exchangeCount) throw std::runtime_error("the single book lists too few contacts");
  for (int index = 0; index < exchangeCount; ++index) f.importText += personCard(contactCount + index);
}

// ---- the cases ----

const std::vector<std::string>& allFields() {
  static const std::vector<std::string> names = {
      "name",  "phoneticName",         "nickname", "organization",    "department",   "jobTitle",
      "emails", "phones",              "birthday", "nonGregorianBirthday", "dates", "postalAddresses",
      "urlAddresses", "relations",     "socialProfiles", "instantMessages", "contactType", "imageMetadata"};
  return names;
}

std::set<std::string, std::less<>> fieldSetOf(bool all) {
  if (!all) return {};
  return {allFields().begin(), allFields().end()};
}

struct PageCase {
  bool twoBooks = false;
  const char* sort = "given-name";
  std::int64_t offset = 0;
  bool allFields = false;
};

// "contacts.list"'s store call: one page of 50 at `offset`, the cursor made
// for the store's session and revision as the previous page would give it.
void ListPage(benchmark::State& state, PageCase page) {
  Fixture& f = fixture();
  useOneBook(!page.twoBooks);
  tovel::ContactListInput input;
  input.limit = pageSize;
  input.sort = page.sort;
  if (!page.twoBooks) input.containerId = f.oneBook;
  if (page.allFields) input.fields = allFields();
  if (page.offset > 0) {
    tovel::ContactCursor cursor;
    cursor.offset = page.offset;
    cursor.session = f.service->cursorSession();
    cursor.revision = storeRevision();
    cursor.scope = input.containerId.value_or("") + '\x1f' + '\x1f' + page.sort;
    input.cursor = ContactsStoreService::cursorText(cursor);
  }
  std::size_t count = 0;
  bool more = false;
  {
    tovel::bench::CPUCounters cpu(state);
    for (auto _ : state) {
      ContactListPage result = runOnStore([&input]() -> platform::Async<ContactListPage> {
        co_return co_await fixture().service->listContacts(input);
      });
      count = result.contacts.size();
      more = result.nextCursor.has_value();
      benchmark::DoNotOptimize(result.contacts.data());
    }
  }
  if (count != static_cast<std::size_t>(pageSize) || more != (page.offset + pageSize < contactCount)) {
    state.SkipWithError("the page is not the expected one");
  }
  state.counters["contacts"] = static_cast<double>(count);
}

/// Registers the twelve pages of one layout, named
/// "ListPage/<layout>_<sort>_<offset>_<fields>".
int registerListPages(const std::string& layout, bool twoBooks) {
  for (const char* sort : {"given-name", "family-name"}) {
    for (std::int64_t offset : {0, 5000, 9950}) {
      for (bool all : {false, true}) {
        const std::string name = "ListPage/" + layout + (sort[0] == 'g' ? "_GivenName" : "_FamilyName") +
                                 (offset == 0 ? "_First" : "_At" + std::to_string(offset)) +
                                 (all ? "_AllFields" : "_NoFields");
        benchmark::RegisterBenchmark(name.c_str(), ListPage, PageCase{twoBooks, sort, offset, all})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(serviceMinTime);
      }
    }
  }
  return 0;
}

const int oneBookListPages = registerListPages("OneBook", false);

// The parts of a deep page of the single book, apart.

/// The service's cursor: made, moved over `skip` cards, then `count` read
/// (the store reads a book's pages 100 at a time).
void DeepPartCursor(benchmark::State& state) {
  Fixture& f = fixture();
  useOneBook(true);
  const auto skip = static_cast<std::size_t>(state.range(0));
  const auto count = static_cast<std::size_t>(state.range(1));
  std::size_t read = 0;
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    const auto cards =
        eds::Connection::shared().sortedContacts(f.oneBook, {}, eds::ContactOrder::givenFamilyUid, skip, count);
    read = cards.size();
  }
  state.counters["cards"] = static_cast<double>(read);
}
BENCHMARK(DeepPartCursor)
    ->Args({0, 1})
    ->Args({9950, 1})
    ->Args({0, 100})
    ->Args({9950, 100})
    ->ArgNames({"skip", "count"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MinTime(serviceMinTime);

/// The service's own cursor of the single book, through a client of the
/// bench's own: moved over 9,950 cards with no query, and with the store's
/// query that leaves contact lists out. Tells whether the move's cost is
/// the book's, or the query's.
void DeepPartBareCursorMove(benchmark::State& state) {
  Fixture& f = fixture();
  useOneBook(true);
  const bool withQuery = state.range(0) != 0;
  ESource* source = e_source_registry_ref_source(f.registry, f.oneBook.c_str());
  if (!source) throw std::runtime_error("no address book " + f.oneBook);
  GError* error = nullptr;
  EClient* client = e_book_client_connect_sync(source, 30, nullptr, &error);
  g_object_unref(source);
  checkError(error);
  EBookQuery* notList =
      e_book_query_not(e_book_query_field_test(E_CONTACT_IS_LIST, E_BOOK_QUERY_IS, "1"), TRUE);
  gchar* query = e_book_query_to_string(notList);
  e_book_query_unref(notList);
  EContactField fields[] = {E_CONTACT_GIVEN_NAME, E_CONTACT_FAMILY_NAME, E_CONTACT_UID};
  EBookCursorSortType types[] = {E_BOOK_CURSOR_SORT_ASCENDING, E_BOOK_CURSOR_SORT_ASCENDING,
                                 E_BOOK_CURSOR_SORT_ASCENDING};
  gint moved = 0;
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    EBookClientCursor* cursor = nullptr;
    e_book_client_get_cursor_sync(E_BOOK_CLIENT(client), withQuery ? query : nullptr, fields, types, 3, &cursor,
                                  nullptr, &error);
    checkError(error);
    moved = e_book_client_cursor_step_sync(cursor, E_BOOK_CURSOR_STEP_MOVE, E_BOOK_CURSOR_ORIGIN_BEGIN, 9950,
                                           nullptr, nullptr, &error);
    g_object_unref(cursor);
    checkError(error);
  }
  g_free(query);
  g_object_unref(client);
  state.counters["moved"] = moved;
}
BENCHMARK(DeepPartBareCursorMove)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"notListQuery"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(serviceMinTime);

/// The mapping of a deep page's stored cards (the last 50, as the page at
/// 9,950 reads them): each read as a card, made a contact (its photo file looked at for "imageMetadata", as the store
/// does) and then a record.
void DeepPartMapping(benchmark::State& state) {
  Fixture& f = fixture();
  useOneBook(true);
  const bool all = state.range(0) != 0;
  const auto cards =
      eds::Connection::shared().sortedContacts(f.oneBook, {}, eds::ContactOrder::givenFamilyUid, 9950, pageSize + 1);
  const auto fields = fieldSetOf(all);
  const auto backend = cn::edsAddressBookBackend();
  cn::PhotoURIReader reader;
  if (all) {
    reader = [&](std::string_view uri) { return backend->readPhoto(f.oneBook, uri, 1); };
  }
  std::size_t mapped = 0;
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    std::vector<ContactDTO> records;
    for (const auto& stored : cards) {
      auto parsed = cn::parseVCards(stored.vcard);
      cn::Contact contact = cn::contactFromVCard(parsed.front(), reader);
      contact.identifier = cn::cardIdentifier(f.oneBook, stored.uid);
      records.push_back(tovel::makeContactDTO(contact, fields));
    }
    mapped = records.size();
    benchmark::DoNotOptimize(records.data());
  }
  state.counters["cards"] = static_cast<double>(mapped);
}
BENCHMARK(DeepPartMapping)->Arg(0)->Arg(1)->ArgNames({"allFields"})->Unit(benchmark::kMillisecond);

/// The store's enumeration alone, without the service's actor, gate and
/// cursor: a deep page of the single book with no fields.
void DeepPartStoreEnumeration(benchmark::State& state) {
  Fixture& f = fixture();
  useOneBook(true);
  cn::ContactStore store;
  cn::ContactFetchRequest request;
  request.keysToFetch = ContactsStoreService::fetchKeys(fieldSetOf(state.range(0) != 0));
  request.predicate = cn::ContactPredicate::inContainer(f.oneBook);
  request.sortOrder = cn::ContactSortOrder::givenName;
  std::size_t read = 0;
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    read = 0;
    store.enumerateContacts(request, 9950, [&](cn::Contact&& contact) {
      benchmark::DoNotOptimize(contact.identifier.data());
      return ++read <= static_cast<std::size_t>(pageSize);
    });
  }
  state.counters["cards"] = static_cast<double>(read);
}
BENCHMARK(DeepPartStoreEnumeration)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"allFields"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(serviceMinTime);

// ---- searching, exporting and importing in the single book ----

void ExportVCard(benchmark::State& state) {
  useOneBook(true);
  const std::vector<std::string> ids = fixture().exportIds;
  std::size_t bytes = 0;
  {
    tovel::bench::CPUCounters cpu(state);
    for (auto _ : state) {
      std::string text = runOnStore([&ids]() -> platform::Async<std::string> {
        co_return co_await fixture().service->exportVCard(ids);
      });
      bytes = text.size();
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.counters["contacts"] = exchangeCount;
  state.counters["KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(ExportVCard)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each import's new contacts are removed again outside the timing, so the
// book keeps its 10,000.
void ImportVCard(benchmark::State& state) {
  Fixture& f = fixture();
  useOneBook(true);
  tovel::ContactImportVCardInput input;
  input.vCard = f.importText;
  input.containerId = f.oneBook;
  input.fields = {"name"};
  std::size_t imported = 0;
  {
    tovel::bench::CPUCounters cpu(state);
    for (auto _ : state) {
      std::vector<ContactDTO> contacts = runOnStore([&input]() -> platform::Async<std::vector<ContactDTO>> {
        co_return co_await fixture().service->importVCard(input);
      });
      state.PauseTiming();
      imported = contacts.size();
      std::vector<std::string> uids;
      for (const ContactDTO& contact : contacts) uids.push_back(contact.id.substr(contact.id.find('/') + 1));
      eds::Connection::shared().removeContacts(f.oneBook, uids);
      state.ResumeTiming();
    }
  }
  waitUntilStoreIsQuiet();
  state.counters["contacts"] = static_cast<double>(imported);
}
BENCHMARK(ImportVCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// ---- the same contacts in two books ----

const int twoBooksListPages = registerListPages("TwoBooks", true);

/// What the merge of two books adds to a deep page: a sort key per card it
/// passes over, each its own call on the service's connection.
void DeepPartMergeSortKeys(benchmark::State& state) {
  Fixture& f = fixture();
  useOneBook(false);
  const auto cards =
      eds::Connection::shared().sortedContacts(f.halfBook, {}, eds::ContactOrder::givenFamilyUid, 0, 100);
  std::size_t keys = 0;
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    for (const auto& card : cards) {
      std::string key =
          eds::Connection::shared().contactSortKey(f.halfBook, card.vcard, eds::ContactOrder::givenFamilyUid);
      benchmark::DoNotOptimize(key.data());
    }
    keys = cards.size();
  }
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(DeepPartMergeSortKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

// "contacts.search" by name over the 10,000 (in two books): a name 10
// contacts carry and one about 250 carry, with no fields and with all.
void SearchByName(benchmark::State& state, std::string query, bool all) {
  useOneBook(false);
  tovel::ContactSearchInput input;
  input.query = std::move(query);
  input.by = {"name"};
  input.limit = 500;
  if (all) input.fields = allFields();
  std::size_t found = 0;
  {
    tovel::bench::CPUCounters cpu(state);
    for (auto _ : state) {
      tovel::ContactSearchPage page = runOnStore([&input]() -> platform::Async<tovel::ContactSearchPage> {
        co_return co_await fixture().service->searchContacts(input);
      });
      found = page.contacts.size();
      benchmark::DoNotOptimize(page.contacts.data());
    }
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK_CAPTURE(SearchByName, Rare_NoFields, rareGivenName, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SearchByName, Rare_AllFields, rareGivenName, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SearchByName, Common_NoFields, std::string("Müller"), false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(SearchByName, Common_AllFields, std::string("Müller"), true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- without the service: the import's own reading of 5 MiB ----

/// The cards of an import at its largest text (5 MiB) made contacts: the
/// vCard reader and the mapping together, beside the reader alone.
void ContactsFrom5MiB(benchmark::State& state) {
  const bool mapping = state.range(0) != 0;
  std::string text;
  for (int index = 0; text.size() < 5u * 1024 * 1024 - 4096; ++index) text += personCard(index);
  std::size_t made = 0;
  for (auto _ : state) {
    if (mapping) {
      made = cn::contactsWithVCardData(text).size();
    } else {
      made = cn::parseVCards(text).size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["cards"] = static_cast<double>(made);
}
BENCHMARK(ContactsFrom5MiB)->Arg(0)->Arg(1)->ArgNames({"mapping"})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int status = tovel::bench::runOnEDSSandbox(argc, argv, fillBooks);
  Fixture& f = fixture();
  f.service.reset();
  if (f.registry) g_object_unref(f.registry);
  return status;
}
