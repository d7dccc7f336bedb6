// The in-memory address books of ContactStoreTesting.hpp, and the slot that
// holds the backend every contact store uses. The in-memory books keep cards
// as vCard text, as the address-book service does, and answer queries the
// way the service does: names and e-mail addresses contain the text without
// regard to (ASCII) case, phone numbers match by their digits, contact lists
// only when asked for.

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "AddressBookBackend.hpp"
#include "ContactStoreErrors.hpp"
#include "Platform/Contacts/ContactStoreTesting.hpp"
#include "Platform/Contacts/ContactTypes.hpp"
#include "Platform/Contacts/VCard.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/Text/Ascii.hpp"
#include "Platform/Values/UUID.hpp"

namespace platform::contacts {

namespace addressbookmemory {

// Keeps address books in memory as vCard text and answers the backend interface from them, so that
// tests can run without the service. InMemoryContactStore is the test's side and MemoryBackend the
// contacts store's side; both work on one shared State guarded by a single mutex. Writes through
// the backend check everything first, then store, then tell the listeners after the mutex is
// released. The test's own setters tell no one until postChange is called. The slot at the end
// decides which backend contact stores get, and installContactStore fills it.
struct MemoryCard {
  std::string uid;
  std::string text;
  std::optional<Data> thumbnail;
};

// One book with its cards. Pointers from find lead into the vector, so they hold only until a card
// is added or removed.
struct MemoryBook {
  AddressBook facts;
  std::vector<MemoryCard> cards;  // in the order added

