/*
 * Exercises PropertyListSerialization in its XML and binary formats. Values go through roundTrip,
 * which writes and reads them back, while objects, texts and bytes that must be refused go through
 * errorKind, which turns the thrown PropertyListError into its kind. Some tests put libplist's
 * result next to ours, one changes the process locale, and the last ones work on real files in a
 * folder made for the test. Each test builds its own data, so their order does not matter.
 */
#include <plist/plist.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "TovelTesting/LocaleTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Format = PropertyListFormat;
using Kind = PropertyListError::Kind;

// These bounds sit where signed and unsigned readings part: kU64Max has the same 64 bits as -1,
// and kS64Max + 1 is the first value that needs the unsigned type.
constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr auto kS64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kS64Max = std::numeric_limits<std::int64_t>::max();
// NaN is unequal to itself under ==, so the round trip of this value depends on CFEqual taking two
// NaNs as equal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Writes the object and reads it back without telling the reader the format, which it has to find
// from the bytes. The check is an EXPECT because an ASSERT cannot be used in a function that
// returns a value.
CFTypeRef roundTrip(const CFTypeRef& object, Format format) {
  auto data = PropertyListSerialization::dataFromPropertyList(object, format);
  Format detected{};
  auto back = PropertyListSerialization::propertyListFromData(data, &detected);
  EXPECT_EQ(detected, format);
  return back;
}

// Catches PropertyListError alone, so another exception type passes through to the test. When
// nothing is thrown, the failure is recorded first and fileError is returned just to have a value;
// a caller that expects fileError therefore still fails.
Kind errorKind(const std::function<void()>& action) {
  try {
    action();
  } catch (const PropertyListError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no PropertyListError";
  return Kind::fileError;
}

// A view without a copy: the text must outlive the span. A std::string argument keeps its embedded
// zero bytes, while a plain C string ends at the first one.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ------------------------------------------------------------ round trips

TEST(PropertyListTest, ValuesAtTheLimitsRoundTripExactlyInBothFormats) {
  struct Case {
    const char* name;
    CFTypeRef value;
    CFTypeRef xmlValue = nullptr;  // what XML reads back, when not `value`
  };
  // The dates with an xmlValue show that XML rounds down and not toward zero: -0.5 becomes -1, and
  // -6311347200.25 becomes -6311347201. Among the numbers, 2^63 and the uint64 maximum do not fit
  // a signed 64-bit integer, and 5e-324 is the smallest positive double.
  const Case cases[] = {
      {"int64 min", CFNumber::create(kS64Min)},
      {"int64 max", CFNumber::create(kS64Max)},
      {"-1", CFNumber::create<std::int64_t>(-1)},
      {"uint64 max", CFNumber::create(kU64Max)},
      {"2^63", CFNumber::create(std::uint64_t{1} << 63)},
      {"300", CFNumber::create(300)},
      {"0.1", CFNumber::create(0.1)},
      {"-0.0", CFNumber::create(-0.0)},
      {"1e308", CFNumber::create(1e308)},
      {"denormal", CFNumber::create(5e-324)},
      {"NaN", CFNumber::create(kNaN)},
      {"+inf", CFNumber::create(kInfinity)},
      {"-inf", CFNumber::create(-kInfinity)},
      {"reference date", CFDate::create(Date(0))},
      // XML writes the second a date falls in.
      {"half a second before", CFDate::create(Date(-0.5)), CFDate::create(Date(-1))},
      {"sub-microsecond", CFDate::create(Date(740000000.1234567)), CFDate::create(Date(740000000))},
      {"tiny fraction", CFDate::create(Date(1e-9)), CFDate::create(Date(0))},
      {"year 1800", CFDate::create(Date(-6311347200.25)), CFDate::create(Date(-6311347201))},
      {"distant past", CFDate::create(Date::distantPast())},
      {"distant future", CFDate::create(Date::distantFuture())},
      {"empty string", CFString::create("")},
      {"markup", CFString::create("a<&>\"' ]]> b")},
      {"line ends", CFString::create("one\r\ntwo\rthree\n\tfour")},
      {"unicode", CFString::create("h\xC3\xA9llo \xF0\x9F\x98\x80 \xEF\xBF\xBD")},
      {"empty data", CFData::create(Data())},
      {"data", CFData::create(Data::fromString(std::string("\0\xFF\x10 bytes", 9)))},
      {"true", kCFBooleanTrue()},
      {"false", kCFBooleanFalse()},
  };
  for (auto format : {Format::xml, Format::binary}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (format == Format::xml ? " (xml)" : " (binary)"));
      // The substitute applies to XML only, so the binary format must give back the exact value in
      // every case, fractions of a second included.
      const auto& expected = format == Format::xml && c.xmlValue ? c.xmlValue : c.value;
      auto back = roundTrip(c.value, format);
      EXPECT_TRUE(CFEqual(back, expected)) << CFCopyDescription(back);
      // As a dictionary value and an array element too.
      auto tree = CFDictionary::create({{"k", CFArray::create({c.value})}});
      EXPECT_TRUE(CFEqual(roundTrip(tree, format), CFDictionary::create({{"k", CFArray::create({expected})}})));
    }
  }
}

