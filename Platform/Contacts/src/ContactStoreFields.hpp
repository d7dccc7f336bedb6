#pragma once
// The fields of a contact by the key that fetches them: emptied when a
// fetch did not ask for them, compared and copied when a save merges a
// caller's changes into the stored card.

#include "Platform/Contacts/ContactTypes.hpp"

namespace platform::contacts::contactfields {

/// Calls `visit` with the member pointer of the one field `key` stands for;
/// false (and no call) for the keys that are no plain field: the
/// identifier, the formatter's descriptor and the derived image flag.
template <class Visit>
bool visitField(ContactKey key, Visit&& visit) {
  switch (key) {
    case ContactKey::namePrefix: visit(&Contact::namePrefix); return true;
    case ContactKey::givenName: visit(&Contact::givenName); return true;
    case ContactKey::middleName: visit(&Contact::middleName); return true;
    case ContactKey::familyName: visit(&Contact::familyName); return true;
    case ContactKey::previousFamilyName: visit(&Contact::previousFamilyName); return true;
    case ContactKey::nameSuffix: visit(&Contact::nameSuffix); return true;
    case ContactKey::phoneticGivenName: visit(&Contact::phoneticGivenName); return true;
    case ContactKey::phoneticMiddleName: visit(&Contact::phoneticMiddleName); return true;
    case ContactKey::phoneticFamilyName: visit(&Contact::phoneticFamilyName); return true;
    case ContactKey::phoneticOrganizationName: visit(&Contact::phoneticOrganizationName); return true;
    case ContactKey::nickname: visit(&Contact::nickname); return true;
    case ContactKey::organizationName: visit(&Contact::organizationName); return true;
    case ContactKey::departmentName: visit(&Contact::departmentName); return true;
    case ContactKey::jobTitle: visit(&Contact::jobTitle); return true;
    case ContactKey::emailAddresses: visit(&Contact::emailAddresses); return true;
    case ContactKey::phoneNumbers: visit(&Contact::phoneNumbers); return true;
    case ContactKey::birthday: visit(&Contact::birthday); return true;
    case ContactKey::nonGregorianBirthday: visit(&Contact::nonGregorianBirthday); return true;
    case ContactKey::dates: visit(&Contact::dates); return true;
    case ContactKey::postalAddresses: visit(&Contact::postalAddresses); return true;
    case ContactKey::urlAddresses: visit(&Contact::urlAddresses); return true;
    case ContactKey::contactRelations: visit(&Contact::contactRelations); return true;
    case ContactKey::socialProfiles: visit(&Contact::socialProfiles); return true;
    case ContactKey::instantMessageAddresses: visit(&Contact::instantMessageAddresses); return true;
    case ContactKey::contactType: visit(&Contact::contactType); return true;
    case ContactKey::imageData: visit(&Contact::imageData); return true;
    case ContactKey::thumbnailImageData: visit(&Contact::thumbnailImageData); return true;
    case ContactKey::identifier:
    case ContactKey::imageDataAvailable:
    case ContactKey::fullNameFormatter:
      return false;
  }
  return false;
}

/// Every key, in declaration order.
inline constexpr unsigned contactKeyCount = static_cast<unsigned>(ContactKey::fullNameFormatter) + 1;

/// Empties the fields of `contact` that `keys` does not hold (the identifier
/// stays) and records `keys` as its fetched keys.
void keepOnlyFetched(Contact& contact, const ContactKeySet& keys);

/// Whether the field of `key` holds the same value in `a` and `b`.
bool sameField(const Contact& a, const Contact& b, ContactKey key);

/// Copies the field of `key` from `from` to `to`.
void copyField(const Contact& from, Contact& to, ContactKey key);

}  // namespace platform::contacts::contactfields
