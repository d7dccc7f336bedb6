/*
 * Checks decoding of typed values from property list objects and from raw bytes. Most tests build
 * the object tree in memory, decode it and compare either the value or the details of the
 * DecodingError: its kind, description, missing key, path and underlying error. Small local types
 * with a static decode method give access to the keyed container, which the decoder hands to them.
 */
#include "Platform/Foundation/PropertyListDecoder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Coding/CodingTestTypes.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace TOVEL_UNITY_ID {

using platform::AnyCodingKey;
using platform::CFArray;
using platform::CFDictionary;
using platform::CFNumber;
using platform::CFString;
using platform::CFTypeRef;
using platform::CodingPath;
using platform::DecodingError;
using platform::PropertyListDecoder;
using platform::TypeDescriptor;
using codingtest::Address;
using K = platform::AnyCodingKey;

CFTypeRef str(std::string_view s) { return CFString::create(s); }
// Hands the number on in the C++ type of the argument, so a test chooses between integer and
// floating input by the literal it writes.
template <class N>
CFTypeRef num(N n) {
  return CFNumber::create(n);
}

TEST(PropertyListDecoderTest, ReadsNumbersOnlyWhenTheTypeHoldsThemExactly) {
  PropertyListDecoder d;
  EXPECT_EQ(d.decode<std::int8_t>(num(std::int64_t{-128})), -128);
  // A floating number without a fraction may be read as an integer; 1.5 in the table below may
  // not.
  EXPECT_EQ(d.decode<std::int64_t>(num(2.0)), 2);
  EXPECT_EQ(d.decode<double>(num(std::int32_t{7})), 7.0);
  // 0.5 is a power of two and so exact in both widths. 0.1 is not: narrowing the double to float
  // changes its value, which is why the table expects an error for it.
  EXPECT_EQ(d.decode<float>(num(0.5)), 0.5f);
  EXPECT_EQ(d.decode<bool>(platform::kCFBooleanTrue()), true);
  // The text "$null" stands for an absent value, since property lists have no null. An optional
  // reads it as empty, whereas a plain String in the table below fails with valueNotFound.
  EXPECT_EQ(d.decode<std::optional<int>>(str("$null")), std::nullopt);
  EXPECT_EQ(d.decode<std::optional<int>>(platform::kCFNull()), std::nullopt);

  // The decode call is wrapped in a function so that cases with different target types fit into
  // one table.
  struct Case {
    const char* name;
    std::function<void()> decode;
    DecodingError::Kind kind;
    std::string description;
  };
  // Two kinds of failure are kept apart: a number outside what the type holds, such as 300 in Int8
  // with its maximum of 127, is corrupt data, while a value of another sort is a type mismatch.
  // Booleans and numbers do not stand in for one another in either direction.
  const std::vector<Case> cases = {
      {"300 as Int8", [&] { d.decode<std::int8_t>(num(300)); }, DecodingError::Kind::dataCorrupted,
       "Parsed property list number <300> does not fit in Int8."},
      {"1.5 as Int", [&] { d.decode<std::int64_t>(num(1.5)); }, DecodingError::Kind::dataCorrupted,
       "Parsed property list number <1.5> does not fit in Int."},
      {"0.1 as Float", [&] { d.decode<float>(num(0.1)); }, DecodingError::Kind::dataCorrupted,
       "Parsed property list number <0.1> does not fit in Float."},
      {"-1 as UInt", [&] { d.decode<std::uint64_t>(num(-1)); }, DecodingError::Kind::dataCorrupted,
       "Parsed property list number <-1> does not fit in UInt."},
      {"true as Int", [&] { d.decode<int>(platform::kCFBooleanTrue()); }, DecodingError::Kind::typeMismatch,
       "Expected to decode Int32 but found a bool instead."},
      {"1 as Bool", [&] { d.decode<bool>(num(1)); }, DecodingError::Kind::typeMismatch,
       "Expected to decode Bool but found a number instead."},
      {"$null as String", [&] { d.decode<std::string>(str("$null")); }, DecodingError::Kind::valueNotFound,
       "Expected String value but found null instead."},
      {"text as Date", [&] { d.decode<platform::Date>(str("today")); }, DecodingError::Kind::typeMismatch,
       "Expected to decode Date but found a string instead."},
      {"array as record", [&] { d.decode<Address>(CFArray::create()); }, DecodingError::Kind::typeMismatch,
       "Expected to decode Dictionary<String, Any> but found an array instead."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.decode();
      // Reached only when nothing was thrown; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "decoded";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.context().debugDescription, c.description);
    }
  }
}

TEST(PropertyListDecoderTest, KeyedReadsSkipNonTextKeysAndReportPaths) {
  // The address has a street but no zip, which is what makes the nested decode further down fail.
  auto inner = CFDictionary::create({{"street", str("s")}});
  auto outer = CFDictionary::create();
  outer->set(num(7), str("number key"));
  outer->set("list", CFArray::create({inner}));

  struct Keys {
    std::vector<std::string> keys;
    static Keys decode(platform::Decoder& decoder) {
      Keys k;
      for (const auto& key : decoder.container<AnyCodingKey>().allKeys()) k.keys.push_back(key.stringValue());
      return k;
    }
  };
  // The entry under the number 7 has no text key, so it is left out of the listing without an
  // error.
  EXPECT_EQ(PropertyListDecoder().decode<Keys>(outer).keys, std::vector<std::string>{"list"});

  struct Nested {
    static Nested decode(platform::Decoder& decoder) {
      decoder.container<AnyCodingKey>().decode<std::vector<Address>>("list");
      return {};
    }
  };
  try {
    PropertyListDecoder().decode<Nested>(outer);
    ADD_FAILURE() << "decoded";
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(e.key(), K("zip", 2));
    // The path leads to the container that lacks the key: the entry "list", then its first
    // element. The missing key itself is not part of the path but is reported apart from it.
    EXPECT_EQ(e.context().codingPath, (CodingPath{K("list"), K::index(0)}));
  }
}

TEST(PropertyListDecoderTest, BytesThatAreNoPropertyListFailWithTheUnderlyingError) {
  try {
    PropertyListDecoder().decode<int>(platform::Data::fromString("not a plist"));
    ADD_FAILURE() << "decoded";
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(e.context().debugDescription, "The given data was not a valid property list.");
    // Must stop the test when empty, because rethrowing a null exception pointer is undefined.
    ASSERT_TRUE(e.context().underlyingError);
    EXPECT_THROW(std::rethrow_exception(e.context().underlyingError), platform::PropertyListError);
  }
}

}  // namespace
