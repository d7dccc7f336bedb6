#pragma once
// The contacts store's values: contacts with their labelled lists, the
// containers (address books) that hold them, groups, the keys a fetch asks
// for, the requests that select and sort contacts and the save request that
// changes them. Plain values: a fetched contact is a copy, changed freely and
// handed back to a save request.
//
//   platform::contacts::Contact contact;
//   contact.givenName = "Ada";
//   contact.emailAddresses.push_back({"home", "ada@example.org"});
//   platform::contacts::SaveRequest request;
//   request.addContact(std::move(contact), std::nullopt);
//   store.execute(request);   // request.addedContactIdentifiers()[0] is its id
//
// Identifiers: a contact's and a group's identifier is its address book's
// uid, "/" and the card's UID (a UID is unique only within its book); split
// at the first "/". A container's identifier is its book's uid.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/Data.hpp"

namespace platform::contacts {

struct VCard;

/// What a fetch reads of a contact. `fullNameFormatter` stands for the keys
/// the full-name formatter needs (the name parts and the nickname) and is
/// told from them, as the platform's key descriptors are.
enum class ContactKey : std::uint8_t {
  identifier,
  namePrefix,
  givenName,
  middleName,
  familyName,
  previousFamilyName,
  nameSuffix,
  phoneticGivenName,
  phoneticMiddleName,
  phoneticFamilyName,
  phoneticOrganizationName,
  nickname,
  organizationName,
  departmentName,
  jobTitle,
  emailAddresses,
  phoneNumbers,
  birthday,
  nonGregorianBirthday,
  dates,
  postalAddresses,
  urlAddresses,
  contactRelations,
  socialProfiles,
  instantMessageAddresses,
  contactType,
  imageDataAvailable,
  imageData,
  thumbnailImageData,
  fullNameFormatter,
};

/// The key's text description ("givenName", ...; "fullNameFormatter"); two
/// keys are the same key when their descriptions are equal.
std::string_view contactKeyDescription(ContactKey key);

/// A set of keys.
class ContactKeySet {
 public:
  ContactKeySet() = default;
  ContactKeySet(std::initializer_list<ContactKey> keys);
  template <class Range>
  static ContactKeySet of(const Range& keys) {
    ContactKeySet set;
    for (ContactKey key : keys) set.insert(key);
    return set;
  }
  /// Every key.
  static ContactKeySet all();

  void insert(ContactKey key) { bits_ |= bit(key); }
  /// Whether `key` is in the set; the formatter's keys count as present
  /// when `fullNameFormatter` is.
  bool contains(ContactKey key) const;
  bool empty() const { return bits_ == 0; }
  friend bool operator==(const ContactKeySet&, const ContactKeySet&) = default;

 private:
  static std::uint64_t bit(ContactKey key) { return std::uint64_t{1} << static_cast<unsigned>(key); }
  std::uint64_t bits_ = 0;
};

/// An entry of a labelled list. A label is kept exactly as stored (the raw
/// label: a custom label, or the card's type words; see `ContactVCard.hpp`).
template <class Value>
struct LabeledValue {
  std::optional<std::string> label;
  Value value{};

  friend bool operator==(const LabeledValue&, const LabeledValue&) = default;
};

/// A date of a contact (a birthday, an anniversary): the numbers it carries
/// and, optionally, the calendar they are told in, named as the contacts
/// methods name calendars ("gregorian", "hebrew", ..., "vietnamese"; a card
/// may name one we do not know: kept as written).
struct ContactDate {
  std::optional<std::int64_t> year;
  std::optional<std::int64_t> month;
  std::optional<std::int64_t> day;
  std::optional<std::string> calendarIdentifier;

  friend bool operator==(const ContactDate&, const ContactDate&) = default;
};

struct PostalAddress {
  std::string street;
  std::string subLocality;
  std::string city;
  std::string subAdministrativeArea;
  std::string state;
  std::string postalCode;
  std::string country;
  std::string isoCountryCode;

  friend bool operator==(const PostalAddress&, const PostalAddress&) = default;
};

struct ContactRelation {
  std::string name;

  friend bool operator==(const ContactRelation&, const ContactRelation&) = default;
};

struct SocialProfile {
  std::string urlString;
  std::string username;
  std::string userIdentifier;
  std::string service;

  friend bool operator==(const SocialProfile&, const SocialProfile&) = default;
};

struct InstantMessageAddress {
  std::string username;
  std::string service;

