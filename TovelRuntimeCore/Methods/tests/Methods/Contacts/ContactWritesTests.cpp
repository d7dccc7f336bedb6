// Creating, changing and deleting contacts on the in-memory contacts store:
// what a write record does to a contact, the faults it is refused for, and
// the saves that fail.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "ContactsTesting.hpp"
#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Contacts/ContactStoreTesting.hpp"
#include "Platform/Foundation/HeadlessSystemFeatureLevel.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactInputs.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactRecords.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactsStoreService.hpp"
#include "TovelTesting/ImageTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
namespace pc = platform::contacts;
using contactstesting::taskFailureOf;
using contactstesting::personalBook;
using contactstesting::runContacts;
using Operation = pc::InMemoryContactStore::Operation;

// Kept as JSON text because it is pasted into the params. It lists the same 18 names that can be
// requested for a record. "image" is not among them, as that name is used only for clearing.
const std::string allFields =
    R"(["name","phoneticName","nickname","organization","department","jobTitle","emails","phones","birthday",)"
    R"("nonGregorianBirthday","dates","postalAddresses","urlAddresses","relations","socialProfiles",)"
    R"("instantMessages","contactType","imageMetadata"])";

// Gives the complete failure text, so a comparison with it fixes both the code and the exact
// wording of the sentence.
std::string tagged(const std::string& code, const std::string& sentence) {
  return contactstesting::personalDataError(code, sentence);
}

// Works from the length of the view, so zero bytes inside an image do not end it early.
std::string base64Of(std::string_view bytes) {
  return platform::Data(std::vector<std::uint8_t>(bytes.begin(), bytes.end())).base64EncodedString();
}

/// `record` without its "localizedLabel" keys (the label texts are the
/// label table's business).
json::value withoutLocalizedLabels(json::value record) {
  // The key is erased before the loop, because erasing while walking the members would disturb the
  // iteration. The recursion then reaches labels inside lists:
  // {"emails":[{"label":"home","localizedLabel":"Home"}]} becomes {"emails":[{"label":"home"}]}.
  // Scalars fall through and are returned unchanged.
  if (record.is_object()) {
    json::object& object = record.as_object();
    object.erase("localizedLabel");
    for (auto& entry : object) entry.value() = withoutLocalizedLabels(entry.value());
  } else if (record.is_array()) {
    for (auto& element : record.as_array()) element = withoutLocalizedLabels(element);
  }
  return record;
}

// Read isolated to the store, as its own operations read.
platform::Async<std::optional<platform::Data>> storedImageOf(ContactsStoreService& store, std::string id) {
  // The keys and the by-value id live in the coroutine frame, so they stay valid if the read is
  // suspended. The store is held by reference and must outlive the call. Image bytes are read this
  // way because a record only says whether an image is available.
  const std::array keys{pc::ContactKey::identifier, pc::ContactKey::imageData};
  co_return store.contact(id, keys).imageData;
}

// Runs write requests as JSON text through the real input decoding, the store service and the
// record encoding. Each helper comes in two forms: one returns the answered record, the other the
// failure text. GoogleTest builds a new fixture for each test, so tests start from their own
// contacts.
class ContactWritesTest : public ::testing::Test {
 protected:
  // The feature level is installed through a static call and would outlast the fixture. Without
  // this reset, a test that raises it would let later tests accept the newer calendars.
  ~ContactWritesTest() override { platform::SystemFeatureLevel::install(nullptr); }

  /// The record "contacts.create" answers for `params` (JSON), without its
  /// localized labels.
  json::object create(const std::string& params) {
    // Decoding only turns the JSON into a typed input. Faults such as a bad month or an
    // unsupported field name are found later, when the store runs the request.
    const auto input = decodeContactInput<ContactCreateInput>(json::parse(params).as_object());
    const ContactDTO record = runContacts([&] { return store_->createContact(input); });
    return withoutLocalizedLabels(encodeContactRecord(record)).as_object();
  }
  // Decoding happens outside the guarded call, so only failures raised by createContact end up in
  // the returned text.
  std::string createFailure(const std::string& params) {
    return createFailure(decodeContactInput<ContactCreateInput>(json::parse(params).as_object()));
  }
  // Takes a ready-made input, which spares the image size test from building and parsing a JSON
  // text of many megabytes. The result is an empty string when the call succeeds.
  std::string createFailure(const ContactCreateInput& input) {
    return taskFailureOf([&] { return store_->createContact(input); });
  }
  /// The id of a new contact with the write record `contact` (JSON).
  std::string createdId(const std::string& contact) {
    // The argument is pasted in as raw JSON, so it must be a complete object. Asking for no fields
    // still works because the id is part of every answer.
    return std::string(create(R"({"fields": [], "contact": )" + contact + "}").at("id").as_string());
  }

