// The contact mapping against the address-book service's own contact code
// (libebook's EContact): what we write it reads as the fields we mean, and
// what it writes we read as the contact it holds, lists included.
#include <gtest/gtest.h>

#include <libebook/libebook.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Contacts/ContactVCard.hpp"
#include "Platform/Contacts/VCard.hpp"

namespace platform::contacts {
namespace TOVEL_UNITY_ID {

// An EContact is a reference-counted GObject, so its owner gives it up with g_object_unref, not
// delete. unique_ptr skips its deleter for a null pointer, so a contact that could not be made
// needs no check here.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using EContactPointer = std::unique_ptr<EContact, GObjectUnref>;

// Takes over a string that GLib allocated: the text is copied first and then released, so the
// pointer is dead after the call. Null gives "", and g_free accepts null. Strings that a contact
// still owns must go through constText instead.
std::string ownedText(gpointer text) {
  std::string result = text ? static_cast<const char*>(text) : "";
  g_free(text);
  return result;
}

// e_contact_get_const lends a pointer that stays the contact's own, so the text is copied and not
// freed. An absent field and an empty one both come out as "", which turns a missing field into a
// readable mismatch.
std::string constText(EContact* contact, EContactField field) {
  const auto* text = static_cast<const char*>(e_contact_get_const(contact, field));
  return text ? text : "";
}

// The defaulted comparison also serves std::optional, so an expectation can compare dateOf's
// result with a plain DateParts; a missing date then fails the comparison.
struct DateParts {
  unsigned year, month, day;
  friend bool operator==(const DateParts&, const DateParts&) = default;
};

// e_contact_get hands over an allocated date, so its numbers are copied out before it is freed.
// The result is nullopt where the service sees no date in the field.
std::optional<DateParts> dateOf(EContact* contact, EContactField field) {
  auto* date = static_cast<EContactDate*>(e_contact_get(contact, field));
  if (!date) return std::nullopt;
  DateParts parts{date->year, date->month, date->day};
  e_contact_date_free(date);
  return parts;
}

// 210 bytes that are the same on each call, so both tests can compare against a fresh copy. The
// 200 computed ones differ from each other, since 13 is odd and they wrap at 256, so a lost or
// moved byte shows. One of them is 0 (i = 59: 768 wraps to 0), which a reader that stops at a zero
// byte would get wrong.
std::vector<std::uint8_t> jpegBytes() {
  std::vector<std::uint8_t> bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
  for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 13 + 1));
  return bytes;
}

// Goes through the written text, so the writer's escaping is tested along with the mapping. The
// temporary string lives until the whole expression ends, which keeps c_str() valid during the
// call; the returned pointer owns the new contact.
EContactPointer theirReadingOf(const VCard& card) {
  return EContactPointer(e_contact_new_from_vcard(writeVCard(card).c_str()));
}

// The other direction: the service writes the text and our parser and mapping read it. A wrong
// card count is recorded with the text, and a blank contact is returned instead of touching
// front() of an empty vector. With no photo reader passed, an image can only come from the card
// itself.
Contact ourReadingOf(EContact* contact) {
  const auto text = ownedText(e_vcard_to_string(E_VCARD(contact), EVC_FORMAT_VCARD_30));
  auto cards = parseVCards(text);
  EXPECT_EQ(cards.size(), 1u) << text;
  return cards.empty() ? Contact{} : contactFromVCard(cards.front(), nullptr);
}