  MemoryCard* find(const std::string& uid) {
    for (auto& card : cards) {
      if (card.uid == uid) return &card;
    }
    return nullptr;
  }
};

/// The one card of `text`; a text of no card or several is refused.
VCard singleCardOf(const std::string& text) {
  std::vector<VCard> parsed;
  // A parse error is turned into a refused save, so callers meet one kind of error for unusable
  // text.
  try {
    parsed = parseVCards(text);
  } catch (const VCardError& error) {
    throwContactStoreError(ContactStoreErrorCode::saveRefused, std::string("The card cannot be read: ") + error.what());
  }
  // Text that parses but holds no card, or two, is refused here; this makes the front() below
  // valid.
  if (parsed.size() != 1) throwContactStoreError(ContactStoreErrorCode::saveRefused, "The text holds no single card.");
  return std::move(parsed.front());
}

// A missing property and an empty one both come back as "", so callers cannot tell them apart.
std::string textValue(const VCard& card, std::string_view name) {
  const VCardProperty* property = card.first(name);
  return property ? unescapeText(property->value, card.version) : std::string();
}

/// `card` with its UID set to `uid` (added when it has none).
void setCardUid(VCard& card, const std::string& uid) {
  for (auto& property : card.properties) {
    if (property.name == "UID") {
      property.value = escapeText(uid);
      // The parameters described the old value, so they go with it. Only the first UID property is
      // replaced.
      property.parameters.clear();
      return;
    }
  }
  VCardProperty property;
  property.name = "UID";
  property.value = escapeText(uid);
  card.properties.push_back(std::move(property));
}

// The value's case does not matter: "TRUE" and "true" both mark a list.
bool isListCard(const VCard& card) {
  const VCardProperty* list = card.first("X-EVOLUTION-LIST");
  return list && platform::asciiLowercased(list->value) == "true";
}

// Only the haystack is folded here, so the needle must come in lower case already. An empty needle
// is found in every text.
bool containsFolded(std::string_view haystack, const std::string& foldedNeedle) {
  return platform::asciiLowercased(haystack).find(foldedNeedle) != std::string::npos;
}

// Drops everything but ASCII digits, so "+1 555 010 0000" becomes "15550100000".
std::string digitsOf(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

/// Two numbers match when their digits are the same, or when one's are the
/// other's national tail (at least seven digits), as "+44 20 7946 0000" and
/// "020 7946 0000" do not but "+1 555 010 0000" and "555 010 0000" do.
bool phoneDigitsMatch(const std::string& a, const std::string& b) {
  // Without this, a query with no digits in it would equal every number that has none either.
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  const std::string& shorter = a.size() < b.size() ? a : b;
  const std::string& longer = a.size() < b.size() ? b : a;
  // Compares the end of the longer number with the whole shorter one. For "442079460000" and
  // "02079460000" the last eleven digits are "42079460000", which differ in the first place, so
  // they do not match. The seven-digit floor stops a short extension from matching many numbers.
  return shorter.size() >= 7 && longer.compare(longer.size() - shorter.size(), shorter.size(), shorter) == 0;
}

bool matches(const VCard& card, const std::string& uid, const CardQuery& query) {
  // Lists are settled before the switch: a list card answers only the lists query, so even a query
  // by UID passes it over.
  if (query.kind == CardQuery::Kind::lists) return isListCard(card);
  if (isListCard(card)) return false;
  switch (query.kind) {
    case CardQuery::Kind::all:
      return true;
    // Any one of the three properties is enough. Each value is unescaped before the search, so the
    // query is compared with the text as a person reads it.
    case CardQuery::Kind::nameContains: {
      const std::string needle = platform::asciiLowercased(query.text);
      for (const auto& property : card.properties) {
        if (property.name != "FN" && property.name != "N" && property.name != "NICKNAME") continue;
        if (containsFolded(unescapeText(property.value, card.version), needle)) return true;
      }
      return false;
    }
    case CardQuery::Kind::emailContains: {
      const std::string needle = platform::asciiLowercased(query.text);
      for (const auto& property : card.properties) {
        if (property.name == "EMAIL" && containsFolded(unescapeText(property.value, card.version), needle)) return true;
      }
      return false;
    }
    case CardQuery::Kind::phoneMatches: {
      const std::string wanted = digitsOf(query.text);
      for (const auto& property : card.properties) {
        if (property.name == "TEL" && phoneDigitsMatch(digitsOf(property.value), wanted)) return true;
      }
      return false;
    }
    case CardQuery::Kind::uids:
      // UIDs are compared exactly, with case. An empty list of UIDs selects nothing.
      return std::find(query.uids.begin(), query.uids.end(), uid) != query.uids.end();
    // Already answered above; the case is here so that the switch names every kind it can be
    // given.
    case CardQuery::Kind::lists:
      break;
  }
  return false;
}

/// A sort key that compares, byte by byte, as the tuple of its parts:
/// each part lower-cased and ended by a byte below every character.
std::string sortKeyOfCard(const VCard& card, const std::string& uid, CardSortKey key) {
  std::string given, family;
  // The N value starts with the family name, then the given name. A card without N keeps both
  // empty and so sorts ahead of the named ones.
  if (const VCardProperty* name = card.first("N")) {
    auto parts = splitValue(name->value, ';', card.version);
    if (!parts.empty()) family = parts[0];
    if (parts.size() > 1) given = parts[1];
  }
  // Any key other than givenFamilyUid puts the family name first.
  const std::string& first = key == CardSortKey::givenFamilyUid ? given : family;
  const std::string& second = key == CardSortKey::givenFamilyUid ? family : given;
  std::string result = platform::asciiLowercased(first);
  // The separator makes a shorter name sort before a longer one that begins with it. By given
  // name, Ann Lee gives "ann", the byte 1, "lee", and Anna Bell gives "anna", the byte 1, "bell";
  // byte 1 is below 'a', so Ann comes first. Joined without it, "annlee" would land after
  // "annabell".
  result.push_back('\x01');
  result += platform::asciiLowercased(second);
  result.push_back('\x01');
  // The UID settles ties between equal names, so pages of the same cards come out in the same
  // order each time.
  result += uid;
  return result;
}

}  // namespace addressbookmemory

// What the test's store and the backend share. The helpers that read the books or failures expect
// the caller to hold the mutex; notify takes it itself, and since it is not recursive, notify must
// be called with it released.
struct InMemoryContactStore::State {
  using Operation = InMemoryContactStore::Operation;

  mutable std::mutex mutex;
  std::vector<addressbookmemory::MemoryBook> books;
  std::optional<std::string> defaultBook;
  std::optional<std::string> selfContactUid;
  bool sortsOnSurname = false;
  std::map<Operation, std::string> failures;
  std::set<std::string> immutables;
  // Keyed by book uid and the URI exactly as the card writes it.
  std::map<std::pair<std::string, std::string>, Data> photoFiles;
  std::map<int, std::function<void()>> listeners;
  int nextToken = 1;