// Looks at the number type after reading. Small integers widen: the int8 -1 and the uint8 200 both
// come back as sInt64, while kU64Max, which is beyond kS64Max, comes back as uInt64.
TEST(PropertyListTest, IntegersKeepTheirSignednessAndFloatsTheirValue) {
  auto array = CFArray::create({CFNumber::create(kU64Max), CFNumber::create<std::int8_t>(-1),
                                CFNumber::create<std::uint8_t>(200), CFNumber::create(0.1f)});
  auto xml = cfCast<CFArray>(roundTrip(array, Format::xml));
  auto binary = cfCast<CFArray>(roundTrip(array, Format::binary));
  // The loop dereferences both arrays, so the test stops here if either cast failed.
  ASSERT_TRUE(xml && binary);
  for (const auto& back : {xml, binary}) {
    auto big = cfCast<CFNumber>(back->at(0));
    EXPECT_EQ(big->type(), CFNumberType::uInt64);
    EXPECT_EQ(big->unsignedLongLongValue(), kU64Max);
    // As a double this literal rounds to 2^64. Reading the same bits as signed would give -1.0.
    EXPECT_EQ(big->doubleValue(), 18446744073709551615.0);
    auto minusOne = cfCast<CFNumber>(back->at(1));
    EXPECT_EQ(minusOne->type(), CFNumberType::sInt64);
    EXPECT_EQ(minusOne->doubleValue(), -1.0);
    EXPECT_EQ(cfCast<CFNumber>(back->at(2))->type(), CFNumberType::sInt64);
    // 0.1f widened to double is about 0.10000000149, not 0.1, so the XML text needs enough digits
    // to bring back exactly that value.
    EXPECT_EQ(cfCast<CFNumber>(back->at(3))->doubleValue(), static_cast<double>(0.1f));
  }
  // The binary format stores 32-bit and 64-bit reals apart, so the narrower type survives there.
  EXPECT_EQ(cfCast<CFNumber>(binary->at(3))->type(), CFNumberType::float32);
  EXPECT_EQ(cfCast<CFNumber>(xml->at(3))->type(), CFNumberType::float64);  // XML has one real kind
}

// Compares the whole document, so key order, tabs and line ends count as well. The keys stay in
// the order given. The number 1.0 is written as "1", which leaves the real tag alone to tell it
// from an integer, and the date half a second after the reference is written as the reference
// second itself.
TEST(PropertyListTest, XMLTextHasTheUsualShape) {
  auto dictionary = CFDictionary::create({
      {"Name", CFString::create("A & B")},
      {"Count", CFNumber::create(-3)},
      {"Ratio", CFNumber::create(1.0)},
      {"When", CFDate::create(Date(0.5))},
      {"Flags", CFArray::create({kCFBooleanTrue()})},
      {"Empty", CFDictionary::create()},
      {"Bytes", CFData::create(Data::fromString("hi"))},
  });
  auto data = PropertyListSerialization::dataFromPropertyList(dictionary, Format::xml);
  EXPECT_EQ(data.asStringView(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Name</key>\n\t<string>A &amp; B</string>\n"
            "\t<key>Count</key>\n\t<integer>-3</integer>\n"
            "\t<key>Ratio</key>\n\t<real>1</real>\n"
            "\t<key>When</key>\n\t<date>2001-01-01T00:00:00Z</date>\n"
            "\t<key>Flags</key>\n\t<array>\n\t\t<true/>\n\t</array>\n"
            "\t<key>Empty</key>\n\t<dict/>\n"
            "\t<key>Bytes</key>\n\t<data>aGk=</data>\n"
            "</dict>\n"
            "</plist>\n");
}

// ------------------------------------------------------------ the limits of libplist

// libplist 2.2 keeps integers as unsigned 64-bit values and dates as 32-bit
// seconds, drops characters XML cannot hold and takes only string keys.
// These tests show each limit on the installed library next to our result.

std::string libplistXML(plist_t node) {
  char* text = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &text, &length);
  // Copies the text by its reported length before libplist's buffer is released.
  std::string result(text, length);
  plist_to_xml_free(text);
  // The helper takes over the node: callers pass a freshly made one and must not use or free it
  // afterwards.
  plist_free(node);
  return result;
}

