/*
 * Checks the text that writeVCard and writeVCards produce, as exact bytes or line by line, and
 * parses it again to see whether the values survive. Property values are held escaped, so the
 * tests build them with textProperty or joinValue and undo that with unescapeText or splitValue,
 * using the version of the card read back. The tests share no state, only the helpers at the top.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Contacts/VCard.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace platform::contacts {
namespace TOVEL_UNITY_ID {

// The value is stored escaped. A structured value has to go through joinValue instead, or its own
// separators would be escaped too.
VCardProperty textProperty(std::string name, std::string text) {
  VCardProperty property;
  property.name = std::move(name);
  property.value = escapeText(text);
  return property;
}

// A final CRLF adds no empty line: "a\r\nb\r\n" gives "a" and "b", because start then equals the
// size and the loop ends.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

VCard readBack(const std::string& text) {
  auto cards = parseVCards(text);
  // ASSERT_EQ needs a function returning void, so a wrong count is only recorded here. The empty
  // card returned then fails the caller's check of the property count, and front() is not called
  // on an empty vector.
  EXPECT_EQ(cards.size(), 1u);
  return cards.empty() ? VCard{} : cards.front();
}

TEST(VCardWriter, EscapesTextAndKeepsTheSeparatorsOfStructuredValues) {
  VCard card;
  // Both "\n" and "\r\n" are written as a backslash and an n, so the CRLF comes back as a plain
  // newline.
  card.properties.push_back(textProperty("NOTE", "back\\slash, comma; semicolon\nline\r\nend"));
  VCardProperty name;
  name.name = "N";
  const std::vector<std::string> parts{"Doe; Smith", "Jane", "", "Dr.", "Jr., PhD"};
  name.value = joinValue(parts, ';');
  card.properties.push_back(name);
  VCardProperty categories;
  categories.name = "CATEGORIES";
  const std::vector<std::string> items{"friends", "a,b", "x\\y"};
  categories.value = joinValue(items, ',');
  card.properties.push_back(categories);

  const auto text = writeVCard(card);
  EXPECT_EQ(text,
            "BEGIN:VCARD\r\nVERSION:3.0\r\n"
            "NOTE:back\\\\slash\\, comma\\; semicolon\\nline\\nend\r\n"
            "N:Doe\\; Smith;Jane;;Dr.;Jr.\\, PhD\r\n"
            "CATEGORIES:friends,a\\,b,x\\\\y\r\n"
            "END:VCARD\r\n");
  const auto back = readBack(text);
  ASSERT_EQ(back.properties.size(), 3u);
  EXPECT_EQ(unescapeText(back.properties[0].value, back.version), "back\\slash, comma; semicolon\nline\nend");
  EXPECT_EQ(splitValue(back.properties[1].value, ';', back.version), parts);
  EXPECT_EQ(splitValue(back.properties[2].value, ',', back.version), items);
}

TEST(VCardWriter, FoldsAt75OctetsBetweenCharacters) {
  // Texts of one-, two-, three- and four-octet characters, shifted by a few
  // ASCII letters so that every fold position meets every byte of a sequence.
  const std::string pieces[] = {"a", "é", "€", "😀", "é€😀x"};
  for (const auto& piece : pieces) {
    for (int shift = 0; shift < 4; ++shift) {
      std::string text(static_cast<std::size_t>(shift), 's');
      while (text.size() < 400) text += piece;
      VCard card;
      card.properties.push_back(textProperty("NOTE", text));
      const auto written = writeVCard(card);
      const auto lines = linesOf(written);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 75u) << piece << shift;
        EXPECT_TRUE(utf8::isValid(lines[i])) << piece << shift << " line " << i;
        // A continuation line starts with the space that folding adds. After a line of 73 octets
        // the next character must need at least three, since 73 + 2 = 75 would still have fitted.
        if (i > 0 && lines[i - 1].size() < 74 && lines[i].starts_with(' ')) {
          // A fold that leaves room never stops before a character that fits.
          const auto next = utf8::firstScalar(lines[i].substr(1));
          std::string encoded;
          utf8::append(encoded, next);
          EXPECT_GT(lines[i - 1].size() + encoded.size(), 75u) << piece << shift << " line " << i;
        }
      }
      const auto back = readBack(written);
      ASSERT_EQ(back.properties.size(), 1u);
      EXPECT_EQ(back.properties[0].value, text) << piece << shift;
    }
  }
  // 75 octets stay on one line; 76 fold.
  for (const std::size_t length : {75u, 76u}) {
    VCard card;
    // "NOTE:" takes five octets, so the unfolded line is exactly length octets long. BEGIN,
    // VERSION, NOTE and END make four lines at 75; at 76 one x moves to a fifth.
    card.properties.push_back(textProperty("NOTE", std::string(length - 5, 'x')));
    const auto lines = linesOf(writeVCard(card));
    EXPECT_EQ(lines.size(), length == 75 ? 4u : 5u) << length;
  }
}

TEST(VCardWriter, WritesBinaryValuesInlineWithTheirType) {
  std::vector<std::uint8_t> bytes;
  // The cast keeps the low eight bits, so i = 37 gives 259 - 256 = 3. As 7 is odd, the first 256
  // steps reach every byte value.
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0x00};
  jpeg.insert(jpeg.end(), bytes.begin(), bytes.end());

  // A 4.0 card's data: URI, a stored TYPE, and bytes that only show their kind.
  const auto cards = parseVCards(
      "BEGIN:VCARD\r\nVERSION:4.0\r\nPHOTO;VALUE=uri;PREF=1:data:image/png;base64,iVBORw0KGgo=\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:2.1\r\nLOGO;ENCODING=BASE64;TYPE=GIF;CHARSET=UTF-8:R0lGODlh\r\nEND:VCARD\r\n");
  ASSERT_EQ(cards.size(), 2u);
  VCard sniffed;
  VCardProperty photo;
  photo.name = "PHOTO";
  photo.binary = jpeg;
  sniffed.properties.push_back(photo);
  VCardProperty unknown;
  unknown.name = "X-BLOB";
  unknown.binary = bytes;
  sniffed.properties.push_back(unknown);

  const std::vector<VCard> all{cards[0], cards[1], sniffed};
  const auto text = writeVCards(all);
  const auto lines = linesOf(text);
  // The media type image/png of the data: URI turns into TYPE=PNG, and VALUE is dropped because
  // the bytes are now inline. CHARSET goes from the LOGO line as well.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "PHOTO;ENCODING=b;PREF=1;TYPE=PNG:iVBORw0KGgo="), lines.end()) << text;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "LOGO;ENCODING=b;TYPE=GIF:R0lGODlh"), lines.end()) << text;
  // These 305 bytes make 408 base64 characters, which are folded, so only the start of the first
  // line is matched. The property was given no TYPE; JPEG has to be found from its bytes.
  EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
              return line.starts_with("PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AA");
            }), lines.end()) << text;

  const auto back = parseVCards(text);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(*back[0].properties[0].binary, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  EXPECT_EQ(*back[1].properties[0].binary, (std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a'}));
  ASSERT_EQ(back[2].properties.size(), 2u);
  EXPECT_EQ(*back[2].properties[0].binary, jpeg);
  EXPECT_EQ(*back[2].properties[1].binary, bytes);
  EXPECT_EQ(back[2].properties[1].parameters, (std::vector<VCardParameter>{{"ENCODING", {"b"}}}));
}

TEST(VCardWriter, RewritesOtherVersionsAsVersion3) {
  // The "=" at the line end is a quoted-printable soft break, so "J=" and "ens" join to "Jens". In
  // the 2.1 note the backslash of "C:\Temp" is plain text and has to be doubled in version 3.0.
  const auto cards = parseVCards(
      "BEGIN:VCARD\r\nVERSION:2.1\r\n"
      "N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller\\;Schulz;J=\r\nens;;;\r\n"
      "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:C:\\Temp, then=0D=0Anext\r\n"
      "item1.X-CUSTOM;HOME;X-P=\"a:b\":keep me\r\n"
      "END:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\nNOTE;LANGUAGE=de:a\\,b\\nc\r\nEND:VCARD\r\n");
  ASSERT_EQ(cards.size(), 2u);
  const auto text = writeVCards(cards);
  EXPECT_EQ(text,
            "BEGIN:VCARD\r\nVERSION:3.0\r\n"
            "N:Müller\\;Schulz;Jens;;;\r\n"
            "NOTE:C:\\\\Temp\\, then\\nnext\r\n"
            "item1.X-CUSTOM;TYPE=HOME;X-P=\"a:b\":keep me\r\n"
            "END:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE;LANGUAGE=de:a\\,b\\nc\r\nEND:VCARD\r\n");
  const auto back = parseVCards(text);
  ASSERT_EQ(back.size(), 2u);
  ASSERT_EQ(back[0].properties.size(), 3u);
  // The escaped semicolon stays inside the first part, while the three trailing separators give
  // three empty parts, five in all.
  EXPECT_EQ(splitValue(back[0].properties[0].value, ';', back[0].version),
            (std::vector<std::string>{"Müller;Schulz", "Jens", "", "", ""}));
  EXPECT_EQ(unescapeText(back[0].properties[1].value, back[0].version), "C:\\Temp, then\nnext");
  ASSERT_EQ(back[1].properties.size(), 1u);
  EXPECT_EQ(unescapeText(back[1].properties[0].value, back[1].version), "a,b\nc");
}

TEST(VCardWriter, QuotesParameterValuesAndRefusesInvalidNames) {
  VCard card;
  auto property = textProperty("X-THING", "v");
  property.group = "g1";
  // A comma, semicolon or colon forces quotes. A double quote cannot stand inside a quoted value
  // and a newline would end the line, so they become ' and a space, and those two values come back
  // changed.
  property.parameters = {{"X-LIST", {"plain", "with,comma", "with;semi", "with:colon", "say \"hi\"", "line\nbreak"}},
                         {"TYPE", {}}};
  card.properties.push_back(property);
  const auto text = writeVCard(card);
  std::string unfolded = text;
  // Each pass erases one CRLF and the space after it, so the folded property can be compared as
  // one line.
  for (auto fold = unfolded.find("\r\n "); fold != std::string::npos; fold = unfolded.find("\r\n ")) {
    unfolded.erase(fold, 3);
  }
  EXPECT_NE(unfolded.find("\r\ng1.X-THING;X-LIST=plain,\"with,comma\",\"with;semi\",\"with:colon\",say 'hi',line break;TYPE=:v\r\n"),
            std::string::npos)
      << text;
  const auto back = readBack(text);
  ASSERT_EQ(back.properties.size(), 1u);
  EXPECT_EQ(*back.properties[0].parameter("X-LIST"),
            (std::vector<std::string>{"plain", "with,comma", "with;semi", "with:colon", "say 'hi'", "line break"}));

  // Besides empty names and names or groups with a space, BEGIN and END are refused, because a
  // parser would take them for the limits of a card.
  for (const auto& [group, name] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"", "BAD NAME"}, {"bad group", "NOTE"}, {"", "END"}, {"", "BEGIN"}}) {
    VCard bad;
    bad.properties.push_back(textProperty(name, "x"));
    bad.properties.back().group = group;
    EXPECT_THROW(writeVCard(bad), std::invalid_argument) << group << "." << name;
  }
  VCard badParameter;
  badParameter.properties.push_back(textProperty("NOTE", "x"));
  badParameter.properties.back().parameters = {{"NO GOOD", {"v"}}};
  EXPECT_THROW(writeVCard(badParameter), std::invalid_argument);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::contacts
