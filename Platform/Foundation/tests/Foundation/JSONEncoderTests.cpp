/*
 * Encodes small values with JSONEncoder and compares the whole output text, or catches the
 * EncodingError and checks what it carries. The success checks mostly go through encoded(), which
 * makes a fresh encoder for each call, so user info set in one test cannot reach another; the user
 * info test builds its own encoder. Error details are read through encodingError(), which returns
 * the caught error. The local structs each drive the container calls by hand, to reach nulls,
 * super encoders, paths and container conflicts that plain values do not produce.
 */
#include "Platform/Foundation/JSONEncoder.hpp"

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Coding/CodingTestTypes.hpp"

namespace TOVEL_UNITY_ID {

using platform::AnyCodingKey;
using platform::CodingPath;
using platform::Data;
using platform::Date;
using platform::EncodingError;
using platform::JSONEncoder;
using codingtest::Address;
using codingtest::Person;

std::string text(const Data& data) { return std::string(data.asStringView()); }

template <class T>
std::string encoded(const T& value) {
  return text(JSONEncoder().encode(value));
}

Person samplePerson() {
  Person p;
  p.name = "Ada/Lovelace";
  p.age = 36;
  p.addresses = {{"Main St", 12345}};
  p.tags = {{"b", true}, {"a", false}};
  p.born = Date(1.5);
  p.photo = Data::fromString("hi");
  // A float, so the expected 0.1 also shows that digits are chosen for the float itself; widened
  // to double, it would read 0.10000000149011612.
  p.ratio = 0.1f;
  return p;
}

TEST(JSONEncoderTest, WritesRecordsWithThePlatformDefaults) {
  // The tags were given as b, a but come out as a, b, and the photo bytes "hi" come out as the
  // Base64 text aGk=.
  EXPECT_EQ(encoded(samplePerson()),
            "{\"name\":\"Ada\\/Lovelace\",\"age\":36,\"addresses\":[{\"street\":\"Main St\",\"zip\":12345}],"
            "\"tags\":{\"a\":false,\"b\":true},\"born\":1.5,\"photo\":\"aGk=\",\"ratio\":0.1}");
}

TEST(JSONEncoderTest, WritesTopLevelFragmentsAndNumbersThePlatformWay) {
  EXPECT_EQ(encoded(1.0), "1");
  EXPECT_EQ(encoded(0.1), "0.1");
  // 2^64 - 1 fits neither a signed 64-bit integer nor a double exactly, so it comes out right only
  // if it stays unsigned all the way.
  EXPECT_EQ(encoded(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(encoded(std::int8_t{-5}), "-5");
  EXPECT_EQ(encoded(std::string("a/b")), "\"a\\/b\"");
  EXPECT_EQ(encoded(true), "true");
  EXPECT_EQ(encoded(Date(0.25)), "0.25");
  EXPECT_EQ(encoded(Data::fromString("hi")), "\"aGk=\"");
  EXPECT_EQ(encoded(std::optional<int>()), "null");
  EXPECT_EQ(encoded(std::vector<std::optional<float>>{1.5f, std::nullopt}), "[1.5,null]");
  // Integer keys turn into member names, in the order of the map: -1 before 2.
  EXPECT_EQ(encoded(std::map<int, std::string>{{2, "b"}, {-1, "a"}}), "{\"-1\":\"a\",\"2\":\"b\"}");
}

struct Explicit {
  void encode(platform::Encoder& encoder) const {
    auto c = encoder.container<AnyCodingKey>();
    c.encodeNil("nil");
    c.encode(std::optional<int>(), "absent");  // a value that encodes null
    // Unlike encode() with an empty optional, which writes null, this leaves no member at all.
    c.encodeIfPresent(std::optional<int>(), "skipped");
    c.encode(1, "twice");
    // A second write under a key replaces the first, so the expected text has "twice" once, with
    // 2.
    c.encode(2, "twice");
    // Asking for the container is enough to create the member: nothing is written into it, and the
    // output still has "empty":{}.
    auto nested = c.nestedContainer<AnyCodingKey>("empty");
    (void)nested;
  }
};

TEST(JSONEncoderTest, KeyedWritesNullsReplacementsAndEmptyNestedContainers) {
  EXPECT_EQ(encoded(Explicit{}), "{\"nil\":null,\"absent\":null,\"twice\":2,\"empty\":{}}");
}

// Returns a copy of the EncodingError that encoding the value throws. If nothing is thrown, the
// test is marked failed and an empty error is returned, so the caller runs on and its own checks
// fail too. Other exception types pass through.
template <class T>
EncodingError encodingError(const T& value) {
  try {
    JSONEncoder().encode(value);
  } catch (const EncodingError& e) {
    return e;
  }
  ADD_FAILURE() << "encoding succeeded";
  return EncodingError(std::any(), "", platform::TypeDescriptor("none"), {});
}

struct NonFinite {
  double value;
  void encode(platform::Encoder& encoder) const {
    auto c = encoder.container<AnyCodingKey>();
    auto list = c.nestedUnkeyedContainer("list");
    // Takes index 0, so the number under test sits at index 1 and the expected path is list, 1.
    list->encode(1);
    list->encode(value);
  }
};

TEST(JSONEncoderTest, NonFiniteNumbersFailWithTheValueAndItsPath) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto e = encodingError(NonFinite{bad});
    EXPECT_EQ(e.kind(), EncodingError::Kind::invalidValue);
    EXPECT_EQ(e.context().codingPath, (CodingPath{AnyCodingKey("list"), AnyCodingKey::index(1)}));
    // The pointer form of any_cast gives null when the error holds another type, so this must stop
    // the test before the next line dereferences it.
    ASSERT_NE(std::any_cast<double>(&e.value()), nullptr);
    // NaN is unequal even to itself, so the two are compared through isnan.
    EXPECT_EQ(std::isnan(bad), std::isnan(*std::any_cast<double>(&e.value())));
    EXPECT_EQ(e.valueDescription(), std::isnan(bad) ? "nan" : "inf");
    EXPECT_EQ(e.context().debugDescription, "Unable to encode Double." + e.valueDescription() + " directly in JSON.");
    EXPECT_EQ(e.localizedDescription(), "The data couldn\u2019t be written because it isn\u2019t in the correct format.");
  }
  EXPECT_THROW(encoded(std::numeric_limits<float>::quiet_NaN()), EncodingError);
  // The byte 0xff cannot occur in UTF-8, so the string has no JSON form.
  EXPECT_THROW(encoded(std::string("\xff")), EncodingError);
}

struct EncodesNothing {
  void encode(platform::Encoder&) const {}
};

// Mode 0 writes two values into one single-value container, and mode 1 asks for an array and then
// an object; both must throw. Mode 2 asks for the same kind twice, which is allowed: both calls
// reach one object, giving a and b side by side.
struct Conflict {
  int mode;
  void encode(platform::Encoder& encoder) const {
    if (mode == 0) {
      auto single = encoder.singleValueContainer();
      single->encode(1);
      single->encode(2);
    } else if (mode == 1) {
      encoder.unkeyedContainer()->encode(1);
      encoder.container<AnyCodingKey>().encode(2, "x");
    } else {
      encoder.container<AnyCodingKey>().encode(1, "a");
      encoder.container<AnyCodingKey>().encode(2, "b");  // the same object again
    }
  }
};

TEST(JSONEncoderTest, TopLevelWithoutValueAndContainerConflictsFail) {
  auto nothing = encodingError(EncodesNothing{});
  EXPECT_EQ(nothing.context().debugDescription, "Top-level EncodesNothing did not encode any values.");
  EXPECT_TRUE(nothing.context().codingPath.empty());
  // Inside a container, a value that encodes nothing becomes an empty object.
  EXPECT_EQ(encoded(std::vector<EncodesNothing>(2)), "[{},{}]");

  EXPECT_THROW(encoded(Conflict{0}), EncodingError);
  EXPECT_THROW(encoded(Conflict{1}), EncodingError);
  EXPECT_EQ(encoded(Conflict{2}), "{\"a\":1,\"b\":2}");
}

// Notes the coding path seen at several depths. The vector is borrowed, not owned, and must
// outlive the encoding; a pointer lets the const encode() append to it.
struct PathRecorder {
  std::vector<CodingPath>* seen;
  void encode(platform::Encoder& encoder) const {
    auto c = encoder.container<AnyCodingKey>();
    c.encode(codingtest::PathProbe{seen}, "probe");
    auto list = c.nestedUnkeyedContainer("list");
    list->encode(1);
    list->encode(codingtest::PathProbe{seen});
    // The list already holds two elements, so the nested container gets index 2.
    auto inner = list->nestedContainer<AnyCodingKey>();
    seen->push_back(inner.codingPath());
    auto super = c.superEncoder();
    seen->push_back(super->codingPath());
    seen->push_back(c.superEncoder("base")->codingPath());
  }
};

TEST(JSONEncoderTest, CodingPathsGrowByKeyAndIndex) {
  std::vector<CodingPath> seen;
  // The recorder is wrapped in a vector so that each path starts with index 0, showing that paths
  // continue from the enclosing container.
  encoded(std::vector<PathRecorder>{PathRecorder{&seen}});
  using K = AnyCodingKey;
  const std::vector<CodingPath> expected = {
      {K::index(0), K("probe")},
      {K::index(0), K("list"), K::index(1)},
      {K::index(0), K("list"), K::index(2)},
      {K::index(0), K("super")},
      {K::index(0), K("base")},
  };
  EXPECT_EQ(seen, expected);
}

// Super encoders are requested early and filled late. "super" is requested before "own" is written
// yet lands after it, and the list reads [1,2] although the encoder for the 2 was requested before
// the 1 was written.
struct SuperWriter {
  void encode(platform::Encoder& encoder) const {
    auto c = encoder.container<AnyCodingKey>();
    auto super = c.superEncoder();
    c.encode(1, "own");
    super->container<AnyCodingKey>().encode(true, "inherited");  // written under "super" once produced
    auto list = c.nestedUnkeyedContainer("list");
    auto late = list->superEncoder();
    list->encode(1);
    late->singleValueContainer()->encode(2);  // takes the position free when it is produced
  }
};

TEST(JSONEncoderTest, SuperEncodersWriteWhenTheyProduceAValue) {
  EXPECT_EQ(encoded(SuperWriter{}), "{\"own\":1,\"super\":{\"inherited\":true},\"list\":[1,2]}");
}

// Takes a second encode() argument, which is the one passed to JSONEncoder::encode: 1.5 * 2.0 is
// written as 3.
struct Scaled {
  double value;
  void encode(platform::Encoder& encoder, const double& factor) const {
    encoder.singleValueContainer()->encode(value * factor);
  }
};

struct ReadsUserInfo {
  void encode(platform::Encoder& encoder) const {
    static const platform::CodingUserInfoKey key("mode");
    // The pointer is null when the key is unset or holds another type, hence the fallback below.
    auto* mode = encoder.userInfo().get<std::string>(key);
    encoder.singleValueContainer()->encode(mode ? *mode : std::string("absent"));
  }
};

TEST(JSONEncoderTest, ConfigurationAndUserInfoReachTheValue) {
  EXPECT_EQ(text(JSONEncoder().encode(Scaled{1.5}, 2.0)), "3");

  JSONEncoder encoder;
  encoder.userInfo().set(platform::CodingUserInfoKey("mode"), std::string("text"));
  // Wrapping the value in a vector shows that user info also reaches nested elements.
  EXPECT_EQ(text(encoder.encode(std::vector<ReadsUserInfo>(1))), "[\"text\"]");
  encoder.userInfo().set(platform::CodingUserInfoKey("mode"), 42);  // another type reads as absent
  EXPECT_EQ(text(encoder.encode(ReadsUserInfo{})), "\"absent\"");
}

}  // namespace
