// The contact <-> card table: every field through a card and back, the
// label rule both ways, updates that keep what another program stored,
// contact lists, and the vCard text functions of the store.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Contacts/ContactVCard.hpp"
#include "Platform/Contacts/VCard.hpp"
#include "Platform/Text/Ascii.hpp"
#include "Platform/Values/Error.hpp"

namespace platform::contacts {
namespace TOVEL_UNITY_ID {

/// Every field of two contacts, one expectation each, so a failure names
/// the field.
void expectSameFields(const Contact& expected, const Contact& actual) {
  EXPECT_EQ(actual.namePrefix, expected.namePrefix);
  EXPECT_EQ(actual.givenName, expected.givenName);
  EXPECT_EQ(actual.middleName, expected.middleName);
  EXPECT_EQ(actual.familyName, expected.familyName);
  EXPECT_EQ(actual.previousFamilyName, expected.previousFamilyName);
  EXPECT_EQ(actual.nameSuffix, expected.nameSuffix);
  EXPECT_EQ(actual.phoneticGivenName, expected.phoneticGivenName);
  EXPECT_EQ(actual.phoneticMiddleName, expected.phoneticMiddleName);
  EXPECT_EQ(actual.phoneticFamilyName, expected.phoneticFamilyName);
  EXPECT_EQ(actual.phoneticOrganizationName, expected.phoneticOrganizationName);
  EXPECT_EQ(actual.nickname, expected.nickname);
  EXPECT_EQ(actual.organizationName, expected.organizationName);
  EXPECT_EQ(actual.departmentName, expected.departmentName);
  EXPECT_EQ(actual.jobTitle, expected.jobTitle);
  EXPECT_EQ(actual.emailAddresses, expected.emailAddresses);
  EXPECT_EQ(actual.phoneNumbers, expected.phoneNumbers);
  EXPECT_EQ(actual.birthday, expected.birthday);
  EXPECT_EQ(actual.nonGregorianBirthday, expected.nonGregorianBirthday);
  EXPECT_EQ(actual.dates, expected.dates);
  EXPECT_EQ(actual.postalAddresses, expected.postalAddresses);
  EXPECT_EQ(actual.urlAddresses, expected.urlAddresses);
  EXPECT_EQ(actual.contactRelations, expected.contactRelations);
  EXPECT_EQ(actual.socialProfiles, expected.socialProfiles);
  EXPECT_EQ(actual.instantMessageAddresses, expected.instantMessageAddresses);
  EXPECT_EQ(actual.contactType, expected.contactType);
  EXPECT_EQ(actual.imageData, expected.imageData);
  // Checked against the expected image and not the expected flag, so a contact whose flag was not
  // set still gives the right expectation.
  EXPECT_EQ(actual.imageDataAvailable, expected.imageData.has_value());
}

// For text that must hold exactly one card. A wrong count is recorded together with the text, and
// a blank card is returned so that front() is not called on an empty vector.
VCard onlyCard(std::string_view text) {
  auto cards = parseVCards(text);
  EXPECT_EQ(cards.size(), 1u) << text;
  return cards.empty() ? VCard{} : cards.front();
}

/// `contact` written as text, read back as a card and mapped again.
Contact throughText(const Contact& contact, const VCard* stored = nullptr) {
  // The stored card matters only for the writing. The reading gets no photo reader, so an image
  // passes only if it was written inline.
  return contactFromVCard(onlyCard(writeVCard(vCardFromContact(contact, stored))), nullptr);
}

// 308 bytes, which is no multiple of 3, so their base64 form ends in padding. Its 412 characters
// also exceed the 75 octets a vCard line should hold, so the image tests unfolding as well.
Data pngBytes() {
  std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  return Data(std::move(bytes));
}

// Short form for dates with missing parts: the order is year, month, day, and nullopt means that
// the part is not given. That differs from 0, which is a year of its own in one case below.
ContactDate date(std::optional<std::int64_t> year, std::optional<std::int64_t> month, std::optional<std::int64_t> day,
                 std::optional<std::string> calendar = std::nullopt) {
  return ContactDate{year, month, day, std::move(calendar)};
}

/// A contact with every field set to text that a card has to escape.
Contact everyField() {
  // Nearly every text is different, so two swapped fields can't pass. Tests that look for single
  // properties or clear fields rely on these values and on the order of the entries.
  Contact contact;
  contact.namePrefix = "Dr.";
  contact.givenName = "Jane; Ann";
  contact.middleName = "Q, \\ R";
  contact.familyName = "Doe-Smith";
  contact.previousFamilyName = "Roe";
  contact.nameSuffix = "Jr., PhD";
  contact.phoneticGivenName = "jein";
  contact.phoneticMiddleName = "kyuu";
  contact.phoneticFamilyName = "dou";
  contact.phoneticOrganizationName = "akume";
  contact.nickname = "JJ, the second";
  contact.organizationName = "Acme; Inc.";
  contact.departmentName = "R&D";
  contact.jobTitle = "Engineer\nand writer";
  // "pref-ish" only begins like PREF, so dropping the preference mark must compare whole words.
  // The third address has no label at all and has to come back as nullopt, not as an empty label.
  contact.emailAddresses = {{"home", "jane@example.org"}, {"work,pref-ish", "jd@example.com"}, {std::nullopt, "x@y.z"}};
  contact.phoneNumbers = {{"cell", "+1 555 0100"}, {"work,fax", "+1 555 0101"}, {"Boat phone", "123"}};
  contact.birthday = date(1990, 2, 28);
  // The numbers are those of the named calendar and must come back unconverted, apart from the
  // ordinary birthday that BDAY holds.
  contact.nonGregorianBirthday = date(5750, 6, 3, "hebrew");
  // "gregorian" named outright differs from no calendar given, so the second date must keep its
  // calendar while the first must not gain one. The third has neither a label nor a year.
  contact.dates = {{"anniversary", date(2010, 6, 12)}, {"graduation day", date(2012, 7, 1, "gregorian")},
                   {std::nullopt, date(std::nullopt, 12, 24)}};
  // The first address fills all eight parts, three of which the ADR property has no place for:
  // sub-locality, county and ISO country code. The second leaves those three empty and puts a
  // separator into the street.
  contact.postalAddresses = {
      {"home", PostalAddress{"1 Main St\nApt 2", "Old Town", "Springfield", "Greene County", "IL", "62701",
                             "United States", "us"}},
      {"Summer place", PostalAddress{"Strandweg; 5", "", "Sylt", "", "", "25980", "Germany", ""}}};
  contact.urlAddresses = {{"homepage", "https://example.org/jane"}, {"blog", "https://blog.example.org"}};
  // The service property for a spouse holds one name, and "John" comes first and takes it. The
  // second spouse and the brother have to survive by other means, and in their place in the list.
  contact.contactRelations = {{"spouse", {"John"}}, {"manager", {"Ann Boss"}}, {"assistant", {"Al"}},
                              {"brother", {"Jim"}}, {"spouse", {"Second spouse"}}};
  contact.socialProfiles = {{"twitter", SocialProfile{"https://x.example/jane", "jane", "42", "Twitter"}},
                            {std::nullopt, SocialProfile{"", "jd;x", "", "Mastodon, social"}}};
  // "Skype" and "skype" differ only in case. The property name X-SKYPE can't tell them apart, so
  // the spelling has to be kept some other way for both to return exactly.
  contact.instantMessageAddresses = {{"home", {"jane.doe", "Skype"}},
                                     {"work", {"jane@jabber.example", "Jabber"}},
                                     {std::nullopt, {"janed", "skype"}},
                                     {"Private", {"+15550100", "Signal; Messenger"}}};
  contact.contactType = contactTypeOrganization;
  contact.imageData = pngBytes();
  // Setting imageData does not set this flag, so the two are kept in agreement by hand.
  contact.imageDataAvailable = true;
  return contact;
}

// Fails if any field is lost, moved or changed while all the others are present; the next test
// looks at fields on their own.
TEST(ContactVCard, EveryFieldSurvivesACardAndItsText) {
  const auto contact = everyField();
  expectSameFields(contact, throughText(contact));
}

// A field written alone can't lean on others. A lone department, for instance, still needs the
// empty organization name before it, or it would be read as the organization.
TEST(ContactVCard, EachFieldAloneSurvivesACardAndItsText) {
  struct Case {
    const char* what;
    std::function<void(Contact&)> set;
  };
  // 1604 is the year written for "no year", so 15 March 1604 and 15 March without a year both hold
  // 1604-03-15 and still must be read back as different dates. As a leap year it also admits 29
  // February. Years 0, -44 and 12345 don't fit the usual four-digit form, and the partial dates
  // must not have missing parts filled in.
  const Case cases[] = {
      {"nothing", [](Contact&) {}},
      {"year-less birthday", [](Contact& c) { c.birthday = date(std::nullopt, 3, 15); }},
      {"year-less 29 February", [](Contact& c) { c.birthday = date(std::nullopt, 2, 29); }},
      {"birthday in the stand-in year", [](Contact& c) { c.birthday = date(1604, 3, 15); }},
      {"birthday with a calendar", [](Contact& c) { c.birthday = date(2001, 1, 2, "gregorian"); }},
      {"birthday of year 0", [](Contact& c) { c.birthday = date(0, 1, 1); }},
      {"birthday of a negative year", [](Contact& c) { c.birthday = date(-44, 3, 15); }},
      {"birthday past year 9999", [](Contact& c) { c.birthday = date(12345, 12, 31); }},
      {"birthday with only a year", [](Contact& c) { c.birthday = date(1990, std::nullopt, std::nullopt); }},
      {"birthday with only a month", [](Contact& c) { c.birthday = date(std::nullopt, 5, std::nullopt); }},
      {"birthday with a year and month", [](Contact& c) { c.birthday = date(1990, 5, std::nullopt); }},
      {"an unknown calendar", [](Contact& c) { c.nonGregorianBirthday = date(1, 2, 3, "martian"); }},
      {"year-less non-Gregorian birthday", [](Contact& c) { c.nonGregorianBirthday = date(std::nullopt, 7, 10, "islamic"); }},
      {"two anniversaries",
       [](Contact& c) { c.dates = {{"anniversary", date(2000, 1, 1)}, {"anniversary", date(std::nullopt, 2, 2)}}; }},
      {"an anniversary in another calendar", [](Contact& c) { c.dates = {{"anniversary", date(5770, 1, 1, "hebrew")}}; }},
      {"an organization's name only", [](Contact& c) { c.organizationName = "Acme"; }},
      {"a department only", [](Contact& c) { c.departmentName = "Sales"; }},
      {"given name only", [](Contact& c) { c.givenName = "Cher"; }},
      {"an address of empty parts", [](Contact& c) { c.postalAddresses = {{std::nullopt, PostalAddress{}}}; }},
      {"an address with only an ISO code", [](Contact& c) { c.postalAddresses = {{"work", PostalAddress{"", "", "", "", "", "", "", "de"}}}; }},
      {"a person", [](Contact& c) { c.contactType = contactTypePerson; }},
      {"another contact type", [](Contact& c) { c.contactType = 7; }},
      {"a JPEG", [](Contact& c) { c.imageData = Data(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}); }},
      {"bytes of no known image", [](Contact& c) { c.imageData = Data::fromString("not an image"); }},
      {"a blog without label",
       [](Contact& c) { c.urlAddresses = {{std::nullopt, "https://a"}, {"blog", "https://b"}, {"blog", "https://c"}}; }},
      {"text with multi-byte characters at folds",
       [](Contact& c) { c.jobTitle = std::string(70, 'a') + "éééé😀😀😀€€€" + std::string(70, 'b'); }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.what);
    Contact contact;
    testCase.set(contact);
    // The cases set only imageData, so the flag is brought into line here for all of them.
    contact.imageDataAvailable = contact.imageData.has_value();
    expectSameFields(contact, throughText(contact));
  }
}

// A label is the TYPE values in lower case joined by commas, without PREF and INTERNET; nothing
// left means no label. HOME,VOICE,PREF thus gives "home,voice". An X-ABLABEL in the same group
// replaces that result.
TEST(ContactVCard, LabelsAreReadByTheRule) {
  struct Case {
    const char* lines;
    // nullopt is an entry without a label, while "" is a label that is there and empty, as the
    // empty X-ABLABEL in the cases gives.
    std::optional<std::string> label;
  };
  // The group cases show the limits of the replacement: "ITEM1" and "item1" are one group, an
  // empty custom label still replaces CELL, and a label in item2 or none at all leaves item1 with
  // its TYPE.
  const Case cases[] = {
      {"TEL;TYPE=CELL:1", "cell"},
      {"TEL;TYPE=WORK,FAX:1", "work,fax"},
      {"TEL;TYPE=WORK;TYPE=FAX:1", "work,fax"},
      {"TEL;TYPE=HOME,VOICE,PREF:1", "home,voice"},
      {"TEL;TYPE=pref:1", std::nullopt},
      {"TEL:1", std::nullopt},
      {"EMAIL;TYPE=INTERNET,HOME:a@b", "home"},
      {"EMAIL;TYPE=INTERNET:a@b", std::nullopt},
      {"item1.TEL;TYPE=CELL:1\r\nitem1.X-ABLABEL:Boat", "Boat"},
      {"ITEM1.TEL;TYPE=CELL:1\r\nitem1.X-ABLABEL:Boat", "Boat"},
      {"item1.TEL;TYPE=CELL:1\r\nitem1.X-ABLABEL:", ""},
      {"item1.TEL;TYPE=CELL:1\r\nitem2.X-ABLABEL:Boat", "cell"},
      {"item1.TEL;TYPE=CELL:1", "cell"},
      {"TEL;CELL;VOICE:1", "cell,voice"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.lines);
    for (const char* version : {"2.1", "3.0"}) {
      // Bare types such as ";CELL;VOICE" without "TYPE=" are a form of version 2.1, so that case
      // is not tried as 3.0.
      if (std::string_view(testCase.lines).find(";CELL;") != std::string_view::npos && version[0] == '3') continue;
      const auto card = onlyCard("BEGIN:VCARD\r\nVERSION:" + std::string(version) + "\r\n" + testCase.lines +
                                 "\r\nEND:VCARD\r\n");
      const auto contact = contactFromVCard(card, nullptr);
      // Each case holds either a phone number or an address, and the list that has it is taken. If
      // neither was read, the size check below stops the test before entries[0] is touched.
      const auto& entries = contact.phoneNumbers.empty() ? contact.emailAddresses : contact.phoneNumbers;
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].label, testCase.label);
    }
  }
}

