#pragma once
// What the contacts store asks of the place that keeps the address books:
// books, cards as vCard text, queries built from values (never from caller
// text), sorted pages, writes and change reports. Two backends: the
// address-book service (AddressBookBackendEDS.cpp), the default, and the
// in-memory store of the tests (AddressBookBackendMemory.cpp).
//
// Every call may throw `platform::Error` with the backend's description.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/EvolutionData/EDSConnection.hpp"
#include "Platform/Values/Data.hpp"

namespace platform::contacts {

struct AddressBook {
  std::string uid;
  std::string displayName;
  /// The service's backend name: "local", "carddav", "webdav", "ews", ...
  std::string backendName;
  /// The client refuses changes of its cards.
  bool readOnly = false;
};

/// A card as the backend stores it.
struct StoredCardText {
  /// The card's UID within its book.
  std::string uid;
  /// vCard text (3.0 as the service writes it).
  std::string text;
};

/// Which cards a query selects, and the order of a sorted page: the
/// connection's own values, which the in-memory backend reads as well.
using CardQuery = eds::ContactFilter;
using CardSortKey = eds::ContactOrder;

class AddressBookBackend {
 public:
  virtual ~AddressBookBackend() = default;

  /// Whether the backend can answer without starting anything (the service
  /// is running or can be started on the bus; the in-memory one always can).
  virtual bool available() = 0;

  /// The enabled address books, in the registry's order.
  virtual std::vector<AddressBook> books() = 0;
  /// The registry's default book.
  virtual std::optional<std::string> defaultBookUid() = 0;
  /// The UID the settings name as the user's own card in the built-in book
  /// ("" or a stale one are the caller's to handle); nothing when unset.
  virtual std::optional<std::string> selfContactUid() = 0;
  /// The built-in book's uid.
  virtual std::string builtInBookUid() = 0;
  /// Whether the user's contacts application sorts on surnames (the
  /// "user default" order is then by family name, else by given name).
  virtual bool sortsOnSurname() { return false; }

  virtual std::vector<StoredCardText> cards(const std::string& bookUid, const CardQuery& query) = 0;
  /// The cards `query` selects in `key` order, from the `skip`-th on (the
  /// ones before it are passed over, not read), at most `count` of them.
  virtual std::vector<StoredCardText> sortedCards(const std::string& bookUid, const CardQuery& query,
                                                  CardSortKey key, std::size_t skip, std::size_t count) = 0;
  /// The sort key of a card as the backend compares it, for merging the
  /// pages of several books in one order: two cards' keys compare byte by
  /// byte as the cards do in `sortedCards`.
  virtual std::string sortKeyOf(const std::string& bookUid, const StoredCardText& card, CardSortKey key) = 0;

  /// Adds the cards (their UIDs are the backend's to give); returns the UIDs
  /// in order. All or nothing where the backend can.
  virtual std::vector<std::string> createCards(const std::string& bookUid, const std::vector<std::string>& texts) = 0;
  virtual void modifyCards(const std::string& bookUid, const std::vector<std::string>& texts) = 0;
  virtual void removeCards(const std::string& bookUid, const std::vector<std::string>& uids) = 0;
  /// Whether the store lets a contact or group (by identifier) be changed;
  /// the service always does, the in-memory store can refuse.
  virtual bool allowsMutableCopy(const std::string& identifier) { return !identifier.empty(); }

  /// The bytes of a photo a card of `bookUid` names by URI, read only when
  /// the URI is a `file:` URI whose resolved path lies in the book's own
  /// photos folder, and at most `maximumBytes` of them; nothing otherwise.
  virtual std::optional<Data> readPhoto(const std::string& bookUid, std::string_view uri,
                                        std::size_t maximumBytes) = 0;
  /// A separate thumbnail of a card; the service keeps none (only an
  /// in-memory store has them).
  virtual std::optional<Data> thumbnail(const std::string& /*bookUid*/, const std::string& /*uid*/) {
    return std::nullopt;
  }

  /// Calls `listener` (on any thread) once per change of a book's cards or
  /// of the registry. Listening starts the views.
  virtual int addListener(std::function<void()> listener) = 0;
  virtual void removeListener(int token) = 0;
};

/// The backend every contact store uses: the installed one, else the
/// address-book service's.
std::shared_ptr<AddressBookBackend> currentAddressBookBackend();
/// Whether a test installed a backend.
bool addressBookBackendInstalled();
/// The service's backend (one per process).
std::shared_ptr<AddressBookBackend> edsAddressBookBackend();

}  // namespace platform::contacts