  // Throws the failure a test set for this operation. The entry is not used up: it applies to each
  // call until the test clears it.
  void failIfAsked(Operation operation) const {
    auto it = failures.find(operation);
    if (it == failures.end()) return;
    // Writes fail as refused saves, reads as a failing store, so the caller sees the code that
    // suits the operation.
    const bool write = operation == Operation::createCards || operation == Operation::modifyCards ||
                       operation == Operation::removeCards;
    throwContactStoreError(write ? ContactStoreErrorCode::saveRefused : ContactStoreErrorCode::storeFailed, it->second);
  }

  // Gives null for an unknown uid, for callers that treat this as "nothing there". The pointer
  // holds only until books are added or removed.
  addressbookmemory::MemoryBook* findBook(const std::string& uid) {
    for (auto& book : books) {
      if (book.facts.uid == uid) return &book;
    }
    return nullptr;
  }

  // For calls that cannot go on without the book: same search as findBook, but a missing book is
  // an error.
  addressbookmemory::MemoryBook& book(const std::string& uid) {
    if (auto* found = findBook(uid)) return *found;
    throwContactStoreError(ContactStoreErrorCode::containerDoesNotExist,
                           "The address book “" + uid + "” does not exist.");
  }

  /// The cards of `bookUid` that `query` selects, in the order added.
  std::vector<StoredCardText> select(const std::string& bookUid, const CardQuery& query) {
    std::vector<StoredCardText> selected;
    for (const auto& card : book(bookUid).cards) {
      // front() relies on each stored text having been written by writeVCard from a single parsed
      // card, as addCard, createCards and modifyCards do.
      const VCard parsed = parseVCards(card.text).front();
      if (addressbookmemory::matches(parsed, card.uid, query)) selected.push_back({card.uid, card.text});
    }
    return selected;
  }

  // The listeners are copied under the lock and called outside it, so a listener may query the
  // store or remove itself without a deadlock. One removed by another thread after the copying can
  // still be called this once.
  void notify() {
    std::vector<std::function<void()>> copies;
    {
      std::lock_guard lock(mutex);
      for (const auto& [token, listener] : listeners) copies.push_back(listener);
    }
    for (const auto& listener : copies) listener();
  }
};

namespace addressbookmemory {

class MemoryBackend final : public AddressBookBackend {
 public:
  explicit MemoryBackend(std::shared_ptr<InMemoryContactStore::State> state) : state_(std::move(state)) {}

  bool available() override { return true; }

  std::vector<AddressBook> books() override {
    std::lock_guard lock(state_->mutex);
    state_->failIfAsked(InMemoryContactStore::Operation::listBooks);
    std::vector<AddressBook> result;
    for (const auto& book : state_->books) result.push_back(book.facts);
    return result;
  }

  std::optional<std::string> defaultBookUid() override {
    std::lock_guard lock(state_->mutex);
    // Shares the listBooks failure: a test that breaks listing the books breaks this question too.
    state_->failIfAsked(InMemoryContactStore::Operation::listBooks);
    return state_->defaultBook;
  }

  std::optional<std::string> selfContactUid() override {
    std::lock_guard lock(state_->mutex);
    return state_->selfContactUid;
  }

  std::string builtInBookUid() override { return "system-address-book"; }

  bool sortsOnSurname() override {
    std::lock_guard lock(state_->mutex);
    return state_->sortsOnSurname;
  }

  std::vector<StoredCardText> cards(const std::string& bookUid, const CardQuery& query) override {
    std::lock_guard lock(state_->mutex);
    state_->failIfAsked(InMemoryContactStore::Operation::queryCards);
    return state_->select(bookUid, query);
  }

