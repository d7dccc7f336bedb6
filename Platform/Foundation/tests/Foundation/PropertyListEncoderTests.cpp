/*
 * Checks encoding of typed values to property lists, as bytes in the binary and XML formats and as
 * an object tree. Round trips go through PropertyListDecoder and compare the result with the
 * original, while the tree tests look at the type chosen for a number, text, date, data or
 * boolean. The failure tests cover text that a format cannot hold and a second value written to a
 * single-value container.
 */
#include "Platform/Foundation/PropertyListEncoder.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Coding/CodingTestTypes.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/PropertyListDecoder.hpp"

namespace TOVEL_UNITY_ID {

using platform::AnyCodingKey;
using platform::CFTypeRef;
using platform::Data;
using platform::Date;
using platform::EncodingError;
using platform::PropertyListDecoder;
using platform::PropertyListEncoder;
using platform::PropertyListFormat;
using codingtest::Person;

// Collects values at the edges of what the formats must carry. The default member values are the
// sample itself, so Limits{} serves as both input and expected result.
struct Limits {
  std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
  // The same decimal in two widths: 0.1f and 0.1 are different numbers, so a mix-up of float and
  // double on the way shows in the comparison.
  float ratio = 0.1f;
  double precise = 0.1;
  Date far = Date::distantFuture();
  std::optional<std::string> absent;
  std::vector<std::optional<int>> holes = {1, std::nullopt};