// One contact is written by us and read field by field by the service. The values carry the
// characters that vCard uses as separators, so a missing escape moves text into a neighbouring
// field.
TEST(ContactVCardEDS, ItReadsOurCardsAsTheFieldsWeMean) {
  Contact contact;
  contact.namePrefix = "Dr.";
  contact.givenName = "Jane";
  contact.middleName = "Ann";
  // In the N property ";" parts the components and "," the values within one. Unescaped, "Smith"
  // would land in the given name, and "PhD" would become a second suffix value.
  contact.familyName = "Doe; Smith";
  contact.nameSuffix = "Jr., PhD";
  contact.nickname = "JJ";
  contact.organizationName = "Acme, Inc.";
  contact.departmentName = "R&D";
  contact.jobTitle = "Engineer";
  contact.emailAddresses = {{"home", "jane@example.org"}, {"Custom", "jd@example.com"}};
  // The comma-joined labels become TYPE values, and the service picks its phone field by those:
  // WORK with FAX has to arrive as the business fax, not as a work phone.
  contact.phoneNumbers = {{"cell", "+1 555 0100"}, {"work,fax", "+1 555 0101"}, {"home,voice", "+1 555 0102"}};
  contact.birthday = ContactDate{1990, 2, 28, std::nullopt};
  contact.dates = {{"anniversary", ContactDate{2010, 6, 12, std::nullopt}}};
  contact.contactRelations = {{"spouse", {"John"}}, {"manager", {"Ann Boss"}}, {"assistant", {"Al"}}};
  contact.urlAddresses = {{std::nullopt, "https://example.org"}, {"blog", "https://blog.example.org"}};
  // Service and label together choose the field on the other side: Skype with "home" is to fill
  // the home Skype slot, Jabber with "work" the work Jabber slot.
  contact.instantMessageAddresses = {{"home", {"jane.doe", "Skype"}}, {"work", {"jd@jabber.example", "Jabber"}}};
  // "Old Town" and "us" have no place in the seven parts of a vCard address, so nothing is
  // expected of them below; the other test file checks that they survive.
  contact.postalAddresses = {{"home", PostalAddress{"1 Main St\nApt 2", "Old Town", "Springfield", "", "IL", "62701",
                                                    "United States", "us"}}};
  contact.imageData = Data(jpegBytes());

  // The null second argument means there is no stored card to update, so the card is built from
  // the contact alone.
  const auto theirs = theirReadingOf(vCardFromContact(contact, nullptr));
  ASSERT_TRUE(theirs);
  // The structured name comes as an allocated struct, not as a string, so constText can't read it.
  // Its strings belong to the struct and are compared before e_contact_name_free.
  auto* name = static_cast<EContactName*>(e_contact_get(theirs.get(), E_CONTACT_NAME));
  ASSERT_TRUE(name);
  EXPECT_STREQ(name->prefixes, "Dr.");
  EXPECT_STREQ(name->given, "Jane");
  EXPECT_STREQ(name->additional, "Ann");
  EXPECT_STREQ(name->family, "Doe; Smith");
  EXPECT_STREQ(name->suffixes, "Jr., PhD");
  e_contact_name_free(name);
  // The formatted name joins the parts as prefix, given, middle, family, suffix. It is one text
  // value, so the ";" and "," inside the parts have to come out as plain characters.
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_FULL_NAME), "Dr. Jane Ann Doe; Smith Jr., PhD");
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_NICKNAME), "JJ");
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_ORG), "Acme, Inc.");
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_ORG_UNIT), "R&D");
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_TITLE), "Engineer");
  // These two fields go by position among the addresses, so the second is found although its label
  // "Custom" is no type the service knows.
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_EMAIL_1), "jane@example.org");
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_EMAIL_2), "jd@example.com");
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_PHONE_MOBILE), "+1 555 0100");
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_PHONE_BUSINESS_FAX), "+1 555 0101");
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_PHONE_HOME), "+1 555 0102");
  // The parentheses around DateParts are needed: braces don't shield commas from the preprocessor,
  // which would split the value into several macro arguments.
  EXPECT_EQ(dateOf(theirs.get(), E_CONTACT_BIRTH_DATE), (DateParts{1990, 2, 28}));
  EXPECT_EQ(dateOf(theirs.get(), E_CONTACT_ANNIVERSARY), (DateParts{2010, 6, 12}));
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_SPOUSE), "John");
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_MANAGER), "Ann Boss");
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_ASSISTANT), "Al");
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_HOMEPAGE_URL), "https://example.org");
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_BLOG_URL), "https://blog.example.org");
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_IM_SKYPE_HOME_1), "jane.doe");
  EXPECT_EQ(constText(theirs.get(), E_CONTACT_IM_JABBER_WORK_1), "jd@jabber.example");
  auto* address = static_cast<EContactAddress*>(e_contact_get(theirs.get(), E_CONTACT_ADDRESS_HOME));
  ASSERT_TRUE(address);
  EXPECT_STREQ(address->street, "1 Main St\nApt 2");
  EXPECT_STREQ(address->locality, "Springfield");
  EXPECT_STREQ(address->region, "IL");
  EXPECT_STREQ(address->code, "62701");
  EXPECT_STREQ(address->country, "United States");
  e_contact_address_free(address);
  auto* photo = static_cast<EContactPhoto*>(e_contact_get(theirs.get(), E_CONTACT_PHOTO));
  ASSERT_TRUE(photo);
  // The photo's data is a union of inline bytes and a URI, so the type must be settled before the
  // inlined member is read; hence ASSERT and not EXPECT.
  ASSERT_EQ(photo->type, E_CONTACT_PHOTO_TYPE_INLINED);
  EXPECT_EQ(std::vector<std::uint8_t>(photo->data.inlined.data, photo->data.inlined.data + photo->data.inlined.length),
            jpegBytes());
  EXPECT_STREQ(photo->data.inlined.mime_type, "image/jpeg");
  e_contact_photo_free(photo);

  // A birthday without a year: it sees the day and the month (in the year
  // that stands in for none), and what it writes back we read without one.
  Contact yearless;
  yearless.birthday = ContactDate{std::nullopt, 3, 15, std::nullopt};
  const auto theirYearless = theirReadingOf(vCardFromContact(yearless, nullptr));
  const auto seen = dateOf(theirYearless.get(), E_CONTACT_BIRTH_DATE);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->month, 3u);
  EXPECT_EQ(seen->day, 15u);
  EXPECT_EQ(ourReadingOf(theirYearless.get()).birthday, yearless.birthday);
}

