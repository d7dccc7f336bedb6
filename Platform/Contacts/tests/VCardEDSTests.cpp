// Round trips through Evolution Data Server's own vCard code, the other
// reader and writer of the cards the contacts store keeps: what we write it
// reads, and what it writes we read.
#include <gtest/gtest.h>

#include <libebook-contacts/libebook-contacts.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Contacts/VCard.hpp"

namespace platform::contacts {
namespace TOVEL_UNITY_ID {

// unique_ptr skips its deleter for a null pointer, so a card that could not be made never reaches
// g_object_unref.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using EVCardPointer = std::unique_ptr<EVCard, ObjectUnref>;

// Takes over a string the library allocated: it is copied, then released with g_free, so borrowed
// text must not be passed in. Null becomes "", because building a std::string from a null pointer
// is undefined.
std::string taken(gchar* text) {
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

// The result is borrowed from the card's own list: it must not be freed, nor used once the card is
// gone. Names match in any ASCII case, the first match wins, and null means there is none.
EVCardAttribute* attributeNamed(EVCard* card, const char* name) {
  for (GList* item = e_vcard_get_attributes(card); item; item = item->next) {
    auto* attribute = static_cast<EVCardAttribute*>(item->data);
    if (g_ascii_strcasecmp(e_vcard_attribute_get_name(attribute), name) == 0) return attribute;
  }
  return nullptr;
}

std::vector<std::string> valuesOf(EVCardAttribute* attribute) {
  std::vector<std::string> values;
  for (GList* item = e_vcard_attribute_get_values(attribute); item; item = item->next) {
    values.emplace_back(static_cast<const char*>(item->data));
  }
  return values;
}

std::vector<std::uint8_t> decodedBytes(EVCardAttribute* attribute) {
  GString* decoded = e_vcard_attribute_get_value_decoded(attribute);
  // Copied by length rather than up to a NUL, since the photo holds zero bytes. g_string_free with
  // TRUE releases the buffer too, so the copy has to come first.
  std::vector<std::uint8_t> bytes(decoded->str, decoded->str + decoded->len);
  g_string_free(decoded, TRUE);
  return bytes;
}

const VCardProperty* propertyNamed(const VCard& card, std::string_view name) { return card.first(name); }

// A note long enough to fold several times, with every character 3.0
// escapes and characters of two, three and four octets.
const std::string trickyNote =
    "Grüße aus Köln; a, b and c \\ backslash\nsecond line € 😀 " + std::string(40, 'x') + " éééééééééééééééééééé";
// The semicolon in the first part and the comma in the last are separators in a 3.0 value, so the
// parts come back whole only if they were escaped.
const std::vector<std::string> nameParts{"Doe; Smith", "Jane", "Ann", "Dr.", "Jr., PhD"};

// An eight-byte PNG signature, then 500 bytes. As 31 is odd, i * 31 + 7 cut to a byte takes all
// 256 values before it repeats, zero included. The total of 508 is one more than a multiple of
// three, so its base64 needs padding.
std::vector<std::uint8_t> photoBytes() {
  std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (int i = 0; i < 500; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 31 + 7));
  return bytes;
}

TEST(VCardEDS, ItsReaderReadsWhatWeWrite) {
  VCard card;
  // The returned pointer is good only until the next add, since push_back may move the elements;
  // PHOTO uses it at once.
  const auto add = [&](std::string group, std::string name, std::string value,
                       std::vector<VCardParameter> parameters = {}) {
    VCardProperty property;
    property.group = std::move(group);
    property.name = std::move(name);
    property.value = std::move(value);
    property.parameters = std::move(parameters);
    card.properties.push_back(std::move(property));
    return &card.properties.back();
  };
  add("", "FN", escapeText("Jane Doe"));
  // A property's value is kept in escaped form: plain text goes through escapeText first, while
  // joinValue is given the raw parts.
  add("", "N", joinValue(nameParts, ';'));
  add("", "NOTE", escapeText(trickyNote));
  add("item1", "TEL", escapeText("+1 555 0100"), {{"TYPE", {"CELL", "VOICE"}}});
  // The shared group item1 ties this label to the number above, so the group is checked on both.
  add("item1", "X-ABLABEL", escapeText("_$!<Mobile>!$_"));
  add("", "PHOTO", {})->binary = photoBytes();

  const auto text = writeVCard(card);
  EVCardPointer theirs(e_vcard_new_from_string(text.c_str()));
  ASSERT_TRUE(theirs);
  EXPECT_EQ(taken(e_vcard_attribute_get_value(attributeNamed(theirs.get(), "FN"))), "Jane Doe");
  EXPECT_EQ(valuesOf(attributeNamed(theirs.get(), "N")), nameParts);
  EXPECT_EQ(taken(e_vcard_attribute_get_value(attributeNamed(theirs.get(), "NOTE"))), trickyNote);
  auto* tel = attributeNamed(theirs.get(), "TEL");
  ASSERT_TRUE(tel);
  EXPECT_STREQ(e_vcard_attribute_get_group(tel), "item1");
  EXPECT_TRUE(e_vcard_attribute_has_type(tel, "CELL"));
  EXPECT_TRUE(e_vcard_attribute_has_type(tel, "VOICE"));
  EXPECT_EQ(taken(e_vcard_attribute_get_value(tel)), "+1 555 0100");
  auto* label = attributeNamed(theirs.get(), "X-ABLABEL");
  ASSERT_TRUE(label);
  EXPECT_STREQ(e_vcard_attribute_get_group(label), "item1");
  auto* photo = attributeNamed(theirs.get(), "PHOTO");
  ASSERT_TRUE(photo);
  EXPECT_EQ(decodedBytes(photo), photoBytes());
  // The photo was added without a TYPE, so the writer has to supply it, and the signature in the
  // bytes is all that says PNG.
  EXPECT_TRUE(e_vcard_attribute_has_type(photo, "PNG"));
}

TEST(VCardEDS, WeReadWhatItWritesInBothVersions) {
  EVCardPointer theirs(e_vcard_new());
  // Appending hands the attribute over to the card, so the attributes made here are not freed
  // separately.
  e_vcard_append_attribute_with_value(theirs.get(), e_vcard_attribute_new(nullptr, "FN"), "Jane Doe");
  auto* name = e_vcard_attribute_new(nullptr, "N");
  for (const auto& part : nameParts) e_vcard_attribute_add_value(name, part.c_str());
  e_vcard_append_attribute(theirs.get(), name);
  e_vcard_append_attribute_with_value(theirs.get(), e_vcard_attribute_new(nullptr, "NOTE"), trickyNote.c_str());
  auto* tel = e_vcard_attribute_new("item1", "TEL");
  e_vcard_attribute_add_param_with_values(tel, e_vcard_attribute_param_new("TYPE"), "CELL", "VOICE", nullptr);
  e_vcard_append_attribute_with_value(theirs.get(), tel, "+1 555 0100");
  auto* photo = e_vcard_attribute_new(nullptr, "PHOTO");
  // ENCODING has to be set before e_vcard_attribute_add_value_decoded, which chooses from it how
  // to encode the bytes.
  e_vcard_attribute_add_param_with_value(photo, e_vcard_attribute_param_new("ENCODING"), "b");
  e_vcard_attribute_add_param_with_value(photo, e_vcard_attribute_param_new("TYPE"), "PNG");
  const auto bytes = photoBytes();
  e_vcard_attribute_add_value_decoded(photo, reinterpret_cast<const gchar*>(bytes.data()), static_cast<gint>(bytes.size()));
  e_vcard_append_attribute(theirs.get(), photo);

  for (const auto format : {EVC_FORMAT_VCARD_30, EVC_FORMAT_VCARD_21}) {
    SCOPED_TRACE(format == EVC_FORMAT_VCARD_30 ? "3.0" : "2.1");
    const auto text = taken(e_vcard_to_string(theirs.get(), format));
    const auto cards = parseVCards(text);
    ASSERT_EQ(cards.size(), 1u) << text;
    const auto& card = cards.front();
    ASSERT_TRUE(propertyNamed(card, "FN")) << text;
    // The version read from the text picks the escape rules, so the same check serves both passes
    // of the loop.
    EXPECT_EQ(unescapeText(propertyNamed(card, "FN")->value, card.version), "Jane Doe");
    ASSERT_TRUE(propertyNamed(card, "N")) << text;
    // Its 2.1 writer leaves a semicolon inside a component unescaped.
    if (format == EVC_FORMAT_VCARD_30) {
      EXPECT_EQ(splitValue(propertyNamed(card, "N")->value, ';', card.version), nameParts) << text;
    }
    ASSERT_TRUE(propertyNamed(card, "NOTE")) << text;
    EXPECT_EQ(unescapeText(propertyNamed(card, "NOTE")->value, card.version), trickyNote) << text;
    const auto* ourTel = propertyNamed(card, "TEL");
    ASSERT_TRUE(ourTel) << text;
    EXPECT_EQ(ourTel->group, "item1");
    EXPECT_TRUE(ourTel->hasParameterValue("TYPE", "CELL"));
    EXPECT_TRUE(ourTel->hasParameterValue("TYPE", "VOICE"));
    const auto* ourPhoto = propertyNamed(card, "PHOTO");
    ASSERT_TRUE(ourPhoto && ourPhoto->binary) << text;
    EXPECT_EQ(*ourPhoto->binary, bytes);
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::contacts
