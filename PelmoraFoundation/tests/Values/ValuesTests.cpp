/*
 * Covers small value helpers: e-mail validity, epochs, enums with an unknown case, and removal of
 * a member from a copy. Shape provides the free functions allCases, unknownCase and rawValue for
 * the raw value lookup. Flags and Options give removing two kinds of argument, a bit set and a
 * type with its own remove. ScopedNow fixes the clock, so the epoch functions that read the
 * current time have exact results.
 */
#include <set>
#include <span>

#include "DateTestSupport.hpp"
#include "PelmoraFoundation/Values/Email.hpp"
#include "PelmoraFoundation/Values/Epoch.hpp"
#include "PelmoraFoundation/Values/UnknownCaseRepresentable.hpp"
#include "TestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

enum class Shape { unknown, circle, square };
std::span<const Shape> allCases(Shape) {
  // Static storage keeps the array alive after the return; the span only points to it.
  static constexpr Shape cases[] = {Shape::circle, Shape::square, Shape::unknown};
  return cases;
}
Shape unknownCase(Shape) { return Shape::unknown; }
int rawValue(Shape shape) {
  switch (shape) {
    case Shape::circle: return 1;
    case Shape::square: return 2;
    case Shape::unknown: break;
  }
  return 0;
}

enum class Flags : unsigned { a = 1, b = 2, c = 4 };

struct Options {
  std::set<int> members;
  void remove(int member) { members.erase(member); }
};

TEST(EmailTest, Validity) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"no-at-sign.example.com", false},
      {"a@example.c", false},
      {"a@example.co", true},
      {"first.last+tag@sub.example.museum", true},
      {"a@example.com ", false},
      {" a@example.com", false},
      {"a@b@example.com", false},
  };
  for (auto [text, valid] : cases) EXPECT_EQ(Email::isValid(text), valid) << text;
  // The last label may have 2 to 64 letters: ".c" fails and ".co" passes above, and 65 letters
  // fail below.
  EXPECT_TRUE(Email::isValid("x@example." + std::string(64, 'a')));
  EXPECT_FALSE(Email::isValid("x@example." + std::string(65, 'a')));
}

TEST(EmailTest, RandomSamplesAreValidAndAllAppear) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    auto sample = Email::random();
    EXPECT_TRUE(Email::isValid(sample)) << sample;
    seen.insert(sample);
  }
  // Relies on chance: if the nine samples are equally likely, 2000 draws miss a given one with
  // probability (8/9)^2000, far below 1 in 10^100.
  EXPECT_EQ(seen.size(), 9u);
}

TEST(EpochTest, ReferenceInstantsAndConversions) {
  const auto epoch1970 = testing::utc(1970, 1, 1);
  const auto epoch2001 = testing::utc(2001, 1, 1);
  EXPECT_EQ(Epoch::Unix::secondsFromReferenceTime(epoch1970), 0);
  // The 31 years from 1970 to 2001 include 8 leap days: 11323 days of 86400 seconds.
  EXPECT_EQ(Epoch::Unix::secondsFromReferenceTime(epoch2001), 978307200);
  EXPECT_EQ(Epoch::Apple::secondsFromReferenceTime(epoch2001), 0);
  EXPECT_EQ(Epoch::Apple::secondsFromReferenceTime(epoch1970), -978307200);
  // The result runs from the first instant to the second, so a later first argument gives a
  // negative number.
  EXPECT_LT(Epoch::Unix::seconds(epoch2001, epoch1970), 0);
  EXPECT_EQ(Epoch::Apple::seconds(epoch1970, epoch2001), 978307200);
  for (double seconds : {0.0, 12.5, -3600.0, 1.7e9}) {
    EXPECT_EQ(Epoch::Apple::secondsFromReferenceTime(Epoch::Apple::makeInstant(seconds)), seconds);
    // The Apple epoch must return the exact number; here a few units in the last place are allowed
    // for rounding.
    EXPECT_DOUBLE_EQ(Epoch::Unix::secondsFromReferenceTime(Epoch::Unix::makeInstant(seconds)), seconds);
  }
  testing::ScopedNow now(epoch2001.addingTimeInterval(10));
  EXPECT_EQ(Epoch::Apple::secondsFromReferenceTime(), 10);
  EXPECT_EQ(Epoch::Unix::secondsFromReferenceTime(), 978307210);
  EXPECT_EQ(pelmora::secondsFromReferenceTime<Epoch::Unix>(), 978307210);
}

TEST(UnknownCaseTest, RawValuesFallBackToTheUnknownCase) {
  EXPECT_EQ(fromRawValue<Shape>(2), Shape::square);
  EXPECT_EQ(fromRawValue<Shape>(1), Shape::circle);
  // No case has the raw value 7, so the lookup falls back instead of failing.
  EXPECT_EQ(fromRawValue<Shape>(7), Shape::unknown);
  EXPECT_EQ(fromRawValue<Shape>(0), Shape::unknown);
}

TEST(RemovingTest, CopiesWithoutTheMember) {
  const auto flags = static_cast<Flags>(7);
  // 7 is a, b and c together; without b (2) it is 5. Removing b again changes nothing.
  EXPECT_EQ(removing(flags, Flags::b), static_cast<Flags>(5));
  EXPECT_EQ(removing(static_cast<Flags>(5), Flags::b), static_cast<Flags>(5));
  const Options options{{1, 2, 3}};
  EXPECT_EQ(removing(options, 2).members, (std::set<int>{1, 3}));
  // The original keeps its three members, as the removal works on a copy.
  EXPECT_EQ(options.members.size(), 3u);
  EXPECT_EQ(removing(0b1011u, 0b0010u), 0b1001u);
}

}  // namespace
}  // namespace pelmora
