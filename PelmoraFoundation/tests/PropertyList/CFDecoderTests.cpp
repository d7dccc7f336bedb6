/*
 * Checks how CFDecoder turns single CoreFoundation objects into values, and which errors it raises
 * when an object does not fit. Tests call decode on an object directly, or use inspect to reach
 * the inner decoder during a decode. Expected failure texts contain the numeric type ID of the
 * received object, which typeIDText takes from the platform so that no number is fixed here. The
 * last test covers the static deserialize checks, which need no decoder object and take the coding
 * path as a function.
 */
#include <gtest/gtest.h>

#include <vector>

#include "PropertyList/CFCodingTestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::CFTypeRef;
using platform::DecodingError;
using testing::cfInt;
using testing::cfString;
using testing::inspect;
using testing::pathTexts;
using testing::thrown;

std::string typeIDText(CFTypeRef object) { return std::to_string(platform::CFGetTypeID(object)); }

// ---------------------------------------------------------------- reading single values

TEST(CFDecoderTest, SingleValuesAcceptTheirObjectsAndConvertWithoutRangeChecks) {
  CFDecoder decoder;
  EXPECT_EQ(decoder.decode<std::int64_t>(platform::kCFBooleanTrue()), 1);
  EXPECT_EQ(decoder.decode<double>(platform::kCFBooleanFalse()), 0.0);
  // 300 does not fit in eight signed bits and wraps: 300 - 256 = 44. The next line drops the
  // fraction, so 2.9 becomes 2, while 2 reads as true and 0.0 as false.
  EXPECT_EQ(decoder.decode<std::int8_t>(cfInt(300)), 44);
  EXPECT_EQ(decoder.decode<std::uint32_t>(platform::CFNumber::create(2.9)), 2u);
  EXPECT_TRUE(decoder.decode<bool>(cfInt(2)));
  EXPECT_FALSE(decoder.decode<bool>(platform::CFNumber::create(0.0)));
}