// The reverse of the test above: the service fills a contact through its own setters, we read its
// text, and then we update that same card.
TEST(ContactVCardEDS, WeReadItsContactsAsTheContactItHolds) {
  EContactPointer theirs(e_contact_new());
  e_contact_set(theirs.get(), E_CONTACT_FULL_NAME, "Jane Doe");
  // The struct's members are non-const, so literals are lent to it through casts. It must not be
  // given to e_contact_name_free, which would free them. "Ms.", "Q" and "III" are set only here,
  // so finding them later proves that the structured name was read and not just the full name.
  EContactName name{};
  name.family = const_cast<gchar*>("Doe");
  name.given = const_cast<gchar*>("Jane");
  name.additional = const_cast<gchar*>("Q");
  name.prefixes = const_cast<gchar*>("Ms.");
  name.suffixes = const_cast<gchar*>("III");
  e_contact_set(theirs.get(), E_CONTACT_NAME, &name);
  e_contact_set(theirs.get(), E_CONTACT_NICKNAME, "Janie");
  e_contact_set(theirs.get(), E_CONTACT_ORG, "Acme; Inc.");
  e_contact_set(theirs.get(), E_CONTACT_ORG_UNIT, "Sales");
  e_contact_set(theirs.get(), E_CONTACT_TITLE, "Boss");
  e_contact_set(theirs.get(), E_CONTACT_PHONE_MOBILE, "+1 555 0100");
  e_contact_set(theirs.get(), E_CONTACT_PHONE_HOME_FAX, "+1 555 0101");
  EContactDate birthday{1985, 12, 1};
  e_contact_set(theirs.get(), E_CONTACT_BIRTH_DATE, &birthday);
  EContactDate anniversary{2011, 5, 20};
  e_contact_set(theirs.get(), E_CONTACT_ANNIVERSARY, &anniversary);
  e_contact_set(theirs.get(), E_CONTACT_SPOUSE, "John");
  e_contact_set(theirs.get(), E_CONTACT_HOMEPAGE_URL, "https://jane.example");
  e_contact_set(theirs.get(), E_CONTACT_BLOG_URL, "https://blog.jane.example");
  e_contact_set(theirs.get(), E_CONTACT_IM_SKYPE_HOME_1, "jane.doe");
  e_contact_set(theirs.get(), E_CONTACT_IM_AIM_WORK_1, "janeaim");
  EContactAddress address{};
  address.street = const_cast<gchar*>("5 Work Rd");
  address.locality = const_cast<gchar*>("Metropolis");
  address.region = const_cast<gchar*>("NY");
  address.code = const_cast<gchar*>("10001");
  address.country = const_cast<gchar*>("USA");
  e_contact_set(theirs.get(), E_CONTACT_ADDRESS_WORK, &address);
  // A named, non-const vector: the photo struct only points into these bytes, so they have to
  // exist until e_contact_set has run.
  auto bytes = jpegBytes();
  EContactPhoto photo{};
  photo.type = E_CONTACT_PHOTO_TYPE_INLINED;
  photo.data.inlined.mime_type = const_cast<gchar*>("image/jpeg");
  photo.data.inlined.data = bytes.data();
  photo.data.inlined.length = bytes.size();
  e_contact_set(theirs.get(), E_CONTACT_PHOTO, &photo);
  // The address is added as an attribute so that its TYPE values can be chosen. The argument lists
  // end with a null, and the contact owns the attribute after the append, so it is not freed here.
  // INTERNET names the kind of address and not a label, so only "work" is expected back.
  auto* email = e_vcard_attribute_new(nullptr, EVC_EMAIL);
  e_vcard_attribute_add_param_with_values(email, e_vcard_attribute_param_new(EVC_TYPE), "WORK", "INTERNET", nullptr);
  e_vcard_append_attribute_with_value(E_VCARD(theirs.get()), email, "jane@work.example");

  const auto contact = ourReadingOf(theirs.get());
  EXPECT_EQ(contact.namePrefix, "Ms.");
  EXPECT_EQ(contact.givenName, "Jane");
  EXPECT_EQ(contact.middleName, "Q");
  EXPECT_EQ(contact.familyName, "Doe");
  EXPECT_EQ(contact.nameSuffix, "III");
  EXPECT_EQ(contact.nickname, "Janie");
  EXPECT_EQ(contact.organizationName, "Acme; Inc.");
  EXPECT_EQ(contact.departmentName, "Sales");
  EXPECT_EQ(contact.jobTitle, "Boss");
  EXPECT_EQ(contact.phoneNumbers, (std::vector<LabeledValue<std::string>>{{"cell", "+1 555 0100"},
                                                                          {"home,fax", "+1 555 0101"}}));
  EXPECT_EQ(contact.emailAddresses, (std::vector<LabeledValue<std::string>>{{"work", "jane@work.example"}}));
  EXPECT_EQ(contact.birthday, (ContactDate{1985, 12, 1, std::nullopt}));
  EXPECT_EQ(contact.dates, (std::vector<LabeledValue<ContactDate>>{{"anniversary", ContactDate{2011, 5, 20, std::nullopt}}}));
  EXPECT_EQ(contact.contactRelations, (std::vector<LabeledValue<ContactRelation>>{{"spouse", {"John"}}}));
  EXPECT_EQ(contact.urlAddresses, (std::vector<LabeledValue<std::string>>{{std::nullopt, "https://jane.example"},
                                                                          {"blog", "https://blog.jane.example"}}));
  // Count and membership are checked without fixing the order, as the two entries come from
  // different properties. Two entries with both values found means nothing else is there.
  ASSERT_EQ(contact.instantMessageAddresses.size(), 2u);
  EXPECT_TRUE(std::find(contact.instantMessageAddresses.begin(), contact.instantMessageAddresses.end(),
                        LabeledValue<InstantMessageAddress>{"home", {"jane.doe", "Skype"}}) !=
              contact.instantMessageAddresses.end());
  EXPECT_TRUE(std::find(contact.instantMessageAddresses.begin(), contact.instantMessageAddresses.end(),
                        LabeledValue<InstantMessageAddress>{"work", {"janeaim", "AIM"}}) !=
              contact.instantMessageAddresses.end());
  ASSERT_EQ(contact.postalAddresses.size(), 1u);
  EXPECT_EQ(contact.postalAddresses[0].label, "work");
  // The three empty strings are the parts the service's address has no field for: sub-locality,
  // sub-administrative area and ISO country code.
  EXPECT_EQ(contact.postalAddresses[0].value,
            (PostalAddress{"5 Work Rd", "", "Metropolis", "", "NY", "10001", "USA", ""}));
  EXPECT_EQ(contact.imageData, Data(jpegBytes()));

  // An update of its card changes what we changed and leaves the rest as
  // it reads it.
  const auto text = ownedText(e_vcard_to_string(E_VCARD(theirs.get()), EVC_FORMAT_VCARD_30));
  const auto stored = parseVCards(text).at(0);
  auto changed = contactFromVCard(stored, nullptr);
  changed.givenName = "Janet";
  changed.phoneNumbers.push_back({"work", "+1 555 0199"});
  // Passing the stored card makes this an update: properties of unchanged fields are carried over
  // and not built anew.
  const auto updated = theirReadingOf(vCardFromContact(changed, &stored));
  EXPECT_EQ(constText(updated.get(), E_CONTACT_GIVEN_NAME), "Janet");
  // Changing the given name has to renew the formatted name too, here from all five parts.
  // Otherwise the service would go on showing "Jane".
  EXPECT_EQ(constText(updated.get(), E_CONTACT_FULL_NAME), "Ms. Janet Q Doe III");
  EXPECT_EQ(constText(updated.get(), E_CONTACT_PHONE_MOBILE), "+1 555 0100");
  EXPECT_EQ(constText(updated.get(), E_CONTACT_PHONE_HOME_FAX), "+1 555 0101");
  // Compared with what the service gives for its own contact, so the test doesn't depend on how
  // the service composes this text.
  EXPECT_EQ(constText(updated.get(), E_CONTACT_FILE_AS), constText(theirs.get(), E_CONTACT_FILE_AS));
  EXPECT_EQ(constText(updated.get(), E_CONTACT_IM_SKYPE_HOME_1), "jane.doe");
  EXPECT_EQ(dateOf(updated.get(), E_CONTACT_ANNIVERSARY), (DateParts{2011, 5, 20}));
}