// Checks the written properties themselves and not only the round trip, so two matching mistakes
// in writer and reader can't cancel out.
TEST(ContactVCard, LabelsAreWrittenAsTheExactInverse) {
  struct Case {
    std::optional<std::string> label;
    std::vector<std::string> types;  // the TYPE values written
    std::optional<std::string> customLabel;  // the X-ABLABEL written
  };
  // A label goes into TYPE only if reading would give back the very same text. "HOME" would return
  // as "home", "pref" and "internet" would be dropped, and "work," has an empty part, so these are
  // written as custom labels. No label writes neither form, while the empty label writes an empty
  // X-ABLABEL.
  const Case cases[] = {
      {"home", {"HOME"}, std::nullopt},
      {"work,fax", {"WORK", "FAX"}, std::nullopt},
      {"x-evolution-callback", {"X-EVOLUTION-CALLBACK"}, std::nullopt},
      {std::nullopt, {}, std::nullopt},
      {"HOME", {}, "HOME"},
      {"Home", {}, "Home"},
      {"pref", {}, "pref"},
      {"internet", {}, "internet"},
      {"home,pref", {}, "home,pref"},
      {"", {}, ""},
      {"work,", {}, "work,"},
      {",work", {}, ",work"},
      {"home fax", {}, "home fax"},
      {"Boat; phone, \"big\"", {}, "Boat; phone, \"big\""},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.label.value_or("(none)"));
    Contact contact;
    contact.phoneNumbers = {{testCase.label, "+1 555 0100"}};
    const auto card = onlyCard(writeVCard(vCardFromContact(contact, nullptr)));
    const auto* tel = card.first("TEL");
    ASSERT_TRUE(tel);
    const auto* types = tel->parameter("TYPE");
    // An absent TYPE parameter counts as an empty list, which is what the cases with custom labels
    // expect.
    EXPECT_EQ(types ? *types : std::vector<std::string>{}, testCase.types);
    const auto* custom = card.first("X-ABLABEL");
    if (testCase.customLabel) {
      ASSERT_TRUE(custom);
      // The shared group is the only link between a number and its custom label, so it must not be
      // empty and must be the same on both.
      EXPECT_FALSE(tel->group.empty());
      EXPECT_EQ(custom->group, tel->group);
      EXPECT_EQ(unescapeText(custom->value, card.version), *testCase.customLabel);
    } else {
      EXPECT_FALSE(custom);
    }
    // Closes the circle: the label that was written is read as the one the contact started with,
    // case and spaces included.
    EXPECT_EQ(contactFromVCard(card, nullptr).phoneNumbers, contact.phoneNumbers);
  }
}

