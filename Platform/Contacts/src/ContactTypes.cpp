// The contacts store's plain values: key descriptions and sets, the save
// request's operations and the identifiers that name a card of a book.

#include "Platform/Contacts/ContactTypes.hpp"

#include <utility>

namespace platform::contacts {

// Turns contact keys into their text, holds a set of keys as bits, queues the operations of a
// save, and joins or splits the identifier that names a card within a book. A key set answers for
// more than the bits it holds, because the full-name formatter key stands for the name keys the
// formatter reads. The save request's methods carry nothing out: they append to one list, which
// keeps the order of the calls. Joining and splitting an identifier must agree on its separator,
// the first slash.
std::string_view contactKeyDescription(ContactKey key) {
  switch (key) {
    case ContactKey::identifier: return "identifier";
    case ContactKey::namePrefix: return "namePrefix";
    case ContactKey::givenName: return "givenName";
    case ContactKey::middleName: return "middleName";
    case ContactKey::familyName: return "familyName";
    case ContactKey::previousFamilyName: return "previousFamilyName";
    case ContactKey::nameSuffix: return "nameSuffix";
    case ContactKey::phoneticGivenName: return "phoneticGivenName";
    case ContactKey::phoneticMiddleName: return "phoneticMiddleName";
    case ContactKey::phoneticFamilyName: return "phoneticFamilyName";
    case ContactKey::phoneticOrganizationName: return "phoneticOrganizationName";
    case ContactKey::nickname: return "nickname";
    case ContactKey::organizationName: return "organizationName";
    case ContactKey::departmentName: return "departmentName";
    case ContactKey::jobTitle: return "jobTitle";
    case ContactKey::emailAddresses: return "emailAddresses";
    case ContactKey::phoneNumbers: return "phoneNumbers";
    case ContactKey::birthday: return "birthday";
    case ContactKey::nonGregorianBirthday: return "nonGregorianBirthday";
    case ContactKey::dates: return "dates";
    case ContactKey::postalAddresses: return "postalAddresses";
    case ContactKey::urlAddresses: return "urlAddresses";
    case ContactKey::contactRelations: return "contactRelations";
    case ContactKey::socialProfiles: return "socialProfiles";
    case ContactKey::instantMessageAddresses: return "instantMessageAddresses";
    case ContactKey::contactType: return "contactType";
    case ContactKey::imageDataAvailable: return "imageDataAvailable";
    case ContactKey::imageData: return "imageData";
    case ContactKey::thumbnailImageData: return "thumbnailImageData";
    case ContactKey::fullNameFormatter: return "fullNameFormatter";
  }
  // Reached by a value that has no case above, such as a number cast to ContactKey. As the switch
  // has no default, a compiler can warn when a new key is left out.
  return "";
}

namespace contacttypes {

/// The keys the full-name formatter reads: the name parts, their phonetic
/// forms and the nickname.
bool formatterNeeds(ContactKey key) {
  // The organization's name and its phonetic form fall to the default, so a set with just the
  // formatter key does not contain them.
  switch (key) {
    case ContactKey::namePrefix:
    case ContactKey::givenName:
    case ContactKey::middleName:
    case ContactKey::familyName:
    case ContactKey::previousFamilyName:
    case ContactKey::nameSuffix:
    case ContactKey::phoneticGivenName:
    case ContactKey::phoneticMiddleName:
    case ContactKey::phoneticFamilyName:
    case ContactKey::nickname:
      return true;
    default:
      return false;
  }
}

}  // namespace contacttypes

ContactKeySet::ContactKeySet(std::initializer_list<ContactKey> keys) {
  for (ContactKey key : keys) insert(key);
}

ContactKeySet ContactKeySet::all() {
  ContactKeySet set;
  // Counts through the enumerators' numbers, fullNameFormatter included. This is complete only
  // while the numbers run from 0 without gaps and fullNameFormatter comes last; a key declared
  // after it would be missing from the set.
  for (unsigned key = 0; key <= static_cast<unsigned>(ContactKey::fullNameFormatter); ++key) {
    set.insert(static_cast<ContactKey>(key));
  }
  return set;
}

bool ContactKeySet::contains(ContactKey key) const {
  if ((bits_ & bit(key)) != 0) return true;
  // The implied keys are worked out on each question and not stored as bits: a set holding just
  // fullNameFormatter contains givenName but not jobTitle.
  return contacttypes::formatterNeeds(key) && (bits_ & bit(ContactKey::fullNameFormatter)) != 0;
}

void SaveRequest::addContact(Contact contact, std::optional<std::string> containerIdentifier) {
  // The values follow the order kind, contact, group, container; a part that an operation does not
  // use is nullopt.
  operations_.push_back({Operation::Kind::addContact, std::move(contact), std::nullopt, std::move(containerIdentifier)});
}

void SaveRequest::updateContact(Contact contact) {
  operations_.push_back({Operation::Kind::updateContact, std::move(contact), std::nullopt, std::nullopt});
}

void SaveRequest::deleteContact(Contact contact) {
  operations_.push_back({Operation::Kind::deleteContact, std::move(contact), std::nullopt, std::nullopt});
}

void SaveRequest::addGroup(Group group, std::optional<std::string> containerIdentifier) {
  operations_.push_back({Operation::Kind::addGroup, std::nullopt, std::move(group), std::move(containerIdentifier)});
}

void SaveRequest::updateGroup(Group group) {
  operations_.push_back({Operation::Kind::updateGroup, std::nullopt, std::move(group), std::nullopt});
}

void SaveRequest::deleteGroup(Group group) {
  operations_.push_back({Operation::Kind::deleteGroup, std::nullopt, std::move(group), std::nullopt});
}

void SaveRequest::addMember(Contact contact, Group group) {
  operations_.push_back({Operation::Kind::addMember, std::move(contact), std::move(group), std::nullopt});
}

void SaveRequest::removeMember(Contact contact, Group group) {
  operations_.push_back({Operation::Kind::removeMember, std::move(contact), std::move(group), std::nullopt});
}

std::optional<CardReference> splitCardIdentifier(std::string_view identifier) {
  // The first slash divides, so "a/b/c" gives book "a" and card "b/c". Text without a slash gives
  // nothing, while "a/" still gives a reference, with an empty card part.
  const auto slash = identifier.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return CardReference{std::string(identifier.substr(0, slash)), std::string(identifier.substr(slash + 1))};
}

// The book's uid must hold no slash, as splitCardIdentifier would cut there; a slash in the card's
// uid survives the round trip.
std::string cardIdentifier(std::string_view bookUid, std::string_view cardUid) {
  std::string identifier;
  identifier.reserve(bookUid.size() + 1 + cardUid.size());
  identifier.append(bookUid).append("/").append(cardUid);
  return identifier;
}

}  // namespace platform::contacts