TEST(ContactVCardEDS, ContactListsAreReadAndWrittenInItsForm) {
  EContactPointer member(e_contact_new());
  e_contact_set(member.get(), E_CONTACT_UID, "member-1");
  e_contact_set(member.get(), E_CONTACT_FULL_NAME, "Ann Member");
  e_contact_set(member.get(), E_CONTACT_EMAIL_1, "ann@example.org");
  EContactPointer list(e_contact_new());
  e_contact_set(list.get(), E_CONTACT_FULL_NAME, "Book Club");
  e_contact_set(list.get(), E_CONTACT_IS_LIST, GINT_TO_POINTER(TRUE));
  // The service's own destination object writes the member entry, so the test reads the real form
  // and not our idea of it. The contact must be set before the export, and 0 picks its first
  // address. The list then owns the attribute, while the destination is released here.
  auto* destination = e_destination_new();
  e_destination_set_contact(destination, member.get(), 0);
  auto* attribute = e_vcard_attribute_new(nullptr, EVC_EMAIL);
  e_destination_export_to_vcard_attribute(destination, attribute);
  e_vcard_append_attribute(E_VCARD(list.get()), attribute);
  g_object_unref(destination);

  const auto text = ownedText(e_vcard_to_string(E_VCARD(list.get()), EVC_FORMAT_VCARD_30));
  const auto card = parseVCards(text).at(0);
  ASSERT_TRUE(isContactList(card)) << text;
  const auto content = contactListContent(card);
  EXPECT_EQ(content.name, "Book Club");
  // The member is known by the UID parameter of its EMAIL entry, not by the address in the value.
  EXPECT_EQ(content.memberUids, std::vector<std::string>{"member-1"});

  // Ours, with a member added: a list to it, the kept member as it was.
  const auto memberText = [](std::string_view uid) {
    // Only the new member's text may be asked for. "member-1" has an entry in the stored card that
    // is reused, so a call for it would fail here.
    EXPECT_EQ(uid, "member-2");
    Contact added;
    added.givenName = "Bob";
    added.familyName = "Roe, Jr";
    added.emailAddresses = {{"home", "bob@example.org"}};
    return contactListMemberText(added);
  };
  const auto ours = theirReadingOf(vCardFromContactList({"Reading Club", {"member-1", "member-2"}}, &card, memberText));
  EXPECT_TRUE(GPOINTER_TO_INT(e_contact_get(ours.get(), E_CONTACT_IS_LIST)));
  EXPECT_EQ(constText(ours.get(), E_CONTACT_FULL_NAME), "Reading Club");
  std::vector<std::string> uids;
  std::vector<std::string> values;
  // The list and its attributes are copies handed to the caller, so both are freed below, after
  // their texts have been copied out.
  GList* attributes = e_contact_get_attributes(ours.get(), E_CONTACT_EMAIL);
  for (GList* item = attributes; item; item = item->next) {
    auto* entry = static_cast<EVCardAttribute*>(item->data);
    // These parameter values still belong to the attribute and must not be freed. An entry without
    // the parameter adds "" so that uids and values stay in step.
    GList* uid = e_vcard_attribute_get_param(entry, EVC_X_DEST_CONTACT_UID);
    uids.emplace_back(uid ? static_cast<const char*>(uid->data) : "");
    values.push_back(ownedText(e_vcard_attribute_get_value(entry)));
  }
  g_list_free_full(attributes, reinterpret_cast<GDestroyNotify>(e_vcard_attribute_free));
  EXPECT_EQ(uids, (std::vector<std::string>{"member-1", "member-2"}));
  ASSERT_EQ(values.size(), 2u);
  // The text the service wrote for the kept member. memberText would not have produced it, so it
  // proves the entry was carried over.
  EXPECT_EQ(values[0], "Ann Member <ann@example.org>");
  // The comma of "Roe, Jr" has to be escaped in the value, or the service would read the text as
  // cut in two.
  EXPECT_EQ(values[1], "Bob Roe, Jr <bob@example.org>");
  // Neither a stored card nor a text callback is required for the result to count as a list, also
  // after a trip through text.
  EXPECT_EQ(isContactList(parseVCards(writeVCard(vCardFromContactList({"New", {"x"}}, nullptr))).at(0)), true);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::contacts