// Names the properties other programs look for. The round-trip tests would pass even if everything
// were kept in private properties.
TEST(ContactVCard, FieldsUseTheStandardAndServicePropertiesTheyHave) {
  const auto card = onlyCard(writeVCard(vCardFromContact(everyField(), nullptr)));
  // A missing property shows up as "(none)" in the failure, where reading its value directly would
  // go through a null pointer.
  const auto text = [&](std::string_view name) {
    const auto* property = card.first(name);
    return property ? unescapeText(property->value, card.version) : std::string("(none)");
  };
  EXPECT_EQ(text("FN"), "Dr. Jane; Ann Q, \\ R Doe-Smith Jr., PhD");
  // N has its own order: family, given, middle, prefix, suffix. The split must cut only at
  // unescaped semicolons, so "Jane; Ann" stays one of five parts.
  EXPECT_EQ(splitValue(card.first("N")->value, ';', card.version),
            (std::vector<std::string>{"Doe-Smith", "Jane; Ann", "Q, \\ R", "Dr.", "Jr., PhD"}));
  EXPECT_EQ(splitValue(card.first("ORG")->value, ';', card.version), (std::vector<std::string>{"Acme; Inc.", "R&D"}));
  EXPECT_EQ(text("BDAY"), "1990-02-28");
  // The service has one property for an anniversary, a spouse, a manager, an assistant and a blog,
  // and the first matching entry of each list is the one expected there.
  EXPECT_EQ(text("X-EVOLUTION-ANNIVERSARY"), "2010-06-12");
  EXPECT_EQ(text("X-EVOLUTION-SPOUSE"), "John");
  EXPECT_EQ(text("X-EVOLUTION-MANAGER"), "Ann Boss");
  EXPECT_EQ(text("X-EVOLUTION-ASSISTANT"), "Al");
  EXPECT_EQ(text("X-EVOLUTION-BLOG-URL"), "https://blog.example.org");
  EXPECT_EQ(text("URL"), "https://example.org/jane");
  EXPECT_EQ(text("X-SKYPE"), "jane.doe");
  EXPECT_TRUE(card.first("X-SKYPE")->hasParameterValue("TYPE", "HOME"));
  EXPECT_EQ(text("X-JABBER"), "jane@jabber.example");
  // ADR begins with the post office box and the extended address, both left empty here, so the
  // street comes third. "Old Town" and "Greene County" are not squeezed into any of the seven
  // parts.
  EXPECT_EQ(splitValue(card.first("ADR")->value, ';', card.version),
            (std::vector<std::string>{"", "", "1 Main St\nApt 2", "Springfield", "IL", "62701", "United States"}));
  const auto* photo = card.first("PHOTO");
  // binary holds the decoded bytes of an inline image. Both the property and its bytes are
  // required before the next line dereferences them.
  ASSERT_TRUE(photo && photo->binary);
  EXPECT_EQ(*photo->binary, pngBytes().vector());
  // A contact carries bytes but no image type, so PNG here has to come from the bytes themselves.
  EXPECT_TRUE(photo->hasParameterValue("TYPE", "PNG"));

  // A day without a year is written in a year that stands in for none.
  Contact yearless;
  yearless.birthday = date(std::nullopt, 3, 15);
  const auto written = vCardFromContact(yearless, nullptr);
  const auto* birthday = written.first("BDAY");
  ASSERT_TRUE(birthday);
  EXPECT_EQ(birthday->value, "1604-03-15");
  // Without this parameter the value would read as a real birthday in 1604.
  ASSERT_TRUE(birthday->parameter("X-TOVEL-OMIT-YEAR"));
}