  // Asks for every field unless told otherwise, so a comparison of the answer also notices fields
  // that the patch should have left alone.
  json::object update(const std::string& id, const std::string& patch, const std::string& fields = allFields) {
    const auto input = updateInput(id, patch, fields);
    const ContactDTO record = runContacts([&] { return store_->updateContact(input); });
    return withoutLocalizedLabels(encodeContactRecord(record)).as_object();
  }
  // Requests no fields, so that the failure can only come from the id, the patch or the save.
  std::string updateFailure(const std::string& id, const std::string& patch) {
    const auto input = updateInput(id, patch, "[]");
    return taskFailureOf([&] { return store_->updateContact(input); });
  }
  std::string deleteFailure(const std::string& id) {
    return taskFailureOf([&] { return store_->deleteContact(id); });
  }

  // Reads by sending an empty patch, which must change nothing. This still takes the update path,
  // so tests lift injected failures and the immutable mark before they call it.
  json::object read(const std::string& id) { return update(id, "{}"); }
  std::optional<platform::Data> storedImage(const std::string& id) {
    return runContacts([&]() { return storedImageOf(*store_, id); });
  }
  // Counts directly in the in-memory store, past the service and its access check. Only the
  // personal book is counted, so a contact created in another book does not show up here.
  std::size_t cardCount() const { return memory_->cards(personalBook).size(); }

  // The order of these three members matters, as they are initialised from top to bottom. memory_
  // is taken from contacts_, and store_ is made last: make() is given no store, and the tests rely
  // on it working on the same one that memory_ points to.
  contactstesting::ContactsFixture contacts_;
  std::shared_ptr<pc::InMemoryContactStore> memory_ = contacts_.memory;
  std::shared_ptr<ContactsStoreService> store_ = ContactsStoreService::make();

 private:
  // The patch and fields are pasted in as JSON text, but the id is set on the parsed object. It
  // needs no escaping that way, and an empty or malformed id can be passed as it is.
  static ContactUpdateInput updateInput(const std::string& id, const std::string& patch, const std::string& fields) {
    json::object params = json::parse(R"({"patch": )" + patch + R"(, "fields": )" + fields + "}").as_object();
    params["id"] = id;
    return decodeContactInput<ContactUpdateInput>(params);
  }
};

// A contact with every field given, as the write records in the table below
// change it.
const std::string fullContact = R"({
  "name": {"prefix": "Dr.", "given": "Ada", "middle": "M", "family": "Lovelace", "previousFamily": "Byron",
           "suffix": "PhD"},
  "phoneticName": {"given": "A-da", "middle": "Em", "family": "Love-lace", "organization": "A-E"},
  "nickname": "Countess", "organization": "Analytical Engines", "department": "Mathematics",
  "jobTitle": "Programmer",
  "emails": [{"label": "home", "value": "ada@example.org"}, {"value": "ada@engines.example"}],
  "phones": [{"label": "cell", "value": "+44 20 7946 0000"}, {"label": "", "value": "555 0100"}],
  "birthday": {"year": 1815, "month": 12, "day": 10, "calendarIdentifier": null},
  "nonGregorianBirthday": {"year": null, "month": 3, "day": 30, "calendarIdentifier": "hebrew"},
  "dates": [{"label": "anniversary", "value": {"year": 1835, "month": 7, "day": 8, "calendarIdentifier": "gregorian"}}],
  "postalAddresses": [{"label": "work", "value": {"street": "12 St James's Square", "subLocality": "",
      "city": "London", "subAdministrativeArea": "", "state": "", "postalCode": "SW1Y 4LB",
      "country": "United Kingdom", "isoCountryCode": "gb"}}],
  "urlAddresses": [{"label": "Engine Notes", "value": "https://ada.example/notes"}],
  "relations": [{"label": "father", "value": {"name": "Lord Byron"}}],
  "socialProfiles": [{"value": {"urlString": "https://social.example/ada", "username": "ada",
      "userIdentifier": "1815", "service": "Social"}}],
  "instantMessages": [{"label": "HOME", "value": {"username": "ada", "service": "Jabber"}}],
  "contactType": "organization"
})";

