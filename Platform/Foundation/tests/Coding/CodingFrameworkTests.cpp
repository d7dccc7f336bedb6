/*
 * Checks the building blocks that the coders share: coding keys, coding paths, user info, value
 * descriptions and error payloads. Most tests call these directly; the reader and corrupted-data
 * tests go through JSONDecoder, because they need real containers. Address supplies the enum keys,
 * with a table in which street has just a text and zip also has the integer 2.
 */
#include "Platform/Coding/Codable.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Coding/CodingTestTypes.hpp"
#include "Platform/Coding/CodingPathLink.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"

namespace TOVEL_UNITY_ID {

using platform::AnyCodingKey;
using platform::CodingKeyTraits;
using platform::CodingPath;
using platform::DecodingError;
using codingtest::Address;
using K = platform::AnyCodingKey;

TEST(CodingKeyTest, EnumTablesAndAnyCodingKeyConvertBothWays) {
  using Traits = CodingKeyTraits<Address::Keys>;
  EXPECT_EQ(Traits::stringValue(Address::Keys::zip), "zip");
  // The integer comes from the key table, not from the enumerator, whose own value is 1.
  EXPECT_EQ(Traits::intValue(Address::Keys::zip), 2);
  EXPECT_EQ(Traits::intValue(Address::Keys::street), std::nullopt);
  EXPECT_EQ(Traits::fromStringValue("street"), Address::Keys::street);
  EXPECT_EQ(Traits::fromStringValue("city"), std::nullopt);
  EXPECT_EQ(Traits::fromIntValue(2), Address::Keys::zip);
  // Although street is enumerator 0, its table entry has no integer, so 0 names no key.
  EXPECT_EQ(Traits::fromIntValue(0), std::nullopt);
  EXPECT_EQ(platform::toAnyCodingKey(Address::Keys::zip), K("zip", 2));

  // The type-erased view of the same table: lookups return an AnyCodingKey carrying both text and
  // integer.
  const auto& type = platform::codingKeyType<Address::Keys>();
  EXPECT_EQ(type.name(), "Keys");
  EXPECT_EQ(type.fromStringValue("super"), std::nullopt);
  EXPECT_EQ(type.fromIntValue(2), K("zip", 2));

  // An index key keeps its number and spells it in decimal, sign included.
  EXPECT_EQ(K::index(-7).stringValue(), "-7");
  EXPECT_EQ(K::index(-7).intValue(), -7);
  EXPECT_EQ(K("x").intValue(), std::nullopt);
  EXPECT_EQ(platform::codingPathDescription({K("a"), K::index(0), K("b")}, ", "), "a, 0, b");
  EXPECT_EQ(platform::codingPathDescription({}), "");
}

/// A class key that makes its text on demand, as an index key does.
class NumberOrTextKey {
 public:
  explicit NumberOrTextKey(std::int64_t n) : number_(n) {}
  explicit NumberOrTextKey(std::string text) : text_(std::move(text)) {}
  // Returned by value and too long for the usual inline string buffer, so code that kept a view of
  // this temporary would be left with freed memory.
  std::string stringValue() const { return number_ ? std::to_string(*number_) + " (a longer text than fits inline)" : text_; }
  std::optional<std::int64_t> intValue() const { return number_; }
  // Accepts any text, so allKeys() below can list every key of the object.
  static std::optional<NumberOrTextKey> fromStringValue(std::string_view s) { return NumberOrTextKey(std::string(s)); }
  static std::optional<NumberOrTextKey> fromIntValue(std::int64_t i) { return NumberOrTextKey(i); }

