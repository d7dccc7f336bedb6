#pragma once
// What the contacts tests share: an in-memory address book and a headless
// permission provider installed for the test's life, cards written as
// another program would store them, and running the store's operations to
// their end.
//
//   contactstesting::ContactsFixture contacts;          // authorized, one empty book
//   std::string id = contacts.addCard("FN:Ada Lovelace\r\nN:Lovelace;Ada;;;\r\n");
//   auto store = ContactsStoreService::make();
//   ContactDTO ada = contactstesting::runContacts([&] { return store->getContact(id, {"name"}); });
//   std::string failure = contactstesting::taskFailureOf([&] { return store->meContact({}); });

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Contacts/ContactStoreTesting.hpp"
#include "Platform/Contacts/ContactTypes.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "../PersonalData/PersonalDataTesting.hpp"

namespace tovel::contactstesting {

/// The book a new in-memory store holds: local, the default and the
/// built-in one.
inline const std::string personalBook = "system-address-book";

/// Installs a fresh in-memory contact store and a headless permission
/// provider whose contacts status is `status` (authorized unless told);
/// both are taken back when it ends.
class ContactsFixture {
 public:
  explicit ContactsFixture(std::int64_t status = platform::contacts::contactsStatusAuthorized) {
    setStatus(status);
    platform::PermissionProvider::install(provider);
    platform::contacts::installContactStore(memory);
  }
  ~ContactsFixture() {
    platform::contacts::installContactStore(nullptr);
    platform::PermissionProvider::install(nullptr);
  }
  ContactsFixture(const ContactsFixture&) = delete;
  ContactsFixture& operator=(const ContactsFixture&) = delete;

  /// The platform's contacts status the provider reports.
  void setStatus(std::int64_t status) { provider->setStatus(platform::HeadlessPermissionProvider::Service::contacts, status); }

  /// Stores a vCard 3.0 card made of `properties` (CRLF-ended lines between
  /// BEGIN, VERSION and END) in `book`, as another program would; answers
  /// the contact's identifier.
  std::string addCard(const std::string& properties, const std::string& book = personalBook) {
    const std::string uid = memory->addCard(book, "BEGIN:VCARD\r\nVERSION:3.0\r\n" + properties + "END:VCARD\r\n");
    return platform::contacts::cardIdentifier(book, uid);
  }

  /// A person named `given` `family` (FN and N), with `more` properties.
  std::string addPerson(const std::string& given, const std::string& family, const std::string& more = "",
                        const std::string& book = personalBook) {
    std::string fullName = given;
    if (!given.empty() && !family.empty()) fullName += ' ';
    fullName += family;
    return addCard("FN:" + fullName + "\r\nN:" + family + ";" + given + ";;;\r\n" + more, book);
  }

  std::shared_ptr<platform::HeadlessPermissionProvider> provider =
      std::make_shared<platform::HeadlessPermissionProvider>();
  std::shared_ptr<platform::contacts::InMemoryContactStore> memory =
      std::make_shared<platform::contacts::InMemoryContactStore>();
};

/// Runs `operation` (a callable answering an `Async`) as a task to its end
/// and answers its value; its error is thrown here.
template <class F>
auto runContacts(F operation) {
  return platform::testing::runTask(std::move(operation));
}

using personaldatatesting::personalDataError;
using personaldatatesting::taskFailureOf;

}  // namespace tovel::contactstesting