// The record of `fullContact` with every field asked for.
const std::string fullRecord = R"({
  "displayName": "Dr. Ada M Lovelace PhD",
  "name": {"prefix": "Dr.", "given": "Ada", "middle": "M", "family": "Lovelace", "previousFamily": "Byron",
           "suffix": "PhD"},
  "phoneticName": {"given": "A-da", "middle": "Em", "family": "Love-lace", "organization": "A-E"},
  "nickname": "Countess", "organization": "Analytical Engines", "department": "Mathematics",
  "jobTitle": "Programmer",
  "emails": [{"label": "home", "value": "ada@example.org"}, {"label": null, "value": "ada@engines.example"}],
  "phones": [{"label": "cell", "value": "+44 20 7946 0000"}, {"label": "", "value": "555 0100"}],
  "birthday": {"year": 1815, "month": 12, "day": 10, "calendarIdentifier": null},
  "nonGregorianBirthday": {"year": null, "month": 3, "day": 30, "calendarIdentifier": "hebrew"},
  "dates": [{"label": "anniversary", "value": {"year": 1835, "month": 7, "day": 8, "calendarIdentifier": "gregorian"}}],
  "postalAddresses": [{"label": "work", "value": {"street": "12 St James's Square", "subLocality": "",
      "city": "London", "subAdministrativeArea": "", "state": "", "postalCode": "SW1Y 4LB",
      "country": "United Kingdom", "isoCountryCode": "gb"}}],
  "urlAddresses": [{"label": "Engine Notes", "value": "https://ada.example/notes"}],
  "relations": [{"label": "father", "value": {"name": "Lord Byron"}}],
  "socialProfiles": [{"label": null, "value": {"urlString": "https://social.example/ada", "username": "ada",
      "userIdentifier": "1815", "service": "Social"}}],
  "instantMessages": [{"label": "HOME", "value": {"username": "ada", "service": "Jabber"}}],
  "contactType": "organization",
  "imageMetadata": {"available": false}
})";

TEST_F(ContactWritesTest, ACreateStoresEveryFieldWithItsLabelsAsPassedAndAnswersOnlyTheFieldsAskedFor) {
  json::object created = create(R"({"fields": )" + allFields + R"(, "contact": )" + fullContact + "}");
  // The id is made by the store, so the test can only check its prefix. It is then removed to
  // compare the rest with a fixed record.
  const std::string id(created.at("id").as_string());
  EXPECT_TRUE(id.starts_with(personalBook + "/")) << id;
  created.erase("id");
  EXPECT_EQ(json::value(created), json::parse(fullRecord));

  // An empty field list is valid and leaves just the id and the display name. The nickname and the
  // other empty fields must not slip in.
  const json::object bare = create(R"({"fields": [], "contact": {"name": {"given": "Grace"}}})");
  EXPECT_EQ(bare.size(), 2u) << json::serialize(bare);
  EXPECT_EQ(bare.at("displayName"), "Grace");
  EXPECT_EQ(cardCount(), 2u);

  // The containerId picks the book, which shows in the first part of the new id. Without one, the
  // contacts above went to the personal book. An empty contact is accepted as well.
  memory_->addBook("work", "Work", "carddav");
  const json::object elsewhere = create(R"({"fields": [], "containerId": "work", "contact": {}})");
  EXPECT_TRUE(elsewhere.at("id").as_string().starts_with("work/")) << json::serialize(elsewhere);
}