TEST(PropertyListLibplistTest, LargestUnsignedValueIsNotWrittenAsMinusOne) {
  // This expectation concerns libplist alone. If it fails, the installed library behaves
  // differently and our writer is not the cause.
  EXPECT_NE(libplistXML(plist_new_uint(kU64Max)).find("<integer>-1</integer>"), std::string::npos);

  auto ours = PropertyListSerialization::dataFromPropertyList(CFNumber::create(kU64Max), Format::xml);
  EXPECT_NE(ours.asStringView().find("<integer>18446744073709551615</integer>"), std::string::npos);
  auto minusFive = PropertyListSerialization::propertyListFromData(
      bytesOf("<plist><integer>-5</integer></plist>"));
  EXPECT_EQ(cfCast<CFNumber>(minusFive)->longLongValue(), -5);
  // Going through an unsigned value would give a double near 1.8e19 here instead of -5.
  EXPECT_EQ(cfCast<CFNumber>(minusFive)->doubleValue(), -5.0);
}

TEST(PropertyListLibplistTest, DatesBeyondThirtyTwoBitSecondsAndBinaryFractionsSurvive) {
  // libplist clamps 1800 to 1932-12-13 and drops fractions.
  plist_t node = nullptr;
  std::string text = "<plist><date>1800-01-01T00:00:00Z</date></plist>";
  plist_from_xml(text.data(), static_cast<std::uint32_t>(text.size()), &node);
  ASSERT_NE(node, nullptr);
  std::int32_t seconds = 0;
  std::int32_t microseconds = 0;
  plist_get_date_val(node, &seconds, &microseconds);
  plist_free(node);
  // Counted from 2001 the date is -6342969600 seconds, far below the 32-bit minimum of
  // -2147483648, so libplist stops at that minimum.
  EXPECT_EQ(seconds, std::numeric_limits<std::int32_t>::min());

  auto date = cfCast<CFDate>(PropertyListSerialization::propertyListFromData(bytesOf(text)));
  ASSERT_TRUE(date);
  // The same instant counted from 1970, which is the form this factory function takes.
  EXPECT_EQ(date->date(), Date::fromTimeIntervalSince1970(-5364662400));
  // 1e10 is beyond the 32-bit maximum of 2147483647, and the quarter second is exact in a double,
  // so the binary result can be compared without a tolerance. XML loses the fraction but not the
  // range.
  auto precise = CFDate::create(Date(1e10 + 0.25));
  EXPECT_TRUE(CFEqual(roundTrip(precise, Format::binary), precise));
  EXPECT_TRUE(CFEqual(roundTrip(precise, Format::xml), CFDate::create(Date(1e10))));
}

TEST(PropertyListLibplistTest, TextXMLCannotHoldIsRefusedAndCarriageReturnsAreKept) {
  // libplist writes the raw bytes: a control character makes the document
  // ill-formed, and conforming readers turn a raw carriage return into a
  // line feed.
  auto xml = libplistXML(plist_new_string("a\x01z\r"));
  EXPECT_NE(xml.find("<string>a\x01z\r</string>"), std::string::npos);

  // The letter z is no hexadecimal digit, so the escape ends after \x01. A letter from a to f in
  // its place would be taken into the escape.
  auto control = CFString::create("a\x01z");
  EXPECT_EQ(errorKind([&] { PropertyListSerialization::dataFromPropertyList(control, Format::xml); }),
            Kind::invalidObject);
  // Binary strings carry a length and need no markup, so the character that XML refuses comes
  // through unchanged.
  EXPECT_TRUE(CFEqual(roundTrip(control, Format::binary), control));
  // The explicit length of 3 is needed because a std::string made from the bare literal would end
  // at the zero byte.
  auto withNull = CFString::create(std::string("a\0z", 3));
  EXPECT_TRUE(CFEqual(roundTrip(withNull, Format::binary), withNull));
  auto carriageReturn = PropertyListSerialization::dataFromPropertyList(CFString::create("a\rz"), Format::xml);
  // Written as a character reference, the carriage return is left alone by the line-end handling
  // of XML readers.
  EXPECT_NE(carriageReturn.asStringView().find("<string>a&#13;z</string>"), std::string::npos);
}

