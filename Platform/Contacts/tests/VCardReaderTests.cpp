/*
 * Feeds literal card text to parseVCards and compares the resulting cards, properties and errors
 * with expected values. Two kinds of bad input are kept apart: a fault in the structure of the
 * text throws VCardError with a line number, while a property that cannot be decoded is dropped
 * and the rest of its card survives. The reader leaves backslash escapes in a value as they are;
 * unescapeText and splitValue undo them later by the card's version, and the last test covers
 * those two. Most tests are tables of cases run through onlyCard or onlyProperty, which wrap the
 * parsing and check the counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Contacts/VCard.hpp"

namespace platform::contacts {
namespace TOVEL_UNITY_ID {

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. An empty result yields a blank card, so the caller fails its own checks instead of
// reading front() of an empty vector.
VCard onlyCard(std::string_view text) {
  auto cards = parseVCards(text);
  EXPECT_EQ(cards.size(), 1u) << text;
  return cards.empty() ? VCard{} : cards.front();
}

/// The one property of a card whose other lines are FN and VERSION.
VCardProperty onlyProperty(std::string_view version, std::string_view line) {
  const auto card = onlyCard("BEGIN:VCARD\r\nVERSION:" + std::string(version) + "\r\nFN:x\r\n" + std::string(line) +
                             "\r\nEND:VCARD\r\n");
  // FN is property 0 and the line under test property 1. VERSION goes into card.version and is not
  // listed, hence two and not three.
  EXPECT_EQ(card.properties.size(), 2u) << line;
  return card.properties.size() == 2 ? card.properties[1] : VCardProperty{};
}

std::vector<std::string> names(const VCard& card) {
  std::vector<std::string> result;
  for (const auto& property : card.properties) result.push_back(property.name);
  return result;
}

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(VCardReader, StructureFaultsFailNamingTheirLine) {
  struct Case {
    const char* text;
    std::size_t line;
    const char* description;
  };
  const Case cases[] = {
      {"NOTE:stray\r\nBEGIN:VCARD\r\nEND:VCARD\r\n", 1, "Line 1 lies outside a vCard."},
      {"BEGIN:VCARD\nFN:a\nEND:VCARD\n\nstray words\n", 5, "Line 5 lies outside a vCard."},
      {"BEGIN:VCARD\nFN:a\nEND:VCARD\nBEGIN:VCALENDAR\n", 4, "Line 4 lies outside a vCard."},
      {"BEGIN:VCARD\nFN:a\n", 1, "Line 1 begins a vCard that has no END:VCARD."},
      {"BEGIN:VCARD\nFN:a\nEND:VCARD\nBEGIN:VCARD\nFN:b", 4, "Line 4 begins a vCard that has no END:VCARD."},
      {"BEGIN:VCARD\nFN:a\nBEGIN:VCARD\nEND:VCARD\n", 3,
       "Line 3 begins a vCard inside the vCard begun on line 1."},
      {"END:VCARD\n", 1, "Line 1 ends a vCard that was never begun."},
      {"BEGIN:VCARD\nEND:VCARD\nEND:VCARD\n", 3, "Line 3 ends a vCard that was never begun."},
      {"BEGIN:VCARD\nFN:a\nno colon here\nEND:VCARD\n", 3, "Line 3 has no colon."},
      // Folded lines count, whatever ends them.
      {"BEGIN:VCARD\rNOTE:a\r b\r\n\tc\nbroken\r\nEND:VCARD\r\n", 5, "Line 5 has no colon."},
      {"\xEF\xBB\xBF\n\nBEGIN:VCARD\r\n\r\nFN:a\r\nbroken\r\nEND:VCARD\r\n", 6, "Line 6 has no colon."},
  };
  for (const auto& c : cases) {
    try {
      parseVCards(c.text);
      // Reached only when parseVCards returns, so a case that stops throwing fails here instead of
      // passing unnoticed.
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const VCardError& error) {
      EXPECT_EQ(error.line(), c.line) << c.text;
      EXPECT_STREQ(error.what(), c.description) << c.text;
    }
  }
}

// Blank lines, spaces and a byte order mark are allowed outside a card, where other words would
// raise an error.
TEST(VCardReader, NoTextIsNoCard) {
  EXPECT_TRUE(parseVCards("").empty());
  EXPECT_TRUE(parseVCards("\xEF\xBB\xBF").empty());
  EXPECT_TRUE(parseVCards("\r\n\n  \r\n").empty());
}

TEST(VCardReader, AValueThatCannotBeDecodedDropsOnlyItsProperty) {
  using namespace std::string_view_literals;
  // The entries marked sv hold a NUL. As plain literals they would end at it, leaving a good line
  // such as "NOTE:a" that the reader keeps. Among the base64 cases, QUJDR leaves one character
  // over, which carries six bits and so no whole byte, and QUJDRA= has one of the two padding
  // signs it needs. In the Shift_JIS case, 8E 52 is a character but the final 93 is a first byte
  // with no second.
  const std::string_view broken[] = {
      "NOTE;ENCODING=QUOTED-PRINTABLE:abc=ZZdef",
      "NOTE;ENCODING=QUOTED-PRINTABLE:abc=4",
      "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:half a character =C3",
      "NOTE:\xFF\xFE not UTF-8",
      "NOTE;CHARSET=UTF-8:\xC3",
      "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4A*A",
      "PHOTO;ENCODING=b:QUJDRA=",
      "PHOTO;ENCODING=BASE64:QUJDR",
      "PHOTO;ENCODING=b:QQ==QQ==",
      "PHOTO:data:image/png;base64,@@@@",
      "PHOTO:data:image/png;base64",
      "PHOTO;VALUE=uri:data:,%zz",
      "NOTE;ENCODING=X-UNKNOWN:abc",
      "NOTE;CHARSET=X-NO-SUCH-CHARSET;ENCODING=QUOTED-PRINTABLE:plain",
      "NOTE;CHARSET=;ENCODING=QUOTED-PRINTABLE:plain",
      "NOTE;CHARSET=X-NO-SUCH-CHARSET:caf\xE9",
      // Bytes that are no text in a known charset are not replaced.
      "NOTE;CHARSET=SHIFT_JIS;ENCODING=QUOTED-PRINTABLE:=8ER=93",
      "NOTE;CHARSET=US-ASCII;ENCODING=QUOTED-PRINTABLE:caf=E9",
      // A NUL, however it is written.
      "NOTE;ENCODING=QUOTED-PRINTABLE:a=00b",
      "NOTE:a\0b"sv,
      "NOTE;CHARSET=ISO-8859-1:a\0\xE9"sv,
      "NOTE;CHARSET=UTF-16BE;ENCODING=QUOTED-PRINTABLE:=00a=00=00",
      "BAD NAME:x",
      "a.b.NOTE:two groups",
      "TEL;TYPE=\"home:123",
      "TEL;TYPE=\xFF:123",
      ":no name",
  };
  for (const auto line : broken) {
    const auto card = onlyCard("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:before\r\n" + std::string(line) +
                               "\r\nNOTE:after\r\nEND:VCARD\r\n");
    // Several broken lines are NOTEs themselves, so the names alone cannot tell whether the broken
    // or the good one was kept; the value "after" settles it.
    EXPECT_EQ(names(card), (std::vector<std::string>{"FN", "NOTE"})) << line;
    if (card.properties.size() == 2) {
      EXPECT_EQ(card.properties[1].value, "after") << line;
    }
  }
  // A soft break takes the next line whatever it holds, but never the card's end.
  const auto card = onlyCard("BEGIN:VCARD\r\nFN:before\r\nNOTE;QUOTED-PRINTABLE:a soft break=\r\nEND:VCARD\r\n");
  // The NOTE is dropped because nothing is left to complete its soft break. Had the break
  // swallowed END:VCARD, the parse would have thrown for a card without an end.
  EXPECT_EQ(names(card), (std::vector<std::string>{"FN"}));
}

TEST(VCardReader, DecodesTransferEncodingsAndCharsets) {
  struct Case {
    const char* version;
    const char* line;
    const char* value;
  };
  // Order matters in the decoding: Gr=C3= followed by =BC splits the two bytes of one character,
  // so lines are joined and bytes decoded before the charset is applied. A value that is already
  // valid UTF-8 is kept even if its CHARSET names ISO-8859-1. The last case shows the reader
  // passing backslash escapes through untouched.
  const Case cases[] = {
      {"2.1", "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Gr=C3=BC=C3=9Fe", "Grüße"},
      {"2.1", "NOTE;QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Gr=FC=DFe", "Grüße"},
      {"2.1", "NOTE;ENCODING=quoted-printable;charset=iso-8859-1:line=0D=0Anext", "line\r\nnext"},
      // Soft breaks: the next line continues the value, colons included; a
      // blank that starts it is a fold (the address-book service folds its
      // 2.1 lines so), a blank before the '=' is text.
      {"2.1", "NOTE;ENCODING=QUOTED-PRINTABLE:one=\r\ntwo: three=\r\n four=\r\n\t five", "onetwo: threefour five"},
      {"2.1", "ADR;ENCODING=QUOTED-PRINTABLE:;;Main =\r\nStreet 1;Town =\r\n\tEnd", ";;Main Street 1;Town End"},
      {"2.1", "NOTE;ENCODING=QUOTED-PRINTABLE:Gr=C3=\r\n=BC=C3=9Fe", "Grüße"},
      {"3.0", "NOTE;CHARSET=ISO-8859-1:Gr\xFC\xDF", "Grüß"},
      {"3.0", "NOTE;CHARSET=ISO-8859-1:Grüß already UTF-8", "Grüß already UTF-8"},
      {"3.0", "NOTE;ENCODING=8BIT:plain", "plain"},
      {"3.0", "NOTE:data: a note, not a URI", "data: a note, not a URI"},
      {"3.0", "NOTE:a\\nb\\,c\\;d\\\\e", "a\\nb\\,c\\;d\\\\e"},
  };
  for (const auto& c : cases) {
    const auto property = onlyProperty(c.version, c.line);
    EXPECT_EQ(property.value, c.value) << c.line;
    // Transfer-encoded text still counts as text, and so does a NOTE that merely starts with
    // "data:".
    EXPECT_FALSE(property.binary) << c.line;
  }
}

TEST(VCardReader, ReadsTextInAnyCharsetItsPropertyNames) {
  struct Case {
    const char* version;
    const char* line;
    const char* value;
  };
  // In =8ER=93c the bytes are 8E 52 93 63: the letters R and c are second halves of 山 and 田, so
  // separators and letters can be told apart only after conversion. The literal "\x83" "e" is
  // split because a hex escape would otherwise take the e as another digit. UTF-16BE text has zero
  // bytes, which is fine as long as no decoded character is NUL.
  const Case cases[] = {
      {"2.1", "N;CHARSET=WINDOWS-1252;ENCODING=QUOTED-PRINTABLE:M=FCller;J=FCrgen", "Müller;Jürgen"},
      // 0x80 is the euro sign in Windows' Latin 1 only.
      {"2.1", "ORG;CHARSET=windows-1252;ENCODING=QUOTED-PRINTABLE:Caf=E9 =80", "Café €"},
      {"2.1", "ADR;CHARSET=cp1252;QUOTED-PRINTABLE:;;Stra=DFe 1;K=F6ln", ";;Straße 1;Köln"},
      // Second bytes of Shift_JIS that read as ASCII letters belong to their character.
      {"2.1", "N;CHARSET=SHIFT_JIS;ENCODING=QUOTED-PRINTABLE:=8ER=93c;=91=BE=98Y", "山田;太郎"},
      {"2.1", "N;CHARSET=sjis;ENCODING=QUOTED-PRINTABLE:=8ER=93c;=91=BE=98Y", "山田;太郎"},
      {"2.1", "NOTE;CHARSET=Shift_JIS;ENCODING=8BIT:\x83" "e\x83X\x83g", "テスト"},
      {"2.1", "FN;CHARSET=koi8-r;ENCODING=QUOTED-PRINTABLE:=E9=D7=C1=CE", "Иван"},
      {"3.0", "NOTE;CHARSET=ISO-8859-15:\xA4 5", "€ 5"},
      {"2.1", "NOTE;CHARSET=UTF-16BE;ENCODING=QUOTED-PRINTABLE:=00a=00b", "ab"},
  };
  for (const auto& c : cases) {
    const auto property = onlyProperty(c.version, c.line);
    EXPECT_EQ(property.value, c.value) << c.line;
  }
}

TEST(VCardReader, ReadsBase64AndDataURIs) {
  struct Case {
    const char* version;
    // May span several physical lines; cases ending in a line break get a blank line after them
    // from the wrapper.
    const char* lines;
    const char* bytes;
    const char* mediaType;
  };
  // Missing padding is accepted: SGVsbG8 gives "Hel" from four characters and "lo" from the other
  // three. The media type comes from a data URI alone, in lower case and without its parameters;
  // TYPE=JPEG leaves it empty.
  const Case cases[] = {
      {"3.0", "PHOTO;ENCODING=b;TYPE=JPEG:SGVsbG8sIF\r\n dvcmxkIQ==", "Hello, World!", ""},
      {"3.0", "PHOTO;ENCODING=b:SGVsbG8", "Hello", ""},
      {"2.1", "PHOTO;ENCODING=BASE64;TYPE=GIF:\r\n    SGVsbG8s\r\n    IFdvcmxk\r\n    IQ==\r\n", "Hello, World!", ""},
      // 2.1 writers that do not indent: the value runs to the blank line.
      {"2.1", "PHOTO;BASE64;JPEG:SGVsbG8s\r\nIFdvcmxk\r\nIQ==\r\n", "Hello, World!", ""},
      {"4.0", "PHOTO:data:image/png;base64,SGVsbG8=", "Hello", "image/png"},
      {"4.0", "LOGO:DATA:Image/GIF;BASE64,SGVsbG8=", "Hello", "image/gif"},
      {"3.0", "X-FILE;VALUE=uri:data:text/plain;charset=utf-8,a%20b%2C", "a b,", "text/plain"},
      {"3.0", "KEY:data:,raw", "raw", ""},
  };
  for (const auto& c : cases) {
    const auto card = onlyCard("BEGIN:VCARD\r\nVERSION:" + std::string(c.version) + "\r\n" + c.lines +
                               "\r\nFN:after\r\nEND:VCARD\r\n");
    ASSERT_EQ(card.properties.size(), 2u) << c.lines;
    const auto& property = card.properties[0];
    ASSERT_TRUE(property.binary) << c.lines;
    EXPECT_EQ(*property.binary, bytesOf(c.bytes)) << c.lines;
    EXPECT_EQ(property.mediaType, c.mediaType) << c.lines;
    // Shows that an unindented base64 value stopped at the blank line and did not take FN as more
    // data.
    EXPECT_EQ(card.properties[1].value, "after") << c.lines;
  }
}

TEST(VCardReader, ReadsGroupsParametersAndAnyCase) {
  const auto card = onlyCard(
      "begin:vcard\r\nversion:2.1\r\n"
      "TEL;HOME;VOICE:+1 555\r\n"
      "item1.tel;type=CELL;Type=pref:+1 666\r\n"
      "Item1.X-ABLabel:_$!<Mobile>!$_\r\n"
      "EMAIL;INTERNET;ENCODING=8BIT;CHARSET=utf-8:a@b.c\r\n"
      "X-CUSTOM;X-PARAM=\"a;b:c\",d;TYPE=home,work:kept\r\n"
      "PHOTO;URL:http://example.com/p.jpg\r\n"
      "end:vcard\r\n");
  EXPECT_EQ(card.version, VCardVersion::v21);
  ASSERT_EQ(card.properties.size(), 6u);
  const auto& tel = card.properties[0];
  EXPECT_EQ(tel.name, "TEL");
  // Bare 2.1 parameters are sorted by what they are: HOME and VOICE are gathered under one TYPE,
  // while URL further down becomes VALUE.
  EXPECT_EQ(tel.parameters, (std::vector<VCardParameter>{{"TYPE", {"HOME", "VOICE"}}}));
  const auto& grouped = card.properties[1];
  EXPECT_EQ(grouped.group, "item1");
  EXPECT_EQ(grouped.name, "TEL");
  // Repeated TYPE parameters merge into one in the order they came. Parameter names are put in
  // upper case, but values keep their spelling, so hasParameterValue has to ignore case.
  EXPECT_EQ(grouped.parameters, (std::vector<VCardParameter>{{"TYPE", {"CELL", "pref"}}}));
  EXPECT_TRUE(grouped.hasParameterValue("TYPE", "cell"));
  // The group keeps its case while the property name is upper-cased, so code that matches item1
  // with Item1 must compare without case.
  EXPECT_EQ(card.properties[2].group, "Item1");
  EXPECT_EQ(card.properties[2].name, "X-ABLABEL");
  EXPECT_EQ(card.properties[3].parameters,
            (std::vector<VCardParameter>{{"TYPE", {"INTERNET"}}, {"ENCODING", {"8BIT"}}, {"CHARSET", {"utf-8"}}}));
  // Inside quotes the semicolon and colon belong to the value; the comma after the closing quote
  // starts a second value.
  EXPECT_EQ(card.properties[4].parameters,
            (std::vector<VCardParameter>{{"X-PARAM", {"a;b:c", "d"}}, {"TYPE", {"home", "work"}}}));
  EXPECT_EQ(card.properties[4].value, "kept");
  EXPECT_EQ(card.properties[5].parameters, (std::vector<VCardParameter>{{"VALUE", {"URL"}}}));
  EXPECT_EQ(card.properties[5].value, "http://example.com/p.jpg");
  // A link is kept as text; binary is set for bytes carried in the card itself.
  EXPECT_FALSE(card.properties[5].binary);
}

// ^n becomes a line break, ^' a double quote and ^^ a single circumflex. Under 3.0 the same a^nb
// must stay four characters.
TEST(VCardReader, UndoesCircumflexEscapesInParametersOfVersion4Only) {
  EXPECT_EQ(*onlyProperty("4.0", "ADR;LABEL=\"1 Main St^nTown ^'Old^' ^^\":;;1 Main St").parameter("LABEL"),
            (std::vector<std::string>{"1 Main St\nTown \"Old\" ^"}));
  EXPECT_EQ(*onlyProperty("3.0", "ADR;LABEL=a^nb:;;x").parameter("LABEL"), (std::vector<std::string>{"a^nb"}));
}

TEST(VCardReader, LineEndingsFoldsByteOrderMarkAndCaseGiveOneCard) {
  const auto expected = onlyCard(
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane Doe\r\nNOTE:a long note that goes on\r\nEND:VCARD\r\n");
  // Joining a fold removes the line break and exactly one blank, so "Jane " and " Doe" keep a
  // single space between them. A fold may even cut a property name, as in F and N, so lines have
  // to be joined before the colon is looked for.
  const char* const variants[] = {
      "BEGIN:VCARD\nVERSION:3.0\nFN:Jane Doe\nNOTE:a long note that goes on\nEND:VCARD\n",
      "BEGIN:VCARD\rVERSION:3.0\rFN:Jane Doe\rNOTE:a long note that goes on\rEND:VCARD\r",
      "BEGIN:VCARD\r\nVERSION:3.0\nFN:Jane Doe\rNOTE:a long note that goes on\r\nEND:VCARD",
      "\xEF\xBB\xBF" "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane Doe\r\nNOTE:a long note that goes on\r\nEND:VCARD\r\n",
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane \r\n Doe\r\nNOTE:a long no\r\n\tte that g\r\n oes on\r\nEND:VCARD\r\n",
      "BEGIN:VCARD\nVERSION:3.0\nF\n N:Jane Doe\nNO\n TE:a long note that goes on\nEND:VCARD\n",
      "\n\nbegin:vcard\nversion:3.0\n\nfn:Jane Doe\nnote:a long note that goes on\nEnd:VCard\n\n",
  };
  for (const char* text : variants) EXPECT_EQ(onlyCard(text), expected) << text;
}

TEST(VCardReader, JoinsACharacterSplitByAFold) {
  // "é" is C3 A9, "€" E2 82 AC: each cut between its bytes by a fold.
  const auto property = onlyProperty("3.0", "NOTE:caf\xC3\r\n \xA9 \xE2\x82\r\n\t\xAC" "5");
  // Folds are joined as bytes before UTF-8 is checked; tested piece by piece, the lone C3 would
  // make the property be dropped.
  EXPECT_EQ(property.value, "café €5");
}

TEST(VCardReader, KeepsTenThousandPropertiesOfOneCard) {
  std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Many\r\n";
  for (int i = 0; i < 10000; ++i) text += "item" + std::to_string(i) + ".X-FIELD;TYPE=n" + std::to_string(i) + ":value " + std::to_string(i) + "\r\n";
  text += "END:VCARD\r\n";
  const auto card = onlyCard(text);
  // FN comes first, so the property made with i sits at index i + 1: item0 at 1 and item9999 at
  // 10000.
  ASSERT_EQ(card.properties.size(), 10001u);
  EXPECT_EQ(card.properties[1].group, "item0");
  EXPECT_EQ(card.properties[10000].group, "item9999");
  EXPECT_EQ(card.properties[10000].value, "value 9999");
  EXPECT_EQ(card.properties[10000].parameters, (std::vector<VCardParameter>{{"TYPE", {"n9999"}}}));
}

// A card without VERSION, or with one the reader does not know such as 9.9, is read as 3.0.
// VERSION also counts when it follows other properties, and each card is judged on its own.
TEST(VCardReader, ReadsEachCardsVersion) {
  const auto cards = parseVCards(
      "BEGIN:VCARD\nVERSION:2.1\nEND:VCARD\nBEGIN:VCARD\nEND:VCARD\n"
      "BEGIN:VCARD\nFN:late version\nVERSION:4.0\nEND:VCARD\nBEGIN:VCARD\nVERSION:9.9\nEND:VCARD\n");
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0].version, VCardVersion::v21);
  EXPECT_EQ(cards[1].version, VCardVersion::v30);
  EXPECT_EQ(cards[2].version, VCardVersion::v40);
  EXPECT_EQ(cards[3].version, VCardVersion::v30);
  EXPECT_EQ(names(cards[2]), (std::vector<std::string>{"FN"}));
}

TEST(VCardText, UnescapesAndSplitsByTheCardsVersion) {
  // An unknown escape such as \q keeps its backslash, and so does a backslash that ends the text.
  EXPECT_EQ(unescapeText("a\\nb\\Nc\\,d\\;e\\\\f\\:g\\qh\\", VCardVersion::v30), "a\nb\nc,d;e\\f:g\\qh\\");
  EXPECT_EQ(unescapeText("a\\nb\\,c\\;d\\\\e", VCardVersion::v40), "a\nb,c;d\\e");
  // In 2.1 only \; is an escape here, so the \n in C:\new stays a backslash and a letter instead
  // of turning into a line break.
  EXPECT_EQ(unescapeText("C:\\new\\;dir\\,x", VCardVersion::v21), "C:\\new;dir\\,x");

  // Splits at unescaped separators and unescapes each part. Empty parts are kept, so positions
  // hold: the closing semicolon adds a fifth, empty part.
  EXPECT_EQ(splitValue("Doe\\;Smith;John;;Dr.;", ';', VCardVersion::v30),
            (std::vector<std::string>{"Doe;Smith", "John", "", "Dr.", ""}));
  // The two backslashes pair up first and give one, which leaves the semicolon free to separate.
  EXPECT_EQ(splitValue("a\\\\;b", ';', VCardVersion::v30), (std::vector<std::string>{"a\\", "b"}));
  EXPECT_EQ(splitValue("one\\,two,three", ',', VCardVersion::v40), (std::vector<std::string>{"one,two", "three"}));
  EXPECT_EQ(splitValue("a\\;b;c\\,d,e", ';', VCardVersion::v21), (std::vector<std::string>{"a;b", "c\\,d,e"}));
  // An empty value gives one empty part, not an empty list.
  EXPECT_EQ(splitValue("", ';', VCardVersion::v30), (std::vector<std::string>{""}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::contacts
