/*
 * Checks how the decoder's keyed and unkeyed containers treat missing keys, null entries, wrong
 * types and the end of an array. withKeyed and withUnkeyed start a decoding run over a
 * CoreFoundation object and hand the container to a lambda, so the reads happen while the decode
 * is still going on. Errors raised in a lambda travel out through the helper to thrown, and the
 * tests then compare kind, description and coding path. Unkeyed containers keep a position between
 * reads, so the order of reads matters there.
 */
#include <gtest/gtest.h>

#include <vector>

#include "PropertyList/CFCodingTestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::AnyCodingKey;
using platform::CFTypeRef;
using platform::DecodingError;
using testing::cfInt;
using testing::cfString;
using testing::inspect;
using testing::pathTexts;
using testing::thrown;

/// A record that reads a keyed container.
struct Named {
  std::string name;
  static Named decode(platform::Decoder& decoder) {
    return {decoder.container<AnyCodingKey>().decode<std::string>("name")};
  }
};

/// Runs `body` on a keyed container over `dictionary` at the path "root".
void withKeyed(const CFTypeRef& dictionary,
               const std::function<void(platform::KeyedDecodingContainer<AnyCodingKey>&)>& body) {
  CFDecoder decoder;
  inspect(decoder, platform::CFDictionary::create({{"root", dictionary}}), [&](platform::Decoder& d) {
    // The extra level gives each path a leading "root" component, which lets the tests see that a
    // nested container extends the path of its parent.
    auto c = d.container<AnyCodingKey>().nestedContainer<AnyCodingKey>("root");
    body(c);
  });
}

// Runs `body` on an unkeyed container over `array` itself, with no outer level, so element paths
// start at the index, such as "#0". The container object lives until `body` returns.
void withUnkeyed(const CFTypeRef& array, const std::function<void(platform::UnkeyedDecodingContainer&)>& body) {
  CFDecoder decoder;
  inspect(decoder, array, [&](platform::Decoder& d) { body(*d.unkeyedContainer()); });
}

// ---------------------------------------------------------------- keyed

TEST(CFDecoderContainersTest, KeyedContainersListAndFindOnlyTextKeys) {
  auto dictionary = platform::CFDictionary::create({{"a", cfInt(1)}, {"n", platform::kCFNull()}});
  // A number key beside the text keys: it must neither be listed nor be found through its text
  // form "7".
  dictionary->set(cfInt(7), cfInt(7));
  withKeyed(dictionary, [](auto& c) {
    std::vector<std::string> keys;
    for (const auto& key : c.allKeys()) keys.push_back(key.stringValue());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "n"}));
    EXPECT_FALSE(c.contains("7"));
    EXPECT_TRUE(c.contains("n"));
    EXPECT_TRUE(c.decodeNil("n"));
    EXPECT_FALSE(c.decodeNil("a"));
  });
}

// The kind of error depends on what is asked for: a date under a missing key fails with
// keyNotFound, while a record is started anyway and fails with valueNotFound when it requests its
// own container.
TEST(CFDecoderContainersTest, KeyedFailuresByKindOfEntry) {
  struct Case {
    std::string name;
    std::function<void(platform::KeyedDecodingContainer<AnyCodingKey>&)> read;
    DecodingError::Kind kind;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"nil of a missing key", [](auto& c) { c.decodeNil("gone"); }, DecodingError::Kind::keyNotFound,
       "Keyed container didn't contain a value under key 'gone'"},
      {"int under null", [](auto& c) { c.template decode<std::int64_t>("null"); }, DecodingError::Kind::valueNotFound,
       "Keyed container hold a null value under key 'null'"},
      {"date under a missing key", [](auto& c) { c.template decode<platform::Date>("gone"); },
       DecodingError::Kind::keyNotFound, "Keyed container didn't contain a value under key 'gone'"},
      {"record under a missing key", [](auto& c) { c.template decode<Named>("gone"); },
       DecodingError::Kind::valueNotFound, "Cannot get keyed decoding container -- found null value instead"},
      {"nested container under null", [](auto& c) { c.template nestedContainer<AnyCodingKey>("null"); },
       DecodingError::Kind::typeMismatch,
       "A CFDictionary was expected. CFTypeID received: " + std::to_string(platform::CFNullGetTypeID())},
      {"super decoder without an entry", [](auto& c) { c.superDecoder(); }, DecodingError::Kind::keyNotFound,
       "Keyed container didn't contain a value under key 'super'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto error = thrown<DecodingError>(
        [&] { withKeyed(platform::CFDictionary::create({{"null", platform::kCFNull()}}), c.read); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->context().debugDescription, c.description);
    auto path = pathTexts(error->context().codingPath);
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0], "root");
    // The last path component is compared only where the error carries a key, for example "super"
    // for the super decoder; the other rows check just the length and "root".
    if (c.kind == DecodingError::Kind::keyNotFound) {
      EXPECT_EQ(path[1], error->key()->stringValue());
    }
  }
  auto nullInt = thrown<DecodingError>([] {
    withKeyed(platform::CFDictionary::create({{"null", platform::kCFNull()}}),
              [](auto& c) { c.template decode<std::int64_t>("null"); });
  });
  EXPECT_EQ(nullInt->type()->name(), "Int");
}