  std::vector<StoredCardText> sortedCards(const std::string& bookUid, const CardQuery& query, CardSortKey key,
                                          std::size_t skip, std::size_t count) override {
    std::lock_guard lock(state_->mutex);
    state_->failIfAsked(InMemoryContactStore::Operation::queryCards);
    // The key is worked out once per card here, not anew in each comparison, because every key
    // costs a parse.
    std::vector<std::pair<std::string, StoredCardText>> keyed;
    for (auto& card : state_->select(bookUid, query)) {
      std::string sortKey = sortKeyOfCard(parseVCards(card.text).front(), card.uid, key);
      // The card is moved only after its key is made, as the key needs both its text and its UID.
      keyed.emplace_back(std::move(sortKey), std::move(card));
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<StoredCardText> page;
    // With five cards, skip 2 and count 2 give the cards at indexes 2 and 3. A skip at or past the
    // end gives an empty page.
    for (std::size_t i = skip; i < keyed.size() && page.size() < count; ++i) page.push_back(std::move(keyed[i].second));
    return page;
  }

  // Uses the same key function as sortedCards, which is what lets a caller merge pages of several
  // books. The UID part comes from the card's uid field, not from its text.
  std::string sortKeyOf(const std::string&, const StoredCardText& card, CardSortKey key) override {
    return sortKeyOfCard(singleCardOf(card.text), card.uid, key);
  }

  std::vector<std::string> createCards(const std::string& bookUid, const std::vector<std::string>& texts) override {
    std::vector<std::string> uids;
    {
      // The inner block ends the lock before notify is called, which would otherwise wait on this
      // very mutex.
      std::lock_guard lock(state_->mutex);
      state_->failIfAsked(InMemoryContactStore::Operation::createCards);
      MemoryBook& book = writableBook(bookUid);
      // All or nothing: every text is read before any is stored.
      std::vector<MemoryCard> added;
      for (const auto& text : texts) {
        VCard card = singleCardOf(text);
        // A UID in the caller's text is replaced: new cards get a fresh one, so the same text
        // given twice makes two cards.
        std::string uid = platform::UUID().uuidString();
        setCardUid(card, uid);
        added.push_back({uid, writeVCard(card), std::nullopt});
        // Moved last, since the lines above still need the uid for the card's text and its entry.
        uids.push_back(std::move(uid));
      }
      for (auto& card : added) book.cards.push_back(std::move(card));
    }
    // An empty request still checks for a set failure and a writable book, but changes nothing and
    // so reports nothing.
    if (!texts.empty()) state_->notify();
    return uids;
  }

  void modifyCards(const std::string& bookUid, const std::vector<std::string>& texts) override {
    {
      std::lock_guard lock(state_->mutex);
      state_->failIfAsked(InMemoryContactStore::Operation::modifyCards);
      MemoryBook& book = writableBook(bookUid);
      // Pointers into the book's cards stay valid because nothing is added or removed before they
      // are used. Collecting the changes first means that one bad text or missing card leaves all
      // the cards as they were.
      std::vector<std::pair<MemoryCard*, std::string>> changes;
      for (const auto& text : texts) {
        const VCard card = singleCardOf(text);
        // The text's own UID says which card to replace; a text without one looks for "" and
        // normally ends as a missing card.
        const std::string uid = textValue(card, "UID");
        MemoryCard* stored = book.find(uid);
        if (!stored) throwMissingCard(uid);
        changes.emplace_back(stored, writeVCard(card));
      }
      // Only the text is replaced, so a thumbnail set earlier stays. If two texts name the same
      // card, the later one wins.
      for (auto& [stored, text] : changes) stored->text = std::move(text);
    }
    if (!texts.empty()) state_->notify();
  }

  void removeCards(const std::string& bookUid, const std::vector<std::string>& uids) override {
    {
      std::lock_guard lock(state_->mutex);
      state_->failIfAsked(InMemoryContactStore::Operation::removeCards);
      MemoryBook& book = writableBook(bookUid);
      // All UIDs are checked before any card is erased, so one unknown UID leaves the book
      // untouched.
      for (const auto& uid : uids) {
        if (!book.find(uid)) throwMissingCard(uid);
      }
      std::erase_if(book.cards, [&](const MemoryCard& card) {
        return std::find(uids.begin(), uids.end(), card.uid) != uids.end();
      });
    }
    if (!uids.empty()) state_->notify();
  }

  // An identifier can be changed unless a test marked it immutable; whether such a card exists is
  // not asked.
  bool allowsMutableCopy(const std::string& identifier) override {
    std::lock_guard lock(state_->mutex);
    return !identifier.empty() && !state_->immutables.contains(identifier);
  }

  std::optional<Data> readPhoto(const std::string& bookUid, std::string_view uri, std::size_t maximumBytes) override {
    std::lock_guard lock(state_->mutex);
    // No path is resolved or file opened: the URI has to equal the one given to setPhotoFile, for
    // the same book.
    auto it = state_->photoFiles.find({bookUid, std::string(uri)});
    if (it == state_->photoFiles.end()) return std::nullopt;
    const auto bytes = it->second.bytes();
    // Longer photos are cut to the limit, not refused.
    return Data(bytes.data(), std::min(bytes.size(), maximumBytes));
  }

  std::optional<Data> thumbnail(const std::string& bookUid, const std::string& uid) override {
    std::lock_guard lock(state_->mutex);
    // An unknown book or card gives no thumbnail, where the card queries would throw for an
    // unknown book.
    MemoryBook* book = state_->findBook(bookUid);
    MemoryCard* card = book ? book->find(uid) : nullptr;
    return card ? card->thumbnail : std::nullopt;
  }

  int addListener(std::function<void()> listener) override {
    std::lock_guard lock(state_->mutex);
    // Tokens count up from 1 and are not handed out again after a removal.
    const int token = state_->nextToken++;
    state_->listeners.emplace(token, std::move(listener));
    return token;
  }

  void removeListener(int token) override {
    std::lock_guard lock(state_->mutex);
    state_->listeners.erase(token);
  }

 private:
  // The common gate of the three writes, called with the mutex held. A missing book is reported
  // before a read-only one.
  MemoryBook& writableBook(const std::string& bookUid) {
    MemoryBook& book = state_->book(bookUid);
    if (book.facts.readOnly) {
      throwContactStoreError(ContactStoreErrorCode::saveRefused,
                             "The address book “" + book.facts.displayName + "” cannot be changed.");
    }
    return book;
  }

  [[noreturn]] static void throwMissingCard(const std::string& uid) {
    throwContactStoreError(ContactStoreErrorCode::recordDoesNotExist, "The contact “" + uid + "” does not exist.");
  }

  // Shared ownership keeps the books alive for whoever still holds the backend after the
  // InMemoryContactStore is gone.
  std::shared_ptr<InMemoryContactStore::State> state_;
};

}  // namespace addressbookmemory

InMemoryContactStore::InMemoryContactStore()
    : state_(std::make_shared<State>()),
      backend_(std::make_shared<addressbookmemory::MemoryBackend>(state_)) {
  // A new store starts with the book that builtInBookUid names, already the default, so tests can
  // add cards at once.
  addBook("system-address-book", "Personal", "local");
  state_->defaultBook = "system-address-book";
}

InMemoryContactStore::~InMemoryContactStore() = default;

void InMemoryContactStore::addBook(const std::string& uid, const std::string& name, const std::string& backend) {
  std::lock_guard lock(state_->mutex);
  // Adding a known uid only renames the book and changes its backend name; its cards and read-only
  // flag stay.
  if (auto* book = state_->findBook(uid)) {
    book->facts.displayName = name;
    book->facts.backendName = backend;
    return;
  }
  addressbookmemory::MemoryBook book;
  book.facts = AddressBook{uid, name, backend, false};
  state_->books.push_back(std::move(book));
}

// An unknown uid changes nothing. Listeners are not told; a test that wants them to react calls
// postChange.
void InMemoryContactStore::removeBook(const std::string& uid) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->books, [&](const addressbookmemory::MemoryBook& book) { return book.facts.uid == uid; });
}

void InMemoryContactStore::setDefaultBook(const std::optional<std::string>& uid) {
  std::lock_guard lock(state_->mutex);
  state_->defaultBook = uid;
}

void InMemoryContactStore::setSelfContactUid(const std::optional<std::string>& uid) {
  std::lock_guard lock(state_->mutex);
  state_->selfContactUid = uid;
}

void InMemoryContactStore::setSortsOnSurname(bool surname) {
  std::lock_guard lock(state_->mutex);
  state_->sortsOnSurname = surname;
}

// A way in for tests that skips the failure and read-only checks of createCards and tells no
// listener. An unknown book or unreadable text still throws.
std::string InMemoryContactStore::addCard(const std::string& bookUid, const std::string& vCardText) {
  std::lock_guard lock(state_->mutex);
  auto& book = state_->book(bookUid);
  VCard card = addressbookmemory::singleCardOf(vCardText);
  std::string uid = addressbookmemory::textValue(card, "UID");
  // The text's own UID is kept when it has one that is free in this book; otherwise a new one is
  // written into the card. Callers should therefore use the returned UID.
  if (uid.empty() || book.find(uid)) {
    uid = platform::UUID().uuidString();
    addressbookmemory::setCardUid(card, uid);
  }
  book.cards.push_back({uid, writeVCard(card), std::nullopt});
  return uid;
}

std::optional<std::string> InMemoryContactStore::card(const std::string& bookUid, const std::string& uid) const {
  std::lock_guard lock(state_->mutex);
  auto* book = state_->findBook(bookUid);
  auto* card = book ? book->find(uid) : nullptr;
  if (!card) return std::nullopt;
  return card->text;
}

// Gives the texts in the order added. An unknown book gives an empty list, the same as a book
// without cards.
std::vector<std::string> InMemoryContactStore::cards(const std::string& bookUid) const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> texts;
  if (auto* book = state_->findBook(bookUid)) {
    for (const auto& card : book->cards) texts.push_back(card.text);
  }
  return texts;
}

