#pragma once
// The records in which the contacts methods hand out contacts, groups,
// containers, photos and vCards, the field names by which callers choose
// what a contact record holds, and the mapping of a fetched contact into its
// record.
//
//   std::set<std::string> fields{"name", "emails"};
//   ContactDTO record = makeContactDTO(contact, fields);
//   boost::json::value json = encodeContactRecord(record);
//
// Presence: a field of `ContactDTO` that was not asked for is left out; one
// asked for is always written (an empty text or list when the contact holds
// nothing). `ExplicitNull` fields are always written, null when empty. The
// two birthdays have three states: left out, null, or a date.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Coding/Described.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/ExplicitNull.hpp"

namespace platform::contacts {
struct Contact;
struct ContactDate;
}  // namespace platform::contacts

namespace tovel {

/// The 18 names of the optional fields of a contact record, in the record's
/// order.
const std::vector<std::string>& contactFieldNames();
/// The same names as a set.
const std::set<std::string, std::less<>>& supportedContactFields();

struct ContactNameDTO {
  std::string prefix, given, middle, family, previousFamily, suffix;
};
BOOST_DESCRIBE_STRUCT(ContactNameDTO, (), (prefix, given, middle, family, previousFamily, suffix))

struct ContactPhoneticNameDTO {
  std::string given, middle, family, organization;
};
BOOST_DESCRIBE_STRUCT(ContactPhoneticNameDTO, (), (given, middle, family, organization))

/// A date; also read from write inputs, where all four keys must be
/// present ("year" and "calendarIdentifier" may be null).
struct ContactDateDTO {
  ExplicitNull<std::int64_t> year;
  std::int64_t month = 0;
  std::int64_t day = 0;
  ExplicitNull<std::string> calendarIdentifier;

  friend bool operator==(const ContactDateDTO&, const ContactDateDTO&) = default;
};
BOOST_DESCRIBE_STRUCT(ContactDateDTO, (), (year, month, day, calendarIdentifier))

struct ContactPostalAddressDTO {
  std::string street, subLocality, city, subAdministrativeArea, state, postalCode, country, isoCountryCode;

  friend bool operator==(const ContactPostalAddressDTO&, const ContactPostalAddressDTO&) = default;
};
BOOST_DESCRIBE_STRUCT(ContactPostalAddressDTO, (),
                      (street, subLocality, city, subAdministrativeArea, state, postalCode, country, isoCountryCode))

struct ContactRelationDTO {
  std::string name;

  friend bool operator==(const ContactRelationDTO&, const ContactRelationDTO&) = default;
};
BOOST_DESCRIBE_STRUCT(ContactRelationDTO, (), (name))

struct ContactSocialProfileDTO {
  std::string urlString, username, userIdentifier, service;

  friend bool operator==(const ContactSocialProfileDTO&, const ContactSocialProfileDTO&) = default;
};
BOOST_DESCRIBE_STRUCT(ContactSocialProfileDTO, (), (urlString, username, userIdentifier, service))

struct ContactInstantMessageDTO {
  std::string username, service;

