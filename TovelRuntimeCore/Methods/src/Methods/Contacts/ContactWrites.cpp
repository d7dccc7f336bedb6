// Creating, changing and deleting contacts: the write record applied to a
// contact (a new one, or a copy of the stored one), then one save request.

#include <array>
#include <exception>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactImages.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactsStoreService.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"

namespace tovel {

namespace contactwrites {
namespace {

namespace pc = platform::contacts;

/// The most bytes an image may have, as sent and after normalising.
constexpr std::size_t maximumContactImageBytes = 10 * 1024 * 1024;

/// The calendars every feature level knows.
constexpr std::array<std::string_view, 16> establishedCalendarNames{
    "gregorian", "buddhist", "chinese",  "coptic",   "ethiopic-amete-mihret", "ethiopic-amete-alem",
    "hebrew",    "iso8601",  "indian",   "islamic",  "islamic-civil",         "japanese",
    "persian",   "republic-of-china",    "islamic-tabular",                   "islamic-umm-al-qura",
};
/// The calendars that exist from feature level 26 on.
constexpr std::array<std::string_view, 11> newerCalendarNames{
    "bangla", "gujarati", "kannada", "malayalam", "marathi", "odia",
    "tamil",  "telugu",   "vikram",  "dangi",     "vietnamese",
};
// The error text in calendarIdentifier names the same level, so the two have to change together.
constexpr platform::OperatingSystemVersion newerCalendarsLevel{26, 0, 0};

// Taking a span lets the two calendar arrays, of 16 and 11 names, share one search. The comparison
// is exact, including case.
bool listHolds(std::span<const std::string_view> names, std::string_view name) {
  for (const std::string_view candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

/// The calendar identifier a calendar name stands for (the contacts store
/// keeps calendars by these names).
std::string calendarIdentifier(std::string_view name) {
  // Checked first, so these names never depend on the system's version.
  if (listHolds(establishedCalendarNames, name)) return std::string(name);
  // A known but too new calendar gets its own message. Below level 26 "tamil" is refused as
  // needing macOS 26, while a misspelt "tamill" is refused as unknown at every level.
  if (listHolds(newerCalendarNames, name)) {
    if (!platform::ProcessInfo::isOperatingSystemAtLeast(newerCalendarsLevel)) {
      throw personalDataError("VALIDATION_FAILED", "This calendar requires macOS 26.");
    }
    return std::string(name);
  }
  throw personalDataError("VALIDATION_FAILED", "Unknown calendar identifier.");
}

/// A date as the store keeps it: the year when there is one, the month and
/// the day, and the calendar when one is named; nothing else.
pc::ContactDate makeDateComponents(const ContactDateDTO& date) {
  // Month and day are checked separately, so month 2 with day 31 passes here, while month 0 or day
  // 32 throws. The year is not checked.
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) {
    throw personalDataError("VALIDATION_FAILED", "Contact date is invalid.");
  }
  pc::ContactDate components;
  components.year = date.year.wrappedValue;
  components.month = date.month;
  components.day = date.day;
  // Without a named calendar the identifier stays unset; no default is filled in.
  if (date.calendarIdentifier.wrappedValue) {
    components.calendarIdentifier = calendarIdentifier(*date.calendarIdentifier.wrappedValue);
  }
  return components;
}

// Has the shape labeledValues expects of its make argument: one given entry in, one labelled
// stored value out. Parts are assigned by name, so the order of members does not matter here.
pc::LabeledValue<pc::PostalAddress> makeLabeledPostalAddress(
    const ContactLabeledValueInput<ContactPostalAddressDTO>& entry) {
  const ContactPostalAddressDTO& value = entry.value;
  pc::PostalAddress address;
  address.street = value.street;
  address.subLocality = value.subLocality;
  address.city = value.city;
  address.subAdministrativeArea = value.subAdministrativeArea;
  address.state = value.state;
  address.postalCode = value.postalCode;
  address.country = value.country;
  address.isoCountryCode = value.isoCountryCode;
  return {entry.label, std::move(address)};
}

/// One stored entry per given entry, in order, each with its label as given.
template <class Input, class Make>
auto labeledValues(const std::vector<Input>& entries, const Make& make) {
  using Stored = decltype(make(entries.front()));
  // An empty input gives an empty vector, so a write that sends an empty list empties the property
  // just as clearing it does.
  std::vector<Stored> values;
  values.reserve(entries.size());
  // If make throws for one entry, the vector is dropped and the contact's property is not
  // assigned, because the assignment happens only after this function returns.
  for (const Input& entry : entries) values.push_back(make(entry));
  return values;
}

// Shared by emails, phones and URL addresses. The text is copied as given, without a check of its
// form.
std::vector<pc::LabeledValue<std::string>> labeledStrings(
    const std::vector<ContactLabeledValueInput<std::string>>& entries) {
  return labeledValues(entries, [](const ContactLabeledValueInput<std::string>& entry) {
    return pc::LabeledValue<std::string>{entry.label, entry.value};
  });
}

/// The normalised image an "imageBase64" text gives; the caller's bytes are
/// never kept.
platform::Data contactImageData(std::string_view base64) {
  platform::Data decoded;
  // Text that decodes to no bytes is refused like broken base64, so an empty string cannot be used
  // to remove an image; that is done by clearing "image".
  if (!platform::Data::fromBase64(base64, decoded) || decoded.empty()) {
    throw personalDataError("VALIDATION_FAILED", "Contact image data is invalid.");
  }
  // Checked before normalising, so an oversized image is never processed. The limit itself is
  // allowed: 10,485,760 bytes pass and one more throws.
  if (decoded.size() > maximumContactImageBytes) {
    throw personalDataError("PAYLOAD_TOO_LARGE", "Contact images must not exceed 10 MB.");
  }
  std::optional<platform::Data> normalized = normalizedContactImageData(decoded.bytes());
  if (!normalized) throw personalDataError("VALIDATION_FAILED", "Contact image data is not a supported image.");
  // The limit is applied again because the normalised bytes, not the sent ones, are what gets
  // stored, and their size can differ.
  if (normalized->size() > maximumContactImageBytes) {
    throw personalDataError("PAYLOAD_TOO_LARGE", "The normalized contact image exceeds 10 MB.");
  }
  // The explicit move is needed: the local is an optional, so returning its content without it
  // would copy the image.
  return std::move(*normalized);
}

}  // namespace
}  // namespace contactwrites

// Each field follows one rule: a given value wins, otherwise a cleared name empties it, otherwise
// it stays as it is. A later field can still throw after earlier ones were changed, so callers
// pass a contact of their own and save it only once this returns.
void ContactsStoreService::apply(const ContactWriteInput& input, platform::contacts::Contact& contact) {
  namespace pc = platform::contacts;
  using namespace contactwrites;

  // Every name is checked before the contact is touched, so one unsupported name refuses the write
  // with nothing changed. A name listed twice counts once.
  std::set<std::string, std::less<>> cleared;
  if (input.clearFields) {
    const auto& clearable = clearableContactFields();
    for (const std::string& name : *input.clearFields) {
      if (!clearable.contains(name)) {
        throw personalDataError("INVALID_FIELD", "One or more cleared contact fields are unsupported.");
      }
      cleared.insert(name);
    }
  }
  const auto clears = [&cleared](std::string_view name) { return cleared.contains(name); };

  // Only the parts that are given change. With just a given name sent, the stored family name
  // stays, even if "name" is also listed for clearing, since clearing is the else branch. A single
  // part is emptied by sending it as an empty string.
  if (input.name) {
    const ContactNameInput& name = *input.name;
    if (name.prefix) contact.namePrefix = *name.prefix;
    if (name.given) contact.givenName = *name.given;
    if (name.middle) contact.middleName = *name.middle;
    if (name.family) contact.familyName = *name.family;
    if (name.previousFamily) contact.previousFamilyName = *name.previousFamily;
    if (name.suffix) contact.nameSuffix = *name.suffix;
  } else if (clears("name")) {
    // Clearing "name" empties all six parts at once.
    contact.namePrefix.clear();
    contact.givenName.clear();
    contact.middleName.clear();
    contact.familyName.clear();
    contact.previousFamilyName.clear();
    contact.nameSuffix.clear();
  }

  // Same rule as the name above: parts that are left out keep their stored text.
  if (input.phoneticName) {
    const ContactPhoneticNameInput& name = *input.phoneticName;
    if (name.given) contact.phoneticGivenName = *name.given;
    if (name.middle) contact.phoneticMiddleName = *name.middle;
    if (name.family) contact.phoneticFamilyName = *name.family;
    if (name.organization) contact.phoneticOrganizationName = *name.organization;
  } else if (clears("phoneticName")) {
    contact.phoneticGivenName.clear();
    contact.phoneticMiddleName.clear();
    contact.phoneticFamilyName.clear();
    contact.phoneticOrganizationName.clear();
  }

  // The text fields differ only in their input, clear name and property, so the rule is kept in
  // one place. A given empty string counts as given and empties the property.
  const auto writeText = [&clears](const std::optional<std::string>& given, std::string_view clearName,
                                   std::string& property) {
    if (given) {
      property = *given;
    } else if (clears(clearName)) {
      property.clear();
    }
  };
  writeText(input.nickname, "nickname", contact.nickname);
  writeText(input.organization, "organization", contact.organizationName);
  writeText(input.department, "department", contact.departmentName);
  writeText(input.jobTitle, "jobTitle", contact.jobTitle);

  // Lists are replaced as a whole, not merged: if two addresses are stored and one is sent, one
  // remains. To add an entry a caller has to send the existing ones too.
  if (input.emails) {
    contact.emailAddresses = labeledStrings(*input.emails);
  } else if (clears("emails")) {
    contact.emailAddresses.clear();
  }
  if (input.phones) {
    contact.phoneNumbers = labeledStrings(*input.phones);
  } else if (clears("phones")) {
    contact.phoneNumbers.clear();
  }

  // The date is built anew, so a stored year or calendar that the given date leaves out is lost
  // and not carried over.
  if (input.birthday) {
    contact.birthday = makeDateComponents(*input.birthday);
  } else if (clears("birthday")) {
    contact.birthday.reset();
  }
  if (input.nonGregorianBirthday) {
    contact.nonGregorianBirthday = makeDateComponents(*input.nonGregorianBirthday);
  } else if (clears("nonGregorianBirthday")) {
    contact.nonGregorianBirthday.reset();
  }
  // One date with a bad month, day or calendar throws and refuses the whole write, not just that
  // entry.
  if (input.dates) {
    contact.dates = labeledValues(*input.dates, [](const ContactLabeledValueInput<ContactDateDTO>& entry) {
      return pc::LabeledValue<pc::ContactDate>{entry.label, makeDateComponents(entry.value)};
    });
  } else if (clears("dates")) {
    contact.dates.clear();
  }

  if (input.postalAddresses) {
    contact.postalAddresses = labeledValues(*input.postalAddresses, makeLabeledPostalAddress);
  } else if (clears("postalAddresses")) {
    contact.postalAddresses.clear();
  }
  if (input.urlAddresses) {
    contact.urlAddresses = labeledStrings(*input.urlAddresses);
  } else if (clears("urlAddresses")) {
    contact.urlAddresses.clear();
  }
  // As with the other lists, the given entries take the place of the stored ones, each with its
  // own label.
  if (input.relations) {
    contact.contactRelations =
        labeledValues(*input.relations, [](const ContactLabeledValueInput<ContactRelationDTO>& entry) {
          return pc::LabeledValue<pc::ContactRelation>{entry.label, pc::ContactRelation{entry.value.name}};
        });
  } else if (clears("relations")) {
    contact.contactRelations.clear();
  }
  if (input.socialProfiles) {
    contact.socialProfiles =
        labeledValues(*input.socialProfiles, [](const ContactLabeledValueInput<ContactSocialProfileDTO>& entry) {
          const ContactSocialProfileDTO& profile = entry.value;
          return pc::LabeledValue<pc::SocialProfile>{
              entry.label, pc::SocialProfile{profile.urlString, profile.username, profile.userIdentifier,
                                             profile.service}};
        });
  } else if (clears("socialProfiles")) {
    contact.socialProfiles.clear();
  }
  if (input.instantMessages) {
    contact.instantMessageAddresses =
        labeledValues(*input.instantMessages, [](const ContactLabeledValueInput<ContactInstantMessageDTO>& entry) {
          return pc::LabeledValue<pc::InstantMessageAddress>{
              entry.label, pc::InstantMessageAddress{entry.value.username, entry.value.service}};
        });
  } else if (clears("instantMessages")) {
    contact.instantMessageAddresses.clear();
  }

  // Only these two exact words are accepted. The "unknown" that makeContactDTO can report is
  // refused, so a record read with it cannot be sent back unchanged.
  if (input.contactType) {
    if (*input.contactType == "person") {
      contact.contactType = pc::contactTypePerson;
    } else if (*input.contactType == "organization") {
      contact.contactType = pc::contactTypeOrganization;
    } else {
      throw personalDataError("VALIDATION_FAILED", "Unknown contact type.");
    }
  } else if (clears("contactType")) {
    // Clearing the type sets it to person.
    contact.contactType = pc::contactTypePerson;
  }

  // The bytes and the availability flag are set together, here and in the clearing branch, so that
  // they agree. The name to clear is "image", although the input member is imageBase64.
  if (input.imageBase64) {
    contact.imageData = contactImageData(*input.imageBase64);
    contact.imageDataAvailable = true;
  } else if (clears("image")) {
    contact.imageData.reset();
    contact.imageDataAvailable = false;
  }
}

// The input is held by reference and must outlive the returned Async. The requested fields are
// checked before the save, so a wrong field name cannot fail the call after a contact was already
// added.
platform::Async<ContactDTO> ContactsStoreService::createContact(const ContactCreateInput& input) {
  requireContactsAuthorized();
  const auto fields = requireSupportedFields(input.fields);
  platform::contacts::Contact created;
  // Stands outside the try block, so a validation error reaches the caller as thrown and is not
  // turned into a save failure.
  apply(input.contact, created);

  platform::contacts::SaveRequest request;
  request.addContact(std::move(created), input.containerId);
  std::optional<platform::contacts::Contact> saved;
  try {
    contactStore().execute(request);
    // The identifier is read from the request after execute, since the contact built here was
    // moved into it. The saved contact is then fetched again with the keys for the requested
    // fields, so the reply shows what the store holds.
    const auto& identifiers = request.addedContactIdentifiers();
    const std::string identifier = identifiers.empty() ? std::string() : identifiers.front();
    const auto keys = fetchKeys(fields);
    saved = contact(identifier, keys);
  } catch (...) {
    // Covers the read after the save as well, so an error there is reported in the same way as one
    // from the save itself.
    throw personalDataSaveFailure(std::current_exception());
  }
  // The value is present here, because the catch block always throws.
  co_return makeContactDTO(*saved, fields);
}

platform::Async<ContactDTO> ContactsStoreService::updateContact(const ContactUpdateInput& input) {
  requireContactsAuthorized();
  const auto fields = requireSupportedFields(input.fields);
  // Two sets of keys are in use: these for the contact that is changed and saved, and those from
  // fetchKeys(fields) for the one returned. The caller's choice of fields therefore does not
  // affect what is loaded for the change.
  const auto storedKeys = updateFetchKeys();
  const platform::contacts::Contact stored = contact(input.id, storedKeys);
  // The patch goes onto this copy, and the fetched contact stays as it was. No copy means the
  // contact cannot be changed, and the call ends before anything is applied.
  std::optional<platform::contacts::Contact> copy = contactStore().mutableCopy(stored);
  if (!copy) throw personalDataError("SAVE_FAILED", "The contact cannot be modified.");
  apply(input.patch, *copy);

  // Taken before the copy is moved into the request, because the identifier is needed afterwards
  // to fetch the saved contact.
  const std::string identifier = copy->identifier;
  platform::contacts::SaveRequest request;
  request.updateContact(std::move(*copy));
  std::optional<platform::contacts::Contact> saved;
  try {
    contactStore().execute(request);
    const auto keys = fetchKeys(fields);
    saved = contact(identifier, keys);
  } catch (...) {
    throw personalDataSaveFailure(std::current_exception());
  }
  co_return makeContactDTO(*saved, fields);
}

// The id is taken by value, so the coroutine owns it and the caller's string need not stay alive.
platform::Async<void> ContactsStoreService::deleteContact(std::string id) {
  requireContactsAuthorized();
  // Only the identifier is fetched, as no other part of the contact is used for the deletion.
  const std::array keys{platform::contacts::ContactKey::identifier};
  // The lookup comes before the try block, so its errors are passed on as they are; only those
  // from execute become save failures.
  const platform::contacts::Contact stored = contact(id, keys);
  std::optional<platform::contacts::Contact> copy = contactStore().mutableCopy(stored);
  if (!copy) throw personalDataError("SAVE_FAILED", "The contact cannot be removed.");

  platform::contacts::SaveRequest request;
  request.deleteContact(std::move(*copy));
  try {
    contactStore().execute(request);
  } catch (...) {
    throw personalDataSaveFailure(std::current_exception());
  }
  co_return;
}

}  // namespace tovel
