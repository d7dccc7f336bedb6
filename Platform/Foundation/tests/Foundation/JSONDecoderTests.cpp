/*
 * Decodes short JSON texts and checks the values, or the kind, message and coding path of the
 * error. Records shared with other coding tests cover ordinary use, while small types defined here
 * drive the containers by hand and keep what they saw, which makes key order, read positions and
 * inherited decoders visible. Expected failures mostly go through decodingError, which hands the
 * caught error back as a value. The last tests follow user info and a configuration value from the
 * decoder to the type being decoded.
 */
#include "Platform/Foundation/JSONDecoder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Coding/CodingTestTypes.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"

namespace TOVEL_UNITY_ID {

using platform::AnyCodingKey;
using platform::CodingPath;
using platform::Data;
using platform::Date;
using platform::DecodingError;
using platform::JSONDecoder;
using platform::TypeDescriptor;
using codingtest::Address;
using codingtest::Person;
using K = platform::AnyCodingKey;

// ADD_FAILURE does not leave the function, so a placeholder error is returned after an unexpected
// success and the caller's checks can still run.
template <class T>
DecodingError decodingError(std::string_view json, const JSONDecoder& decoder = JSONDecoder()) {
  try {
    decoder.decode<T>(json);
  } catch (const DecodingError& e) {
    return e;
  }
  ADD_FAILURE() << "decoding succeeded: " << json;
  return DecodingError::dataCorrupted({});
}

TEST(JSONDecoderTest, RoundTripsRecordsWrittenByTheEncoder) {
  Person p;
  p.name = "Ada";
  p.age = -3;
  p.nickname = "A/L";
  p.addresses = {{"One", 1}, {"Two", 2}};
  p.tags = {{"x", true}};
  // Negative and fractional, yet exact in binary, so the date can be compared for equality after
  // the round trip.
  p.born = Date(-12.75);
  // The byte 0xff never occurs in valid UTF-8, so these bytes cannot pass through JSON as plain
  // text.
  p.photo = Data::fromString("\x01\x02\xff");
  // 0.1 has no exact binary form, so the text must carry enough digits to give the same float
  // again.
  p.ratio = 0.1f;
  auto data = platform::JSONEncoder().encode(p);
  EXPECT_EQ(JSONDecoder().decode<Person>(data), p);

  // Covers the other state of the optional field: no value must come back as no value.
  p.nickname.reset();
  EXPECT_EQ(JSONDecoder().decode<Person>(platform::JSONEncoder().encode(p)), p);
}

TEST(JSONDecoderTest, ReadsNumbersByTheTargetType) {
  JSONDecoder d;
  // A number written with a fraction still fits an integer when its value is whole; 1.5 below does
  // not.
  EXPECT_EQ(d.decode<std::int64_t>("2.0"), 2);
  EXPECT_EQ(d.decode<double>("1"), 1.0);
  // This is 2^64 - 1. A double holds 53 significant bits and would round it, so the digits must
  // reach the integer without that detour.
  EXPECT_EQ(d.decode<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(d.decode<std::int8_t>("-128"), -128);
  EXPECT_EQ(d.decode<float>("0.1"), 0.1f);
  EXPECT_EQ(d.decode<std::string>("\"\\/\""), "/");
  EXPECT_EQ(d.decode<std::optional<int>>("null"), std::nullopt);
  EXPECT_EQ((d.decode<std::vector<std::optional<int>>>("[1,null]")), (std::vector<std::optional<int>>{1, std::nullopt}));
  // JSON object keys are strings, so the integer key is parsed from "-1".
  EXPECT_EQ((d.decode<std::map<int, int>>("{\"-1\":2}")), (std::map<int, int>{{-1, 2}}));

  struct Case {
    const char* json;
    std::function<void()> decode;
    DecodingError::Kind kind;
    std::string description;
  };
  // The values lie just outside or far outside their types: Int8 ends at 127, 9223372036854775808
  // is one more than the largest Int, and a float ends near 3.4e38. The message for 1e300 shows
  // "1e+300", the parsed number printed again rather than the source text. Numbers and booleans
  // are not converted into each other.
  const std::vector<Case> cases = {
      {"300", [&] { d.decode<std::int8_t>("300"); }, DecodingError::Kind::dataCorrupted,
       "Parsed JSON number <300> does not fit in Int8."},
      {"1.5", [&] { d.decode<std::int64_t>("1.5"); }, DecodingError::Kind::dataCorrupted,
       "Parsed JSON number <1.5> does not fit in Int."},
      {"-1", [&] { d.decode<std::uint32_t>("-1"); }, DecodingError::Kind::dataCorrupted,
       "Parsed JSON number <-1> does not fit in UInt32."},
      {"9223372036854775808", [&] { d.decode<std::int64_t>("9223372036854775808"); },
       DecodingError::Kind::dataCorrupted, "Parsed JSON number <9223372036854775808> does not fit in Int."},
      {"1e300", [&] { d.decode<float>("1e300"); }, DecodingError::Kind::dataCorrupted,
       "Parsed JSON number <1e+300> does not fit in Float."},
      {"1 as Bool", [&] { d.decode<bool>("1"); }, DecodingError::Kind::typeMismatch,
       "Expected to decode Bool but found a number instead."},
      {"true as Int", [&] { d.decode<int>("true"); }, DecodingError::Kind::typeMismatch,
       "Expected to decode Int32 but found a bool instead."},
      {"null as String", [&] { d.decode<std::string>("null"); }, DecodingError::Kind::valueNotFound,
       "Expected String value but found null instead."},
      {"bad base64", [&] { d.decode<Data>("\"***\""); }, DecodingError::Kind::dataCorrupted,
       "Encountered Data is not valid Base64."},
      {"object as array", [&] { d.decode<std::vector<int>>("{}"); }, DecodingError::Kind::typeMismatch,
       "Expected to decode Array<Any> but found a dictionary instead."},
      {"null as record", [&] { d.decode<Address>("null"); }, DecodingError::Kind::valueNotFound,
       "Cannot get keyed decoding container -- found null value instead."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      c.decode();
      ADD_FAILURE() << "decoded";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.context().debugDescription, c.description);
      // Each failing value is the top-level one, so there is no key or index to report.
      EXPECT_TRUE(e.context().codingPath.empty());
    }
  }
}

TEST(JSONDecoderTest, ErrorsCarryPayloadsAndTheElementPath) {
  auto missing = decodingError<std::vector<Address>>(R"([{"street":"a","zip":1},{"street":"b"}])");
  EXPECT_EQ(missing.kind(), DecodingError::Kind::keyNotFound);
  EXPECT_EQ(missing.key(), K("zip", 2));
  // The path stops at the second element, the object that lacks the key; the key itself is
  // reported by key().
  EXPECT_EQ(missing.context().codingPath, (CodingPath{K::index(1)}));
  EXPECT_EQ(missing.context().debugDescription, "No value associated with key \"zip\".");
  EXPECT_EQ(missing.localizedDescription(), "The data couldn\u2019t be read because it is missing.");
  EXPECT_EQ(missing.code(), DecodingError::valueNotFoundErrorCode);

  auto mismatch = decodingError<Person>(
      R"({"name":"n","age":1,"addresses":[{"street":"s","zip":"1"}],"tags":{},"born":0,"photo":"","ratio":0})");
  EXPECT_EQ(mismatch.kind(), DecodingError::Kind::typeMismatch);
  EXPECT_EQ(mismatch.type(), TypeDescriptor::of<std::int32_t>());
  // Here the key exists and its value has the wrong type, so the path goes on through "zip"
  // itself.
  EXPECT_EQ(mismatch.context().codingPath, (CodingPath{K("addresses"), K::index(0), K("zip", 2)}));
  EXPECT_EQ(mismatch.localizedDescription(), "The data couldn\u2019t be read because it isn\u2019t in the correct format.");

  // Reads two numbers in order to run past the end of an array that holds one.
  struct Pair {
    static Pair decode(platform::Decoder& decoder) {
      auto c = decoder.unkeyedContainer();
      c->decode<int>();
      c->decode<int>();
      return {};
    }
  };
  auto end = decodingError<Pair>("[1]");
  EXPECT_EQ(end.kind(), DecodingError::Kind::valueNotFound);
  EXPECT_EQ(end.type(), TypeDescriptor::of<int>());
  // The index is 1, the place where the missing element would have been.
  EXPECT_EQ(end.context().codingPath, (CodingPath{K::index(1)}));
  EXPECT_EQ(end.context().debugDescription, "Unkeyed container is at end.");

  auto invalid = decodingError<int>("[1,");
  EXPECT_EQ(invalid.kind(), DecodingError::Kind::dataCorrupted);
  EXPECT_EQ(invalid.context().debugDescription, "The given data was not valid JSON.");
  // The parser's own error is kept inside the decoding error, so a caller can still find the
  // cause.
  ASSERT_TRUE(invalid.context().underlyingError);
  EXPECT_THROW(std::rethrow_exception(invalid.context().underlyingError), platform::JSONSerializationError);

  // The brackets balance, so only the depth of 600 is at fault. The kind is dataCorrupted rather
  // than typeMismatch, which an array read as an int would give, so the text is refused before its
  // type matters.
  const std::string tooDeep = std::string(600, '[') + std::string(600, ']');
  EXPECT_EQ(decodingError<int>(tooDeep).kind(), DecodingError::Kind::dataCorrupted);
}

struct Flexible {
  enum class Keys { a, b };
  // Found by argument-dependent lookup through the enum, which is a member of this struct. The
  // argument only selects the overload, and its value is not used.
  friend std::span<const platform::CodingKeyEntry<Keys>> codingKeyTable(Keys) {
    static constexpr platform::CodingKeyEntry<Keys> keys[] = {{Keys::a, "a"}, {Keys::b, "b"}};
    return keys;
  }
  std::vector<std::string> keys;
  std::optional<int> a;
  std::optional<int> b;
  std::vector<std::string> list;

