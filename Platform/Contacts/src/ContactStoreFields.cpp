/*
 * Applies one operation to the contact field a key stands for, by way of the member pointer
 * visitField supplies. Reading uses this to blank what was not fetched, saving to find and carry
 * over changes.
 */
#include "ContactStoreFields.hpp"

#include <type_traits>

namespace platform::contacts::contactfields {

void keepOnlyFetched(Contact& contact, const ContactKeySet& keys) {
  for (unsigned index = 0; index < contactKeyCount; ++index) {
    const auto key = static_cast<ContactKey>(index);
    if (keys.contains(key)) continue;
    visitField(key, [&](auto member) {
      using Field = std::remove_reference_t<decltype(contact.*member)>;
      contact.*member = Field{};
    });
  }
  // visitField makes no call for this flag, so it is cleared separately.
  if (!keys.contains(ContactKey::imageDataAvailable)) contact.imageDataAvailable = false;
  if (!keys.contains(ContactKey::contactType)) contact.contactType = contactTypePerson;
  contact.fetchedKeys = keys;
  contact.fetchedKeys.insert(ContactKey::identifier);
}

bool sameField(const Contact& a, const Contact& b, ContactKey key) {
  // Stays true for keys without a plain field, so those never count as changed.
  bool same = true;
  visitField(key, [&](auto member) { same = a.*member == b.*member; });
  return same;
}

void copyField(const Contact& from, Contact& to, ContactKey key) {
  visitField(key, [&](auto member) { to.*member = from.*member; });
}

}  // namespace platform::contacts::contactfields