// Clearing is applied as if before the given values, so a field that is both cleared and given
// ends up with the given value. Name and phonetic name are merged part by part, while lists are
// replaced as a whole.
TEST_F(ContactWritesTest, APatchReplacesWhatItGivesEmptiesWhatItClearsAndKeepsTheRest) {
  struct Case {
    std::string patch;
    // Whole top-level values, not partial ones. A case that changes one name part must therefore
    // spell out the complete name object, and the display name too if it follows.
    std::string changes;  // the keys of the record that differ from the stored contact's
  };
  // Some cases look alike but differ. A null nickname keeps the stored text, while "" empties it.
  // An empty name object counts as given, so it cancels the clearing of "name" and nothing
  // changes; clearing alone empties the name, and the display name falls back to the organization.
  // A cleared contact type returns to "person". February 31 is accepted, because a day is checked
  // only against 1 to 31, not against its month.
  const std::vector<Case> cases{
      {R"({})", R"({})"},
      {R"({"clearFields": []})", R"({})"},
      {R"({"name": {"given": "Augusta"}})",
       R"({"displayName": "Dr. Augusta M Lovelace PhD", "name": {"prefix": "Dr.", "given": "Augusta", "middle": "M",
           "family": "Lovelace", "previousFamily": "Byron", "suffix": "PhD"}})"},
      {R"({"name": {}, "clearFields": ["name"]})", R"({})"},
      {R"({"clearFields": ["name"]})",
       R"({"displayName": "Analytical Engines", "name": {"prefix": "", "given": "", "middle": "", "family": "",
           "previousFamily": "", "suffix": ""}})"},
      {R"({"phoneticName": {"family": "Lovelace"}})",
       R"({"phoneticName": {"given": "A-da", "middle": "Em", "family": "Lovelace", "organization": "A-E"}})"},
      {R"({"nickname": null})", R"({})"},
      {R"({"nickname": ""})", R"({"nickname": ""})"},
      {R"({"clearFields": ["nickname", "nickname", "jobTitle"]})", R"({"nickname": "", "jobTitle": ""})"},
      {R"({"organization": "Engines Ltd", "clearFields": ["organization", "department"]})",
       R"({"organization": "Engines Ltd", "department": ""})"},
      {R"({"emails": []})", R"({"emails": []})"},
      {R"({"emails": [{"value": "b@example.org"}, {"label": "_$!<Work>!$_", "value": "a@example.org"}]})",
       R"({"emails": [{"label": null, "value": "b@example.org"}, {"label": "_$!<Work>!$_", "value": "a@example.org"}]})"},
      {R"({"phones": [{"label": "work,fax", "value": "1"}]})", R"({"phones": [{"label": "work,fax", "value": "1"}]})"},
      {R"({"birthday": {"year": null, "month": 2, "day": 31, "calendarIdentifier": null}})",
       R"({"birthday": {"year": null, "month": 2, "day": 31, "calendarIdentifier": null}})"},
      {R"({"birthday": {"year": 2000, "month": 1, "day": 1, "calendarIdentifier": null}, "clearFields": ["birthday"]})",
       R"({"birthday": {"year": 2000, "month": 1, "day": 1, "calendarIdentifier": null}})"},
      {R"({"clearFields": ["birthday", "nonGregorianBirthday", "dates"]})",
       R"({"birthday": null, "nonGregorianBirthday": null, "dates": []})"},
      {R"({"clearFields": ["phones", "postalAddresses", "urlAddresses", "relations", "socialProfiles",
            "instantMessages", "phoneticName"]})",
       R"({"phones": [], "postalAddresses": [], "urlAddresses": [], "relations": [], "socialProfiles": [],
           "instantMessages": [], "phoneticName": {"given": "", "middle": "", "family": "", "organization": ""}})"},
      {R"({"contactType": "person"})", R"({"contactType": "person"})"},
      {R"({"clearFields": ["contactType"]})", R"({"contactType": "person"})"},
  };
  for (const Case& c : cases) {
    // Each case gets its own contact, so an earlier patch cannot influence a later one.
    const std::string id = createdId(fullContact);
    json::object expected = json::parse(fullRecord).as_object();
    expected["id"] = id;
    const json::value changes = json::parse(c.changes);
    // Lays the listed changes over the full record. Keys that are not listed keep their old value
    // in the expectation, which is how the test proves that the patch left them alone.
    for (const auto& change : changes.as_object()) expected[change.key()] = change.value();
    EXPECT_EQ(json::value(update(id, c.patch)), json::value(expected)) << c.patch;
  }
}