// Goes both ways with one tree: our bytes are parsed by libplist and checked value by value, then
// libplist writes the parsed tree again and our reader must arrive at the original objects.
TEST(PropertyListLibplistTest, BinaryOutputIsReadByLibplistAndTheOtherWayRound) {
  auto ours = CFDictionary::create({
      {"text", CFString::create("h\xC3\xA9llo")},
      {"count", CFNumber::create(70000)},
      {"negative", CFNumber::create(-2)},
      {"real", CFNumber::create(2.5)},
      {"list", CFArray::create({kCFBooleanTrue(), CFData::create(Data::fromString("xyz"))})},
      {"when", CFDate::create(Date(86400.5))},
  });
  auto data = PropertyListSerialization::dataFromPropertyList(ours, Format::binary);
  plist_t node = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(data.data()), static_cast<std::uint32_t>(data.size()), &node);
  ASSERT_NE(node, nullptr);
  char* text = nullptr;
  plist_get_string_val(plist_dict_get_item(node, "text"), &text);
  EXPECT_STREQ(text, "h\xC3\xA9llo");
  // libplist hands out its own copy of the string, which the caller has to free; the node keeps
  // the original.
  free(text);
  std::uint64_t count = 0;
  plist_get_uint_val(plist_dict_get_item(node, "count"), &count);
  EXPECT_EQ(count, 70000u);
  std::uint64_t negative = 0;
  plist_get_uint_val(plist_dict_get_item(node, "negative"), &negative);
  // The unsigned getter delivers -2 as 2^64 - 2, and the cast brings the sign back.
  EXPECT_EQ(static_cast<std::int64_t>(negative), -2);
  std::int32_t seconds = 0;
  std::int32_t microseconds = 0;
  plist_get_date_val(plist_dict_get_item(node, "when"), &seconds, &microseconds);
  // libplist splits the date 86400.5 into whole seconds and microseconds: 86400 and 500000.
  EXPECT_EQ(seconds, 86400);
  EXPECT_EQ(microseconds, 500000);
  EXPECT_EQ(plist_array_get_size(plist_dict_get_item(node, "list")), 2u);

  // libplist's own binary output, read by us.
  char* binary = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(node, &binary, &length);
  // The tree can go now, since plist_to_bin has put its output in a buffer of its own.
  plist_free(node);
  auto back = PropertyListSerialization::propertyListFromData(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(binary), length));
  // Released before the comparison, so the objects read from the buffer must not point into it.
  plist_to_bin_free(binary);
  EXPECT_TRUE(CFEqual(back, ours)) << CFCopyDescription(back);
}

// ------------------------------------------------------------ what cannot be written