  friend bool operator==(const InstantMessageAddress&, const InstantMessageAddress&) = default;
};

/// The stored values of `Contact::contactType`; a card may hold another.
inline constexpr std::int64_t contactTypePerson = 0;
inline constexpr std::int64_t contactTypeOrganization = 1;

/// A contact. Only the properties of the keys it was fetched with hold what
/// is stored; the others are empty. Setting a property replaces it whole.
struct Contact {
  /// Book uid, "/", card UID; empty for a contact not yet saved.
  std::string identifier;

  std::string namePrefix;
  std::string givenName;
  std::string middleName;
  std::string familyName;
  std::string previousFamilyName;
  std::string nameSuffix;
  std::string phoneticGivenName;
  std::string phoneticMiddleName;
  std::string phoneticFamilyName;
  std::string phoneticOrganizationName;
  std::string nickname;
  std::string organizationName;
  std::string departmentName;
  std::string jobTitle;

  std::vector<LabeledValue<std::string>> emailAddresses;
  /// Each number's text as stored.
  std::vector<LabeledValue<std::string>> phoneNumbers;
  std::optional<ContactDate> birthday;
  std::optional<ContactDate> nonGregorianBirthday;
  std::vector<LabeledValue<ContactDate>> dates;
  std::vector<LabeledValue<PostalAddress>> postalAddresses;
  std::vector<LabeledValue<std::string>> urlAddresses;
  std::vector<LabeledValue<ContactRelation>> contactRelations;
  std::vector<LabeledValue<SocialProfile>> socialProfiles;
  std::vector<LabeledValue<InstantMessageAddress>> instantMessageAddresses;

  std::int64_t contactType = contactTypePerson;

  /// Whether the contact has an image (inline or a file its book keeps).
  bool imageDataAvailable = false;
  /// The full image; read only when fetched with `imageData`. A stored
  /// image longer than `maximumStoredImageBytes` is read up to one byte past
  /// it, so callers can tell it is too long without reading it all.
  std::optional<Data> imageData;
  /// A separate small image; the address books keep none (the full image is
  /// the only one), so only an in-memory store sets it.
  std::optional<Data> thumbnailImageData;

  /// The keys the contact was fetched with (all, for one made here).
  ContactKeySet fetchedKeys = ContactKeySet::all();
  /// The card the contact was read from, when it came from a store: a save
  /// rewrites only the properties of the fields that changed and keeps every
  /// other property and parameter of it.
  std::shared_ptr<const VCard> storedCard;
};

/// The bound a stored image is read up to (10 MiB); one byte more is read to
/// show that an image is longer.
inline constexpr std::size_t maximumStoredImageBytes = 10 * 1024 * 1024;

/// The kinds of containers, by the address book's backend.
inline constexpr std::int64_t containerTypeUnassigned = 0;
inline constexpr std::int64_t containerTypeLocal = 1;
inline constexpr std::int64_t containerTypeExchange = 2;
inline constexpr std::int64_t containerTypeCardDAV = 3;
/// Any other backend: a value outside the four above.
inline constexpr std::int64_t containerTypeOther = -1;

/// An address book.
struct Container {
  std::string identifier;
  std::string name;
  std::int64_t type = containerTypeUnassigned;

  friend bool operator==(const Container&, const Container&) = default;
};

/// A group: a contact list of an address book, its members named by UID.
struct Group {
  std::string identifier;
  std::string name;

  friend bool operator==(const Group&, const Group&) = default;
};

/// Which contacts a fetch selects.
struct ContactPredicate {
  enum class Kind {
    /// Contacts whose name matches `text` (the store's own matching).
    matchingName,
    /// Contacts with an e-mail address matching `text`.
    matchingEmailAddress,
    /// Contacts with a phone number matching `text` as a number.
    matchingPhoneNumber,
    /// Contacts whose identifier is in `identifiers`.
    withIdentifiers,
    /// The contacts of the container `text`.
    inContainer,
    /// The members of the group `text`.
    inGroup,
  };
  Kind kind = Kind::withIdentifiers;
  std::string text;
  std::vector<std::string> identifiers;