// The table fixes the order of the checks, not only the messages. Requested fields come before
// cleared ones, cleared ones before dates, and the range of a date before its calendar. Cases with
// two faults show which one is reported.
TEST_F(ContactWritesTest, AFaultyWriteRecordIsRefusedByItsFirstFaultAndSavesNothing) {
  // An intact image, so that the cases that damage its base64 text fail because of the damage
  // alone.
  const std::string png = platform::testing::solidPNG(4, 4, {10, 20, 30, 255});
  struct Case {
    std::string params;
    std::string failure;
  };
  const std::string date = tagged("VALIDATION_FAILED", "Contact date is invalid.");
  // Also covers "unknown": a record may answer that name for a calendar, but it cannot be sent
  // back in a write.
  const std::string calendar = tagged("VALIDATION_FAILED", "Unknown calendar identifier.");
  // For text that is proper base64 but whose bytes cannot be used as an image.
  const std::string notAnImage = tagged("VALIDATION_FAILED", "Contact image data is not a supported image.");
  // For text that is not accepted as base64 at all. It must be non-empty, free of line breaks and
  // spaces, and complete: the case that drops the last character leaves a length that is not a
  // multiple of four.
  const std::string invalidImage = tagged("VALIDATION_FAILED", "Contact image data is invalid.");
  // The arguments are inserted as raw JSON, so a calendar name has to bring its own quotes, while
  // the default is a JSON null. The year is always valid, which leaves month, day and calendar as
  // the possible faults.
  const auto birthday = [](std::string_view month, std::string_view day, std::string_view calendar = "null") {
    return R"({"fields": [], "contact": {"birthday": {"year": 1990, "month": )" + std::string(month) +
           R"(, "day": )" + std::string(day) + R"(, "calendarIdentifier": )" + std::string(calendar) + "}}}";
  };
  // The text lands inside a JSON string. That is why the line break case inserts a backslash and
  // an n: the parser turns the pair into a real line break before the image check sees it.
  const auto image = [](std::string_view base64) {
    return R"({"fields": [], "contact": {"imageBase64": ")" + std::string(base64) + R"("}})";
  };
  // Month 13 together with the calendar "nowhere" must report the date, and "imageBase64" in
  // clearFields must be reported before month 0. "image" is the name that clears a picture;
  // "imageBase64" only carries one. A single bad entry in "dates" refuses the whole record, even
  // after a good one.
  const std::vector<Case> cases{
      {R"({"fields": ["image"], "contact": {"clearFields": ["bogus"]}})",
       tagged("INVALID_FIELD", "One or more requested contact fields are unsupported.")},
      {R"({"fields": [], "contact": {"clearFields": ["imageMetadata"]}})",
       tagged("INVALID_FIELD", "One or more cleared contact fields are unsupported.")},
      {R"({"fields": [], "contact": {"clearFields": ["image", "imageBase64"],
          "birthday": {"year": null, "month": 0, "day": 1, "calendarIdentifier": null}}})",
       tagged("INVALID_FIELD", "One or more cleared contact fields are unsupported.")},
      {birthday("0", "1"), date},
      {birthday("13", "1"), date},
      {birthday("1", "0"), date},
      {birthday("1", "32"), date},
      {birthday("13", "1", R"("nowhere")"), date},
      {birthday("1", "1", R"("unknown")"), calendar},
      {birthday("1", "1", R"("Gregorian")"), calendar},
      {birthday("1", "1", R"("vikram")"), tagged("VALIDATION_FAILED", "This calendar requires macOS 26.")},
      {R"({"fields": [], "contact": {"dates": [
          {"value": {"year": null, "month": 1, "day": 1, "calendarIdentifier": null}},
          {"label": "other", "value": {"year": null, "month": 1, "day": 32, "calendarIdentifier": null}}]}})",
       date},
      {R"({"fields": [], "contact": {"contactType": "Person"}})",
       tagged("VALIDATION_FAILED", "Unknown contact type.")},
      {image(""), invalidImage},
      {image(base64Of(png).insert(8, "\\n")), invalidImage},
      {image(base64Of(png).insert(8, " ")), invalidImage},
      {image(base64Of(png).substr(0, base64Of(png).size() - 1)), invalidImage},
      {image(base64Of("not an image")), notAnImage},
      // A header that claims 60,000 by 60,000 pixels is refused before any
      // pixel is decoded.
      {image(base64Of(platform::testing::pngHeaderOnly(60'000, 60'000))), notAnImage},
  };
  for (const Case& c : cases) EXPECT_EQ(createFailure(c.params), c.failure) << c.params;
  // Counted after all cases have run: none of the refused records may have left a contact behind.
  EXPECT_EQ(cardCount(), 0u);
}