TEST(PropertyListTest, ObjectsOutsideThePropertyListModelAreRefusedWithTheirPlace) {
  // An array that is its own element has no end for a writer that simply descends, so the writer
  // has to notice the repetition. The error is expected at root[0], where the array turns up
  // again.
  auto selfHolding = CFArray::create();
  selfHolding->append(selfHolding);
  CFTypeRef deep = CFArray::create();
  // Wraps the empty array 600 times, which makes 601 levels without any cycle, so that depth alone
  // is the reason for the refusal.
  for (int i = 0; i < 600; ++i) deep = CFArray::create({deep});
  struct Case {
    const char* name;
    CFTypeRef object;
    // Searched for after " at " as a substring, so "root" also matches a longer place such as
    // root[0].
    const char* where;
    // Marks objects that XML cannot express but the binary format can. For these the binary pass
    // expects isValid to be true.
    bool xmlOnly;
  };
  const Case cases[] = {
      {"null", CFDictionary::create({{"a", kCFNull()}}), "root.a", false},
      {"URL", CFArray::create({CFString::create("x"), CFURL::create(URL::fileURLWithPath("/tmp", true))}),
       "root[1]", false},
      {"set", CFSet::create({CFString::create("x")}), "root", false},
      {"number key", [] {
         auto d = CFDictionary::create();
         // A key that is not a string has no name for a path, so the expected place is the
         // dictionary itself.
         d->set(CFNumber::create(7), kCFBooleanTrue());
         return d;
       }(), "root", false},
      {"container holding itself", selfHolding, "root[0]", false},
      {"nesting too deep", deep, "root", false},
      {"invalid UTF-8", CFDictionary::create({{"bad", CFString::create("\xC3(")}}), "root.bad", false},
      {"NaN date", CFDate::create(Date(kNaN)), "root", true},
      {"control character", CFString::create("\x1b[0m"), "root", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto format : {Format::xml, Format::binary}) {
      if (c.xmlOnly && format == Format::binary) {
        EXPECT_TRUE(PropertyListSerialization::isValid(c.object, format));
        continue;
      }
      // isValid and the writer must agree: what the check refuses here must also make
      // dataFromPropertyList throw below.
      EXPECT_FALSE(PropertyListSerialization::isValid(c.object, format));
      try {
        PropertyListSerialization::dataFromPropertyList(c.object, format);
        // Reached only when the writer accepted the object without throwing.
        ADD_FAILURE() << "written";
      } catch (const PropertyListError& error) {
        EXPECT_EQ(error.kind(), Kind::invalidObject);
        EXPECT_NE(std::string(error.what()).find(std::string(" at ") + c.where), std::string::npos) << error.what();
      }
    }
  }
  selfHolding->removeAll();  // break the cycle
}

// ------------------------------------------------------------ reading

TEST(PropertyListTest, XMLReaderAcceptsWhatOtherWritersProduce) {
  // Gathers forms our own writer does not use in the XML shown above: a byte order mark, CRLF line
  // ends, a document type, a comment, single-quoted attributes, CDATA, hexadecimal integers and an
  // open and close pair for true. Each key tests one of these forms and is checked separately
  // below.
  const char* text =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<!DOCTYPE plist PUBLIC \"-//X//DTD PLIST 1.0//EN\" \"http://example.com/PropertyList-1.0.dtd\">\r\n"
      "<!-- made by hand -->\r\n"
      "<plist version='1.0'>\r\n"
      "<dict>\r\n"
      "  <key>A&#x41;&#65;</key> <string><![CDATA[<raw> & ]]>&lt;&gt;&amp;&quot;&apos;</string>\r\n"
      "  <key>lines</key><string>one\r\ntwo&#13;</string>\r\n"
      "  <key>hex</key><integer> 0x1F </integer>\r\n"
      "  <key>plus</key><integer>+7</integer>\r\n"
      "  <key>yes</key><true></true>\r\n"
      "  <key>data</key><data>\r\n    aGVs\r\n    bG8=\r\n  </data>\r\n"
      "  <key>empty</key><string/>\r\n"
      "  <key>inf</key><real>-infinity</real>\r\n"
      "  <key>exp</key><real>1.5E3</real>\r\n"
      "</dict>\r\n"
      "</plist>\r\n";
  auto dictionary = cfCast<CFDictionary>(PropertyListSerialization::propertyListFromData(bytesOf(text)));
  ASSERT_TRUE(dictionary);
  // The key is spelled A&#x41;&#65;, and hexadecimal 41 is 65, the letter A, so it reads as "AAA".
  // In the value, the CDATA text is taken literally and joined to the entities that follow it.
  EXPECT_EQ(cfCast<CFString>(dictionary->get("AAA"))->string(), "<raw> & <>&\"'");
  // The raw CRLF inside the string becomes one line feed, while the carriage return written as
  // &#13; stays.
  EXPECT_EQ(cfCast<CFString>(dictionary->get("lines"))->string(), "one\ntwo\r");
  // Spaces around the number are ignored, and 0x1F is 16 + 15 = 31.
  EXPECT_EQ(cfCast<CFNumber>(dictionary->get("hex"))->intValue(), 31);
  EXPECT_EQ(cfCast<CFNumber>(dictionary->get("plus"))->intValue(), 7);
  EXPECT_EQ(dictionary->get("yes"), kCFBooleanTrue());
  // The base64 text is broken over two indented lines, so white space inside it has to be skipped.
  EXPECT_EQ(cfCast<CFData>(dictionary->get("data"))->data(), Data::fromString("hello"));
  EXPECT_EQ(cfCast<CFString>(dictionary->get("empty"))->string(), "");
  EXPECT_EQ(cfCast<CFNumber>(dictionary->get("inf"))->doubleValue(), -kInfinity);
  EXPECT_EQ(cfCast<CFNumber>(dictionary->get("exp"))->doubleValue(), 1500.0);
  // Keys keep the file's order.
  EXPECT_TRUE(CFEqual(dictionary->entries().front().key, CFString::create("AAA")));

  // The enclosing plist element may be missing altogether: the root object alone is accepted.
  auto bare = PropertyListSerialization::propertyListFromData(bytesOf("<array><integer>1</integer></array>"));
  EXPECT_TRUE(CFEqual(bare, CFArray::create({CFNumber::create(1)})));
}