  friend bool operator==(const ContactInstantMessageDTO&, const ContactInstantMessageDTO&) = default;
};
BOOST_DESCRIBE_STRUCT(ContactInstantMessageDTO, (), (username, service))

/// An entry of a labelled list: "label" always written (null without one),
/// "localizedLabel" only with a label.
template <class Value>
struct ContactLabeledValueDTO {
  ExplicitNull<std::string> label;
  std::optional<std::string> localizedLabel;
  Value value{};
};
BOOST_DESCRIBE_STRUCT(ContactLabeledValueDTO<std::string>, (), (label, localizedLabel, value))
BOOST_DESCRIBE_STRUCT(ContactLabeledValueDTO<ContactDateDTO>, (), (label, localizedLabel, value))
BOOST_DESCRIBE_STRUCT(ContactLabeledValueDTO<ContactPostalAddressDTO>, (), (label, localizedLabel, value))
BOOST_DESCRIBE_STRUCT(ContactLabeledValueDTO<ContactRelationDTO>, (), (label, localizedLabel, value))
BOOST_DESCRIBE_STRUCT(ContactLabeledValueDTO<ContactSocialProfileDTO>, (), (label, localizedLabel, value))
BOOST_DESCRIBE_STRUCT(ContactLabeledValueDTO<ContactInstantMessageDTO>, (), (label, localizedLabel, value))

struct ContactImageMetadataDTO {
  bool available = false;
};
BOOST_DESCRIBE_STRUCT(ContactImageMetadataDTO, (), (available))

struct ContactDTO {
  std::string id;
  std::string displayName;
  std::optional<ContactNameDTO> name;
  std::optional<ContactPhoneticNameDTO> phoneticName;
  std::optional<std::string> nickname;
  std::optional<std::string> organization;
  std::optional<std::string> department;
  std::optional<std::string> jobTitle;
  std::optional<std::vector<ContactLabeledValueDTO<std::string>>> emails;
  std::optional<std::vector<ContactLabeledValueDTO<std::string>>> phones;
  /// Left out when not asked for, null without a usable date.
  std::optional<ExplicitNull<ContactDateDTO>> birthday;
  std::optional<ExplicitNull<ContactDateDTO>> nonGregorianBirthday;
  std::optional<std::vector<ContactLabeledValueDTO<ContactDateDTO>>> dates;
  std::optional<std::vector<ContactLabeledValueDTO<ContactPostalAddressDTO>>> postalAddresses;
  std::optional<std::vector<ContactLabeledValueDTO<std::string>>> urlAddresses;
  std::optional<std::vector<ContactLabeledValueDTO<ContactRelationDTO>>> relations;
  std::optional<std::vector<ContactLabeledValueDTO<ContactSocialProfileDTO>>> socialProfiles;
  std::optional<std::vector<ContactLabeledValueDTO<ContactInstantMessageDTO>>> instantMessages;
  /// "person", "organization" or "unknown".
  std::optional<std::string> contactType;
  std::optional<ContactImageMetadataDTO> imageMetadata;
};
BOOST_DESCRIBE_STRUCT(ContactDTO, (),
                      (id, displayName, name, phoneticName, nickname, organization, department, jobTitle, emails,
                       phones, birthday, nonGregorianBirthday, dates, postalAddresses, urlAddresses, relations,
                       socialProfiles, instantMessages, contactType, imageMetadata))

struct ContactListResultDTO {
  std::vector<ContactDTO> contacts;
  ExplicitNull<std::string> nextCursor;
};
BOOST_DESCRIBE_STRUCT(ContactListResultDTO, (), (contacts, nextCursor))

struct ContactSearchResultDTO {
  std::vector<ContactDTO> contacts;
  bool truncated = false;
};
BOOST_DESCRIBE_STRUCT(ContactSearchResultDTO, (), (contacts, truncated))

struct ContactGroupDTO {
  std::string id;
  std::string name;
  ExplicitNull<std::string> containerId;
};
BOOST_DESCRIBE_STRUCT(ContactGroupDTO, (), (id, name, containerId))

struct ContactContainerDTO {
  std::string id;
  std::string name;
  /// "unassigned", "local", "exchange", "carddav" or "unknown".
  std::string type;
  bool isDefault = false;
};
BOOST_DESCRIBE_STRUCT(ContactContainerDTO, (), (id, name, type, isDefault))

struct ContactPhotoDTO {
  std::string base64;
  std::string contentType;
};
BOOST_DESCRIBE_STRUCT(ContactPhotoDTO, (), (base64, contentType))

struct ContactVCardDTO {
  std::string vCard;
};
BOOST_DESCRIBE_STRUCT(ContactVCardDTO, (), (vCard))

/// The record of a fetched contact with the fields named in `fields` (names
/// outside the 18 are ignored; callers refuse them first). Never throws.
ContactDTO makeContactDTO(const platform::contacts::Contact& contact, const std::set<std::string, std::less<>>& fields);

/// A birthday's record: null without a date, a month or a day.
ExplicitNull<ContactDateDTO> makeContactDateDTO(const std::optional<platform::contacts::ContactDate>& date);

/// The name of a calendar identifier ("gregorian", ..., "vietnamese"),
/// "unknown" for one outside the table.
std::string calendarIdentifierName(std::string_view identifier);

/// "unassigned", "local", "exchange", "carddav" or "unknown".
std::string contactContainerTypeName(std::int64_t type);

/// A record encoded as JSON with the default encoder (the method's result).
boost::json::value encodeContactRecord(const ContactDTO& record);
boost::json::value encodeContactRecord(const ContactListResultDTO& record);
boost::json::value encodeContactRecord(const ContactSearchResultDTO& record);
boost::json::value encodeContactRecord(const ContactGroupDTO& record);
boost::json::value encodeContactRecord(const ContactContainerDTO& record);
boost::json::value encodeContactRecord(const ContactPhotoDTO& record);
boost::json::value encodeContactRecord(const ContactVCardDTO& record);
boost::json::value encodeContactRecords(const std::vector<ContactDTO>& records);
boost::json::value encodeContactRecords(const std::vector<ContactGroupDTO>& records);
boost::json::value encodeContactRecords(const std::vector<ContactContainerDTO>& records);

}  // namespace tovel
