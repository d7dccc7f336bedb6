/*
 * Checks how the JSON parameters of the contact methods are decoded: which shapes are accepted and
 * which of two messages a refused one gives. A large table pairs JSON texts with the decoder of
 * one input type and the expected outcome. Since that table sees only success or failure, a second
 * test looks at the decoded values themselves. The last test ties the names of clearable fields to
 * the supported field names.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactInputs.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

// A failure reads as this prefix followed by one of the two texts below. The tests compare the
// whole string, so wording, punctuation and the curly apostrophe all count.
const std::string invalidPrefix = "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] Contact input is invalid: ";
const std::string missingText = "The data couldn\u2019t be read because it is missing.";
const std::string corruptText = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";

/// The failure text of decoding `json` as `Input`; "" when it decodes.
template <class Input>
std::string decodeFailure(const std::string& json) {
  // Parsing stays outside the try block: a typing error in a test's JSON surfaces as the parser's
  // own exception and can't pass for a decoding failure.
  const boost::json::object params = boost::json::parse(json).as_object();
  try {
    (void)decodeContactInput<Input>(params);
  } catch (const NativeMethodError& error) {
    // A wrong kind is recorded without stopping, so the caller still gets the text to compare.
    EXPECT_EQ(error.kind(), NativeMethodError::Kind::executionFailed) << json;
    return error.text();
  }
  return "";
}

template <class Input>
Input decoded(const std::string& json) {
  // Nothing is caught here, so input that fails to decode ends the test with the thrown error. The
  // parsed value is a temporary that lives until the decoder has returned.
  return decodeContactInput<Input>(boost::json::parse(json).as_object());
}

// A required key that is absent, a required value that is null and a null list element all count
// as missing. A value of another JSON type is mistyped, as is a number that can't be held as a
// 64-bit signed integer.
enum class Outcome { decodes, missing, mistyped };

// Decoding judges shape, not meaning: month 13, day 0, a limit of 0, the contact type "robot" and
// a blank group name all decode. The ranges of a search or listing are checked later, by the
// store. Unknown keys are ignored at every depth, whatever they hold.
TEST(ContactInputsTest, DecodingIsStrictAcrossTheInputs) {
  struct Case {
    const char* what;
    // Decoders of different input types share this one signature, JSON text in and failure text
    // out, so one table can hold them all.
    std::function<std::string(const std::string&)> decode;
    std::string json;
    Outcome outcome;
  };
  // Each name below is a pointer to decodeFailure for one input type.
  const auto search = decodeFailure<ContactSearchInput>;
  const auto list = decodeFailure<ContactListInput>;
  const auto get = decodeFailure<ContactGetInput>;
  const auto fields = decodeFailure<ContactFieldsInput>;
  const auto create = decodeFailure<ContactCreateInput>;
  const auto update = decodeFailure<ContactUpdateInput>;
  const auto groupCreate = decodeFailure<ContactGroupCreateInput>;
  const auto groupUpdate = decodeFailure<ContactGroupUpdateInput>;
  const auto membership = decodeFailure<ContactMembershipInput>;
  const auto import = decodeFailure<ContactImportVCardInput>;
  /// A create input whose contact is `contact`.
  const auto withContact = [](const std::string& contact) {
    return R"({"fields":[],"contact":)" + contact + "}";
  };
  // Nests the date two levels deep: the result is a create input whose contact holds nothing but
  // this birthday.
  const auto birthday = [&](const std::string& date) { return withContact(R"({"birthday":)" + date + "}"); };

  // Some rows sit on a boundary. 5.0 is a whole number and decodes as a limit, 5.5 is not;
  // 18446744073709551615 is 2^64 - 1, which fits only an unsigned integer and is refused. A date
  // needs all four keys to be present, though year and calendarIdentifier may be null, so leaving
  // out the calendar key is "missing" while setting it to null is fine. Elsewhere an optional key
  // may be null or left out alike, as an email's label shows.
  const std::vector<Case> cases{
      // Queries: every key of a search is required.
      {"search", search, R"({"query":"a","by":["name"],"fields":[],"limit":5})", Outcome::decodes},
      {"search, unknown keys", search, R"({"query":"","by":[],"fields":[],"limit":0,"x":[null],"y":{"z":1}})",
       Outcome::decodes},
      {"search, integral double", search, R"({"query":"a","by":[],"fields":[],"limit":5.0})", Outcome::decodes},
      {"search, empty", search, "{}", Outcome::missing},
      {"search, no limit", search, R"({"query":"a","by":[],"fields":[]})", Outcome::missing},
      {"search, null limit", search, R"({"query":"a","by":[],"fields":[],"limit":null})", Outcome::missing},
      {"search, limit as text", search, R"({"query":"a","by":[],"fields":[],"limit":"5"})", Outcome::mistyped},
      {"search, fractional limit", search, R"({"query":"a","by":[],"fields":[],"limit":5.5})", Outcome::mistyped},
      {"search, Boolean limit", search, R"({"query":"a","by":[],"fields":[],"limit":true})", Outcome::mistyped},
      {"search, limit past 64 bits", search, R"({"query":"a","by":[],"fields":[],"limit":18446744073709551615})",
       Outcome::mistyped},
      {"search, number query", search, R"({"query":1,"by":[],"fields":[],"limit":5})", Outcome::mistyped},
      {"search, by as text", search, R"({"query":"a","by":"name","fields":[],"limit":5})", Outcome::mistyped},
      {"search, null element", search, R"({"query":"a","by":["name",null],"fields":[],"limit":5})",
       Outcome::missing},
      {"search, number element", search, R"({"query":"a","by":[],"fields":["name",1],"limit":5})",
       Outcome::mistyped},
      {"list", list, R"({"fields":[],"limit":1,"sort":"given-name","cursor":null,"containerId":null})",
       Outcome::decodes},
      {"list, no sort", list, R"({"fields":[],"limit":1})", Outcome::missing},
      {"list, number cursor", list, R"({"fields":[],"limit":1,"sort":"x","cursor":5})", Outcome::mistyped},
      {"list, fields as object", list, R"({"fields":{},"limit":1,"sort":"x"})", Outcome::mistyped},
      {"get", get, R"({"id":"","fields":[]})", Outcome::decodes},
      {"get, null id", get, R"({"id":null,"fields":[]})", Outcome::missing},
      {"get, no fields", get, R"({"id":"b/1"})", Outcome::missing},
      {"fields", fields, R"({"fields":["name"]})", Outcome::decodes},
      {"fields, empty", fields, "{}", Outcome::missing},
      {"fields, null", fields, R"({"fields":null})", Outcome::missing},

      // Create and update: the write record and its value records.
      {"create, empty contact", create, R"({"contact":{},"fields":[]})", Outcome::decodes},
      {"create, no fields", create, R"({"contact":{}})", Outcome::missing},
      {"create, null contact", create, R"({"contact":null,"fields":[]})", Outcome::missing},
      {"create, contact as list", create, R"({"contact":[],"fields":[]})", Outcome::mistyped},
      {"create, number container", create, R"({"contact":{},"fields":[],"containerId":1})", Outcome::mistyped},
      {"create, every optional null", create,
       withContact(R"({"name":null,"phoneticName":null,"nickname":null,"organization":null,"department":null,
                      "jobTitle":null,"emails":null,"phones":null,"birthday":null,"nonGregorianBirthday":null,
                      "dates":null,"postalAddresses":null,"urlAddresses":null,"relations":null,
                      "socialProfiles":null,"instantMessages":null,"contactType":null,"imageBase64":null,
                      "clearFields":null})"),
       Outcome::decodes},
      {"name parts null or set", create, withContact(R"({"name":{"given":null,"prefix":"Dr."}})"), Outcome::decodes},
      {"name part as number", create, withContact(R"({"name":{"given":1}})"), Outcome::mistyped},
      {"phonetic part as list", create, withContact(R"({"phoneticName":{"family":[]}})"), Outcome::mistyped},
      {"contact type as number", create, withContact(R"({"contactType":1})"), Outcome::mistyped},
      {"contact type any text", create, withContact(R"({"contactType":"robot"})"), Outcome::decodes},
      {"image as number", create, withContact(R"({"imageBase64":12})"), Outcome::mistyped},
      {"email with only a value", create, withContact(R"({"emails":[{"value":"a@example.org"}]})"),
       Outcome::decodes},
      {"email with only a label", create, withContact(R"({"emails":[{"label":"home"}]})"), Outcome::missing},
      {"email with a null value", create, withContact(R"({"emails":[{"value":null}]})"), Outcome::missing},
      {"email as number", create, withContact(R"({"emails":[{"value":3}]})"), Outcome::mistyped},
      {"email label as number", create, withContact(R"({"emails":[{"label":1,"value":"a"}]})"), Outcome::mistyped},
      {"null email element", create, withContact(R"({"phones":[{"value":"1"},null]})"), Outcome::missing},
      {"emails as object", create, withContact(R"({"urlAddresses":{"value":"x"}})"), Outcome::mistyped},
      {"birthday with all four keys", create,
       birthday(R"({"year":null,"month":2,"day":29,"calendarIdentifier":null})"), Outcome::decodes},
      {"birthday with year and calendar", create,
       birthday(R"({"year":2000,"month":13,"day":0,"calendarIdentifier":"unknown"})"), Outcome::decodes},
      {"birthday with an integral double", create,
       birthday(R"({"year":2000.0,"month":2,"day":1,"calendarIdentifier":null})"), Outcome::decodes},
      {"birthday with only month and day", create, birthday(R"({"month":2,"day":29})"), Outcome::missing},
      {"birthday without calendar key", create, birthday(R"({"year":null,"month":2,"day":29})"), Outcome::missing},
      {"birthday without day", create, birthday(R"({"year":null,"month":2,"calendarIdentifier":null})"),
       Outcome::missing},
      {"birthday with null month", create,
       birthday(R"({"year":null,"month":null,"day":1,"calendarIdentifier":null})"), Outcome::missing},
      {"birthday with text month", create,
       birthday(R"({"year":null,"month":"2","day":1,"calendarIdentifier":null})"), Outcome::mistyped},
      {"birthday with text year", create,
       birthday(R"({"year":"2000","month":2,"day":1,"calendarIdentifier":null})"), Outcome::mistyped},
      {"birthday with number calendar", create,
       birthday(R"({"year":null,"month":2,"day":1,"calendarIdentifier":1})"), Outcome::mistyped},
      {"birthday as text", create, birthday(R"("2000-02-01")"), Outcome::mistyped},
      {"date entry without calendar key", create,
       withContact(R"({"nonGregorianBirthday":null,"dates":[{"value":{"year":1,"month":1,"day":1}}]})"),
       Outcome::missing},
      {"postal address", create,
       withContact(R"({"postalAddresses":[{"label":null,"value":{"street":"","subLocality":"","city":"",
                      "subAdministrativeArea":"","state":"","postalCode":"","country":"","isoCountryCode":""}}]})"),
       Outcome::decodes},
      {"postal address without a key", create,
       withContact(R"({"postalAddresses":[{"value":{"street":"","subLocality":"","city":"",
                      "subAdministrativeArea":"","state":"","postalCode":"","country":""}}]})"),
       Outcome::missing},
      {"relation without name", create, withContact(R"({"relations":[{"value":{}}]})"), Outcome::missing},
      {"social profile without service", create,
       withContact(R"({"socialProfiles":[{"value":{"urlString":"","username":"","userIdentifier":""}}]})"),
       Outcome::missing},
      {"instant message with number service", create,
       withContact(R"({"instantMessages":[{"value":{"username":"a","service":7}}]})"), Outcome::mistyped},
      {"clear fields repeated", create, withContact(R"({"clearFields":["image","image","bogus"]})"),
       Outcome::decodes},
      {"clear fields with null", create, withContact(R"({"clearFields":["image",null]})"), Outcome::missing},
      {"unknown keys at every depth", create,
       R"({"contact":{"nope":1,"emails":[{"value":"x","extra":null}],
                      "birthday":{"year":null,"month":1,"day":1,"calendarIdentifier":null,"era":"x"}},
           "fields":[],"other":[null]})",
       Outcome::decodes},
      {"update", update, R"({"id":"b/1","patch":{"nickname":null},"fields":[]})", Outcome::decodes},
      {"update, null patch", update, R"({"id":"b/1","patch":null,"fields":[]})", Outcome::missing},
      {"update, no id", update, R"({"patch":{},"fields":[]})", Outcome::missing},
      {"update, number id", update, R"({"id":1,"patch":{},"fields":[]})", Outcome::mistyped},
      {"update, fault in the patch", update, R"({"id":"b/1","patch":{"jobTitle":false},"fields":[]})",
       Outcome::mistyped},

      // Groups, memberships, import.
      {"group", groupCreate, R"({"name":"  "})", Outcome::decodes},
      {"group, no name", groupCreate, R"({"containerId":"b"})", Outcome::missing},
      {"group, number container", groupCreate, R"({"name":"x","containerId":1})", Outcome::mistyped},
      {"group update", groupUpdate, R"({"id":"b/g","name":""})", Outcome::decodes},
      {"group update, no name", groupUpdate, R"({"id":"b/g"})", Outcome::missing},
      {"membership", membership, R"({"contactId":"b/c","groupId":"b/g"})", Outcome::decodes},
      {"membership, null group", membership, R"({"contactId":"b/c","groupId":null})", Outcome::missing},
      {"import", import, R"({"vCard":"","fields":[],"containerId":null})", Outcome::decodes},
      {"import, no fields", import, R"({"vCard":"BEGIN:VCARD"})", Outcome::missing},
      {"import, vCard as list", import, R"({"vCard":["x"],"fields":[]})", Outcome::mistyped},
  };
  // A mismatch doesn't stop the loop, so one run reports every row that is wrong, each under its
  // own description.
  for (const Case& c : cases) {
    const std::string failure = c.decode(c.json);
    switch (c.outcome) {
      // An empty text stands for success, because a real failure always starts with the prefix.
      case Outcome::decodes: EXPECT_EQ(failure, "") << c.what; break;
      case Outcome::missing: EXPECT_EQ(failure, invalidPrefix + missingText) << c.what; break;
      case Outcome::mistyped: EXPECT_EQ(failure, invalidPrefix + corruptText) << c.what; break;
    }
  }
}

// Covers what the table can't see: what each kind of absence turns into, and that nothing is
// trimmed, deduplicated or replaced by a default.
TEST(ContactInputsTest, NullsAreAbsentValuesAndValuesArriveUnchanged) {
  // The repeated name must stay in the list twice, and 7.0 must arrive as the integer 7. The
  // cursor is null and containerId is left out; both have to end as an empty optional.
  const auto list = decoded<ContactListInput>(R"({"fields":["name","name"],"limit":7.0,"sort":"x","cursor":null,
                                                 "groupId":"b/g"})");
  EXPECT_EQ(list.fields, (std::vector<std::string>{"name", "name"}));
  EXPECT_EQ(list.limit, 7);
  EXPECT_EQ(list.cursor, std::nullopt);
  EXPECT_EQ(list.containerId, std::nullopt);
  EXPECT_EQ(list.groupId, "b/g");

  // The id is a single space and the second email's value is empty. Decoding has to hand both on
  // as they are, leaving it to later steps to refuse them.
  const auto update = decoded<ContactUpdateInput>(R"({"id":" ","fields":[],"patch":{"nickname":null,
      "emails":[{"value":"a@example.org"},{"label":"home","value":""}],
      "birthday":{"year":null,"month":2,"day":29,"calendarIdentifier":null},
      "nonGregorianBirthday":{"year":5784,"month":1,"day":1,"calendarIdentifier":"hebrew"},
      "clearFields":[]}})");
  EXPECT_EQ(update.id, " ");
  // A null nickname decodes like the phones key that isn't there at all, so null in a patch can't
  // ask for a field to be emptied. That request has a list of its own, clearFields.
  EXPECT_EQ(update.patch.nickname, std::nullopt);
  ASSERT_TRUE(update.patch.emails);
  // The size is asserted, not merely expected, because the lines below index into the list.
  ASSERT_EQ(update.patch.emails->size(), 2U);
  EXPECT_EQ((*update.patch.emails)[0].label, std::nullopt);
  EXPECT_EQ((*update.patch.emails)[0].value, "a@example.org");
  EXPECT_EQ((*update.patch.emails)[1].label, "home");
  // The values are year, month, day and calendar. A birthday without a year keeps the year empty
  // and doesn't turn it into 0.
  EXPECT_EQ(update.patch.birthday, (ContactDateDTO{std::nullopt, 2, 29, std::nullopt}));
  EXPECT_EQ(update.patch.nonGregorianBirthday, (ContactDateDTO{5784, 1, 1, std::string("hebrew")}));
  // An empty list stays a present, empty list, distinct from the empty optional that a missing key
  // gives.
  EXPECT_EQ(update.patch.clearFields, std::vector<std::string>{});
  EXPECT_EQ(update.patch.phones, std::nullopt);

  const auto create = decoded<ContactCreateInput>(R"({"contact":{},"fields":[]})");
  EXPECT_EQ(create.containerId, std::nullopt);
  // Samples four optionals of the empty contact; if one of them held a value, the whole expression
  // would be true and the check would fail.
  EXPECT_EQ(create.contact.name.has_value() || create.contact.emails.has_value() ||
                create.contact.birthday.has_value() || create.contact.clearFields.has_value(),
            false);
}

TEST(ContactInputsTest, ClearableFieldsAreTheFieldNamesWithImageForImageMetadata) {
  // The expected set is worked out from the supported names on a copy, so a field added to one
  // list and forgotten in the other makes the comparison fail.
  std::set<std::string, std::less<>> expected(supportedContactFields());
  // Metadata can be read but not cleared; what a caller clears is the picture itself, under the
  // name "image".
  expected.erase("imageMetadata");
  expected.insert("image");
  EXPECT_EQ(clearableContactFields(), expected);
  // One name goes and one comes, so the supported fields number 18 as well. The fixed count also
  // notices a field added to or dropped from both lists at once, which the comparison above can't.
  EXPECT_EQ(clearableContactFields().size(), 18U);
  // imageBase64 is the key that carries a new picture in a write record. It isn't accepted as the
  // name of a field to clear.
  EXPECT_FALSE(clearableContactFields().contains("imageBase64"));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