TEST(PropertyListTest, NumbersAndDatesIgnoreTheProcessLocale) {
  // German writes and reads "2,5" with the C library; Turkish upper-cases
  // 'i' to a dotted capital.
  const auto values = CFDictionary::create({
      {"real", CFNumber::create(2.5)},
      {"small", CFNumber::create(-1.25e-7)},
      {"when", CFDate::create(Date(86400.75))},
      {"infinity", CFNumber::create(kInfinity)},
  });
  // Written before any locale is changed, and so the reference for the texts written inside the
  // loop.
  const std::string written(PropertyListSerialization::dataFromPropertyList(values, Format::xml).asStringView());
  // Typed by hand because our XML writer drops the .75 of the date. Only a text like this shows
  // that the reader parses fractions of a second with a point in each locale.
  const std::string fractions =
      "<plist><array><real>2.5</real><real>-1.25E-7</real><real>+INFINITY</real>"
      "<date>2001-01-02T00:00:00.75Z</date></array></plist>";
  const auto fractionsRead = CFArray::create({CFNumber::create(2.5), CFNumber::create(-1.25e-7),
                                              CFNumber::create(kInfinity), CFDate::create(Date(86400.75))});
  for (const char* name : {"de_DE.UTF-8", "tr_TR.UTF-8", "tr_TR"}) {
    SCOPED_TRACE(name);
    testing::ScopedProcessLocale locale(name);
    EXPECT_EQ(PropertyListSerialization::dataFromPropertyList(values, Format::xml).asStringView(), written);
    // These two look at the reference text itself, since equal texts in the loop would not prove
    // that the number and the date were right to begin with.
    EXPECT_NE(written.find("<real>2.5</real>"), std::string::npos);
    EXPECT_NE(written.find("<date>2001-01-02T00:00:00Z</date>"), std::string::npos);
    EXPECT_TRUE(CFEqual(PropertyListSerialization::propertyListFromData(bytesOf(fractions)), fractionsRead));
  }
}

TEST(PropertyListTest, BytesThatAreNoPropertyListFailCleanly) {
  std::string deepXML = "<plist>";
  for (int i = 0; i < 600; ++i) deepXML += "<array>";
  // Several entries lie just past a limit: 18446744073709551616 is 2^64, one above kU64Max, and
  // -9223372036854775809 is one below kS64Min. 2001 was no leap year, so its 29 February does not
  // exist. In \xC3( the first byte calls for a continuation byte, which the bracket is not.
  const std::string texts[] = {
      "",
      "hello world",
      "{ a = b; }",
      "<plist></plist>",
      "<plist/>",
      "<plist><string>x</plist>",
      "<plist><string>x</string>",
      "<plist><string>x</string><string>y</string></plist>",
      "<plist><string>x</string></plist>trailing",
      "<plist><integer>18446744073709551616</integer></plist>",
      "<plist><integer>-9223372036854775809</integer></plist>",
      "<plist><integer>12abc</integer></plist>",
      "<plist><real>fast</real></plist>",
      "<plist><date>2001-02-29T00:00:00Z</date></plist>",
      "<plist><date>2001-01-01 00:00:00</date></plist>",
      "<plist><data>!!!</data></plist>",
      "<plist><dict><key>a</key></dict></plist>",
      "<plist><dict><string>a</string><true/></dict></plist>",
      "<plist><dict><key>a</key><true/><true/></dict></plist>",
      "<plist><key>a</key></plist>",
      "<plist><set/></plist>",
      "<plist><string>&bogus;</string></plist>",
      "<plist><string>&#0;</string></plist>",
      "<plist><string>\xC3(</string></plist>",
      "<plist><string>a<b/></string></plist>",
      "<plist><true>yes</true></plist>",
      "<plist><!-- open",
      "\xFF\xFE<\0p\0",
      deepXML,
  };
  for (const auto& text : texts) {
    EXPECT_EQ(errorKind([&] { PropertyListSerialization::propertyListFromData(bytesOf(text)); }), Kind::corruptData)
        << text;
  }
}

