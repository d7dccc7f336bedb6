/*
 * Exercises the XPC message coders from both sides: the exact dictionary a value produces, and
 * what a given dictionary decodes to or fails with. The decoding tests start from one small valid
 * message and alter a single key, so a failure can be traced to that key. Another test writes
 * through nested containers in a scrambled order to pin down which write wins. The last one sends
 * typed records through an actual listener and session.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Coding/GeometryCoding.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

struct Inner {
  std::string title;
  // Optional so that an empty list and no list at all can be told apart after a round trip. The
  // vector also lets the type contain itself while it is still incomplete.
  std::optional<std::vector<Inner>> children;
  friend bool operator==(const Inner&, const Inner&) = default;
};
// Boost.Describe knows just the members named here, so a new field has to be added to this list
// too.
BOOST_DESCRIBE_STRUCT(Inner, (), (title, children))

struct Widths {
  std::int32_t pid = 0;
  std::int64_t keyCode = 0;
  std::uint32_t mask = 0;
  double ratio = 0;
  bool flag = false;
  std::optional<std::string> name;
  // A set iterates in sorted order, which makes the encoded array predictable.
  std::set<std::string> excluded;
  std::optional<CGRect> bounds;
  std::optional<URL> website;
  Inner inner;
  friend bool operator==(const Widths&, const Widths&) = default;
};
BOOST_DESCRIBE_STRUCT(Widths, (), (pid, keyCode, mask, ratio, flag, name, excluded, bounds, website, inner))

XPCDictionary baseDictionary() {
  // Holds the fields that are not optional and leaves out name, bounds, website and the inner
  // children, so it decodes as it stands.
  return XPCDictionary{{"pid", 7},      {"keyCode", 9},     {"mask", 1},
                       {"ratio", 0.5},  {"flag", true},     {"excluded", XPCArray{}},
                       {"inner", XPCDictionary{{"title", "t"}}}};
}

TEST(XPCMessageCoding, RecordsTravelAsDictionariesOfTheirFieldsAndComeBackEqual) {
  Widths value;
  value.pid = -42;
  value.keyCode = std::numeric_limits<std::int64_t>::min();
  // 2147483649 is above the int32 maximum, so passing through a signed 32-bit integer would turn
  // it negative and show up below.
  value.mask = 0x80000001u;
  value.ratio = 1.25;
  value.flag = true;
  value.excluded = {"b", "a"};
  value.bounds = CGRect(1, 2, 3.5, 4);
  value.website = URL::fromString("https://example.org/a?b=c");
  // Covers both forms of children: the leaf has an empty list, the bare node has none.
  value.inner = Inner{"root", std::vector<Inner>{Inner{"leaf", std::vector<Inner>{}}, Inner{"bare", std::nullopt}}};

  const XPCDictionary message = XPCDictionaryEncoder().encode(value);
  EXPECT_EQ(message.at("pid"), XPCObject(std::int64_t{-42}));
  EXPECT_EQ(message.at("mask"), XPCObject(std::int64_t{0x80000001}));  // integers travel as int64
  EXPECT_EQ(message.at("ratio"), XPCObject(1.25));
  EXPECT_FALSE(message.contains("name"));  // an absent optional writes no key
  EXPECT_EQ(message.at("excluded"), XPCObject(XPCArray{"a", "b"}));
  // A rectangle travels as two pairs, origin first and then size.
  EXPECT_EQ(message.at("bounds"), XPCObject(XPCArray{XPCArray{1.0, 2.0}, XPCArray{3.5, 4.0}}));
  EXPECT_EQ(message.at("website"), XPCObject(XPCDictionary{{"relative", "https://example.org/a?b=c"}}));
  const auto& inner = *message.at("inner").dictionary();
  // The empty list is written as an empty array, while the missing one on the next line writes no
  // key.
  EXPECT_EQ(inner.at("children").array()->at(0).dictionary()->at("children"), XPCObject(XPCArray{}));
  EXPECT_FALSE(inner.at("children").array()->at(1).dictionary()->contains("children"));

  EXPECT_EQ(XPCDictionaryDecoder().decode<Widths>(message), value);
}

/// Writes its message through every kind of container, out of order: nested
/// containers filled after their siblings, a key written twice, a super
/// encoder, integers at the edges of their widths.
struct WrittenOutOfOrder {
  void encode(Encoder& encoder) const {
    // The three containers are opened before anything is written into them, so their places in the
    // message must be held until the end.
    auto top = encoder.container<AnyCodingKey>();
    auto later = top.nestedContainer<AnyCodingKey>("later");
    auto list = top.nestedUnkeyedContainer("list");
    auto first = list->nestedContainer<AnyCodingKey>();
    list->encode(std::string_view("second"));
    auto third = list->nestedUnkeyedContainer();
    // Goes into element 0 although "second" has already been appended behind it.
    first.encode(1, "n");
    third->encode(true);
    later.encode(std::string_view("done"), "state");

    auto replaced = top.nestedContainer<AnyCodingKey>("replaced");
    top.encode(std::string_view("value"), "replaced");
    replaced.encode(1, "late");  // the container is no longer in the message
    // The reverse of the case above: a plain value is written first and the container opened under
    // the same key takes its place.
    top.encode(1, "becomesContainer");
    top.nestedContainer<AnyCodingKey>("becomesContainer").encode(2, "x");
    // Here one container replaces another. The later write to dropped lands in a node that the
    // message no longer refers to, so "old" must not appear.
    auto dropped = top.nestedContainer<AnyCodingKey>("twice");
    top.nestedUnkeyedContainer("twice")->encode(std::string_view("kept"));
    dropped.encode(1, "old");

    top.encode(std::numeric_limits<std::uint64_t>::max(), "huge");
    top.encode(std::uint64_t{5}, "small");
    top.encode(std::numeric_limits<std::int64_t>::min(), "lowest");
    // An explicit nil writes the key with a null value, unlike an absent optional field, which
    // writes no key.
    top.encodeNil("nothing");
    // The super encoder's content is expected under the key "super".
    top.superEncoder()->container<AnyCodingKey>().encode(3, "depth");
  }
};

TEST(XPCMessageCoding, AMessageHoldsWhatItsContainersLastHeldWhateverTheOrderOfWriting) {
  const XPCDictionary message = XPCDictionaryEncoder().encode(WrittenOutOfOrder{});
  // Neither "late" nor "old" occurs here, since both were written to containers that had been
  // replaced.
  EXPECT_EQ(message, (XPCDictionary{{"becomesContainer", XPCDictionary{{"x", 2}}},
                                    {"huge", std::numeric_limits<std::uint64_t>::max()},
                                    {"later", XPCDictionary{{"state", "done"}}},
                                    {"list", XPCArray{XPCDictionary{{"n", 1}}, "second", XPCArray{true}}},
                                    {"lowest", std::numeric_limits<std::int64_t>::min()},
                                    {"nothing", nullptr},
                                    {"replaced", "value"},
                                    {"small", 5},
                                    {"super", XPCDictionary{{"depth", 3}}},
                                    {"twice", XPCArray{"kept"}}}));
  EXPECT_EQ(message.at("huge").kind(), XPCObject::Kind::uint64) << "a uint64 above the int64 range stays uint64";
  EXPECT_EQ(message.at("small").kind(), XPCObject::Kind::int64);

  try {
    XPCDictionaryEncoder().encode(std::vector<int>{1, 2});
    // Reached only if encoding did not throw, which would otherwise let the test pass unnoticed.
    ADD_FAILURE() << "an array encoded as a message";
  } catch (const EncodingError& error) {
    EXPECT_EQ(error.context().debugDescription, "Top-level Array<Int32> is not encoded as an XPC dictionary.");
  }
}

TEST(XPCMessageCoding, NumbersReadIntoTheirFieldsOnlyWhenTheyFit) {
  struct Case {
    const char* key;
    XPCObject value;
    // Nullopt means the value must decode; otherwise this is the kind of error expected, and the
    // text below must match exactly.
    std::optional<DecodingError::Kind> error;
    const char* debugDescription;
  };
  // Values sit on both sides of each limit: 2147483647 is the largest that fits pid, and
  // 2147483648 is one too many. The mask limit 4294967295 is tried as int64 and as uint64, since
  // either may arrive.
  const Case cases[] = {
      {"pid", std::int64_t{2147483647}, std::nullopt, ""},
      {"pid", std::int64_t{2147483648}, DecodingError::Kind::dataCorrupted,
       "Parsed XPC number <2147483648> does not fit in Int32."},
      {"pid", std::int64_t{-2147483649}, DecodingError::Kind::dataCorrupted,
       "Parsed XPC number <-2147483649> does not fit in Int32."},
      {"mask", std::int64_t{4294967295}, std::nullopt, ""},
      {"mask", std::uint64_t{4294967295}, std::nullopt, ""},
      {"mask", std::int64_t{-1}, DecodingError::Kind::dataCorrupted, "Parsed XPC number <-1> does not fit in UInt32."},
      {"keyCode", std::numeric_limits<std::uint64_t>::max(), DecodingError::Kind::dataCorrupted,
       "Parsed XPC number <18446744073709551615> does not fit in Int."},
      {"ratio", std::int64_t{3}, std::nullopt, ""},
      {"pid", 1.0, DecodingError::Kind::typeMismatch, "Expected to decode Int32 but found a number instead."},
      {"pid", "7", DecodingError::Kind::typeMismatch, "Expected to decode Int32 but found a string instead."},
      {"flag", std::int64_t{1}, DecodingError::Kind::typeMismatch, "Expected to decode Bool but found a number instead."},
      {"pid", XPCObject(), DecodingError::Kind::valueNotFound, "Expected Int32 value but found null instead."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.debugDescription);
    XPCDictionary message = baseDictionary();
    // Replaces the valid value already stored under the key; a plain insert would leave the old
    // one in place.
    message.insert_or_assign(c.key, c.value);
    try {
      XPCDictionaryDecoder().decode<Widths>(message);
      EXPECT_FALSE(c.error);
    } catch (const DecodingError& error) {
      // Must stop the test here when no error was expected, because the next line dereferences the
      // optional.
      ASSERT_TRUE(c.error);
      EXPECT_EQ(error.kind(), *c.error);
      EXPECT_EQ(error.context().debugDescription, c.debugDescription);
      // Checked before indexing. The path has one element because the altered keys are direct
      // fields of the record.
      ASSERT_EQ(error.context().codingPath.size(), 1u);
      EXPECT_EQ(error.context().codingPath[0].stringValue(), c.key);
    }
  }
}

TEST(XPCMessageCoding, MalformedShapesFailWithTheCodersErrors) {
  XPCDictionary missing = baseDictionary();
  // The default of 0 in the struct does not stand in for a missing key: pid is not optional, so
  // decoding fails.
  missing.erase("pid");
  EXPECT_THROW(XPCDictionaryDecoder().decode<Widths>(missing), DecodingError);

  XPCDictionary flatRect = baseDictionary();
  flatRect.insert_or_assign("bounds", XPCArray{1.0, 2.0, 3.0, 4.0});  // [[x, y], [w, h]] only
  try {
    XPCDictionaryDecoder().decode<Widths>(flatRect);
    ADD_FAILURE() << "a flat rectangle decoded";
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
  }

  XPCDictionary shortRect = baseDictionary();
  // Holds the origin but no size pair.
  shortRect.insert_or_assign("bounds", XPCArray{XPCArray{1.0, 2.0}});
  EXPECT_THROW(XPCDictionaryDecoder().decode<Widths>(shortRect), DecodingError);

  XPCDictionary badURL = baseDictionary();
  // The dictionary has the right shape, so the failure comes from the text, which does not parse
  // as a URL.
  badURL.insert_or_assign("website", XPCDictionary{{"relative", "not a url"}});
  EXPECT_THROW(XPCDictionaryDecoder().decode<Widths>(badURL), DecodingError);

  // Not a record at all.
  EXPECT_THROW(XPCDictionaryDecoder().decode<Widths>(XPCObject(XPCArray{})), DecodingError);
  EXPECT_THROW(XPCDictionaryEncoder().encode(std::vector<int>{1, 2}), EncodingError);
}

TEST(XPCMessageCoding, TypedMessagesCrossARealSession) {
  // Locals are destroyed in reverse order, so the session and listener go before the environment
  // and directory they were created under.
  platform::testing::TemporaryDirectory runtime;
  platform::testing::ScopedEnvironment environment;
  // Has to be set before the listener is created, so that the runtime directory in effect is the
  // temporary one.
  environment.set("XDG_RUNTIME_DIR", runtime.path().string());

  XPCListener listener = XPCListener::anonymous([](XPCListener::IncomingSessionRequest& request) {
    request.accept([](const XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
      Inner received = decodeMessage<Inner>(message);
      received.title += " answered";
      return XPCDictionaryEncoder().encode(received);
    });
  });
  XPCSession session = XPCSession::forEndpoint(listener.endpoint());
  // The handler answers both sends alike. Its reply, a dictionary with the title "question
  // answered", decodes as Inner here but lacks pid and the other fields Widths needs, so the
  // second send throws.
  const Inner reply = sendMessageSync<Inner>(session, Inner{"question", std::nullopt});
  EXPECT_EQ(reply.title, "question answered");

  // A reply that is not the expected record is the decoder's error.
  EXPECT_THROW(sendMessageSync<Widths>(session, Inner{"question", std::nullopt}), DecodingError);
  session.cancel("done");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