TEST(CFDecoderTest, BooleansReadTheFirstFiveCharactersOfAText) {
  // Upper and lower case are treated alike in these texts. "falsehood" passes because its first
  // five characters spell "false".
  const std::vector<std::pair<std::string, bool>> accepted = {
      {"YES", true}, {"True", true}, {"1", true}, {"no", false}, {"0", false}, {"FALSE", false}, {"falsehood", false}};
  CFDecoder decoder;
  for (const auto& [text, value] : accepted) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decoder.decode<bool>(cfString(text)), value);
  }
  // A cut at five characters leaves short texts whole, so "10" and "yes!" match no literal. The
  // combining accent after "false" belongs to the fifth character, which is then no plain "e", and
  // the accented U in the last text is not folded to "U".
  for (std::string text : {"maybe", "", "10", "yes!", "false\u0301", "TR\u00DCE"}) {
    SCOPED_TRACE(text);
    auto error = thrown<DecodingError>([&] { decoder.decode<bool>(cfString(text)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(error->context().debugDescription,
              "A CFString was received but its value is a non supported boolean literal. Value received: '" + text + "'");
  }
}

TEST(CFDecoderTest, AFailedTypeTestNamesTheReceivedObject) {
  // `received` is the object that the failing check looks at, which in the container rows is the
  // element and not the array around it. Both the type name and the type ID in the error are
  // expected to come from it.
  struct Case {
    std::string name;
    std::function<void(const CFDecoder&)> decode;
    CFTypeRef received;
    std::string sentence;
  };
  const auto number = cfInt(5);
  const auto text = cfString("x");
  const std::vector<Case> cases = {
      {"string", [&](const CFDecoder& d) { d.decode<std::string>(number); }, number, "A CFString was expected."},
      {"int", [&](const CFDecoder& d) { d.decode<int>(text); }, text, "A CFBoolean or CFNumber was expected."},
      {"bool", [&](const CFDecoder& d) { d.decode<bool>(platform::kCFNull()); }, platform::kCFNull(),
       "A CFBoolean, CFNumber, or CFString was expected."},
      {"date in a container",
       [&](const CFDecoder& d) { d.decode<std::vector<platform::Date>>(platform::CFArray::create({text})); }, text,
       "A CFDate was expected."},
      {"url in a container",
       [&](const CFDecoder& d) { d.decode<std::vector<platform::URL>>(platform::CFArray::create({number})); }, number,
       "A CFURL was expected."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFDecoder decoder;
    auto error = thrown<DecodingError>([&] { c.decode(decoder); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(error->type()->name(), platform::CFCopyTypeIDDescription(platform::CFGetTypeID(c.received)));
    EXPECT_EQ(error->context().debugDescription, c.sentence + " CFTypeID received: " + typeIDText(c.received));
  }
}

TEST(CFDecoderTest, TopLevelObjectsAreTakenDirectlyOnlyAsTheirOwnType) {
  CFDecoder decoder;
  const auto url = *platform::URL::fromString("https://example.com/");
  EXPECT_EQ(decoder.decode<platform::URL>(platform::CFURL::create(url)), url);
  EXPECT_EQ(decoder.decode<platform::CFNullRef>(platform::kCFNull()), platform::kCFNull());

  // Without extended types a URL decodes itself, from its keyed coded form.
  decoder.setAllowExtendedTypes(false);
  // Dates do not depend on the option: a date object is still read directly when extended types
  // are off.
  EXPECT_EQ(decoder.decode<platform::Date>(platform::CFDate::create(platform::Date(3))), platform::Date(3));
  auto error = thrown<DecodingError>([&] { decoder.decode<platform::URL>(platform::CFURL::create(url)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->context().debugDescription,
            "Expected to decode a keyed container but found a CF reference of type ID '" +
                typeIDText(platform::CFURL::create(url)) + "' instead");
}

TEST(CFDecoderTest, SingleValueNilIsTrueOnlyForTheNullObject) {
  CFDecoder decoder;
  for (const auto& [object, isNil] : std::vector<std::pair<CFTypeRef, bool>>{
           {platform::kCFNull(), true}, {cfInt(0), false}, {cfString(""), false}}) {
    // Starts as the opposite of the expected answer, so the check also fails when the body never
    // runs.
    bool seen = !isNil;
    inspect(decoder, object, [&](platform::Decoder& d) { seen = d.singleValueContainer()->decodeNil(); });
    EXPECT_EQ(seen, isNil);
  }
}

TEST(CFDecoderTest, ContainersOfTheWrongObjectFail) {
  // `keyed` chooses both the container that is requested and the type name expected in the error.
  struct Case {
    CFTypeRef object;
    bool keyed;
    DecodingError::Kind kind;
    std::string description;
  };
  const auto text = cfString("x");
  const std::vector<Case> cases = {
      {platform::kCFNull(), true, DecodingError::Kind::valueNotFound,
       "Cannot get keyed decoding container -- found null value instead"},
      {text, true, DecodingError::Kind::typeMismatch,
       "Expected to decode a keyed container but found a CF reference of type ID '" + typeIDText(text) + "' instead"},
      {platform::kCFNull(), false, DecodingError::Kind::valueNotFound,
       "Cannot get unkeyed decoding container -- found null value instead"},
      {text, false, DecodingError::Kind::typeMismatch,
       "Expected to decode a unkeyed container but found a CF instance of type ID '" + typeIDText(text) + "' instead"},
  };
  CFDecoder decoder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto error = thrown<DecodingError>([&] {
      inspect(decoder, platform::CFDictionary::create({{"k", c.object}}), [&](platform::Decoder& d) {
        // The object sits under "k" and is reached through a super decoder, which passes it on
        // without checking its type. The failure thus comes from the container request, and the
        // path has a component to compare.
        auto nested = d.container<platform::AnyCodingKey>().superDecoder(platform::AnyCodingKey("k"));
        if (c.keyed) {
          nested->container<platform::AnyCodingKey>();
        } else {
          nested->unkeyedContainer();
        }
      });
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    // The error names the shape that was asked for, unlike the failed type tests above, which name
    // the type received.
    EXPECT_EQ(error->type()->name(), c.keyed ? "Dictionary<String, Any>" : "Array<Any>");
    EXPECT_EQ(error->context().debugDescription, c.description);
    EXPECT_EQ(pathTexts(error->context().codingPath), std::vector<std::string>{"k"});
  }
}

// ---------------------------------------------------------------- static checks

TEST(CFDecoderTest, StaticChecksAcceptTheirKindAndBuildThePathOnlyOnFailure) {
  using D = CFDecoder;
  const auto url = *platform::URL::fromString("file:///tmp/");
  // A boolean is accepted where a number is asked for and comes back as a number object: true
  // becomes a 64-bit integer with the value 1.
  auto numberFromBoolean = D::deserialize<platform::CFNumberRef>(platform::kCFBooleanTrue());
  EXPECT_EQ(numberFromBoolean->type(), platform::CFNumberType::sInt64);
  EXPECT_EQ(numberFromBoolean->integerValue(), 1);
  EXPECT_EQ(D::deserialize<std::string>(cfString("s")), "s");
  EXPECT_EQ(D::deserialize<platform::URL>(platform::CFURL::create(url)), url);
  EXPECT_TRUE(D::deserialize<platform::CFSetRef>(platform::CFSet::create()));
  EXPECT_TRUE(D::deserialize<platform::CFAttributedStringRef>(platform::CFAttributedString::create("a")));

  // The path is passed as a function, and `built` counts its calls: none after the successful
  // check, then one for each failure.
  int built = 0;
  auto path = [&] {
    ++built;
    return platform::CodingPath{platform::AnyCodingKey("attribute")};
  };
  D::deserialize<platform::CFArrayRef>(platform::CFArray::create(), path);
  EXPECT_EQ(built, 0);

  const std::vector<std::pair<std::function<void()>, std::string>> failures = {
      {[&] { D::deserialize<platform::CFDictionaryRef>(cfInt(1), path); }, "A CFDictionary was expected."},
      {[&] { D::deserialize<platform::CFNullRef>(cfInt(1), path); }, "A CFNull was expected."},
      {[&] { D::deserialize<platform::CFSetRef>(cfInt(1), path); }, "A CFSet was expected."},
      {[&] { D::deserialize<platform::CFRunLoopTimerRef>(cfInt(1), path); }, "A CFRunLoopTimer was expected."},
      {[&] { D::deserialize<platform::TimeZone>(cfInt(1), path); }, "A CFTimeZone was expected."},
      {[&] { D::deserialize<platform::Locale>(cfInt(1), path); }, "A CFLocale was expected."},
      {[&] { D::deserialize<platform::CFNumberRef>(cfString("1"), path); }, "A CFBoolean or CFNumber was expected."},
  };
  for (const auto& [check, sentence] : failures) {
    auto error = thrown<DecodingError>(check);
    ASSERT_TRUE(error);
    // Only the start is compared, because the full text goes on with the type ID of the received
    // object.
    EXPECT_EQ(error->context().debugDescription.substr(0, sentence.size()), sentence);
    EXPECT_EQ(pathTexts(error->context().codingPath), std::vector<std::string>{"attribute"});
  }
  // Seven failing checks must give exactly seven calls, so a failure builds its path once and not
  // again.
  EXPECT_EQ(built, static_cast<int>(failures.size()));
}

}  // namespace
}  // namespace pelmora
