// Contacts as vCard text and back, the full name people see and the words
// for labels.
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Contacts/ContactVCard.hpp"
#include "Platform/Contacts/VCard.hpp"
#include "Platform/Text/Ascii.hpp"
#include "ContactStoreErrors.hpp"

namespace platform::contacts {
namespace TOVEL_UNITY_ID {

constexpr std::string_view imageTooLargeDescription = "The contact photo exceeds 10 MB.";

/// Properties of a stored card that an exported or imported card leaves
/// out: the book's own bookkeeping (the UID, the revision, the book), which
/// means nothing in another book.
bool isBookkeepingProperty(const VCardProperty& property) {
  return property.group.empty() &&
         (property.name == "UID" || property.name == "REV" || property.name == "X-EVOLUTION-BOOK-UID");
}

/// A PHOTO that names a file rather than holding its bytes.
bool isPhotoReference(const VCardProperty& property) { return property.name == "PHOTO" && !property.binary; }

/// A 4.0 card of a group of contacts (KIND:group).
bool isGroupCard(const VCard& card) {
  const auto* kind = card.first("KIND");
  return kind && asciiEqualsIgnoringCase(asciiTrimmed(unescapeText(kind->value, card.version)), "group");
}

struct LabelWord {
  std::string_view word;
  std::string_view text;
};
constexpr LabelWord labelWords[] = {
    {"home", "Home"},
    {"work", "Work"},
    {"other", "Other"},
    {"cell", "Mobile"},
    {"mobile", "Mobile"},
    {"main", "Main"},
    {"voice", "Voice"},
    {"fax", "Fax"},
    {"pager", "Pager"},
    {"msg", "Message"},
    {"text", "Text"},
    {"textphone", "Textphone"},
    {"video", "Video"},
    {"car", "Car"},
    {"isdn", "ISDN"},
    {"bbs", "BBS"},
    {"modem", "Modem"},
    {"pcs", "PCS"},
    {"school", "School"},
    {"homepage", "Home Page"},
    {"blog", "Blog"},
    {"postal", "Postal"},
    {"parcel", "Parcel"},
    {"dom", "Domestic"},
    {"intl", "International"},
    {"anniversary", "Anniversary"},
    {"birthday", "Birthday"},
    {"spouse", "Spouse"},
    {"partner", "Partner"},
    {"child", "Child"},
    {"son", "Son"},
    {"daughter", "Daughter"},
    {"parent", "Parent"},
    {"mother", "Mother"},
    {"father", "Father"},
    {"sibling", "Sibling"},
    {"brother", "Brother"},
    {"sister", "Sister"},
    {"friend", "Friend"},
    {"manager", "Manager"},
    {"assistant", "Assistant"},
    {"x-evolution-assistant", "Assistant"},
    {"x-evolution-callback", "Callback"},
    {"x-evolution-company", "Company"},
    {"x-evolution-radio", "Radio"},
    {"x-evolution-telex", "Telex"},
    {"x-evolution-ttytdd", "TTY"},
};

std::optional<std::string_view> labelWordText(std::string_view word) {
  for (const auto& entry : labelWords) {
    if (entry.word == word) return entry.text;
  }
  return std::nullopt;
}

}  // namespace TOVEL_UNITY_ID

std::vector<ContactKey> vCardSerializationKeys() {
  // Every field a card holds; not the identifier (the store's, never
  // written), whether an image is available (the image itself says) or the
  // separate thumbnail (the address books keep none).
  return {
      ContactKey::namePrefix,
      ContactKey::givenName,
      ContactKey::middleName,
      ContactKey::familyName,
      ContactKey::previousFamilyName,
      ContactKey::nameSuffix,
      ContactKey::phoneticGivenName,
      ContactKey::phoneticMiddleName,
      ContactKey::phoneticFamilyName,
      ContactKey::phoneticOrganizationName,
      ContactKey::nickname,
      ContactKey::organizationName,
      ContactKey::departmentName,
      ContactKey::jobTitle,
      ContactKey::emailAddresses,
      ContactKey::phoneNumbers,
      ContactKey::birthday,
      ContactKey::nonGregorianBirthday,
      ContactKey::dates,
      ContactKey::postalAddresses,
      ContactKey::urlAddresses,
      ContactKey::contactRelations,
      ContactKey::socialProfiles,
      ContactKey::instantMessageAddresses,
      ContactKey::contactType,
      ContactKey::imageData,
  };
}

std::string vCardData(std::span<const Contact> contacts) {
  using namespace TOVEL_UNITY_ID;
  std::vector<VCard> cards;
  cards.reserve(contacts.size());
  for (const auto& contact : contacts) {
    if (contact.imageData && contact.imageData->size() > maximumStoredImageBytes) {
      throwContactStoreError(ContactStoreErrorCode::imageTooLarge, std::string(imageTooLargeDescription));
    }
    // The stored card with the contact's fields: what the mapping does not
    // read (a note, categories, another program's properties) goes along.
    VCard card = vCardFromContact(contact, contact.storedCard.get());
    std::erase_if(card.properties, [&](const VCardProperty& property) {
      // The image goes inline, never as a reference to a file of this
      // computer.
      if (property.name == "PHOTO" && contact.fetchedKeys.contains(ContactKey::imageData)) return true;
      return isPhotoReference(property);
    });
    if (contact.fetchedKeys.contains(ContactKey::imageData) && contact.imageData && !contact.imageData->empty()) {
      Contact imageOnly;
      imageOnly.fetchedKeys = ContactKeySet{ContactKey::imageData};
      imageOnly.imageData = contact.imageData;
      const auto withImage = vCardFromContact(imageOnly, &card);
      card = withImage;
    }
    cards.push_back(std::move(card));
  }
  return writeVCards(cards);
}

std::vector<Contact> contactsWithVCardData(std::string_view text) {
  using namespace TOVEL_UNITY_ID;
  std::vector<VCard> cards;
  try {
    cards = parseVCards(text);
  } catch (const VCardError& error) {
    throwContactStoreError(ContactStoreErrorCode::invalidVCard, error.what());
  }
  std::vector<Contact> contacts;
  contacts.reserve(cards.size());
  for (auto& card : cards) {
    // A contact list (the service's form, or a 4.0 card of KIND group) is
    // a group of the book it came from: its members name nothing in
    // another book, so an import makes no contact of it.
    if (isContactList(card) || isGroupCard(card)) continue;
    // The card goes along, so that what the mapping does not read is
    // saved too; but not its UID (the book gives a new one), its other
    // bookkeeping or a PHOTO that names a file (never fetched).
    std::erase_if(card.properties,
                  [](const VCardProperty& property) { return isBookkeepingProperty(property) || isPhotoReference(property); });
    auto contact = contactFromVCard(card, nullptr);
    contact.storedCard = std::make_shared<const VCard>(std::move(card));
    contacts.push_back(std::move(contact));
  }
  return contacts;
}

std::optional<std::string> fullNameOfContact(const Contact& contact) {
  std::string name;
  for (const std::string* part :
       {&contact.namePrefix, &contact.givenName, &contact.middleName, &contact.familyName, &contact.nameSuffix}) {
    if (part->empty()) continue;
    if (!name.empty()) name += ' ';
    name += *part;
  }
  if (name.empty()) return std::nullopt;
  return name;
}

std::string localizedStringForLabel(std::string_view label) {
  using namespace TOVEL_UNITY_ID;
  if (const auto text = labelWordText(label)) return std::string(*text);
  // Several type words ("work,fax"): each word's text, a voice line's
  // "Voice" left out beside the others ("home,voice" is "Home").
  std::vector<std::string_view> texts;
  std::string_view rest = label;
  bool voice = false;
  while (true) {
    const auto comma = rest.find(',');
    const auto word = rest.substr(0, comma);
    const auto text = labelWordText(word);
    if (!text) return std::string(label);
    if (word == "voice") {
      voice = true;
    } else {
      texts.push_back(*text);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (texts.empty() && voice) texts.push_back("Voice");
  std::string result;
  for (const auto text : texts) {
    if (!result.empty()) result += ' ';
    result += text;
  }
  return result;
}

}  // namespace platform::contacts
