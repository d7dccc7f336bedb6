/*
 * Checks how a platform contact turns into the JSON record handed to callers, using plain values
 * without a contact store. The field tests fill a contact, build a DTO for a set of requested
 * field names and either read the DTO or encode it and compare it with parsed JSON, so spacing and
 * key order in the expected text do not matter. The requested set decides which optional keys
 * appear. Two further tests pin the lookups that name calendars and container types, and the last
 * encodes result DTOs built by hand. The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "Platform/Contacts/ContactTypes.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactRecords.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace pc = platform::contacts;
using FieldSet = std::set<std::string, std::less<>>;

/// The contact's record with `fields`, as the methods hand it out.
boost::json::object contactJSON(const pc::Contact& contact, const FieldSet& fields) {
  // Selection and encoding are separate steps: makeContactDTO decides which fields are present and
  // mapped, and encodeContactRecord writes what the DTO holds. A wrong value can therefore come
  // from either step.
  return encodeContactRecord(makeContactDTO(contact, fields)).as_object();
}

// Reduces a record to its key names, so that a test can check which keys are present without
// stating their values.
std::set<std::string> keysOf(const boost::json::object& object) {
  std::set<std::string> keys;
  for (const auto& member : object) keys.emplace(member.key());
  return keys;
}

// The two iterators come from two separate calls, so contactFieldNames() has to hand back the same
// container each time. A version returning a fresh vector by value would make this range invalid.
FieldSet allFields() { return {contactFieldNames().begin(), contactFieldNames().end()}; }

// A sample with both name parts and an organization, so that a test can tell which of them the
// display name was built from. The middle name and suffix stay empty until a test sets them.
pc::Contact ada() {
  pc::Contact contact;
  contact.identifier = "book-1/ada";
  contact.namePrefix = "Dr.";
  contact.givenName = "Ada";
  contact.familyName = "Lovelace";
  contact.organizationName = "Analytical Engines";
  return contact;
}

TEST(ContactRecordsTest, FieldNamesAreTheEighteenOptionalKeysOfTheRecordInItsOrder) {
  const std::vector<std::string> expected{
      "name",           "phoneticName",    "nickname",       "organization", "department",
      "jobTitle",       "emails",          "phones",         "birthday",     "nonGregorianBirthday",
      "dates",          "postalAddresses", "urlAddresses",   "relations",    "socialProfiles",
      "instantMessages", "contactType",    "imageMetadata"};
  // The vector comparison also fixes the order of the names. The set comparison after it only
  // fixes which names are supported.
  EXPECT_EQ(contactFieldNames(), expected);
  EXPECT_EQ(supportedContactFields(), FieldSet(expected.begin(), expected.end()));

  // Every name asked for on a contact that holds nothing gives its key, and
  // only those keys and the two that are always there.
  std::set<std::string> keys = keysOf(contactJSON(pc::Contact{}, allFields()));
  std::set<std::string> expectedKeys(expected.begin(), expected.end());
  // With these two the record of an empty contact has 20 keys: the 18 that can be asked for, plus
  // the identifier and display name that come unasked.
  expectedKeys.insert({"id", "displayName"});
  EXPECT_EQ(keys, expectedKeys);
}

// Names that are no record field are ignored at this level, not refused. "Name" differs from a
// real field only in case, "image" is no readable field, and "id" and "displayName" are written
// anyway, so asking for them changes nothing.
TEST(ContactRecordsTest, NothingAskedForGivesOnlyTheIdentifierAndTheDisplayName) {
  for (const FieldSet& fields : {FieldSet{}, FieldSet{"image", "Name", "id", "displayName"}}) {
    // The whole object is compared, so one extra key fails the test. The printed size tells the
    // two sets apart: 0 for the empty one, 4 for the one with unsupported names.
    EXPECT_EQ(contactJSON(ada(), fields),
              boost::json::parse(R"({"id":"book-1/ada","displayName":"Dr. Ada Lovelace"})"))
        << fields.size();
  }
}

TEST(ContactRecordsTest, DisplayNameIsTheFullNameElseTheOrganizationElseEmpty) {
  struct Case {
    const char* what;
    pc::Contact contact;
    std::string displayName;
  };
  // If the nickname counted as a name part, this contact would show "AE" and never reach the
  // organization.
  pc::Contact organizationOnly;
  organizationOnly.organizationName = "Analytical Engines";
  organizationOnly.nickname = "AE";  // not part of the full name
  // Neither a nickname nor an email address stands in for a missing name, so the display name
  // stays empty.
  pc::Contact nothing;
  nothing.nickname = "nobody";
  nothing.emailAddresses.push_back({std::nullopt, "x@example.org"});
  // A single name part, even a bare suffix, is enough to keep the organization from being used.
  pc::Contact suffixOnly;
  suffixOnly.nameSuffix = "Jr.";
  suffixOnly.organizationName = "Analytical Engines";
  const std::vector<Case> cases{
      {"full name wins over the organization", ada(), "Dr. Ada Lovelace"},
      {"organization without name parts", organizationOnly, "Analytical Engines"},
      {"neither", nothing, ""},
      {"one name part", suffixOnly, "Jr."},
  };
  // No field is asked for here, which shows that the display name is worked out from the contact
  // itself and does not depend on "name" or "organization" being requested.
  for (const Case& c : cases) EXPECT_EQ(makeContactDTO(c.contact, {}).displayName, c.displayName) << c.what;
}

// Separates the three ways of saying "nothing": texts become "", lists become [], and the two
// birthdays become null. The nested name objects keep all their keys, and a contact whose type was
// not set counts as a person.
TEST(ContactRecordsTest, AnEmptyContactGivesEmptyTextsEmptyListsAndNullBirthdays) {
  pc::Contact contact;
  contact.identifier = "b/empty";
  EXPECT_EQ(contactJSON(contact, allFields()), boost::json::parse(R"({
      "id": "b/empty", "displayName": "",
      "name": {"prefix": "", "given": "", "middle": "", "family": "", "previousFamily": "", "suffix": ""},
      "phoneticName": {"given": "", "middle": "", "family": "", "organization": ""},
      "nickname": "", "organization": "", "department": "", "jobTitle": "",
      "emails": [], "phones": [], "birthday": null, "nonGregorianBirthday": null, "dates": [],
      "postalAddresses": [], "urlAddresses": [], "relations": [], "socialProfiles": [], "instantMessages": [],
      "contactType": "person", "imageMetadata": {"available": false}})"));
}

// Follows each kind of label through the encoder. "home" and "work,fax" get a readable text
// ("Home", "Work Fax"), while a custom label such as "Wedding Day" is repeated unchanged. A
// missing label gives "label": null with no "localizedLabel" key at all, whereas an empty label
// keeps both keys with "".
TEST(ContactRecordsTest, AFullContactMapsEveryFieldAndTheLabelsOfItsLists) {
  pc::Contact contact = ada();
  contact.middleName = "Augusta";
  contact.previousFamilyName = "Byron";
  contact.nameSuffix = "FRS";
  contact.phoneticGivenName = "AY-da";
  contact.phoneticOrganizationName = "an-a-LIT-i-cal";
  contact.nickname = "Countess";
  contact.departmentName = "Notes";
  contact.jobTitle = "Analyst";
  contact.emailAddresses = {{"home", "ada@example.org"}, {std::nullopt, "a@example.org"}};
  contact.phoneNumbers = {{"work,fax", "+44 20 7946 0000"}};
  contact.birthday = pc::ContactDate{1815, 12, 10, "gregorian"};
  contact.nonGregorianBirthday = pc::ContactDate{5576, 9, 8, "hebrew"};
  contact.dates = {{"Wedding Day", {1835, 7, 8, std::nullopt}}};
  // The address is filled by position, so the order here must match the members of the struct.
  // Each part has a different value, which makes two swapped parts show up in the comparison.
  contact.postalAddresses = {{"Custom Place", {"12 St James's Square", "St James's", "London", "Westminster",
                                               "England", "SW1Y 4JH", "United Kingdom", "gb"}}};
  contact.urlAddresses = {{"Notes Site", "https://example.org/ada"}};
  contact.contactRelations = {{"Poet Father", {"Lord Byron"}}};
  contact.socialProfiles = {{std::nullopt, {"https://example.org/@ada", "ada", "42", "Example"}}};
  contact.instantMessageAddresses = {{"", {"ada.l", "Jabber"}}};
  contact.contactType = pc::contactTypeOrganization;
  contact.imageDataAvailable = true;

  EXPECT_EQ(contactJSON(contact, allFields()), boost::json::parse(R"({
      "id": "book-1/ada", "displayName": "Dr. Ada Augusta Lovelace FRS",
      "name": {"prefix": "Dr.", "given": "Ada", "middle": "Augusta", "family": "Lovelace",
               "previousFamily": "Byron", "suffix": "FRS"},
      "phoneticName": {"given": "AY-da", "middle": "", "family": "", "organization": "an-a-LIT-i-cal"},
      "nickname": "Countess", "organization": "Analytical Engines", "department": "Notes", "jobTitle": "Analyst",
      "emails": [{"label": "home", "localizedLabel": "Home", "value": "ada@example.org"},
                 {"label": null, "value": "a@example.org"}],
      "phones": [{"label": "work,fax", "localizedLabel": "Work Fax", "value": "+44 20 7946 0000"}],
      "birthday": {"year": 1815, "month": 12, "day": 10, "calendarIdentifier": "gregorian"},
      "nonGregorianBirthday": {"year": 5576, "month": 9, "day": 8, "calendarIdentifier": "hebrew"},
      "dates": [{"label": "Wedding Day", "localizedLabel": "Wedding Day",
                 "value": {"year": 1835, "month": 7, "day": 8, "calendarIdentifier": null}}],
      "postalAddresses": [{"label": "Custom Place", "localizedLabel": "Custom Place",
                           "value": {"street": "12 St James's Square", "subLocality": "St James's", "city": "London",
                                     "subAdministrativeArea": "Westminster", "state": "England",
                                     "postalCode": "SW1Y 4JH", "country": "United Kingdom", "isoCountryCode": "gb"}}],
      "urlAddresses": [{"label": "Notes Site", "localizedLabel": "Notes Site", "value": "https://example.org/ada"}],
      "relations": [{"label": "Poet Father", "localizedLabel": "Poet Father", "value": {"name": "Lord Byron"}}],
      "socialProfiles": [{"label": null, "value": {"urlString": "https://example.org/@ada", "username": "ada",
                                                   "userIdentifier": "42", "service": "Example"}}],
      "instantMessages": [{"label": "", "localizedLabel": "", "value": {"username": "ada.l", "service": "Jabber"}}],
      "contactType": "organization", "imageMetadata": {"available": true}})"));
}

// A birthday has three outcomes that callers must be able to tell apart: no key when it was not
// asked for, null when it is asked for but not usable, and otherwise a date. Month and day are
// required for a date. The year and the calendar may be missing and are then written as null.
TEST(ContactRecordsTest, BirthdaysAreLeftOutNullOrADate) {
  struct Case {
    const char* what;
    std::optional<pc::ContactDate> stored;
    bool asked;
    const char* json;  // nullptr: key left out
  };
  // An unrecognised calendar does not cost the date: "klingon" becomes "unknown" while 2020-1-2 is
  // kept. A missing day or month does, and the whole birthday turns into null.
  const std::vector<Case> cases{
      {"not asked for", pc::ContactDate{1815, 12, 10, "gregorian"}, false, nullptr},
      {"none stored", std::nullopt, true, "null"},
      {"without a year", pc::ContactDate{std::nullopt, 12, 10, std::nullopt}, true,
       R"({"year":null,"month":12,"day":10,"calendarIdentifier":null})"},
      {"without a day", pc::ContactDate{1815, 12, std::nullopt, "gregorian"}, true, "null"},
      {"without a month", pc::ContactDate{1815, std::nullopt, 10, "gregorian"}, true, "null"},
      {"a calendar we do not know", pc::ContactDate{2020, 1, 2, "klingon"}, true,
       R"({"year":2020,"month":1,"day":2,"calendarIdentifier":"unknown"})"},
      {"a newer calendar", pc::ContactDate{2081, 3, 4, "vikram"}, true,
       R"({"year":2081,"month":3,"day":4,"calendarIdentifier":"vikram"})"},
  };
  for (const Case& c : cases) {
    // Both birthday keys run through the same table, because they follow the same rules whichever
    // calendar is stored. The 7 cases and 2 keys make 14 fresh contacts, so no stored date carries
    // over to the next check.
    for (const char* key : {"birthday", "nonGregorianBirthday"}) {
      pc::Contact contact;
      (std::string_view(key) == "birthday" ? contact.birthday : contact.nonGregorianBirthday) = c.stored;
      const boost::json::object json = contactJSON(contact, c.asked ? FieldSet{key} : FieldSet{});
      // A null pointer means the key must be absent, while the text "null" means it must be
      // present and hold null. Mixing the two up would hide the difference this test is about.
      if (!c.json) {
        EXPECT_FALSE(json.contains(key)) << c.what;
      } else {
        // Has to stop the test if the key is missing, since at() on the next line would throw.
        ASSERT_TRUE(json.contains(key)) << c.what << " " << key;
        EXPECT_EQ(json.at(key), boost::json::parse(c.json)) << c.what << " " << key;
      }
    }
  }
}

TEST(ContactRecordsTest, DatesWithoutAMonthOrADayAreDroppedFromTheList) {
  pc::Contact contact;
  // The first entry has no month and the last no day, so only the middle one survives. Its missing
  // year does not matter. Unlike a birthday, an unusable list entry leaves no null behind.
  contact.dates = {{"a", {2000, std::nullopt, 1, std::nullopt}},
                   {std::nullopt, {std::nullopt, 2, 29, "chinese"}},
                   {"c", {2000, 3, std::nullopt, std::nullopt}}};
  EXPECT_EQ(contactJSON(contact, {"dates"}).at("dates"), boost::json::parse(R"([
      {"label": null, "value": {"year": null, "month": 2, "day": 29, "calendarIdentifier": "chinese"}}])"));

  // Removes the one usable date. The two left are both dropped, and the field must then be an
  // empty array, neither null nor absent.
  contact.dates.erase(contact.dates.begin() + 1);
  EXPECT_EQ(contactJSON(contact, {"dates"}).at("dates"), boost::json::array());
}

// The stored type is a plain number, so values outside the two known ones can occur. 2 and -1
// check both sides of the known range.
TEST(ContactRecordsTest, ContactTypeIsPersonOrganizationOrUnknown) {
  const std::vector<std::pair<std::int64_t, const char*>> cases{
      {pc::contactTypePerson, "person"}, {pc::contactTypeOrganization, "organization"}, {2, "unknown"}, {-1, "unknown"}};
  for (const auto& [stored, name] : cases) {
    pc::Contact contact;
    contact.contactType = stored;
    EXPECT_EQ(makeContactDTO(contact, {"contactType"}).contactType, name) << stored;
  }
}

// The match is exact: a capital letter or a trailing space is enough to give "unknown". "ethiopic"
// alone is no name either, as the table has only its two longer forms.
TEST(ContactRecordsTest, CalendarNamesAreTheTableElseUnknown) {
  const std::vector<std::string> table{
      "gregorian", "buddhist", "chinese",  "coptic",        "ethiopic-amete-mihret", "ethiopic-amete-alem", "hebrew",
      "iso8601",   "indian",   "islamic",  "islamic-civil", "japanese",              "persian",
      "republic-of-china",     "islamic-tabular",           "islamic-umm-al-qura",   "bangla",   "gujarati",
      "kannada",   "malayalam", "marathi", "odia",          "tamil",                 "telugu",   "vikram",
      "dangi",     "vietnamese"};
  for (const std::string& name : table) EXPECT_EQ(calendarIdentifierName(name), name);
  for (const char* other : {"unknown", "", "Gregorian", "gregorian ", "roman", "ethiopic"}) {
    EXPECT_EQ(calendarIdentifierName(other), "unknown") << other;
  }
}

// The type for other containers and the unlisted number 4 end in the same "unknown", so a caller
// cannot tell them apart by name.
TEST(ContactRecordsTest, ContainerTypeNames) {
  const std::vector<std::pair<std::int64_t, const char*>> cases{
      {pc::containerTypeUnassigned, "unassigned"}, {pc::containerTypeLocal, "local"},
      {pc::containerTypeExchange, "exchange"},     {pc::containerTypeCardDAV, "carddav"},
      {pc::containerTypeOther, "unknown"},         {4, "unknown"}};
  for (const auto& [type, name] : cases) EXPECT_EQ(contactContainerTypeName(type), name) << type;
}

TEST(ContactRecordsTest, ResultRecordsWriteTheirNullsAndEveryKey) {
  // Holds the value already encoded, which lets one table mix results of different DTO types. The
  // encoding runs while the table is built, before the first comparison.
  struct Case {
    const char* what;
    boost::json::value encoded;
    const char* json;
  };
  ContactDTO contact;
  contact.id = "b/1";
  contact.displayName = "A";
  // An explicit null makes the encoder write "birthday": null. The other optional fields of this
  // DTO are left unset, and their keys are missing from the expected records.
  contact.birthday = ExplicitNull<ContactDateDTO>();
  // Outside the contact record, an absent optional is written as null and not left out: the last
  // page has "nextCursor": null and a group without a container has "containerId": null. Callers
  // can therefore rely on these keys being there. An empty list encodes as [].
  const std::vector<Case> cases{
      {"last page", encodeContactRecord(ContactListResultDTO{{contact}, std::nullopt}),
       R"({"contacts":[{"id":"b/1","displayName":"A","birthday":null}],"nextCursor":null})"},
      {"page with more", encodeContactRecord(ContactListResultDTO{{}, std::string("abc")}),
       R"({"contacts":[],"nextCursor":"abc"})"},
      {"search", encodeContactRecord(ContactSearchResultDTO{{}, true}), R"({"contacts":[],"truncated":true})"},
      {"group without its container", encodeContactRecord(ContactGroupDTO{"b/g", "Friends", std::nullopt}),
       R"({"id":"b/g","name":"Friends","containerId":null})"},
      {"groups", encodeContactRecords(std::vector<ContactGroupDTO>{{"b/g", "", std::string("b")}}),
       R"([{"id":"b/g","name":"","containerId":"b"}])"},
      {"containers", encodeContactRecords(std::vector<ContactContainerDTO>{{"b", "Personal", "local", true}}),
       R"([{"id":"b","name":"Personal","type":"local","isDefault":true}])"},
      {"container", encodeContactRecord(ContactContainerDTO{"c", "", "unknown", false}),
       R"({"id":"c","name":"","type":"unknown","isDefault":false})"},
      {"contacts", encodeContactRecords(std::vector<ContactDTO>{}), "[]"},
      {"contact", encodeContactRecord(contact), R"({"id":"b/1","displayName":"A","birthday":null})"},
      {"photo", encodeContactRecord(ContactPhotoDTO{"/9j/", "image/jpeg"}),
       R"({"base64":"/9j/","contentType":"image/jpeg"})"},
      {"vCard", encodeContactRecord(ContactVCardDTO{"BEGIN:VCARD\r\n"}), R"({"vCard":"BEGIN:VCARD\r\n"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.encoded, boost::json::parse(c.json)) << c.what << ": " << boost::json::serialize(c.encoded);
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
