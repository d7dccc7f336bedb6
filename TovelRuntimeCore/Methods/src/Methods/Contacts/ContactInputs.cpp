#include "TovelRuntimeCore/Methods/Contacts/ContactInputs.hpp"

#include <string>

#include <boost/json/object.hpp>

#include "Platform/Foundation/JSONDecoder.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

const std::set<std::string, std::less<>>& clearableContactFields() {
  static const std::set<std::string, std::less<>> fields{
      "name",         "phoneticName", "nickname",       "organization",    "department",  "jobTitle",
      "emails",       "phones",       "birthday",       "nonGregorianBirthday", "dates",  "postalAddresses",
      "urlAddresses", "relations",    "socialProfiles", "instantMessages", "contactType", "image",
  };
  return fields;
}

template <class Input>
Input decodeContactInput(const boost::json::object& params) {
  try {
    return platform::JSONDecoder().decode<Input>(params);
  } catch (const platform::DecodingError& error) {
    throw personalDataError("VALIDATION_FAILED", "Contact input is invalid: " + error.localizedDescription());
  }
}

template ContactSearchInput decodeContactInput<ContactSearchInput>(const boost::json::object&);
template ContactListInput decodeContactInput<ContactListInput>(const boost::json::object&);
template ContactGetInput decodeContactInput<ContactGetInput>(const boost::json::object&);
template ContactFieldsInput decodeContactInput<ContactFieldsInput>(const boost::json::object&);
template ContactCreateInput decodeContactInput<ContactCreateInput>(const boost::json::object&);
template ContactUpdateInput decodeContactInput<ContactUpdateInput>(const boost::json::object&);
template ContactGroupCreateInput decodeContactInput<ContactGroupCreateInput>(const boost::json::object&);
template ContactGroupUpdateInput decodeContactInput<ContactGroupUpdateInput>(const boost::json::object&);
template ContactMembershipInput decodeContactInput<ContactMembershipInput>(const boost::json::object&);
template ContactImportVCardInput decodeContactInput<ContactImportVCardInput>(const boost::json::object&);

}  // namespace tovel