  // The order of these calls is the key order that the object tree test expects.
  void encode(platform::Encoder& encoder) const {
    auto c = encoder.container<AnyCodingKey>();
    c.encode(largest, "largest");
    c.encode(smallest, "smallest");
    c.encode(ratio, "ratio");
    c.encode(precise, "precise");
    c.encode(far, "far");
    // An empty optional is still written under its key, as the text "$null", so the tree has seven
    // entries and not six.
    c.encode(absent, "absent");
    c.encode(holes, "holes");
  }
  static Limits decode(platform::Decoder& decoder) {
    auto c = decoder.container<AnyCodingKey>();
    Limits l;
    l.largest = c.decode<std::uint64_t>("largest");
    l.smallest = c.decode<std::int64_t>("smallest");
    l.ratio = c.decode<float>("ratio");
    l.precise = c.decode<double>("precise");
    l.far = c.decode<Date>("far");
    l.absent = c.decode<std::optional<std::string>>("absent");
    l.holes = c.decode<std::vector<std::optional<int>>>("holes");
    return l;
  }
  // Compares member by member and exactly, floating values included, so rounding is not forgiven.
  friend bool operator==(const Limits&, const Limits&) = default;
};

Person samplePerson() {
  Person p;
  p.name = "Ada";
  p.age = 36;
  p.nickname = "A";
  p.addresses = {{"Main St", 12345}};
  p.tags = {{"x", true}};
  // A negative time with a fraction shows which way a format rounds.
  p.born = Date(-1.25);
  p.photo = Data::fromString("\x00\x01\xff");
  p.ratio = 2.5f;
  return p;
}

TEST(PropertyListEncoderTest, RoundTripsThroughBothFormats) {
  for (auto format : {PropertyListFormat::binary, PropertyListFormat::xml}) {
    SCOPED_TRACE(format == PropertyListFormat::xml ? "xml" : "binary");
    PropertyListEncoder encoder;
    encoder.setOutputFormat(format);
    auto person = samplePerson();
    auto bytes = encoder.encode(person);
    // Starts as the format that is not expected, so the check below passes only if the decoder
    // really stores the one it found.
    PropertyListFormat read = format == PropertyListFormat::xml ? PropertyListFormat::binary : PropertyListFormat::xml;
    auto expected = person;
    // Rounding goes down and not towards zero: -1.25 becomes -2, not -1.
    if (format == PropertyListFormat::xml) expected.born = Date(-2);  // XML holds the whole second
    EXPECT_EQ(PropertyListDecoder().decode<Person>(bytes, &read), expected);
    EXPECT_EQ(read, format);
    EXPECT_EQ(PropertyListDecoder().decode<Limits>(encoder.encode(Limits{})), Limits{});
    // A bare number is accepted as the top-level value, without an array or dictionary around it.
    EXPECT_EQ(PropertyListDecoder().decode<std::int8_t>(encoder.encode(std::int8_t{-7})), -7);
  }
  // An encoder with no format set writes binary, recognised by the first eight bytes.
  EXPECT_EQ(std::string(platform::PropertyListEncoder().encode(1).asStringView().substr(0, 8)), "bplist00");
}

TEST(PropertyListEncoderTest, BuildsTheObjectTreeWithThePlatformMapping) {
  CFTypeRef tree = PropertyListEncoder().encodeToPropertyList(Limits{});
  auto dict = platform::cfCast<platform::CFDictionary>(tree);
  ASSERT_TRUE(dict);
  std::vector<std::string> keys;
  for (const auto& entry : *dict) keys.push_back(platform::cfCast<platform::CFString>(entry.key)->string());
  EXPECT_EQ(keys, (std::vector<std::string>{"largest", "smallest", "ratio", "precise", "far", "absent", "holes"}));
  // The largest unsigned 64-bit value does not fit a signed one, so the number must keep an
  // unsigned type.
  EXPECT_EQ(platform::cfCast<platform::CFNumber>(dict->get("largest"))->type(), platform::CFNumberType::uInt64);
  EXPECT_EQ(platform::cfCast<platform::CFNumber>(dict->get("ratio"))->type(), platform::CFNumberType::float32);
  EXPECT_EQ(platform::cfCast<platform::CFDate>(dict->get("far"))->date(), Date::distantFuture());
  // Property lists have no null: an absent value is the text "$null".
  EXPECT_EQ(platform::cfCast<platform::CFString>(dict->get("absent"))->string(), "$null");
  auto holes = platform::cfCast<platform::CFArray>(dict->get("holes"));
  ASSERT_TRUE(holes);
  // An empty element keeps its place in the array, so the indexes of the elements after it would
  // not shift.
  EXPECT_EQ(platform::cfCast<platform::CFString>(holes->at(1))->string(), "$null");

  // Data and booleans keep types of their own in the tree: bytes do not become an array of
  // numbers, nor true the number 1.
  auto data = PropertyListEncoder().encodeToPropertyList(Data::fromString("ab"));
  EXPECT_EQ(platform::cfCast<platform::CFData>(data)->data(), Data::fromString("ab"));
  auto flag = PropertyListEncoder().encodeToPropertyList(true);
  EXPECT_EQ(platform::CFGetTypeID(flag), platform::CFBooleanGetTypeID());
}

struct Labelled {
  std::string label;
  void encode(platform::Encoder& encoder) const { encoder.container<AnyCodingKey>().encode(label, "label"); }
};

TEST(PropertyListEncoderTest, TextTheFormatCannotHoldFailsWithTheUnderlyingError) {
  PropertyListEncoder xml;
  xml.setOutputFormat(PropertyListFormat::xml);
  // Each encoder is paired with a text its format refuses: XML cannot hold the control character
  // 7, and the byte 0xff on its own is not valid UTF-8, which the default binary encoder rejects.
  for (const auto& [encoder, label] : {std::pair{xml, std::string("bell\x07")},
                                       std::pair{PropertyListEncoder(), std::string("\xff")}}) {
    try {
      encoder.encode(Labelled{label});
      ADD_FAILURE() << "encoded";
    } catch (const EncodingError& e) {
      EXPECT_EQ(e.context().debugDescription, "Unable to encode the given top-level value as a property list.");
      // The error names the type of the top-level value that was passed in, not that of the string
      // inside it.
      EXPECT_EQ(e.valueType().name(), "Labelled");
      ASSERT_TRUE(e.context().underlyingError);
      EXPECT_THROW(std::rethrow_exception(e.context().underlyingError), platform::PropertyListError);
    }
  }
  // The binary format holds control characters.
  EXPECT_NO_THROW(PropertyListEncoder().encode(Labelled{"bell\x07"}));
}

/// Writes two texts through one single-value container.
struct TwoTexts {
  // The second write is the one that must fail. Its text is a view into a local string that is
  // gone once the exception has left this method.
  void encode(platform::Encoder& encoder) const {
    std::string first = "first";
    encoder.singleValueContainer()->encode(std::string_view(first));
    std::string second = "again";
    encoder.singleValueContainer()->encode(std::string_view(second));
  }
};

TEST(PropertyListEncoderTest, ASecondSingleTextIsReportedAsAnOwnedText) {
  try {
    PropertyListEncoder().encodeToPropertyList(TwoTexts{});
    ADD_FAILURE() << "encoded";
  } catch (const EncodingError& e) {
    // The error outlives the encode, so it keeps a copy of the text.
    const auto* text = std::any_cast<std::string>(&e.value());
    // The pointer form of any_cast gives null when another type is held, such as a string_view, so
    // this proves that the error owns its text. It must stop the test, since the next line reads
    // through the pointer.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, "again");
    EXPECT_EQ(e.context().debugDescription,
              "Attempt to encode value through single value container when previously value already encoded.");
  }
}

}  // namespace