// Passing nothing clears the thumbnail. An unknown book or card is ignored without an error.
void InMemoryContactStore::setThumbnail(const std::string& bookUid, const std::string& uid, std::optional<Data> bytes) {
  std::lock_guard lock(state_->mutex);
  auto* book = state_->findBook(bookUid);
  auto* card = book ? book->find(uid) : nullptr;
  if (card) card->thumbnail = std::move(bytes);
}

void InMemoryContactStore::setPhotoFile(const std::string& bookUid, const std::string& uri, Data bytes) {
  std::lock_guard lock(state_->mutex);
  state_->photoFiles[{bookUid, uri}] = std::move(bytes);
}

// A description makes the operation fail with that text from now on; passing nothing lets it work
// again.
void InMemoryContactStore::setFailure(Operation operation, std::optional<std::string> description) {
  std::lock_guard lock(state_->mutex);
  if (description) {
    state_->failures[operation] = std::move(*description);
  } else {
    state_->failures.erase(operation);
  }
}

void InMemoryContactStore::setImmutable(const std::string& identifier, bool immutable) {
  std::lock_guard lock(state_->mutex);
  if (immutable) {
    state_->immutables.insert(identifier);
  } else {
    state_->immutables.erase(identifier);
  }
}

// Called without the mutex, as notify needs; lets a test announce changes it made through the
// setters.
void InMemoryContactStore::postChange() { state_->notify(); }

std::shared_ptr<AddressBookBackend> InMemoryContactStore::backend() const { return backend_; }

namespace addressbookslot {

struct MakeServiceBackend {
  // Supplies the slot with the service's backend, the one used when no test backend is installed.
  static std::shared_ptr<AddressBookBackend> make() { return edsAddressBookBackend(); }
};

using Slot = platform::InstalledBackend<AddressBookBackend, AddressBookBackend, MakeServiceBackend>;

/// Whether the slot holds a backend a test installed rather than the service's.
std::atomic<bool> installedBackend{false};

}  // namespace addressbookslot

std::shared_ptr<AddressBookBackend> currentAddressBookBackend() { return addressbookslot::Slot::current(); }

bool addressBookBackendInstalled() { return addressbookslot::installedBackend.load(); }

// Passing null takes the test's backend out again. The flag is kept beside the slot so that
// addressBookBackendInstalled can answer without asking the slot for a backend.
void installContactStore(const std::shared_ptr<InMemoryContactStore>& store) {
  addressbookslot::Slot::install(store ? store->backend() : nullptr);
  addressbookslot::installedBackend.store(store != nullptr);
}

}  // namespace platform::contacts
