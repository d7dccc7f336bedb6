/*
 * Checks how a Message is put together from literals, values and masks, and what text it gives
 * with and without redaction. Tests build messages from brace lists, Message::from, an
 * Interpolator or joining, then read them back through unredacted(), redacted() and formatted(). A
 * mask belongs to a single fragment, so one message can mix hidden and clear parts. A type whose
 * interpolation throws shows what survives when building fails midway.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "PelmoraLog/Log/Message.hpp"
#include "PelmoraLog/Log/SensitiveDataRedactor.hpp"

namespace pelmora::Log {
namespace TOVEL_UNITY_ID {

using Mask = Message::Mask;

struct Failing {};
struct FailingError : std::runtime_error {
  FailingError() : std::runtime_error("element failed") {}
};

}  // namespace

// A specialisation cannot be declared inside the unrelated nested namespace, so that namespace is
// closed here and opened again below. It must also come before the first use that would
// instantiate the primary template.
template <>
struct MessageInterpolation<TOVEL_UNITY_ID::Failing> {
  static void append(Message::Fragments&, const TOVEL_UNITY_ID::Failing&, std::optional<Message::Mask>) {
    throw TOVEL_UNITY_ID::FailingError();
  }
};

namespace TOVEL_UNITY_ID {

TEST(Message, LiteralsAndEmptyText) {
  Message empty = "";
  EXPECT_TRUE(empty.fragments.empty());
  EXPECT_EQ(empty.unredacted(), "");
  EXPECT_EQ(empty.redacted(), "");
  EXPECT_EQ(empty.formatted(true), "");
  Message text = "hello";
  ASSERT_EQ(text.fragments.size(), 1u);
  EXPECT_FALSE(text.fragments[0].mask);
}

TEST(Message, MaskedValuesRenderAsTheirMaskOnlyWhenRedacted) {
  std::string name = "bob";
  Message m{"User ", masked(name, Mask::hash()), " signed in"};
  EXPECT_EQ(m.unredacted(), "User bob signed in");
  EXPECT_EQ(m.redacted(), "User #### signed in");
  // With redaction on, masks are applied first and the shared redactor then runs over the
  // resulting text. With it off, the plain value appears.
  EXPECT_EQ(m.formatted(true), SensitiveDataRedactor::shared().redact("User #### signed in"));
  EXPECT_EQ(m.formatted(false), "User bob signed in");

  // A mask of length 0 removes the value without a trace from the redacted text. Negative lengths
  // are raised to 0.
  Message zero{"[", masked(name, Mask::underline(0)), "]"};
  EXPECT_EQ(zero.redacted(), "[]");
  EXPECT_EQ(zero.unredacted(), "[bob]");
  EXPECT_EQ(Mask::dash(-3).count(), 0);
}

TEST(Message, OptionalsWithDefaults) {
  std::optional<std::string> absent;
  std::optional<std::string> present = "eve";
  // The mask covers the value but not its default: "none" stays readable in redacted text, while
  // "eve" turns into "####".
  Message a{"peer ", orDefault(absent, "none", Mask::hash())};
  EXPECT_EQ(a.redacted(), "peer none");
  EXPECT_EQ(a.unredacted(), "peer none");
  Message b{"peer ", orDefault(present, "none", Mask::hash())};
  EXPECT_EQ(b.redacted(), "peer ####");
  // An empty optional without a default gives no message at all, which is different from an empty
  // message.
  EXPECT_FALSE(Message::from(std::optional<int>{}));
  EXPECT_EQ(Message::from(std::optional<int>{5}, Mask::dash(2))->redacted(), "--");
}

// std::int8_t must print as a number although it is a character type in C++, while plain char
// prints as a letter. Range bounds of type double keep their ".0", whereas sizes and points drop
// it. An empty string in a list disappears together with its separator, so {"", "x"} gives "x".
TEST(Message, ValueKindsRenderInTheFixedLogStyle) {
  struct Case {
    Message message;
    const char* expected;
  } cases[] = {
      {Message::from(1000), "1 000"},
      {Message::from(-5), "-5"},
      {Message::from(std::numeric_limits<std::uint64_t>::max()), "18 446 744 073 709 551 615"},
      {Message::from(std::int8_t{-128}), "-128"},
      {Message::from(true), "true"},
      {Message::from('x'), "x"},
      {Message::from(1234.5), "1 234.5"},
      {Message::from(2.5f), "2.5"},
      {Message::from(platform::CGSize{1024, 768.5}), "{1024, 768.5}"},
      {Message::from(platform::CGPoint{0.1234, 2}), "{0.123, 2}"},
      {Message::from(platform::CGRect(0, 0, 100, 50)), "{0, 0, 100, 50}"},
      {Message::from(platform::NSEdgeInsets{1, 2, 3, 4}), "{1, 2, 3, 4}"},
      {Message::from(platform::IndexPath{1, 2}), "[1, 2]"},
      {Message::from(platform::Range<int>{1, 4}), "1..<4"},
      {Message::from(platform::ClosedRange<double>{1, 2.5}), "1.0...2.5"},
      {Message::from(platform::NotificationName("didFinish")), "didFinish"},
      {Message::from(*platform::UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")),
       "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
      {Message::from(platform::URL::fileURLWithPath("/tmp/with space.txt", false)), "/tmp/with space.txt"},
      {Message::from(*platform::URL::fromString("https://example.com/a/b?q=1")), "https://example.com/a/b?q=1"},
      {Message::from(std::vector<int>{1, 2, 3}), "1, 2, 3"},
      {Message::from(std::vector<std::string>{"", "x"}), "x"},
      {Message::from(std::vector<int>{}), ""},
      {Message::from(std::set<int>{3, 1}), "1, 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message.unredacted(), c.expected);
  EXPECT_TRUE(Message::from(std::vector<int>{}).fragments.empty());
}

TEST(Message, ListMasksEveryElementAndKeepsSeparatorsClear) {
  // The mask has a fixed width, four by default, so one-digit numbers become "----" and their
  // length is not shown.
  Message m = Message::from(std::vector<int>{1, 2, 3}, Mask::dash());
  EXPECT_EQ(m.redacted(), "----, ----, ----");
  EXPECT_EQ(m.unredacted(), "1, 2, 3");
}

TEST(Message, DictionaryFragmentsNeverMaskKeys) {
  // The entry with the empty key is left out, separator included. The others are joined by a comma
  // without a space.
  std::map<std::string, int> entries{{"a", 1}, {"b", 2}, {"", 3}};
  Message m(serializeForLogMessage(entries, Mask::hash(1)));
  EXPECT_EQ(m.unredacted(), "a: 1,b: 2");
  EXPECT_EQ(m.redacted(), "a: #,b: #");
}

TEST(Message, AFailingElementAbandonsTheWholeTemplate) {
  // The extra parentheses keep the commas of the brace list from being read as separate macro
  // arguments.
  EXPECT_THROW((Message{"a ", std::vector<Failing>{Failing{}}}), FailingError);
  Message::Interpolator builder(0, 2);
  builder.appendLiteral("kept ");
  // The failed call adds nothing, not even a partial list, and fragments appended before it stay
  // usable.
  EXPECT_THROW(builder.appendInterpolation(std::vector<Failing>{Failing{}}), FailingError);
  EXPECT_EQ(Message(builder.fragments).unredacted(), "kept ");
}

TEST(Message, JoiningKeepsFragmentsAndMasks) {
  Message a{"x", masked(std::string("secret"), Mask::hash(2))};
  Message b = "y";
  Message joined = a + b;
  // Joining appends fragments without merging neighbouring ones, so "x", the masked value and "y"
  // remain three. An empty literal has no fragments, which is why adding one leaves the message
  // equal to a.
  ASSERT_EQ(joined.fragments.size(), 3u);
  EXPECT_EQ(joined.redacted(), "x##y");
  EXPECT_EQ(a + "", a);
  a += "z";
  EXPECT_EQ(a.unredacted(), "xsecretz");
}

TEST(Message, DatesRenderAsTimeOfDay) {
  const char* old = std::getenv("TZ");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TZ", "UTC0", 1);
  // The three whole days drop out of the time of day, leaving 9 h 5 min 3.25 s.
  auto date = platform::Date::fromTimeIntervalSince1970(86400 * 3 + 9 * 3600 + 5 * 60 + 3.25);
  EXPECT_EQ(Message::from(date).unredacted(), "09:05:03.250");
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

TEST(Message, IllFormedLiteralBytesAreRepaired) {
  // The byte 0xFF never occurs in UTF-8 and is replaced by U+FFFD, encoded as EF BF BD. The
  // literal is split because "b" is a hex digit and would otherwise be taken into the escape.
  const char* bad = "a\xFF" "b";
  EXPECT_EQ(Message::from(bad).unredacted(), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace pelmora::Log