  static ContactPredicate matchingName(std::string text) { return {Kind::matchingName, std::move(text), {}}; }
  static ContactPredicate matchingEmailAddress(std::string text) {
    return {Kind::matchingEmailAddress, std::move(text), {}};
  }
  static ContactPredicate matchingPhoneNumber(std::string text) {
    return {Kind::matchingPhoneNumber, std::move(text), {}};
  }
  static ContactPredicate withIdentifiers(std::vector<std::string> identifiers) {
    return {Kind::withIdentifiers, {}, std::move(identifiers)};
  }
  static ContactPredicate inContainer(std::string identifier) { return {Kind::inContainer, std::move(identifier), {}}; }
  static ContactPredicate inGroup(std::string identifier) { return {Kind::inGroup, std::move(identifier), {}}; }
};

enum class ContactSortOrder {
  /// The store's own order (no sorting asked for).
  none,
  /// The user's choice: by family name when the desktop's contacts
  /// application is set to sort on surnames, else by given name.
  userDefault,
  /// Given name, family name, then the card's UID.
  givenName,
  /// Family name, given name, then the card's UID.
  familyName,
};

struct ContactFetchRequest {
  std::vector<ContactKey> keysToFetch;
  /// Nothing: every contact.
  std::optional<ContactPredicate> predicate;
  ContactSortOrder sortOrder = ContactSortOrder::none;
  /// Every card is its own unified contact here (no linked cards), so both
  /// values give the same cards; kept for callers that say which they mean.
  bool unifyResults = true;
};

/// Which containers a lookup selects: all of them (no predicate), the one
/// that holds a group, or those that hold a contact.
struct ContainerPredicate {
  enum class Kind { ofGroup, ofContact };
  Kind kind = Kind::ofGroup;
  std::string identifier;

  static ContainerPredicate ofGroup(std::string id) { return {Kind::ofGroup, std::move(id)}; }
  static ContainerPredicate ofContact(std::string id) { return {Kind::ofContact, std::move(id)}; }
};

/// Which groups a lookup selects: all of them (no predicate), those of one
/// container, or those with the given identifiers.
struct GroupPredicate {
  enum class Kind { inContainer, withIdentifiers };
  Kind kind = Kind::inContainer;
  std::vector<std::string> identifiers;  // one container's identifier for `inContainer`

  static GroupPredicate inContainer(std::string id) { return {Kind::inContainer, {std::move(id)}}; }
  static GroupPredicate withIdentifiers(std::vector<std::string> ids) {
    return {Kind::withIdentifiers, std::move(ids)};
  }
};

/// Changes made by one `ContactStore::execute`, in the order added.
class SaveRequest {
 public:
  struct Operation {
    enum class Kind { addContact, updateContact, deleteContact, addGroup, updateGroup, deleteGroup, addMember, removeMember };
    Kind kind = Kind::addContact;
    std::optional<Contact> contact;
    std::optional<Group> group;
    /// The target container of an add; nothing: the default one. An empty
    /// text is passed on as it is (and refused by the store).
    std::optional<std::string> containerIdentifier;
  };

  void addContact(Contact contact, std::optional<std::string> containerIdentifier);
  void updateContact(Contact contact);
  void deleteContact(Contact contact);
  void addGroup(Group group, std::optional<std::string> containerIdentifier);
  void updateGroup(Group group);
  void deleteGroup(Group group);
  void addMember(Contact contact, Group group);
  void removeMember(Contact contact, Group group);

  const std::vector<Operation>& operations() const { return operations_; }

  /// After a successful execute: the identifiers the store gave the added
  /// contacts and groups, in the order they were added.
  const std::vector<std::string>& addedContactIdentifiers() const { return addedContactIdentifiers_; }
  const std::vector<std::string>& addedGroupIdentifiers() const { return addedGroupIdentifiers_; }
  void setAddedIdentifiers(std::vector<std::string> contacts, std::vector<std::string> groups) {
    addedContactIdentifiers_ = std::move(contacts);
    addedGroupIdentifiers_ = std::move(groups);
  }

 private:
  std::vector<Operation> operations_;
  std::vector<std::string> addedContactIdentifiers_;
  std::vector<std::string> addedGroupIdentifiers_;
};

/// A contact or group identifier split at its first "/" into the book's
/// uid and the card's UID; nothing when it holds no "/".
struct CardReference {
  std::string bookUid;
  std::string cardUid;
};
std::optional<CardReference> splitCardIdentifier(std::string_view identifier);
std::string cardIdentifier(std::string_view bookUid, std::string_view cardUid);

}  // namespace platform::contacts