// A binary property list of hand-made objects with one-byte offsets and
// references; `objects` starts right after the header.
std::vector<std::uint8_t> binaryWith(std::vector<std::uint8_t> objects, std::vector<std::uint8_t> offsets,
                                     std::uint8_t top = 0) {
  // The signature takes 8 bytes, so the first object lies at offset 8. The offsets passed in count
  // from the start of the file, not from the start of the objects.
  std::vector<std::uint8_t> bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  bytes.insert(bytes.end(), objects.begin(), objects.end());
  // The table follows the objects directly, and its position is stored in one byte, so signature
  // and objects together must stay within 255 bytes.
  auto table = static_cast<std::uint8_t>(bytes.size());
  bytes.insert(bytes.end(), offsets.begin(), offsets.end());
  // The trailer is the last 32 bytes. Bytes 6 and 7 give the widths of an offset and of a
  // reference, here one byte each. Then come three big-endian 64-bit numbers: the object count,
  // the index of the root and the position of the offset table. Their values are small enough that
  // setting the lowest byte of each, at 15, 23 and 31, is sufficient.
  std::vector<std::uint8_t> trailer(32, 0);
  trailer[6] = 1;
  trailer[7] = 1;
  trailer[15] = static_cast<std::uint8_t>(offsets.size());
  trailer[23] = top;
  trailer[31] = table;
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  return bytes;
}

TEST(PropertyListTest, DamagedBinaryDataFailsCleanly) {
  // A well-formed start: a one-element array holding the string "a".
  auto good = binaryWith({0xA1, 0x01, 0x51, 'a'}, {8, 10});
  // Shows first that the helper builds files the reader accepts, so the refusals below come from
  // the damage and not from the frame. The array takes bytes 8 and 9, which puts the string at
  // offset 10.
  EXPECT_TRUE(CFEqual(PropertyListSerialization::propertyListFromData(good),
                      CFArray::create({CFString::create("a")})));

  // Real writer output, used below with its last byte cut off. A reader that counts 32 bytes back
  // from the end then finds every trailer field shifted by one.
  auto valid = PropertyListSerialization::dataFromPropertyList(
      CFDictionary::create({{"key", CFArray::create({CFNumber::create(1), CFString::create("text")})}}),
      Format::binary);
  const std::vector<std::uint8_t> cases[] = {
      binaryWith({0xA1, 0x00}, {8}),                          // an array holding itself
      binaryWith({0xA1, 0x05}, {8}),                          // a reference past the last object
      binaryWith({0xA2, 0x01}, {8, 10}),                      // references past the object area
      binaryWith({0x5F, 0x10, 0x7F, 'a'}, {8}),               // a string longer than the file
      binaryWith({0xD1, 0x01, 0x02, 0x10, 0x01, 0x09}, {8, 11, 13}),  // a number as a key
      binaryWith({0x00}, {8}),                                // the null object
      binaryWith({0x80, 0x01}, {8}),                          // a keyed-archive reference
      binaryWith({0x61, 0xD8, 0x00}, {8}),                    // a lone surrogate
      binaryWith({0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {8}),  // 2^64
      binaryWith({0x51, 'a'}, {40}),                          // an offset past the area
      binaryWith({0x51, 'a'}, {8}, 3),                        // a root past the last object
      std::vector<std::uint8_t>(valid.vector().begin(), valid.vector().end() - 1),  // truncated
      std::vector<std::uint8_t>{'b', 'p', 'l', 'i', 's', 't', '0', '0'},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The bytes would not be readable in a message, so the position in the list identifies the
    // case.
    EXPECT_EQ(errorKind([&] { PropertyListSerialization::propertyListFromData(cases[i]); }), Kind::corruptData)
        << "case " << i;
  }
}

TEST(PropertyListTest, SharedContainersInBinaryDataCannotExplode) {
  // Each array refers twice to the next one: 40 levels would expand to 2^40
  // objects.
  std::vector<std::uint8_t> objects;
  // Offsets are collected as the objects grow. An array takes three bytes, so level n starts at 8
  // + 3n: level 0 at 8 and level 39 at 125. The final object lies at 128 and the table at 129, so
  // the positions still fit the one byte that binaryWith allows.
  std::vector<std::uint8_t> offsets;
  for (int level = 0; level < 40; ++level) {
    offsets.push_back(static_cast<std::uint8_t>(8 + objects.size()));
    auto next = static_cast<std::uint8_t>(level + 1);
    objects.insert(objects.end(), {0xA2, next, next});
  }
  offsets.push_back(static_cast<std::uint8_t>(8 + objects.size()));
  // The last arrays refer to this object, number 40, so every reference is in range and none leads
  // back to an earlier level. What is left to refuse is the expansion.
  objects.push_back(0x09);
  EXPECT_EQ(errorKind([&] { PropertyListSerialization::propertyListFromData(binaryWith(objects, offsets)); }),
            Kind::corruptData);
}

// ------------------------------------------------------------ files

class PropertyListFileTest : public ::testing::Test {
 protected:
  // The process id and the test's name keep parallel runs and the tests of this class out of each
  // other's folders. Removing the folder first clears what an interrupted run with the same id may
  // have left.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("plist-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  // Runs also when a test stops at a failed ASSERT, so the folder does not stay behind.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A directory is listed in no particular order. The callers expect a single name; a test that
  // expects more would have to sort the result.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
    return names;
  }

  std::filesystem::path folder_;
};