// Together the two lists hold the 27 calendar names that a record can answer, 16 established and
// 11 newer. A name that is accepted must come back unchanged.
TEST_F(ContactWritesTest, TheNewerCalendarsFollowTheFeatureLevelAndEveryCalendarNameIsKept) {
  const std::vector<std::string> established{
      "gregorian", "buddhist", "chinese", "coptic",        "ethiopic-amete-mihret", "ethiopic-amete-alem",
      "hebrew",    "iso8601",  "indian",  "islamic",       "islamic-civil",         "japanese",
      "persian",   "republic-of-china", "islamic-tabular", "islamic-umm-al-qura"};
  const std::vector<std::string> newer{"bangla", "gujarati", "kannada", "malayalam", "marathi", "odia",
                                       "tamil",  "telugu",   "vikram",  "dangi",     "vietnamese"};
  // Month 7 and day 1 are in range in every request, so the calendar is the only thing that can be
  // refused.
  const auto params = [](const std::string& calendar) {
    return R"({"fields": ["nonGregorianBirthday"], "contact": {"nonGregorianBirthday":
        {"year": 5784, "month": 7, "day": 1, "calendarIdentifier": ")" + calendar + R"("}}})";
  };
  const auto keptCalendar = [&](const std::string& calendar) {
    return create(params(calendar)).at("nonGregorianBirthday").at("calendarIdentifier");
  };

  for (const std::string& calendar : established) EXPECT_EQ(keptCalendar(calendar), json::value(calendar));
  // Must run before the level is installed below. With nothing installed, the newer names are
  // recognised but refused, and their message differs from the one for an unknown calendar.
  for (const std::string& calendar : newer) {
    EXPECT_EQ(createFailure(params(calendar)), tagged("VALIDATION_FAILED", "This calendar requires macOS 26."));
  }
  // From version 26.0.0 on, the same requests succeed. The fixture's destructor takes this level
  // away again.
  platform::SystemFeatureLevel::install(
      std::make_shared<platform::HeadlessSystemFeatureLevel>(platform::OperatingSystemVersion{26, 0, 0}));
  for (const std::string& calendar : newer) EXPECT_EQ(keptCalendar(calendar), json::value(calendar));
}

