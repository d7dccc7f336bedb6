/*
 * Checks how identified messages, flags with defaults and case records pass through the XPC
 * dictionary coder, and how a receiver picks a message type. Small records declared here stand for
 * real messages: two share a field and differ in their id, and a variant of two cases is coded as
 * a dictionary with one key. The tests encode values, edit the resulting dictionaries or write
 * them by hand, decode them, and compare either the value or the kind, path and text of the error.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "PelmoraMacOSUtils/XPC/IdentifiedMessage.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"

namespace pelmora::XPC {
namespace TOVEL_UNITY_ID {

using platform::DecodingError;
using platform::XPCArray;
using platform::XPCDictionary;

// The two flags differ on purpose: useCache defaults to true and is lenient, while silent defaults
// to false and is strict, so one record covers both behaviours.
struct Ask {
  MessageID<"Ask"> id;
  std::string question;
  DefaultedFlag<true, /*lenient=*/true> useCache;
  DefaultedFlag<false> silent;
};
BOOST_DESCRIBE_STRUCT(Ask, (), (id, question, useCache, silent))

struct Tell {
  // Has the same question field as Ask, so a Tell dictionary can be refused as an Ask only because
  // of its id.
  MessageID<"Tell"> id;
  std::string question;
};
BOOST_DESCRIBE_STRUCT(Tell, (), (id, question))

struct Finished {
  // The key under which this case is written in the outer dictionary.
  static constexpr std::string_view caseName = "finished";
  friend bool operator==(const Finished&, const Finished&) = default;
};
BOOST_DESCRIBE_STRUCT(Finished, (), ())
struct Failed {
  static constexpr std::string_view caseName = "failed";
  std::string reason;
  friend bool operator==(const Failed&, const Failed&) = default;
};
BOOST_DESCRIBE_STRUCT(Failed, (), (reason))

struct Outcome {
  std::variant<Finished, Failed> value;
  // Outcome is passed along with the variant's type so that a decoding error names Outcome rather
  // than the variant.
  void encode(platform::Encoder& encoder) const { CaseRecordCoding<decltype(value), Outcome>::encode(value, encoder); }
  static Outcome decode(platform::Decoder& decoder) {
    return Outcome{CaseRecordCoding<decltype(value), Outcome>::decode(decoder)};
  }
};

static_assert(IdentifiableMessage<Ask> && IdentifiableMessage<Tell>);
// Failed has no id field, so the concept must reject it even though it is a described record.
static_assert(!IdentifiableMessage<Failed>);
static_assert(messageID<Ask> == "Ask");

template <class T>
T decode(const XPCDictionary& dictionary) {
  return platform::XPCDictionaryDecoder().decode<T>(dictionary);
}

// Only a DecodingError is turned into a value; any other exception passes through. If nothing is
// thrown, the runtime_error below leaves the test body and fails the test.
DecodingError decodingError(auto&& decodeIt) {
  try {
    decodeIt();
  } catch (const DecodingError& error) {
    return error;
  }
  throw std::runtime_error("decoded");
}

TEST(IdentifiedMessage, TheIDIsWrittenAndCheckedBeforeAnyOtherField) {
  // Both flags are written out even though silent holds its default here, so an encoded message
  // does not rely on the receiver's defaults.
  const XPCDictionary encoded = platform::XPCDictionaryEncoder().encode(Ask{{}, "why", false, false});
  EXPECT_EQ(encoded, (XPCDictionary{{"id", "Ask"}, {"question", "why"}, {"useCache", false}, {"silent", false}}));

  for (const char* id : {"ask", "Tell", ""}) {
    XPCDictionary foreign = encoded;
    foreign.insert_or_assign("id", id);
    foreign.erase("question");  // the id fails first, before a missing field
    const DecodingError error = decodingError([&] { decode<Ask>(foreign); });
    EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << id;
    EXPECT_EQ(error.context().debugDescription, "Unexpected message ID");
    // An assertion that stops the test, because the next line indexes the path.
    ASSERT_EQ(error.context().codingPath.size(), 1u);
    EXPECT_EQ(error.context().codingPath[0].stringValue(), "id");
  }

  XPCDictionary noID = encoded;
  noID.erase("id");
  EXPECT_EQ(decodingError([&] { decode<Ask>(noID); }).kind(), DecodingError::Kind::keyNotFound);
  XPCDictionary numberID = encoded;
  numberID.insert_or_assign("id", 5);
  EXPECT_EQ(decodingError([&] { decode<Ask>(numberID); }).kind(), DecodingError::Kind::typeMismatch);

  // Unknown keys are ignored, whatever their value, so a message with additional fields still
  // decodes.
  XPCDictionary extra = encoded;
  extra.insert_or_assign("unknown", XPCArray{1, 2});
  EXPECT_EQ(decode<Ask>(extra).question, "why");
}