 private:
  std::optional<std::int64_t> number_;
  std::string text_;
};

TEST(CodingKeyTest, ClassKeysMayMakeTheirTextOnDemand) {
  static_assert(platform::CodingKey<NumberOrTextKey>);
  EXPECT_EQ(platform::toAnyCodingKey(NumberOrTextKey(12)), K("12 (a longer text than fits inline)", 12));
  struct Reader {
    std::vector<std::string> keys;
    static Reader decode(platform::Decoder& decoder) {
      auto c = decoder.container<NumberOrTextKey>();
      Reader r;
      // Each key found is used again to fetch its value, which takes a key made from text through
      // the container and back: "a" with value "1" becomes "a=1".
      for (const auto& key : c.allKeys()) r.keys.push_back(key.stringValue() + "=" + c.decode<std::string>(key));
      return r;
    }
  };
  EXPECT_EQ(platform::JSONDecoder().decode<Reader>(R"({"a":"1","b":"2"})").keys,
            (std::vector<std::string>{"a=1", "b=2"}));
}

TEST(CodingKeyTest, PathLinksSpellOutTheirPathOnDemand) {
  using platform::CodingPathLink;
  auto a = CodingPathLink::make(nullptr, K("a"));
  // Links point from child to parent, so b holds just its own index and reaches "a" through its
  // parent; path() returns the keys from the root down.
  auto b = CodingPathLink::make(a, K::index(3));
  EXPECT_EQ(CodingPathLink::path(nullptr), CodingPath{});
  EXPECT_EQ(CodingPathLink::path(b), (CodingPath{K("a"), K::index(3)}));
  K extra("c");
  // Adds one more key at the end without making a link for it.
  EXPECT_EQ(CodingPathLink::pathWith(b, &extra), (CodingPath{K("a"), K::index(3), K("c")}));
  EXPECT_EQ(CodingPathLink::path(a), CodingPath{K("a")});  // a branch leaves its parent unchanged
}

TEST(CodingUserInfoTest, AValueOfAnotherTypeReadsAsAbsent) {
  platform::CodingUserInfo info;
  platform::CodingUserInfoKey key("SnowflakeEncodingStrategy");
  EXPECT_EQ(info.get<int>(key), nullptr);
  info.set(key, 7);
  ASSERT_NE(info.get<int>(key), nullptr);
  EXPECT_EQ(*info.get<int>(key), 7);
  // The stored type must match exactly: an int 7 is not converted to long, and the lookup gives
  // null instead of failing.
  EXPECT_EQ(info.get<long>(key), nullptr);
  EXPECT_EQ(info.get<std::string>(key), nullptr);
  // Setting an existing key replaces the value together with its type, so the int read that worked
  // before now gives null.
  info.set(key, std::string("string"));
  EXPECT_EQ(info.get<int>(key), nullptr);
  EXPECT_EQ(*info.get<std::string>(key), "string");
  info.remove(key);
  EXPECT_FALSE(info.contains(key));
}

// Has a description() member, which describeCodingValue prefers to the type name.
struct Described {
  std::string description() const { return "described"; }
};
// Has nothing to print, so its type name is the description.
struct Plain {};

TEST(CodingErrorTest, ValueDescriptionsAndErrorPayloads) {
  // A whole floating-point value keeps its ".0", which tells it apart from an integer.
  EXPECT_EQ(platform::describeCodingValue(1.0), "1.0");
  // Formatted as a float; widened to double first, the value would show extra digits.
  EXPECT_EQ(platform::describeCodingValue(0.1f), "0.1");
  EXPECT_EQ(platform::describeCodingValue(-std::numeric_limits<double>::infinity()), "-inf");
  // std::int8_t is a character type underneath, so this guards against printing it as a character.
  EXPECT_EQ(platform::describeCodingValue(std::int8_t{-3}), "-3");
  EXPECT_EQ(platform::describeCodingValue(true), "true");
  EXPECT_EQ(platform::describeCodingValue(std::string("text")), "text");
  EXPECT_EQ(platform::describeCodingValue(Described{}), "described");
  EXPECT_EQ(platform::describeCodingValue(Plain{}), "Plain");

  auto e = platform::EncodingError::invalidValue(Address{"s", 1}, {{K("a")}, "bad"});
  EXPECT_EQ(e.valueType().name(), "Address");
  EXPECT_EQ(e.valueType().qualifiedName(), "codingtest.Address");
  // The error carries the whole value, not just its description, and any_cast needs the exact type
  // to get it out.
  EXPECT_EQ(std::any_cast<Address>(e.value()), (Address{"s", 1}));
  EXPECT_NE(std::string(e.what()).find("bad"), std::string::npos);

  auto underlying = std::make_exception_ptr(std::runtime_error("inner"));
  auto d = DecodingError::typeMismatch<std::int64_t>({{K("x")}, "mismatch", underlying});
  // The 64-bit integer is reported under the name "Int".
  EXPECT_EQ(d.type()->name(), "Int");
  // Equal exception pointers refer to the same exception object, so the underlying error is passed
  // through and not rebuilt.
  EXPECT_EQ(d.context().underlyingError, underlying);
  EXPECT_NE(std::string(d.what()).find("inner"), std::string::npos);
  EXPECT_EQ(d.code(), DecodingError::readCorruptErrorCode);
  EXPECT_EQ(DecodingError::dataCorrupted({}).localizedDescription(),
            "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
  EXPECT_EQ(DecodingError::valueNotFound<int>({}).localizedDescription(),
            "The data couldn\u2019t be read because it is missing.");
}

/// Raises the data-corrupted helpers from inside each kind of container.
struct Corrupt {
  static Corrupt decode(platform::Decoder& decoder) {
    auto keyed = decoder.container<Address::Keys>();
    auto list = keyed.nestedUnkeyedContainer(Address::Keys::street);
    // The first element is read and dropped. After the second the container stands at index 2, and
    // that is the index the unkeyed case expects in its path.
    list->decode<int>();
    // Each check throws from a different container, so the input picks the helper: a second
    // element of 1 takes this one, a zip of 1 the next, and all zeros the last.
    if (list->decode<int>() == 1) throw DecodingError::dataCorruptedError(*list, "unkeyed");
    if (keyed.decode<int>(Address::Keys::zip) == 1) throw DecodingError::dataCorruptedError(Address::Keys::zip, keyed, "keyed");
    // The single value container is taken from the decoder at the top level, so its path is empty.
    throw DecodingError::dataCorruptedError(*decoder.singleValueContainer(), "single");
  }
};

TEST(CodingErrorTest, DataCorruptedHelpersUseTheContainersPath) {
  struct Case {
    const char* json;
    CodingPath path;
    const char* description;
  };
  const Case cases[] = {
      {R"({"street":[0,1],"zip":0})", {K("street"), K::index(2)}, "unkeyed"},
      {R"({"street":[0,0],"zip":1})", {K("zip", 2)}, "keyed"},
      {R"({"street":[0,0],"zip":0})", {}, "single"},
  };
  for (const auto& c : cases) {
    try {
      platform::JSONDecoder().decode<Corrupt>(c.json);
      ADD_FAILURE() << c.json;
    } catch (const DecodingError& e) {
      // The kind is checked too, since a failed decode inside Corrupt would also arrive here as a
      // DecodingError.
      EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
      EXPECT_EQ(e.context().codingPath, c.path) << c.json;
      EXPECT_EQ(e.context().debugDescription, c.description);
    }
  }
}

}  // namespace