TEST(ContactVCard, DatesOfOtherWritersAreRead) {
  struct Case {
    const char* value;
    std::optional<ContactDate> expected;
  };
  // The accepted forms are dates with and without hyphens, a date followed by a time, and the
  // shortened forms where leading hyphens stand for the missing year or the missing year and
  // month. A value that is wrong in part gives no date at all: "1990-ab-01" is not read as the
  // year 1990.
  const Case cases[] = {
      {"1990-03-15", date(1990, 3, 15)},
      {"19900315", date(1990, 3, 15)},
      {"1990-03-15T10:00:00Z", date(1990, 3, 15)},
      {"--0315", date(std::nullopt, 3, 15)},
      {"--03-15", date(std::nullopt, 3, 15)},
      {"---15", date(std::nullopt, std::nullopt, 15)},
      {"1990", date(1990, std::nullopt, std::nullopt)},
      {"circa 1800", std::nullopt},
      {"1990-ab-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.value);
    const auto contact = contactFromVCard(
        onlyCard("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nBDAY:" + std::string(testCase.value) + "\r\nEND:VCARD\r\n"),
        nullptr);
    EXPECT_EQ(contact.birthday, testCase.expected);
    EXPECT_EQ(contact.givenName, "Jane");  // a bad date drops its own property only
  }
  // The stand-in year is one only when the parameter names that very year.
  const auto edited = contactFromVCard(
      onlyCard("BEGIN:VCARD\r\nVERSION:3.0\r\nBDAY;X-TOVEL-OMIT-YEAR=1604:1990-03-15\r\nEND:VCARD\r\n"), nullptr);
  // The parameter says 1604 but the value says 1990, as when a program changes the date and leaves
  // the parameter behind. The year no longer matches, so it counts as real.
  EXPECT_EQ(edited.birthday, date(1990, 3, 15));
}

TEST(ContactVCard, CardsOfOtherWritersAreRead) {
  // A version 4.0 card whose properties are mostly not the ones we write: KIND, ANNIVERSARY and
  // IMPP, and a photo as a data URI.
  const auto contact = contactFromVCard(onlyCard("BEGIN:VCARD\r\n"
                                                 "VERSION:4.0\r\n"
                                                 "FN:Jane Doe\r\n"
                                                 "KIND:org\r\n"
                                                 "ANNIVERSARY:20100612\r\n"
                                                 "IMPP;X-SERVICE-TYPE=Skype;TYPE=home:skype:jane.doe\r\n"
                                                 "IMPP:xmpp:jane@example.org\r\n"
                                                 "ADR;TYPE=work:PO 12;Suite 3;1 Main St;Town;ST;123;Land\r\n"
                                                 "PHOTO:data:image/png;base64,iVBORw0KGgo=\r\n"
                                                 "END:VCARD\r\n"),
                                        nullptr);
  EXPECT_EQ(contact.givenName, "Jane Doe");  // no N: the formatted name
  EXPECT_EQ(contact.contactType, contactTypeOrganization);
  EXPECT_EQ(contact.dates, (std::vector<LabeledValue<ContactDate>>{{"anniversary", date(2010, 6, 12)}}));
  // The scheme is cut off the user name. The service's name comes from X-SERVICE-TYPE where that
  // is given, which makes "Skype" and not "skype"; otherwise the scheme serves, as with "xmpp".
  EXPECT_EQ(contact.instantMessageAddresses, (std::vector<LabeledValue<InstantMessageAddress>>{
                                                 {"home", {"jane.doe", "Skype"}}, {std::nullopt, {"jane@example.org", "xmpp"}}}));
  ASSERT_EQ(contact.postalAddresses.size(), 1u);
  // The contact has no fields for a post office box or a suite, so they follow the street on lines
  // of their own instead of being lost.
  EXPECT_EQ(contact.postalAddresses[0].value.street, "1 Main St\nSuite 3\nPO 12");
  EXPECT_EQ(contact.postalAddresses[0].label, "work");
  ASSERT_TRUE(contact.imageData);
  // Twelve base64 characters with one "=" make 9 - 1 = 8 bytes. A data URI holds the image itself,
  // so it is read even though no photo reader was passed.
  EXPECT_EQ(contact.imageData->size(), 8u);
  EXPECT_TRUE(contact.imageDataAvailable);
}

TEST(ContactVCard, NamesAddressesAndOrganizationsOfOtherCharsetsAreRead) {
  // Three charsets in one card, each named by its own property. The quoted-printable bytes have to
  // be put together before the charset is applied: in "=8ER" the plain letter R is the second byte
  // of the first Japanese character, so converting only the escaped bytes would break it.
  const auto contact = contactFromVCard(onlyCard("BEGIN:VCARD\r\n"
                                                 "VERSION:2.1\r\n"
                                                 "N;CHARSET=WINDOWS-1252;ENCODING=QUOTED-PRINTABLE:M=FCller;J=FCrgen\r\n"
                                                 "ORG;CHARSET=SHIFT_JIS;ENCODING=QUOTED-PRINTABLE:=8ER=93c=8F=A4=89=EF\r\n"
                                                 "ADR;WORK;CHARSET=ISO-8859-15;ENCODING=QUOTED-PRINTABLE:;;Stra=DFe 1;K=F6ln\r\n"
                                                 "END:VCARD\r\n"),
                                        nullptr);
  EXPECT_EQ(contact.familyName, "Müller");
  EXPECT_EQ(contact.givenName, "Jürgen");
  EXPECT_EQ(contact.organizationName, "山田商会");
  ASSERT_EQ(contact.postalAddresses.size(), 1u);
  EXPECT_EQ(contact.postalAddresses[0].value.street, "Straße 1");
  EXPECT_EQ(contact.postalAddresses[0].value.city, "Köln");
}

TEST(ContactVCard, PhotoURIsAreReadOnlyThroughTheReader) {
  const auto card = onlyCard("BEGIN:VCARD\r\nVERSION:3.0\r\nPHOTO;VALUE=uri:file:///book/photos/a.png\r\nEND:VCARD\r\n");
  // Without a reader a photo that is only named counts as no image, even though the card has a
  // PHOTO property.
  EXPECT_FALSE(contactFromVCard(card, nullptr).imageDataAvailable);
  std::string asked;
  // Records the URI it is asked for, so the test can show that the reader receives the text of the
  // card unchanged and that the image is what the reader returned.
  const PhotoURIReader reader = [&](std::string_view uri) -> std::optional<Data> {
    asked = std::string(uri);
    return pngBytes();
  };
  const auto contact = contactFromVCard(card, reader);
  EXPECT_EQ(asked, "file:///book/photos/a.png");
  EXPECT_TRUE(contact.imageDataAvailable);
  EXPECT_EQ(contact.imageData, pngBytes());
  // A reader that declines has the same effect as having no reader.
  const PhotoURIReader refusing = [](std::string_view) -> std::optional<Data> { return std::nullopt; };
  EXPECT_FALSE(contactFromVCard(card, refusing).imageDataAvailable);

  // An update that leaves the image as the reader read it keeps the file;
  // a new image goes inline.
  auto unchanged = contact;
  unchanged.givenName = "Jane";
  // The update gets the reader as well: to see that the image is unchanged, it must compare the
  // contact's bytes with those behind the stored URI.
  const auto kept = vCardFromContact(unchanged, &card, reader);
  ASSERT_TRUE(kept.first("PHOTO"));
  EXPECT_EQ(*kept.first("PHOTO"), *card.first("PHOTO"));
  auto changed = contact;
  // Other bytes than the file holds, so the URI no longer fits and must give way to inline data.
  // The leading bytes are those of a JPEG, which the type below has to reflect.
  changed.imageData = Data(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 9});
  const auto inlined = vCardFromContact(changed, &card, reader);
  ASSERT_TRUE(inlined.first("PHOTO") && inlined.first("PHOTO")->binary);
  EXPECT_TRUE(inlined.first("PHOTO")->hasParameterValue("TYPE", "JPEG"));
}