  static Flexible decode(platform::Decoder& decoder) {
    auto c = decoder.container<Keys>();
    Flexible f;
    // Records the keys in the order the container gives them, so the test can check that order.
    for (Keys k : c.allKeys()) f.keys.push_back(k == Keys::a ? "a" : "b");
    f.a = c.decodeIfPresent<int>(Keys::a);
    f.b = c.decodeIfPresent<int>(Keys::b);
    return f;
  }
};

TEST(JSONDecoderTest, KeyedContainersListKnownKeysAndTreatNullAsAbsent) {
  auto f = JSONDecoder().decode<Flexible>(R"({"z":1,"b":null,"a":3})");
  // The order is that of the JSON text, not of the enum. "z" has no entry in the key table and is
  // left out, while "b" is listed although its value is null.
  EXPECT_EQ(f.keys, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(f.a, 3);
  EXPECT_EQ(f.b, std::nullopt);
}

// Each step notes its outcome, so the log shows which reads moved the container on and which left
// it in place.
struct Reader {
  std::vector<std::string> log;
  static Reader decode(platform::Decoder& decoder) {
    Reader r;
    auto c = decoder.unkeyedContainer();
    // The first element is the string "s", so this read fails and the index must stay at 0 for the
    // string read that follows.
    try {
      c->decode<int>();
    } catch (const DecodingError&) {
      r.log.push_back("mismatch at " + std::to_string(c->currentIndex()));
    }
    r.log.push_back(c->decode<std::string>());
    // The element is 1, so this says "value" and consumes nothing; the next read still gets the 1.
    r.log.push_back(c->decodeNil() ? "nil" : "value");
    r.log.push_back(c->decodeIfPresent<int>() ? "present" : "absent");
    r.log.push_back(c->decodeIfPresent<int>() ? "present" : "absent");  // consumes the null
    r.log.push_back(c->isAtEnd() ? "end" : "more");
    // Takes the last element, the object at index 3, which is why the path reads "3" and the
    // container is then at its end.
    auto super = c->superDecoder();
    r.log.push_back(platform::codingPathDescription(super->codingPath()));
    r.log.push_back(super->container<AnyCodingKey>().decode<std::string>("k"));
    r.log.push_back(c->isAtEnd() ? "end" : "more");
    return r;
  }
};

TEST(JSONDecoderTest, UnkeyedContainersConsumeOnlySuccessfulReads) {
  auto r = JSONDecoder().decode<Reader>(R"(["s", 1, null, {"k":"v"}])");
  EXPECT_EQ(r.log, (std::vector<std::string>{"mismatch at 0", "s", "value", "present", "absent", "more", "3", "v", "end"}));
}

// The first call reads the key "super". The second names a key that is absent, and its decoder
// reads as null instead of throwing.
struct SuperReader {
  std::string inherited;
  bool missingIsNull = false;
  static SuperReader decode(platform::Decoder& decoder) {
    auto c = decoder.container<AnyCodingKey>();
    SuperReader r;
    r.inherited = c.superDecoder()->singleValueContainer()->decode<std::string>();
    r.missingIsNull = c.superDecoder("other")->singleValueContainer()->decodeNil();
    return r;
  }
};

struct UsesUserInfo {
  std::string seen;
  static UsesUserInfo decode(platform::Decoder& decoder) {
    // Gives a null pointer when the key has no value of the requested type, so a wrong type looks
    // the same as no entry.
    auto* v = decoder.userInfo().get<std::string>(platform::CodingUserInfoKey("mode"));
    return {v ? *v : "absent"};
  }
};

TEST(JSONDecoderTest, SuperDecodersAndUserInfo) {
  auto r = JSONDecoder().decode<SuperReader>(R"({"super":"base"})");
  EXPECT_EQ(r.inherited, "base");
  EXPECT_TRUE(r.missingIsNull);

  JSONDecoder d;
  d.userInfo().set(platform::CodingUserInfoKey("mode"), std::string("strict"));
  // The user info set on the decoder also reaches the elements of an array.
  EXPECT_EQ(d.decode<std::vector<UsesUserInfo>>("[0]")[0].seen, "strict");
  // Replaces the string with an int under the same key, so the lookup as a string finds nothing.
  d.userInfo().set(platform::CodingUserInfoKey("mode"), 1);
  EXPECT_EQ(d.decode<UsesUserInfo>("0").seen, "absent");
}

}  // namespace

namespace TOVEL_UNITY_ID {

// The factor is handed in by the caller of decode and is not part of the JSON.
struct Scaled {
  double value;
  static Scaled decode(platform::Decoder& decoder, const double& factor) {
    return {decoder.singleValueContainer()->decode<double>() * factor};
  }
};

struct HoldsScaled {
  double inner;
  static HoldsScaled decode(platform::Decoder& decoder) {
    auto c = decoder.container<AnyCodingKey>();
    // A keyed container passes the configuration on to the nested value: 0.5 * 10.0 gives 5.0.
    return {c.decode<Scaled>("v", 10.0).value};
  }
};

TEST(JSONDecoderTest, ConfigurationReachesTheDecodedType) {
  // 1.5 * 2.0 is exact in binary, so plain equality is enough.
  EXPECT_EQ(JSONDecoder().decode<Scaled>(platform::Data::fromString("1.5"), 2.0).value, 3.0);
  EXPECT_EQ(JSONDecoder().decode<HoldsScaled>(R"({"v":0.5})").inner, 5.0);
}

}  // namespace