TEST_F(ContactWritesTest, AnImageIsBoundedAsSentAndStoredAsAnOpaqueJPEG) {
  // Sets the field directly instead of going through JSON. The other members keep their defaults,
  // so the image is the only thing to check.
  const auto withImage = [](const std::string& bytes) {
    ContactCreateInput input;
    input.contact.imageBase64 = base64Of(bytes);
    return input;
  };
  // The bound passes exactly 10 MiB (these bytes are no image) and refuses
  // one byte more.
  EXPECT_EQ(createFailure(withImage(std::string(10'485'760, '\0'))),
            tagged("VALIDATION_FAILED", "Contact image data is not a supported image."));
  // The limit is 10 × 1024 × 1024 = 10,485,760 decoded bytes. Both sizes encode to 13,981,016
  // base64 characters and differ only in padding, so the length of the text alone could not
  // separate them. These bytes are no image either, so the different code shows that the size is
  // checked first.
  EXPECT_EQ(createFailure(withImage(std::string(10'485'761, '\0'))),
            tagged("PAYLOAD_TOO_LARGE", "Contact images must not exceed 10 MB."));

  // Transparent on the left, opaque red on the right.
  std::vector<std::uint8_t> rgba(32 * 16 * 4, 0);
  for (std::size_t y = 0; y < 16; ++y) {
    for (std::size_t x = 16; x < 32; ++x) {
      // Four bytes per pixel, row by row: the first red pixel, x = 16 and y = 0, starts at byte
      // 64.
      std::uint8_t* pixel = rgba.data() + (y * 32 + x) * 4;
      // Sets red and alpha only. Green and blue stay 0, as do all four bytes of the left half.
      pixel[0] = 220, pixel[3] = 255;
    }
  }
  const platform::ImageRep rep(std::make_shared<const platform::CGImage>(32, 16, std::move(rgba)), {32, 16});
  const std::string png(rep.representationUsingType(platform::BitmapImageFileType::png).asStringView());

  // Gives an image and clears it in the same record. As with the other fields, the given value
  // wins, so the contact must end up with an image.
  const json::object created = create(R"({"fields": ["imageMetadata"], "contact": {"imageBase64": ")" +
                                      base64Of(png) + R"(", "clearFields": ["image"]}})");
  EXPECT_EQ(created.at("imageMetadata").at("available"), true);
  const std::string id(created.at("id").as_string());
  const std::optional<platform::Data> stored = storedImage(id);
  // Stops the test here if nothing was stored, because the lines below read the value.
  ASSERT_TRUE(stored);
  // These three bytes open a JPEG file. A PNG was sent, so finding them shows that the image was
  // encoded again and not stored as it came.
  EXPECT_TRUE(stored->asStringView().starts_with("\xff\xd8\xff"));
  const auto jpeg = platform::ImageRep::withData(stored->bytes());
  ASSERT_EQ(jpeg.pixelsWide(), 32u);
  // Both points lie well inside their halves, away from the edge at x = 16, where JPEG compression
  // mixes the two colours.
  const auto left = platform::testing::pixelAt(*jpeg.cgImage(), 4, 8);
  const auto right = platform::testing::pixelAt(*jpeg.cgImage(), 28, 8);
  // JPEG has no alpha channel, so transparent pixels need a background. Their colour bytes are 0
  // and would turn black if alpha were simply dropped. The check allows 245 and up because the
  // compression is lossy.
  for (int c = 0; c < 3; ++c) EXPECT_GE(left[c], 245) << "transparent becomes white, channel " << c;
  // The red that went in was 220, so 200 leaves room for compression losses. The low green value
  // rules out a white or grey pixel.
  EXPECT_GE(right[0], 200);
  EXPECT_LE(right[1], 30);

  // An update clears the picture under the name "image". Both the record's flag and the stored
  // bytes have to be gone afterwards.
  EXPECT_EQ(update(id, R"({"clearFields": ["image"]})", R"(["imageMetadata"])").at("imageMetadata").at("available"),
            false);
  EXPECT_FALSE(storedImage(id));
}

TEST_F(ContactWritesTest, UpdatesAndDeletesLookTheContactUpFirst) {
  const std::string gone = tagged("NOT_FOUND", "The contact no longer exists.");
  const std::string ghost = personalBook + "/no-such-card";
  // Month 13 would be refused on an existing contact. The missing contact is reported instead, so
  // the lookup comes before the checks of the patch.
  EXPECT_EQ(updateFailure(ghost, R"({"birthday": {"year": null, "month": 13, "day": 1, "calendarIdentifier": null}})"),
            gone);
  EXPECT_EQ(updateFailure(ghost, R"({"clearFields": ["imageBase64"]})"), gone);
  // An empty id is refused as invalid input before any lookup. An id without a slash is merely one
  // that matches no contact.
  EXPECT_EQ(updateFailure("", "{}"), tagged("VALIDATION_FAILED", "Contact id is required."));
  EXPECT_EQ(updateFailure("no-slash", "{}"), gone);
  EXPECT_EQ(deleteFailure(ghost), gone);

  const std::string id = createdId(R"({"nickname": "Kept"})");
  // The nickname in this patch is fine and only day 0 is at fault. The patch is applied as a whole
  // or not at all, so the old nickname must still be there.
  EXPECT_EQ(updateFailure(id, R"({"nickname": "Changed", "dates": [{"value":
      {"year": null, "month": 1, "day": 0, "calendarIdentifier": null}}]})"),
            tagged("VALIDATION_FAILED", "Contact date is invalid."));
  EXPECT_EQ(read(id).at("nickname"), "Kept");

  // An empty failure text means that the delete went through. Repeating it must then report the
  // contact as gone, so a delete does not count as done twice.
  EXPECT_EQ(deleteFailure(id), "");
  EXPECT_EQ(deleteFailure(id), gone);
  EXPECT_EQ(cardCount(), 0u);
}