TEST(ContactVCard, AnImageLongerThanTheLimitIsReadOneBytePastItAndNeverWrittenBack) {
  VCard card;
  VCardProperty photo;
  photo.name = "PHOTO";
  // Built directly as a property, with no text to parse. It is 100 bytes over the limit, so a
  // result of limit + 1 shows where the reading stopped.
  photo.binary = std::vector<std::uint8_t>(maximumStoredImageBytes + 100, 0xAB);
  card.properties.push_back(photo);
  auto contact = contactFromVCard(card, nullptr);
  ASSERT_TRUE(contact.imageData);
  // One byte past the limit is enough for later code to see that the image is too long, without
  // holding the rest. What is held is cut short, so it must not be stored as if it were the photo.
  EXPECT_EQ(contact.imageData->size(), maximumStoredImageBytes + 1);

  // Not even when the stored photo is a file the update could not read.
  const auto stored = onlyCard("BEGIN:VCARD\r\nVERSION:3.0\r\nPHOTO;VALUE=uri:file:///book/photos/big.jpg\r\nEND:VCARD\r\n");
  contact.givenName = "Jane";
  // No reader is passed, so the update can't compare the images. The stored URI has to stay, and
  // the cut image must not take its place.
  const auto updated = vCardFromContact(contact, &stored);
  ASSERT_TRUE(updated.first("PHOTO"));
  EXPECT_EQ(*updated.first("PHOTO"), *stored.first("PHOTO"));
  // The long image doesn't block the update: the changed name still goes through.
  EXPECT_EQ(contactFromVCard(updated, nullptr).givenName, "Jane");
}

// A card as another program might have left it, with properties, parameters and a group our
// mapping has no fields for. The update test picks entries by index, and VERSION is not among the
// properties: UID is 0, the first TEL 7, the "Desk" TEL 8, its label 9. A line added before those
// shifts the numbers.
const char* const storedText =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "UID:abc-123\r\n"
    "REV:2024-01-01T00:00:00Z\r\n"
    "FN:Custom Shown Name\r\n"
    "N:Doe;Jane;;;\r\n"
    "X-EVOLUTION-FILE-AS:Doe\\, Jane\r\n"
    "NOTE:Met at the fair\\, 2019\r\n"
    "ORG:Acme;Sales;Office 7\r\n"
    "TEL;TYPE=CELL,PREF;X-EVOLUTION-E164=+15550100:+1 555 0100\r\n"
    "item7.TEL;TYPE=WORK:+1 555 0199\r\n"
    "item7.X-ABLABEL:Desk\r\n"
    "item7.X-OTHER-APP:keep me\r\n"
    "EMAIL;TYPE=INTERNET,HOME;X-FOO=bar:jane@example.org\r\n"
    "X-CUSTOM-THING;X-PARAM=1:something\r\n"
    "CATEGORIES:Friends,Family\r\n"
    "END:VCARD\r\n";

TEST(ContactVCard, AnUpdateRewritesOnlyTheFieldsThatChanged) {
  const auto stored = onlyCard(storedText);
  auto contact = contactFromVCard(stored, nullptr);
  EXPECT_EQ(contact.departmentName, "Sales");

  // Nothing changed: the card stays as it was, property for property.
  EXPECT_EQ(vCardFromContact(contact, &stored).properties, stored.properties);

  contact.givenName = "Janet";
  contact.emailAddresses.push_back({"work", "janet@work.example"});
  // Puts the second number first, adds a new one and moves the first to the end. Stored entries
  // therefore have to be matched by what they hold, not by their position.
  contact.phoneNumbers = {contact.phoneNumbers[1], {"home", "+1 555 0123"}, contact.phoneNumbers[0]};
  contact.departmentName = "Marketing";
  const auto updated = vCardFromContact(contact, &stored);
  // Compares whole properties, with group, parameters and value, so a property rebuilt with the
  // right value but without a parameter would not be found.
  const auto has = [&](const VCardProperty& property) {
    return std::find(updated.properties.begin(), updated.properties.end(), property) != updated.properties.end();
  };
  for (const auto* kept : {"UID", "REV", "NOTE", "X-CUSTOM-THING", "CATEGORIES", "X-EVOLUTION-FILE-AS"}) {
    SCOPED_TRACE(kept);
    ASSERT_TRUE(stored.first(kept));
    EXPECT_TRUE(has(*stored.first(kept)));
  }
  // The entries that stay keep their parameters and group, in the new order.
  std::vector<const VCardProperty*> tels;
  for (const auto& property : updated.properties) {
    if (property.name == "TEL") tels.push_back(&property);
  }
  ASSERT_EQ(tels.size(), 3u);
  // The entries are equal in full: the "Desk" number still has group item7, and the mobile number
  // its PREF and X-EVOLUTION-E164 parameters, neither of which appears in the contact's labels.
  EXPECT_EQ(*tels[0], stored.properties[8]);
  EXPECT_EQ(*tels[2], stored.properties[7]);
  EXPECT_TRUE(has(stored.properties[9]));   // its label
  EXPECT_TRUE(has(stored.properties[10]));  // another program's grouped property
  EXPECT_TRUE(has(*stored.first("EMAIL")));
  // Only the second part of ORG belongs to the department. "Office 7" has no field in the contact
  // and must outlast a rewrite of the property it sits in.
  EXPECT_EQ(splitValue(updated.first("ORG")->value, ';', updated.version),
            (std::vector<std::string>{"Acme", "Marketing", "Office 7"}));
  // "Custom Shown Name" survives the unchanged update above but not a change of name, as it would
  // go on showing the old person.
  EXPECT_EQ(unescapeText(updated.first("FN")->value, updated.version), "Janet Doe");
  expectSameFields(contact, contactFromVCard(onlyCard(writeVCard(updated)), nullptr));
}

