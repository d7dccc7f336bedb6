#pragma once
// Cards and helpers shared by the contact store tests on the in-memory store.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Contacts/ContactStoreTesting.hpp"
#include "Platform/Values/Error.hpp"

namespace platform::contacts::storetesting {

inline constexpr const char* personalBook = "system-address-book";

/// A 3.0 card with a UID, N and FN, and `extra` lines (CRLF-ended) before END.
inline std::string personCard(const std::string& uid, const std::string& given, const std::string& family,
                              const std::string& extra = "") {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:" + family + ";" + given + ";;;\r\nFN:" + given +
         (given.empty() || family.empty() ? "" : " ") + family + "\r\n" + extra + "END:VCARD\r\n";
}

/// A contact list card as the address-book service keeps it.
inline std::string listCard(const std::string& uid, const std::string& name) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nN:" + name +
         ";;;;\r\nX-EVOLUTION-LIST:TRUE\r\nEND:VCARD\r\n";
}

/// What `action` throws: the domain, code and description of the error.
struct Thrown {
  std::string domain;
  std::int64_t code = 0;
  std::string description;
};
inline Thrown thrownBy(const std::function<void()>& action) {
  try {
    action();
  } catch (const platform::Error& error) {
    return {error.domain(), error.code(), error.localizedDescription()};
  }
  return {"(no error)", 0, ""};
}

inline std::int64_t codeOf(ContactStoreErrorCode code) { return static_cast<std::int64_t>(code); }

/// Installs a fresh in-memory store for the life of the fixture.
class InstalledMemoryStore {
 public:
  InstalledMemoryStore() { installContactStore(memory); }
  ~InstalledMemoryStore() { installContactStore(nullptr); }
  InstalledMemoryStore(const InstalledMemoryStore&) = delete;
  InstalledMemoryStore& operator=(const InstalledMemoryStore&) = delete;

  std::shared_ptr<InMemoryContactStore> memory = std::make_shared<InMemoryContactStore>();
};

/// The identifiers of `contacts`, in order.
inline std::vector<std::string> identifiersOf(const std::vector<Contact>& contacts) {
  std::vector<std::string> identifiers;
  for (const auto& contact : contacts) identifiers.push_back(contact.identifier);
  return identifiers;
}

}  // namespace platform::contacts::storetesting
