#pragma once
// The inputs of the contacts methods as records, decoded from a call's
// parameters strictly: a required key must be there with its type, an
// optional one may be missing or null, keys not listed are ignored, nothing
// is converted and a null element fails a list.
//
//   ContactListInput input = decodeContactInput<ContactListInput>(*params);
//
// A decoding failure is VALIDATION_FAILED "Contact input is invalid: "
// followed by the decoder's description. What the values mean (limits,
// names, field names) is checked by the store.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Coding/Described.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactRecords.hpp"

namespace tovel {

// Queries.

struct ContactSearchInput {
  std::string query;
  std::vector<std::string> by;
  std::vector<std::string> fields;
  std::int64_t limit = 0;
};
BOOST_DESCRIBE_STRUCT(ContactSearchInput, (), (query, by, fields, limit))

struct ContactListInput {
  std::vector<std::string> fields;
  std::int64_t limit = 0;
  std::optional<std::string> cursor;
  std::optional<std::string> containerId;
  std::optional<std::string> groupId;
  std::string sort;
};
BOOST_DESCRIBE_STRUCT(ContactListInput, (), (fields, limit, cursor, containerId, groupId, sort))

struct ContactGetInput {
  std::string id;
  std::vector<std::string> fields;
};
BOOST_DESCRIBE_STRUCT(ContactGetInput, (), (id, fields))

struct ContactFieldsInput {
  std::vector<std::string> fields;
};
BOOST_DESCRIBE_STRUCT(ContactFieldsInput, (), (fields))

// Writes.

struct ContactNameInput {
  std::optional<std::string> prefix, given, middle, family, previousFamily, suffix;
};
BOOST_DESCRIBE_STRUCT(ContactNameInput, (), (prefix, given, middle, family, previousFamily, suffix))

struct ContactPhoneticNameInput {
  std::optional<std::string> given, middle, family, organization;
};
BOOST_DESCRIBE_STRUCT(ContactPhoneticNameInput, (), (given, middle, family, organization))

template <class Value>
struct ContactLabeledValueInput {
  std::optional<std::string> label;
  Value value{};
};
BOOST_DESCRIBE_STRUCT(ContactLabeledValueInput<std::string>, (), (label, value))
BOOST_DESCRIBE_STRUCT(ContactLabeledValueInput<ContactDateDTO>, (), (label, value))
BOOST_DESCRIBE_STRUCT(ContactLabeledValueInput<ContactPostalAddressDTO>, (), (label, value))
BOOST_DESCRIBE_STRUCT(ContactLabeledValueInput<ContactRelationDTO>, (), (label, value))
BOOST_DESCRIBE_STRUCT(ContactLabeledValueInput<ContactSocialProfileDTO>, (), (label, value))
BOOST_DESCRIBE_STRUCT(ContactLabeledValueInput<ContactInstantMessageDTO>, (), (label, value))

/// The write record a create and an update share: a field given replaces
/// the stored one, a field not given keeps it, "clearFields" empties those
/// not given.
struct ContactWriteInput {
  std::optional<ContactNameInput> name;
  std::optional<ContactPhoneticNameInput> phoneticName;
  std::optional<std::string> nickname;
  std::optional<std::string> organization;
  std::optional<std::string> department;
  std::optional<std::string> jobTitle;
  std::optional<std::vector<ContactLabeledValueInput<std::string>>> emails;
  std::optional<std::vector<ContactLabeledValueInput<std::string>>> phones;
  std::optional<ContactDateDTO> birthday;
  std::optional<ContactDateDTO> nonGregorianBirthday;
  std::optional<std::vector<ContactLabeledValueInput<ContactDateDTO>>> dates;
  std::optional<std::vector<ContactLabeledValueInput<ContactPostalAddressDTO>>> postalAddresses;
  std::optional<std::vector<ContactLabeledValueInput<std::string>>> urlAddresses;
  std::optional<std::vector<ContactLabeledValueInput<ContactRelationDTO>>> relations;
  std::optional<std::vector<ContactLabeledValueInput<ContactSocialProfileDTO>>> socialProfiles;
  std::optional<std::vector<ContactLabeledValueInput<ContactInstantMessageDTO>>> instantMessages;
  std::optional<std::string> contactType;
  std::optional<std::string> imageBase64;
  std::optional<std::vector<std::string>> clearFields;
};
BOOST_DESCRIBE_STRUCT(ContactWriteInput, (),
                      (name, phoneticName, nickname, organization, department, jobTitle, emails, phones, birthday,
                       nonGregorianBirthday, dates, postalAddresses, urlAddresses, relations, socialProfiles,
                       instantMessages, contactType, imageBase64, clearFields))

struct ContactCreateInput {
  ContactWriteInput contact;
  std::optional<std::string> containerId;
  std::vector<std::string> fields;
};
BOOST_DESCRIBE_STRUCT(ContactCreateInput, (), (contact, containerId, fields))

struct ContactUpdateInput {
  std::string id;
  ContactWriteInput patch;
  std::vector<std::string> fields;
};
BOOST_DESCRIBE_STRUCT(ContactUpdateInput, (), (id, patch, fields))

struct ContactGroupCreateInput {
  std::string name;
  std::optional<std::string> containerId;
};
BOOST_DESCRIBE_STRUCT(ContactGroupCreateInput, (), (name, containerId))

struct ContactGroupUpdateInput {
  std::string id;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(ContactGroupUpdateInput, (), (id, name))

struct ContactMembershipInput {
  std::string contactId;
  std::string groupId;
};
BOOST_DESCRIBE_STRUCT(ContactMembershipInput, (), (contactId, groupId))

struct ContactImportVCardInput {
  std::string vCard;
  std::optional<std::string> containerId;
  std::vector<std::string> fields;
};
BOOST_DESCRIBE_STRUCT(ContactImportVCardInput, (), (vCard, containerId, fields))

/// The names "clearFields" may hold: the 18 field names with "image" for
/// "imageMetadata".
const std::set<std::string, std::less<>>& clearableContactFields();

/// `params` decoded as `Input` (one of the records above); VALIDATION_FAILED
/// "Contact input is invalid: <the decoder's description>" on failure.
template <class Input>
Input decodeContactInput(const boost::json::object& params);

extern template ContactSearchInput decodeContactInput<ContactSearchInput>(const boost::json::object&);
extern template ContactListInput decodeContactInput<ContactListInput>(const boost::json::object&);
extern template ContactGetInput decodeContactInput<ContactGetInput>(const boost::json::object&);
extern template ContactFieldsInput decodeContactInput<ContactFieldsInput>(const boost::json::object&);
extern template ContactCreateInput decodeContactInput<ContactCreateInput>(const boost::json::object&);
extern template ContactUpdateInput decodeContactInput<ContactUpdateInput>(const boost::json::object&);
extern template ContactGroupCreateInput decodeContactInput<ContactGroupCreateInput>(const boost::json::object&);
extern template ContactGroupUpdateInput decodeContactInput<ContactGroupUpdateInput>(const boost::json::object&);
extern template ContactMembershipInput decodeContactInput<ContactMembershipInput>(const boost::json::object&);
extern template ContactImportVCardInput decodeContactInput<ContactImportVCardInput>(const boost::json::object&);

}  // namespace tovel