TEST(ContactVCard, NewCustomLabelsTakeGroupsNoPropertyUses) {
  // Two groups are taken: item1, spelled in both cases, by a labelled number, and item2 by another
  // program's property that has no label.
  const auto stored = onlyCard(
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nITEM1.TEL:1\r\nitem1.X-ABLABEL:Boat\r\n"
      "item2.X-OTHER:x\r\nEND:VCARD\r\n");
  auto contact = contactFromVCard(stored, nullptr);
  contact.emailAddresses = {{"Private", "a@b"}, {"Old", "c@d"}};
  const auto updated = onlyCard(writeVCard(vCardFromContact(contact, &stored)));
  const auto back = contactFromVCard(updated, nullptr);
  // Had a new label joined item1, the number and the address would share a group with two labels,
  // and one of them would be read wrongly.
  EXPECT_EQ(back.phoneNumbers, (std::vector<LabeledValue<std::string>>{{"Boat", "1"}}));
  EXPECT_EQ(back.emailAddresses, contact.emailAddresses);
  for (const auto& property : updated.properties) {
    if (property.name == "EMAIL") {
      // Group names are compared without regard to case, so "ITEM1" would be as much of a clash as
      // "item1".
      EXPECT_NE(asciiLowercased(property.group), "item1");
      EXPECT_NE(asciiLowercased(property.group), "item2");
    }
  }
}

TEST(ContactVCard, AnUpdateKeepsTheFieldsTheContactWasNotFetchedWith) {
  const auto stored = onlyCard(storedText);
  Contact partial;
  // fetchedKeys says which fields this contact really holds. Its empty phone list therefore means
  // "not fetched", not "cleared", and the update must leave the stored numbers alone.
  partial.fetchedKeys = ContactKeySet{ContactKey::givenName, ContactKey::familyName};
  partial.givenName = "Jane";
  partial.familyName = "Roe";
  const auto updated = vCardFromContact(partial, &stored);
  const auto back = contactFromVCard(updated, nullptr);
  EXPECT_EQ(back.familyName, "Roe");
  // Compared with a fresh reading of the stored card, so labels and order count too and not just
  // the numbers.
  EXPECT_EQ(back.phoneNumbers, contactFromVCard(stored, nullptr).phoneNumbers);
  EXPECT_EQ(back.organizationName, "Acme");
  EXPECT_EQ(back.emailAddresses.size(), 1u);
}

// The opposite of the test before: a field that was fetched and is now empty is to be removed,
// along with the properties that exist only to complete it.
TEST(ContactVCard, ClearingAFieldRemovesItsPropertiesAndTheirCompanions) {
  auto contact = everyField();
  const auto stored = onlyCard(writeVCard(vCardFromContact(contact, nullptr)));
  Contact cleared = contactFromVCard(stored, nullptr);
  cleared.postalAddresses.clear();
  cleared.phoneNumbers.clear();
  cleared.birthday.reset();
  cleared.imageData.reset();
  // A person is the plain case and needs no property, so the one that marked the organization has
  // to go.
  cleared.contactType = contactTypePerson;
  const auto updated = vCardFromContact(cleared, &stored);
  // The last two complete ADR with parts it can't hold. Left behind, they would describe an
  // address that is no longer there.
  for (const auto* gone : {"ADR", "TEL", "BDAY", "PHOTO", "X-TOVEL-CONTACT-TYPE", "X-TOVEL-SUB-LOCALITY",
                           "X-TOVEL-ISO-COUNTRY-CODE"}) {
    EXPECT_FALSE(updated.first(gone)) << gone;
  }
  // The custom labels of the entries that remain are still there.
  std::size_t labels = 0;
  // Each comparison adds 1 or 0, so the sum is the number of label properties.
  for (const auto& property : updated.properties) labels += property.name == "X-ABLABEL";
  std::size_t storedLabels = 0;
  for (const auto& property : stored.properties) storedLabels += property.name == "X-ABLABEL";
  EXPECT_EQ(labels, storedLabels - 2);  // "Boat phone" and "Summer place"
  expectSameFields(cleared, contactFromVCard(onlyCard(writeVCard(updated)), nullptr));
}

TEST(ContactVCard, AnUpdateOfAnotherVersionsCardWritesVersion30) {
  // Version 2.1 leaves the comma bare, while 3.0 escapes it. The untouched note must therefore be
  // rewritten for the new version and can't just be copied, which is why the check below compares
  // the unescaped text.
  const auto stored = onlyCard("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nNOTE:a\\;b, c\r\nEND:VCARD\r\n");
  auto contact = contactFromVCard(stored, nullptr);
  contact.nickname = "J; J";
  const auto updated = vCardFromContact(contact, &stored);
  EXPECT_EQ(updated.version, VCardVersion::v30);
  EXPECT_EQ(unescapeText(updated.first("NOTE")->value, updated.version), "a;b, c");
  EXPECT_EQ(contactFromVCard(updated, nullptr).nickname, "J; J");
}