TEST_F(PropertyListFileTest, WritesAtomicallyAndReadsBackInEitherFormat) {
  auto path = folder_ / "prefs.plist";
  auto first = CFDictionary::create({{"a", CFNumber::create(1)}});
  PropertyListSerialization::writeFile(first, path);
  ::chmod(path.c_str(), 0600);
  auto second = CFDictionary::create({{"b", CFArray::create({CFString::create("x")})}});
  // The file now exists with mode 0600. Replacing it through a temporary file would by itself give
  // it the new file's mode, so the writer has to carry the old one over.
  PropertyListSerialization::writeFile(second, path, Format::binary);

  Format format{};
  EXPECT_TRUE(CFEqual(PropertyListSerialization::readFile(path, &format), second));
  EXPECT_EQ(format, Format::binary);
  EXPECT_EQ(entries(), std::vector<std::string>{"prefs.plist"});  // no temporary file left
  // The word struct is required because stat is also the name of the function called next.
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask removes the file type bits and leaves the permissions.
  EXPECT_EQ(status.st_mode & 0777, 0600u);  // the replaced file's mode is kept

  // An object that cannot be written leaves the file as it was.
  EXPECT_EQ(errorKind([&] { PropertyListSerialization::writeFile(kCFNull(), path); }), Kind::invalidObject);
  // The refused object must be noticed before the file is touched; otherwise the second dictionary
  // would be gone or cut short.
  EXPECT_TRUE(CFEqual(PropertyListSerialization::readFile(path), second));
}

TEST_F(PropertyListFileTest, FileErrorsAreToldApart) {
  EXPECT_EQ(errorKind([&] { PropertyListSerialization::readFile(folder_ / "missing.plist"); }), Kind::fileNotFound);
  // The folder exists but cannot be read as a file, which is a different kind from a missing path.
  EXPECT_EQ(errorKind([&] { PropertyListSerialization::readFile(folder_); }), Kind::fileError);
  // The stream closes at the end of the statement, so the text is on disk before it is read.
  std::ofstream(folder_ / "junk.plist") << "not a property list";
  EXPECT_EQ(errorKind([&] { PropertyListSerialization::readFile(folder_ / "junk.plist"); }), Kind::corruptData);
  EXPECT_EQ(errorKind([&] {
              // For writing, a missing parent folder counts as not found too; the writer does not
              // create it.
              PropertyListSerialization::writeFile(kCFBooleanTrue(), folder_ / "no-such-folder" / "x.plist");
            }),
            Kind::fileNotFound);
  // That this call throws was already checked above through errorKind, which passes on the kind
  // alone. Catching the error here gives access to its errno value.
  try {
    PropertyListSerialization::readFile(folder_ / "missing.plist");
  } catch (const PropertyListError& error) {
    EXPECT_EQ(error.errorNumber(), ENOENT);
  }
  // The failed write has left neither a temporary file nor the missing folder behind.
  EXPECT_EQ(entries(), std::vector<std::string>{"junk.plist"});
}

}  // namespace
}  // namespace platform