TEST_F(ContactWritesTest, FailingSavesAndUnchangeableContactsAreSaveFailures) {
  // Only the prefix is fixed here. What follows is the store's own message, which the service
  // passes on.
  const std::string saveFailed = "[TOVEL_PERSONAL_DATA_ERROR:SAVE_FAILED] ";
  // Created before any failure is set. It is the contact that the refused updates and deletes
  // below must leave untouched.
  const std::string id = createdId(R"({"nickname": "Kept"})");

  memory_->setFailure(Operation::createCards, "The address book is full.");
  EXPECT_EQ(createFailure(R"({"fields": [], "contact": {}})"), saveFailed + "The address book is full.");
  // An injected failure is lifted with nullopt before the next one is set, so each check sees the
  // failure of a single operation.
  memory_->setFailure(Operation::createCards, std::nullopt);
  memory_->setFailure(Operation::modifyCards, "The card is locked.");
  EXPECT_EQ(updateFailure(id, R"({"nickname": "Changed"})"), saveFailed + "The card is locked.");
  memory_->setFailure(Operation::modifyCards, std::nullopt);
  memory_->setFailure(Operation::removeCards, "The card is pinned.");
  EXPECT_EQ(deleteFailure(id), saveFailed + "The card is pinned.");
  memory_->setFailure(Operation::removeCards, std::nullopt);
  EXPECT_EQ(read(id).at("nickname"), "Kept");

  // An empty or unknown container is the store's to refuse.
  const std::string emptyContainer = createFailure(R"({"fields": [], "containerId": "", "contact": {}})");
  // The exact wording belongs to the store and is not fixed. The size comparison only makes sure
  // that some message follows the prefix.
  EXPECT_TRUE(emptyContainer.starts_with(saveFailed) && emptyContainer.size() > saveFailed.size()) << emptyContainer;
  EXPECT_TRUE(createFailure(R"({"fields": [], "containerId": "nowhere", "contact": {}})").starts_with(saveFailed));
  // Still just the contact made at the start: neither the failed saves nor the refused containers
  // added one.
  EXPECT_EQ(cardCount(), 1u);

  // An immutable contact is found, so the answer is a save failure and not NOT_FOUND. Updating and
  // deleting have different sentences.
  memory_->setImmutable(id, true);
  EXPECT_EQ(updateFailure(id, R"({"nickname": "Changed"})"), saveFailed + "The contact cannot be modified.");
  EXPECT_EQ(deleteFailure(id), saveFailed + "The contact cannot be removed.");
  memory_->setImmutable(id, false);
  EXPECT_EQ(read(id).at("nickname"), "Kept");

  // The contact is saved, but reading it back fails: the save failure
  // carries the read's own description.
  memory_->setFailure(Operation::queryCards, "The book is busy.");
  // The text is nested: the save prefix, then "Execution failed: ", then the complete NOT_FOUND
  // error of the read. The store's "The book is busy." does not appear in it.
  EXPECT_EQ(createFailure(R"({"fields": [], "contact": {"nickname": "Saved"}})"),
            saveFailed + "Execution failed: " + tagged("NOT_FOUND", "The contact no longer exists."));
  memory_->setFailure(Operation::queryCards, std::nullopt);
  // The second contact is the one whose create has just failed. A save failure from a create
  // therefore does not prove that nothing was stored, and a caller who simply tries again may end
  // up with two.
  EXPECT_EQ(cardCount(), 2u);
}

TEST_F(ContactWritesTest, WithoutAccessNothingIsWritten) {
  // Has to be created while access is still granted, so that the update and the delete below have
  // a real contact to work on.
  const std::string id = createdId("{}");
  contacts_.setStatus(pc::contactsStatusDenied);
  // All three calls run before the loop body starts. The update carries an empty patch, which
  // shows that access is needed even when nothing would change.
  for (const std::string& failure : {createFailure(R"({"fields": [], "contact": {}})"), updateFailure(id, "{}"),
                                     deleteFailure(id)}) {
    EXPECT_TRUE(failure.starts_with("[TOVEL_PERSONAL_DATA_ERROR:PERMISSION_DENIED] ")) << failure;
  }
  // The count does not go through the service, so it works without access. It shows that the
  // create added nothing and the delete removed nothing.
  EXPECT_EQ(cardCount(), 1u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