TEST(ContactVCard, ContactListsHoldANameAndMemberUIDs) {
  // A list made without a stored card or member text. It is checked both directly and after a trip
  // through its text.
  const auto made = vCardFromContactList({"Book Club", {"uid-1", "uid-2"}}, nullptr);
  ASSERT_TRUE(isContactList(made));
  const auto card = onlyCard(writeVCard(made));
  EXPECT_TRUE(isContactList(card));
  const auto content = contactListContent(card);
  EXPECT_EQ(content.name, "Book Club");
  EXPECT_EQ(content.memberUids, (std::vector<std::string>{"uid-1", "uid-2"}));

  // Another program's list: its members' entries stay as they are while
  // they remain members.
  const auto stored = onlyCard(
      "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:list-1\r\nFN:Friends\r\nN:;Friends;;;\r\nX-EVOLUTION-LIST:TRUE\r\n"
      "EMAIL;X-EVOLUTION-DEST-HTML-MAIL=FALSE;X-EVOLUTION-DEST-EMAIL-NUM=0;X-EVOLUTION-DEST-CONTACT-UID=a:Ann <ann@x>\r\n"
      "EMAIL;X-EVOLUTION-DEST-CONTACT-UID=b:Bob <bob@x>\r\n"
      "EMAIL:plain@x\r\n"
      "END:VCARD\r\n");
  // The third EMAIL has no contact UID, so it is no member, though it still belongs to the card.
  EXPECT_EQ(contactListContent(stored).memberUids, (std::vector<std::string>{"a", "b"}));
  // Writing back the content just read must change nothing, down to the order and the parameters
  // of each entry.
  EXPECT_EQ(vCardFromContactList(contactListContent(stored), &stored).properties, stored.properties);
  // Drops b, adds c and puts it before a, so one call tests removal, insertion and new order.
  const auto changed = vCardFromContactList({"Old Friends", {"c", "a"}}, &stored);
  const auto changedContent = contactListContent(changed);
  EXPECT_EQ(changedContent.name, "Old Friends");
  EXPECT_EQ(changedContent.memberUids, (std::vector<std::string>{"c", "a"}));
  // Index 4 is the entry for a, after UID, FN, N and the list mark. It is found with the
  // parameters that the member UIDs alone could not restore.
  EXPECT_NE(std::find(changed.properties.begin(), changed.properties.end(), stored.properties[4]), changed.properties.end());
  EXPECT_EQ(unescapeText(changed.first("UID")->value, changed.version), "list-1");
  std::size_t emails = 0;
  for (const auto& property : changed.properties) emails += property.name == "EMAIL";
  EXPECT_EQ(emails, 3u);  // c, a and the plain address
  EXPECT_FALSE(isContactList(onlyCard(storedText)));
}

TEST(ContactVCard, ListMembersAreWrittenAsMailProgramsShowThem) {
  struct Case {
    const char* given;
    const char* organization;
    const char* address;
    const char* expected;
  };
  // The person's name comes first and the organization stands in for it. With a name but no
  // address the brackets stay, empty; with an address but no name it stands alone without
  // brackets.
  const Case cases[] = {
      {"Jane", "", "jane@example.org", "Jane <jane@example.org>"},
      {"", "Acme", "info@acme.example", "Acme <info@acme.example>"},
      {"Jane", "", "", "Jane <>"},
      {"", "", "x@y.z", "x@y.z"},
      {"", "", "", ""},
  };
  for (const auto& testCase : cases) {
    Contact member;
    member.givenName = testCase.given;
    member.organizationName = testCase.organization;
    // The second address is there to show that only the first is used. An empty address in the
    // table means a member with no addresses at all.
    if (*testCase.address) member.emailAddresses = {{std::nullopt, testCase.address}, {std::nullopt, "second@x"}};
    EXPECT_EQ(contactListMemberText(member), testCase.expected);
  }
  const auto list = vCardFromContactList({"L", {"u1"}}, nullptr, [](std::string_view) { return std::string("A, B <a@b>"); });
  const auto card = onlyCard(writeVCard(list));
  ASSERT_TRUE(card.first("EMAIL"));
  // The comma of the member's name must be escaped in the written value, so that the text comes
  // back whole.
  EXPECT_EQ(unescapeText(card.first("EMAIL")->value, card.version), "A, B <a@b>");
}

// Two contacts in one text: the second holds little, so a value of the first that leaked into it
// would show.
TEST(ContactVCardSerialization, ContactsSurviveTheirVCardText) {
  auto first = everyField();
  Contact second;
  second.givenName = "Ann";
  second.birthday = date(std::nullopt, 1, 31);
  const std::vector<Contact> contacts{first, second};
  const auto text = vCardData(contacts);
  EXPECT_TRUE(text.starts_with("BEGIN:VCARD\r\nVERSION:3.0\r\n")) << text;
  const auto back = contactsWithVCardData(text);
  ASSERT_EQ(back.size(), 2u);
  expectSameFields(first, back[0]);
  expectSameFields(second, back[1]);
  // An identifier is not part of what the text carries over, so the contact comes back without
  // one.
  EXPECT_TRUE(back[0].identifier.empty());
}

TEST(ContactVCardSerialization, AnExportCarriesTheStoredCardWithItsImageInline) {
  // Inserts the photo line just before the end of the card. The position is found in one copy of
  // the text and used in another, which works because both are equal.
  auto stored = std::make_shared<const VCard>(onlyCard(
      std::string(storedText).replace(std::string(storedText).find("END:VCARD"), 0,
                                      "PHOTO;VALUE=uri:file:///home/someone/.local/photo.png\r\n")));
  auto contact = contactFromVCard(*stored, [](std::string_view) -> std::optional<Data> { return pngBytes(); });
  contact.storedCard = stored;
  // A span over one contact stands in for a list; the contact has to live until the call returns.
  const auto text = vCardData(std::span<const Contact>(&contact, 1));
  // A contact has no note field, so the note can come only from the stored card attached to it.
  EXPECT_NE(text.find("NOTE:Met at the fair\\, 2019"), std::string::npos) << text;
  // The path of a local file means nothing to whoever receives the text and would tell them about
  // this machine, so the image goes in its place.
  EXPECT_EQ(text.find("file:"), std::string::npos) << text;
  const auto card = onlyCard(text);
  ASSERT_TRUE(card.first("PHOTO") && card.first("PHOTO")->binary);
  EXPECT_EQ(*card.first("PHOTO")->binary, pngBytes().vector());

  // A photo the store would not read is left out, never named.
  auto unread = contactFromVCard(*stored, nullptr);
  unread.storedCard = stored;
  const auto withoutPhoto = vCardData(std::span<const Contact>(&unread, 1));
  EXPECT_EQ(withoutPhoto.find("PHOTO"), std::string::npos) << withoutPhoto;
}

TEST(ContactVCardSerialization, AnImagePastTheLimitFailsTheExport) {
  Contact atLimit;
  // Exactly at the limit is still allowed. Together with the contact below, this pins the boundary
  // to the byte.
  atLimit.imageData = Data(std::vector<std::uint8_t>(maximumStoredImageBytes, 1));
  EXPECT_NO_THROW(vCardData(std::span<const Contact>(&atLimit, 1)));
  Contact past;
  // The same length that reading an overlong photo gives, so an image cut short on reading leads
  // to this error instead of a damaged export.
  past.imageData = Data(std::vector<std::uint8_t>(maximumStoredImageBytes + 1, 1));
  try {
    vCardData(std::span<const Contact>(&past, 1));
    // Reached only if nothing was thrown, which without this line would let the test pass
    // unnoticed.
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.domain(), contactStoreErrorDomain);
    EXPECT_EQ(error.code(), static_cast<std::int64_t>(ContactStoreErrorCode::imageTooLarge));
    EXPECT_EQ(error.localizedDescription(), "The contact photo exceeds 10 MB.");
  }
}