TEST(IdentifiedMessage, FlagsWithADefaultReadItWhenTheKeyIsMissingOrNull) {
  struct Case {
    platform::XPCObject useCache;
    platform::XPCObject silent;
    bool expectedUseCache;
    bool expectedSilent;
  };
  // A marker meaning that the key is left out. It is compared by value, so no case can use this
  // same text as a real flag value. A default-constructed object differs from it and is therefore
  // inserted, which tests null apart from a missing key.
  const platform::XPCObject absent = "absent";
  const Case cases[] = {
      {absent, absent, true, false},
      {false, true, false, true},
      {platform::XPCObject(), platform::XPCObject(), true, false},
      {"yes", absent, true, false},  // lenient: anything but a Boolean is the default
      {std::int64_t{0}, absent, true, false},
  };
  for (const Case& c : cases) {
    XPCDictionary message{{"id", "Ask"}, {"question", "q"}};
    if (c.useCache != absent) message.emplace("useCache", c.useCache);
    if (c.silent != absent) message.emplace("silent", c.silent);
    // For the integer 0 the lenient flag gives true, its default, and not false: a number is not
    // converted to a Boolean.
    const Ask ask = decode<Ask>(message);
    EXPECT_EQ(bool(ask.useCache), c.expectedUseCache);
    EXPECT_EQ(bool(ask.silent), c.expectedSilent);
  }
  // A strict flag still refuses a value of another kind.
  EXPECT_EQ(decodingError([] { decode<Ask>({{"id", "Ask"}, {"question", "q"}, {"silent", "no"}}); }).kind(),
            DecodingError::Kind::typeMismatch);
}

TEST(IdentifiedMessage, CasesTravelAsOneKeyOverTheirValues) {
  const auto encoder = platform::XPCDictionaryEncoder();
  EXPECT_EQ(encoder.encode(Outcome{Finished{}}), (XPCDictionary{{"finished", XPCDictionary{}}}));
  EXPECT_EQ(encoder.encode(Outcome{Failed{"disk full"}}),
            (XPCDictionary{{"failed", XPCDictionary{{"reason", "disk full"}}}}));

  // The additional key does not count towards the one expected, since it names no case; only
  // "failed" is found.
  const Outcome failed = decode<Outcome>({{"failed", XPCDictionary{{"reason", "x"}}}, {"other", 1}});
  EXPECT_EQ(std::get<Failed>(failed.value).reason, "x");
  EXPECT_TRUE(std::holds_alternative<Finished>(decode<Outcome>({{"finished", XPCDictionary{}}}).value));

  // Three ways to miss exactly one case key: no key at all, a key that names no case, and two case
  // keys at once. All give the same error.
  for (const XPCDictionary& bad : {XPCDictionary{},
                                   XPCDictionary{{"other", XPCDictionary{}}},
                                   XPCDictionary{{"finished", XPCDictionary{}}, {"failed", XPCDictionary{}}}}) {
    const DecodingError error = decodingError([&] { decode<Outcome>(bad); });
    EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(error.context().debugDescription, "Invalid number of keys found, expected one.");
    EXPECT_EQ(error.type()->name(), platform::typeName<Outcome>());
  }
  // The case's value must be a record, also for a case without values.
  EXPECT_THROW(decode<Outcome>({{"finished", "yes"}}), DecodingError);
  // Here the value is a record, but the reason that Failed needs is missing.
  EXPECT_THROW(decode<Outcome>({{"failed", XPCDictionary{}}}), DecodingError);
}

TEST(IdentifiedMessage, AReceiverTakesTheFirstCandidateThatDecodes) {
  const XPCDictionary tell{{"id", "Tell"}, {"question", "q"}};
  // The type cannot be deduced from an argument, so decodeFirst names it for each candidate. Ask
  // fails on the id, and Tell is then tried on the same dictionary.
  auto decodeAs = [&]<class T>() { return decode<T>(tell); };
  const auto taken = decodeFirst<Ask, Tell>(decodeAs);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(std::holds_alternative<Tell>(*taken));

  const XPCDictionary neither{{"id", "Other"}, {"question", "q"}};
  auto decodeNeither = [&]<class T>() { return decode<T>(neither); };
  // When every candidate fails, the result is empty and no decoding error reaches the caller.
  EXPECT_FALSE((decodeFirst<Ask, Tell>(decodeNeither)));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora::XPC
