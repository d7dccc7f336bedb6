/*
 * Turns contacts from the store into the records callers receive, and those records into JSON.
 * makeContactDTO sets the id and display name every time, then one member for each field name it
 * finds in the requested set. Labelled lists go through labeledRecords, while dates go through
 * dateRecord, which can drop an entry. The encodeContactRecord and encodeContactRecords overloads
 * share one template that hands the record to the platform encoder. The names in contactFieldNames
 * are the ones makeContactDTO tests for, so a new field has to be added in both places.
 */
#include "TovelRuntimeCore/Methods/Contacts/ContactRecords.hpp"

#include <array>
#include <utility>

#include <boost/json/value.hpp>

#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Contacts/ContactTypes.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"

namespace tovel {

namespace contactrecords {
namespace {

namespace pc = platform::contacts;

/// The calendars a contact's date may be told in, by the names the records
/// use (the contact model keeps them under the same names).
constexpr std::array<std::string_view, 27> knownCalendarNames{
    "gregorian", "buddhist",  "chinese",          "coptic",          "ethiopic-amete-mihret",
    "ethiopic-amete-alem",    "hebrew",           "iso8601",         "indian",
    "islamic",   "islamic-civil", "japanese",     "persian",         "republic-of-china",
    "islamic-tabular",        "islamic-umm-al-qura", "bangla",       "gujarati",
    "kannada",   "malayalam", "marathi",          "odia",            "tamil",
    "telugu",    "vikram",    "dangi",            "vietnamese",
};

/// A date with its month and day, as its record; nothing without either.
std::optional<ContactDateDTO> dateRecord(const pc::ContactDate& date) {
  // The year is not required: 29 February without a year still gives a record with month 2 and day
  // 29, while a date with only a year gives nothing.
  if (!date.month || !date.day) return std::nullopt;
  ContactDateDTO record;
  record.year = date.year;
  record.month = *date.month;
  record.day = *date.day;
  // A stored calendar outside the known names becomes "unknown" here; a date without a calendar
  // leaves the member at its default.
  if (date.calendarIdentifier) record.calendarIdentifier = calendarIdentifierName(*date.calendarIdentifier);
  return record;
}

/// An entry's label and its text for people; null and left out without one.
template <class Value>
ContactLabeledValueDTO<Value> labeledRecord(const std::optional<std::string>& label, Value value) {
  // The stored label is kept as it is beside its localized form, so a caller can show one and
  // still send the other back in a write.
  ContactLabeledValueDTO<Value> record;
  if (label) {
    record.label = *label;
    record.localizedLabel = pc::localizedStringForLabel(*label);
  }
  record.value = std::move(value);
  return record;
}

// Gives one record per entry, in the stored order. The value type is taken from what convert
// returns; entries.front() stands inside decltype and is never run, so an empty list is fine and
// gives an empty list of records.
template <class Stored, class Convert>
auto labeledRecords(const std::vector<pc::LabeledValue<Stored>>& entries, Convert convert) {
  using Value = decltype(convert(entries.front().value));
  std::vector<ContactLabeledValueDTO<Value>> records;
  records.reserve(entries.size());
  for (const auto& entry : entries) records.push_back(labeledRecord(entry.label, convert(entry.value)));
  return records;
}

// The converter for lists whose values are already plain text. It returns a copy, which makes the
// deduced value type std::string and not a reference into the contact.
const auto sameText = [](const std::string& text) { return text; };

template <class Record>
boost::json::value encodedRecord(const Record& record) {
  return platform::JSONEncoder().encodeToJSONValue(record);
}

}  // namespace
}  // namespace contactrecords

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::vector<std::string>& contactFieldNames() {
  static const std::vector<std::string> names{
      "name",         "phoneticName",    "nickname",        "organization",   "department",     "jobTitle",
      "emails",       "phones",          "birthday",        "nonGregorianBirthday", "dates",    "postalAddresses",
      "urlAddresses", "relations",       "socialProfiles",  "instantMessages", "contactType",   "imageMetadata",
  };
  return names;
}

// The same names as a set for lookups. Both iterators must come from one vector, which holds
// because contactFieldNames returns a reference to its static list. std::less<> lets a string_view
// be looked up without building a string.
const std::set<std::string, std::less<>>& supportedContactFields() {
  static const std::set<std::string, std::less<>> fields(contactFieldNames().begin(), contactFieldNames().end());
  return fields;
}

// Fields that were not asked for keep their default in the record. A name that no branch tests for
// is ignored without an error, so callers check the set beforehand, as createContact and
// updateContact do with requireSupportedFields.
ContactDTO makeContactDTO(const platform::contacts::Contact& contact, const std::set<std::string, std::less<>>& fields) {
  namespace pc = platform::contacts;
  using contactrecords::labeledRecords;
  using contactrecords::sameText;
  const auto wanted = [&fields](std::string_view name) { return fields.contains(name); };

  ContactDTO record;
  record.id = contact.identifier;
  // The organization name steps in when there is no full name, as for a company entry without a
  // person's name. These two members do not depend on the requested fields.
  record.displayName = pc::fullNameOfContact(contact).value_or(contact.organizationName);

  if (wanted("name")) {
    // The parts are matched by position, so their order must follow the record's members; two
    // swapped strings would still compile.
    record.name = ContactNameDTO{contact.namePrefix, contact.givenName,          contact.middleName,
                                 contact.familyName, contact.previousFamilyName, contact.nameSuffix};
  }
  if (wanted("phoneticName")) {
    record.phoneticName = ContactPhoneticNameDTO{contact.phoneticGivenName, contact.phoneticMiddleName,
                                                 contact.phoneticFamilyName, contact.phoneticOrganizationName};
  }
  if (wanted("nickname")) record.nickname = contact.nickname;
  if (wanted("organization")) record.organization = contact.organizationName;
  if (wanted("department")) record.department = contact.departmentName;
  if (wanted("jobTitle")) record.jobTitle = contact.jobTitle;
  if (wanted("emails")) record.emails = labeledRecords(contact.emailAddresses, sameText);
  if (wanted("phones")) record.phones = labeledRecords(contact.phoneNumbers, sameText);
  // Assigned even when the contact has no birthday, in which case the empty result of
  // makeContactDateDTO is what gets stored.
  if (wanted("birthday")) record.birthday = makeContactDateDTO(contact.birthday);
  if (wanted("nonGregorianBirthday")) record.nonGregorianBirthday = makeContactDateDTO(contact.nonGregorianBirthday);
  // This list has its own loop because labeledRecords gives a record for every entry, while a date
  // without month or day must be left out. Three stored dates of which one lacks a day give two
  // records.
  if (wanted("dates")) {
    std::vector<ContactLabeledValueDTO<ContactDateDTO>> dates;
    for (const auto& entry : contact.dates) {
      if (auto date = contactrecords::dateRecord(entry.value)) {
        dates.push_back(contactrecords::labeledRecord(entry.label, std::move(*date)));
      }
    }
    // Set even when no date was kept, so a requested list comes back empty and not unset.
    record.dates = std::move(dates);
  }
  if (wanted("postalAddresses")) {
    record.postalAddresses = labeledRecords(contact.postalAddresses, [](const pc::PostalAddress& address) {
      return ContactPostalAddressDTO{address.street,     address.subLocality, address.city,
                                     address.subAdministrativeArea, address.state, address.postalCode,
                                     address.country,    address.isoCountryCode};
    });
  }
  if (wanted("urlAddresses")) record.urlAddresses = labeledRecords(contact.urlAddresses, sameText);
  if (wanted("relations")) {
    record.relations = labeledRecords(contact.contactRelations,
                                      [](const pc::ContactRelation& relation) { return ContactRelationDTO{relation.name}; });
  }
  if (wanted("socialProfiles")) {
    record.socialProfiles = labeledRecords(contact.socialProfiles, [](const pc::SocialProfile& profile) {
      return ContactSocialProfileDTO{profile.urlString, profile.username, profile.userIdentifier, profile.service};
    });
  }
  if (wanted("instantMessages")) {
    record.instantMessages = labeledRecords(contact.instantMessageAddresses, [](const pc::InstantMessageAddress& im) {
      return ContactInstantMessageDTO{im.username, im.service};
    });
  }
  if (wanted("contactType")) {
    // A type that is neither of the two constants is told as "unknown", which a write does not
    // accept back.
    record.contactType = contact.contactType == pc::contactTypePerson         ? "person"
                         : contact.contactType == pc::contactTypeOrganization ? "organization"
                                                                              : "unknown";
  }
  // Tells whether there is an image, without its bytes.
  if (wanted("imageMetadata")) record.imageMetadata = ContactImageMetadataDTO{contact.imageDataAvailable};
  return record;
}

// Gives the same empty result for a missing date and for one without month or day, so the caller
// cannot tell these two apart.
ExplicitNull<ContactDateDTO> makeContactDateDTO(const std::optional<platform::contacts::ContactDate>& date) {
  if (!date) return std::nullopt;
  return contactrecords::dateRecord(*date);
}

// The match is exact, so "Gregorian" gives "unknown". A calendar accepted for writing must also be
// in the known names, or it would be read back as "unknown", a name calendarIdentifier refuses.
std::string calendarIdentifierName(std::string_view identifier) {
  for (std::string_view name : contactrecords::knownCalendarNames) {
    if (name == identifier) return std::string(name);
  }
  return "unknown";
}

// A type value without a case of its own falls to "unknown" and does not fail the call.
std::string contactContainerTypeName(std::int64_t type) {
  namespace pc = platform::contacts;
  switch (type) {
    case pc::containerTypeUnassigned: return "unassigned";
    case pc::containerTypeLocal: return "local";
    case pc::containerTypeExchange: return "exchange";
    case pc::containerTypeCardDAV: return "carddav";
    default: return "unknown";
  }
}

// The template behind these overloads is private to this file, so each record type that other
// files encode needs an overload here.
boost::json::value encodeContactRecord(const ContactDTO& record) { return contactrecords::encodedRecord(record); }
boost::json::value encodeContactRecord(const ContactListResultDTO& record) {
  return contactrecords::encodedRecord(record);
}
boost::json::value encodeContactRecord(const ContactSearchResultDTO& record) {
  return contactrecords::encodedRecord(record);
}
boost::json::value encodeContactRecord(const ContactGroupDTO& record) { return contactrecords::encodedRecord(record); }
boost::json::value encodeContactRecord(const ContactContainerDTO& record) {
  return contactrecords::encodedRecord(record);
}
boost::json::value encodeContactRecord(const ContactPhotoDTO& record) { return contactrecords::encodedRecord(record); }
boost::json::value encodeContactRecord(const ContactVCardDTO& record) { return contactrecords::encodedRecord(record); }
// The whole vector goes to the encoder in one call, not record by record.
boost::json::value encodeContactRecords(const std::vector<ContactDTO>& records) {
  return contactrecords::encodedRecord(records);
}
boost::json::value encodeContactRecords(const std::vector<ContactGroupDTO>& records) {
  return contactrecords::encodedRecord(records);
}
boost::json::value encodeContactRecords(const std::vector<ContactContainerDTO>& records) {
  return contactrecords::encodedRecord(records);
}

}  // namespace tovel