TEST(ContactVCardSerialization, AnImportReadsEachContactCardOnly) {
  // Four cards, two of them lists marked in different ways, by X-EVOLUTION-LIST and by KIND:group.
  // Only the first and the last are contacts, in versions 3.0 and 2.1.
  const auto contacts = contactsWithVCardData(
      "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:theirs-1\r\nREV:1\r\nN:Doe;Jane;;;\r\nNOTE:kept\r\n"
      "PHOTO;VALUE=uri:file:///etc/passwd\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A list\r\nX-EVOLUTION-LIST:TRUE\r\n"
      "EMAIL;X-EVOLUTION-DEST-CONTACT-UID=x:x@y\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Another list\r\nMEMBER:urn:uuid:1\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Roe;Rick\r\nEND:VCARD\r\n");
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[0].givenName, "Jane");
  // The photo names a file on this machine. Text from outside must not cause a file to be read, so
  // there is no image, and the PHOTO property is not kept either.
  EXPECT_FALSE(contacts[0].imageDataAvailable);
  ASSERT_TRUE(contacts[0].storedCard);
  // UID and REV identify the card where it came from, not here, so they are dropped while the
  // note, which has no field of its own, is kept.
  EXPECT_FALSE(contacts[0].storedCard->first("UID"));
  EXPECT_FALSE(contacts[0].storedCard->first("REV"));
  EXPECT_FALSE(contacts[0].storedCard->first("PHOTO"));
  EXPECT_TRUE(contacts[0].storedCard->first("NOTE"));
  EXPECT_EQ(contacts[1].familyName, "Roe");
  // Text without any card is an empty result and not an error, unlike the broken line tested
  // below.
  EXPECT_TRUE(contactsWithVCardData("").empty());
}

TEST(ContactVCardSerialization, AnImportLeavesOutAValueHoldingANul) {
  // "=00" decodes to a zero byte. C strings end there, so a program that takes the written card as
  // one would lose everything after the note.
  const auto contacts = contactsWithVCardData(
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nNOTE;ENCODING=QUOTED-PRINTABLE:cut=00here\r\n"
      "TEL;CELL:+1 555 0100\r\nEND:VCARD\r\n");
  ASSERT_EQ(contacts.size(), 1u);
  // Only the property with the zero byte is left out; the one after it is still read.
  EXPECT_EQ(contacts[0].phoneNumbers.size(), 1u);
  ASSERT_TRUE(contacts[0].storedCard);
  EXPECT_FALSE(contacts[0].storedCard->first("NOTE"));
  EXPECT_EQ(writeVCard(*contacts[0].storedCard).find('\0'), std::string::npos);
}

TEST(ContactVCardSerialization, TextThatIsNoVCardFailsNamingItsLine) {
  try {
    // The fourth line has no colon and so can't be a property. The whole import fails, although
    // the card is otherwise complete.
    contactsWithVCardData("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane\r\nno colon here\r\nEND:VCARD\r\n");
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.domain(), contactStoreErrorDomain);
    EXPECT_EQ(error.code(), static_cast<std::int64_t>(ContactStoreErrorCode::invalidVCard));
    // The message has to lead to the broken line, which is number 4 when counting from 1 at BEGIN.
    EXPECT_NE(error.localizedDescription().find("4"), std::string::npos) << error.localizedDescription();
  }
}

TEST(ContactVCardSerialization, TheKeysHoldEveryFieldAndTheImage) {
  const auto keys = vCardSerializationKeys();
  const auto set = ContactKeySet::of(keys);
  EXPECT_TRUE(set.contains(ContactKey::imageData));
  EXPECT_TRUE(set.contains(ContactKey::instantMessageAddresses));
  EXPECT_TRUE(set.contains(ContactKey::previousFamilyName));
  // An export writes the full image, so fetching the thumbnail would be needless work.
  EXPECT_FALSE(set.contains(ContactKey::thumbnailImageData));
  // A contact fetched with them exports all it holds.
  auto contact = everyField();
  // Limits the contact to these keys before the export. A key missing from the set would leave its
  // field out, and the comparison below would name that field.
  contact.fetchedKeys = set;
  expectSameFields(contact, contactsWithVCardData(vCardData(std::span<const Contact>(&contact, 1))).at(0));
}

// Parts are joined by single spaces in the order prefix, given, middle, family, suffix, and empty
// ones leave no gap: "Jane" and "Doe" with nothing between give "Jane Doe".
TEST(ContactVCardSerialization, FullNamesJoinTheNamePartsThatAreThere) {
  struct Case {
    std::vector<std::string> parts;  // prefix, given, middle, family, suffix
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{"Dr.", "Jane", "Ann", "Doe", "Jr."}, "Dr. Jane Ann Doe Jr."},
      {{"", "Jane", "", "Doe", ""}, "Jane Doe"},
      {{"", "", "", "Doe", ""}, "Doe"},
      {{"", "", "", "", "PhD"}, "PhD"},
      {{"", "", "", "", ""}, std::nullopt},
  };
  for (const auto& testCase : cases) {
    Contact contact;
    contact.namePrefix = testCase.parts[0];
    contact.givenName = testCase.parts[1];
    contact.middleName = testCase.parts[2];
    contact.familyName = testCase.parts[3];
    contact.nameSuffix = testCase.parts[4];
    // Organization and nickname are set in each case to show that they don't stand in for a name;
    // with all five parts empty the result is still nullopt.
    contact.organizationName = "Acme";
    contact.nickname = "JJ";
    EXPECT_EQ(fullNameOfContact(contact), testCase.expected);
  }
}

TEST(ContactVCardSerialization, LabelsReadAsEnglishWords) {
  // Labels are matched whole and with their case. "HOME" and "home,boat" are not known and come
  // back unchanged, as custom labels do, while "home,voice" reads as "Home" because a voice number
  // is the ordinary kind.
  const std::pair<const char*, const char*> cases[] = {
      {"home", "Home"},           {"work", "Work"},         {"cell", "Mobile"},       {"work,fax", "Work Fax"},
      {"home,fax", "Home Fax"},   {"home,voice", "Home"},   {"voice", "Voice"},       {"pager", "Pager"},
      {"main", "Main"},           {"other", "Other"},       {"school", "School"},     {"anniversary", "Anniversary"},
      {"spouse", "Spouse"},       {"HOME", "HOME"},         {"Boat phone", "Boat phone"}, {"", ""},
      {"home,boat", "home,boat"}, {"x-evolution-callback", "Callback"},
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(localizedStringForLabel(label), expected) << label;
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::contacts
