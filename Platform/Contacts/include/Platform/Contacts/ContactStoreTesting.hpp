#pragma once
// An in-memory contacts backend for tests, for what the address-book service
// cannot show in a private test session: containers of every type, saves
// that fail, contacts and groups that cannot be changed, and a separate
// thumbnail.
//
//   auto memory = std::make_shared<platform::contacts::InMemoryContactStore>();
//   platform::contacts::installContactStore(memory);
//   ... ContactStore calls ...
//   platform::contacts::installContactStore(nullptr);   // back to the service
//
// A new store holds one local book, "system-address-book" ("Personal"),
// which is the default and the built-in book, and no cards.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Values/Data.hpp"

namespace platform::contacts {

class AddressBookBackend;

class InMemoryContactStore {
 public:
  InMemoryContactStore();
  ~InMemoryContactStore();

  /// An address book; `backend` as the service names them ("local",
  /// "carddav", "webdav", "ews", "google", ...).
  void addBook(const std::string& uid, const std::string& name, const std::string& backend);
  void removeBook(const std::string& uid);
  void setDefaultBook(const std::optional<std::string>& uid);
  /// The settings' self-contact UID (nothing: unset).
  void setSelfContactUid(const std::optional<std::string>& uid);
  /// Whether the user's default order sorts on surnames (default: no).
  void setSortsOnSurname(bool surname);

  /// Stores a card as another program would; returns its UID (the card's
  /// own when it has one).
  std::string addCard(const std::string& bookUid, const std::string& vCardText);
  /// The stored text of a card; nothing when there is none.
  std::optional<std::string> card(const std::string& bookUid, const std::string& uid) const;
  /// Every stored card of a book (lists included), in the order added.
  std::vector<std::string> cards(const std::string& bookUid) const;

  /// A separate thumbnail for a card (the service keeps none).
  void setThumbnail(const std::string& bookUid, const std::string& uid, std::optional<Data> bytes);
  /// The bytes a photo URI of a book's card reads as (the in-memory photo
  /// folder); any other URI reads nothing.
  void setPhotoFile(const std::string& bookUid, const std::string& uri, Data bytes);

  /// Which operations fail, and with which description (nothing: succeeds).
  enum class Operation { createCards, modifyCards, removeCards, queryCards, listBooks };
  void setFailure(Operation operation, std::optional<std::string> description);
  /// Contacts and groups (by identifier) for which no mutable copy is made.
  void setImmutable(const std::string& identifier, bool immutable);

  /// Calls the listeners as a change by another program would.
  void postChange();

  std::shared_ptr<AddressBookBackend> backend() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<AddressBookBackend> backend_;
};

/// Installs the backend every contact store uses from its next call on;
/// null brings the address-book service back.
void installContactStore(const std::shared_ptr<InMemoryContactStore>& store);

}  // namespace platform::contacts