TEST(CFDecoderContainersTest, OptionalsAndSuperDecodersAcceptNullEntries) {
  withKeyed(platform::CFDictionary::create({{"super", platform::kCFNull()}, {"null", platform::kCFNull()}}), [](auto& c) {
    EXPECT_EQ(c.template decode<std::optional<std::int64_t>>("gone"), std::nullopt);
    EXPECT_EQ(c.template decodeIfPresent<std::int64_t>("gone"), std::nullopt);
    EXPECT_EQ(c.template decodeIfPresent<std::int64_t>("null"), std::nullopt);
    // A null entry is enough for a super decoder, which throws keyNotFound when "super" is absent.
    // The null then shows up through its single value container.
    auto parent = c.superDecoder();
    EXPECT_TRUE(parent->singleValueContainer()->decodeNil());
    EXPECT_EQ(pathTexts(parent->codingPath()), (std::vector<std::string>{"root", "super"}));
  });
}

// ---------------------------------------------------------------- unkeyed

TEST(CFDecoderContainersTest, AnEmptyArrayIsAtItsEnd) {
  withUnkeyed(platform::CFArray::create(), [](platform::UnkeyedDecodingContainer& c) {
    EXPECT_EQ(c.count(), 0);
    EXPECT_TRUE(c.isAtEnd());
    // At the end an optional read gives no value, while the plain read below throws and leaves the
    // index at 0. The path still names the position that was tried, "#0".
    EXPECT_EQ(c.decodeIfPresent<std::int64_t>(), std::nullopt);
    auto error = thrown<DecodingError>([&] { c.decode<std::int64_t>(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DecodingError::Kind::valueNotFound);
    EXPECT_EQ(error->context().debugDescription, "End of unkeyed container");
    EXPECT_EQ(pathTexts(error->context().codingPath), std::vector<std::string>{"#0"});
    EXPECT_EQ(c.currentIndex(), 0);
  });
}

// Follows the index through an array of eight elements. Reads that fail on an element still move
// past it: the failed integer read of "two" takes the index from 1 to 2. A decodeNil that returns
// false is the exception and stays in place. Adding or removing a read shifts the later
// expectations.
TEST(CFDecoderContainersTest, EveryReadThatFindsAnElementConsumesIt) {
  auto array = platform::CFArray::create(
      {cfInt(1), cfString("two"), cfInt(3), platform::kCFNull(), platform::kCFNull(), platform::kCFNull(), cfInt(7),
       platform::CFArray::create({cfInt(8)})});
  withUnkeyed(array, [](platform::UnkeyedDecodingContainer& c) {
    EXPECT_EQ(c.decode<std::int64_t>(), 1);
    auto mismatch = thrown<DecodingError>([&] { c.decode<std::int64_t>(); });
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(mismatch->kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(pathTexts(mismatch->context().codingPath), std::vector<std::string>{"#1"});
    EXPECT_FALSE(c.decodeNil());  // a number: not consumed
    EXPECT_EQ(c.decode<std::int64_t>(), 3);

    // Index 3 holds null, which is a type mismatch for a string. The optional read then takes
    // index 4 and decodeNil index 5, which gives 6.
    auto nullString = thrown<DecodingError>([&] { c.decode<std::string>(); });
    ASSERT_TRUE(nullString);
    EXPECT_EQ(nullString->kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(c.currentIndex(), 4);
    EXPECT_EQ(c.decodeIfPresent<std::string>(), std::nullopt);
    EXPECT_TRUE(c.decodeNil());
    EXPECT_EQ(c.currentIndex(), 6);

    auto failedRecord = thrown<DecodingError>([&] { c.decode<Named>(); });
    ASSERT_TRUE(failedRecord);
    EXPECT_EQ(c.currentIndex(), 7);

    auto inner = c.nestedUnkeyedContainer();
    EXPECT_EQ(inner->currentIndex(), 0);
    EXPECT_EQ(pathTexts(inner->codingPath()), std::vector<std::string>{"#7"});
    EXPECT_EQ(inner->decode<std::int64_t>(), 8);
    EXPECT_TRUE(c.isAtEnd());

    auto end = thrown<DecodingError>([&] { c.superDecoder(); });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->type()->name(), "Any");
    EXPECT_EQ(c.currentIndex(), 8);
  });
}

}  // namespace
}  // namespace pelmora
