/*
 * Checks wrappers that put a rule around one stored value, then two ways of configuring an object
 * in a closure, and time arithmetic built on a reference time. The wrappers differ in when the
 * rule acts. Clamp brings a value into its range, also after a change made in place, while Filled
 * and NilOnEmpty keep what was written and judge it on reading. For those two, the public `value`
 * can therefore differ from what the accessors give.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "PelmoraBase/Wrappers/Clamp.hpp"
#include "PelmoraBase/Wrappers/Configurable.hpp"
#include "PelmoraBase/Wrappers/Epoch.hpp"
#include "PelmoraBase/Wrappers/Filled.hpp"
#include "PelmoraBase/Wrappers/NilOnEmpty.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

TEST(ClampTest, KeepsValuesInsideEachRangeKind) {
  Clamp<double> unit(1.5, ClosedRange{0.0, 1.0});
  EXPECT_EQ(unit.wrappedValue(), 1.0);
  unit.setWrappedValue(-3);
  EXPECT_EQ(unit.wrappedValue(), 0.0);
  unit.setWrappedValue(0.25);
  EXPECT_EQ(unit.wrappedValue(), 0.25);
  // NaN compares false with both bounds, so neither replaces it. A caller cannot assume that a
  // clamped double lies in its range.
  unit.setWrappedValue(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(unit.wrappedValue()));

  Clamp<int> atLeastFive(0, PartialRangeFrom{5});
  atLeastFive.setWrappedValue(3);
  EXPECT_EQ(atLeastFive.wrappedValue(), 5);
  Clamp<int> atMostTen(0, PartialRangeThrough{10});
  atMostTen.setWrappedValue(12);
  EXPECT_EQ(atMostTen.wrappedValue(), 10);

  // An absent value has nothing to clamp and stays absent instead of turning into a bound.
  Clamp<std::optional<double>> optional(std::nullopt, ClosedRange{0.0, 1.0});
  EXPECT_EQ(optional.wrappedValue(), std::nullopt);
  optional.setWrappedValue(2.0);
  EXPECT_EQ(optional.wrappedValue(), 1.0);
  optional.setWrappedValue(std::nullopt);
  EXPECT_EQ(optional.wrappedValue(), std::nullopt);

  EXPECT_EQ(clamped(7, ClosedRange{1, 5}), 5);
  EXPECT_EQ(clamped(-1, PartialRangeFrom{0}), 0);
}

TEST(ClampTest, InPlaceChangeIsClampedWhenItEndsEvenByAnError) {
  Clamp<int> value(10, ClosedRange{0, 10});
  // The closure sees 10 and makes it 11; the clamp at the end brings it back to 10.
  value.modifyWrappedValue([](int& v) { ++v; });
  EXPECT_EQ(value.wrappedValue(), 10);

  EXPECT_THROW(value.modifyWrappedValue([](int& v) {
    // The write comes before the throw, so 99 is already in place when the error leaves. It still
    // has to be cut to 10 on that path.
    v = 99;
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(value.wrappedValue(), 10);

  Clamp<int> copy = value;  // copies share the range and keep clamping
  copy.setWrappedValue(-5);
  EXPECT_EQ(copy.wrappedValue(), 0);
  EXPECT_EQ(value.wrappedValue(), 10);
}

TEST(FilledTest, ProjectsAbsentForEmptyAndReadsNonEmpty) {
  Filled<> empty("");
  // The projection is how to ask about an empty string; `wrappedValue` would stop the process.
  EXPECT_EQ(empty.projectedValue(), std::nullopt);
  empty.setWrappedValue("");  // writing an empty string is allowed
  EXPECT_EQ(empty.value, "");

  Filled<std::string_view> filled("a");
  EXPECT_EQ(filled.wrappedValue(), "a");
  EXPECT_EQ(filled.projectedValue(), std::optional<std::string_view>("a"));
  Filled<> grown("a");
  grown.modifyWrappedValue([](std::string& s) { s.clear(); });  // no check at the end
  EXPECT_EQ(grown.projectedValue(), std::nullopt);
}

TEST(FilledDeathTest, ReadingOrStartingToModifyAnEmptyStringStops) {
  Filled<> empty;
  EXPECT_DEATH((void)empty.wrappedValue(), "WrapperTests\\.cpp:[0-9]+: Fatal error: String cannot be empty");
  // The check comes before the change, so an empty string cannot be filled this way; use
  // `setWrappedValue` for that.
  EXPECT_DEATH(empty.modifyWrappedValue([](std::string&) {}), "Fatal error: String cannot be empty");
}

TEST(NilOnEmptyTest, ReadsEmptyAsAbsentButStoresUnchanged) {
  NilOnEmpty<> literal("");
  EXPECT_EQ(literal.wrappedValue(), std::nullopt);
  // Storage still tells an empty string from an absent one, though both read as absent.
  EXPECT_EQ(literal.value, std::optional<std::string>(""));

  NilOnEmpty<> text;
  text.setWrappedValue("x");
  EXPECT_EQ(text.wrappedValue(), "x");
  text.setWrappedValue(std::nullopt);
  EXPECT_EQ(text.wrappedValue(), std::nullopt);

  NilOnEmpty<> modified("");
  // The stored text is "", but the closure is given the absent value. What it leaves behind is
  // stored as it is, so "" ends up in `value` again.
  modified.modifyWrappedValue([](std::optional<std::string>& v) {
    EXPECT_EQ(v, std::nullopt);  // starts from the read result
    v = "";
  });
  EXPECT_EQ(modified.value, std::optional<std::string>(""));
  EXPECT_EQ(modified.wrappedValue(), std::nullopt);
}

// Passing itself to the base lets `configure` hand the closure a Point and return one.
struct Point : ConfigurableValue<Point> {
  int x = 0;
};

struct Widget : ConfigurableReference<Widget> {
  std::string title;
};

TEST(ConfigurableTest, ValueReturnsChangedCopyAndObjectReturnsItself) {
  Point original;
  // The closure works on a copy, so `original.x` stays 0.
  Point changed = original.configure([](Point& p) { p.x = 4; });
  EXPECT_EQ(changed.x, 4);
  EXPECT_EQ(original.x, 0);
  EXPECT_THROW((void)original.configure([](Point&) { throw std::runtime_error("no"); }), std::runtime_error);

  Widget widget;
  // Returns a reference to the same object; the address comparison would fail if a copy were made.
  Widget& same = widget.configure([](Widget& w) { w.title = "t"; });
  EXPECT_EQ(&same, &widget);
  EXPECT_EQ(widget.title, "t");
}

struct FixedEpoch {
  using Instant = double;  // seconds since 1970 in this fake
  static inline double nowValue = 1000;
  static Instant now() { return nowValue; }
  // The reference time of this fake lies at 100, so 5 becomes 105. The function below must undo
  // this exactly, since the default arithmetic relies on it.
  static Instant makeInstant(double seconds) { return 100 + seconds; }
  static double secondsFromReferenceTime(const Instant& instant) { return instant - 100; }
};
static_assert(EpochProtocol<FixedEpoch>);

// Inherits the conversions and adds its own `seconds`; the odd constant 42 shows which version was
// called.
struct OwnSecondsEpoch : FixedEpoch {
  static double seconds(const Instant&, const Instant&) { return 42; }
};

TEST(EpochTest, DefaultsFollowTheReferenceTimeConversion) {
  // With no argument the current time is used: 1000 - 100 = 900.
  EXPECT_EQ(secondsFromReferenceTime<FixedEpoch>(), 900);
  const double a = FixedEpoch::makeInstant(5), b = FixedEpoch::makeInstant(12.5);
  // Measured from the first instant to the second: 105 and 112.5 convert back to 5 and 12.5, which
  // gives 7.5. Swapping them flips the sign.
  EXPECT_EQ(seconds<FixedEpoch>(a, b), 7.5);
  EXPECT_EQ(seconds<FixedEpoch>(b, a), -seconds<FixedEpoch>(a, b));
  EXPECT_EQ(seconds<FixedEpoch>(a, a), 0);
  EXPECT_EQ(seconds<OwnSecondsEpoch>(a, b), 42);  // an adopter's own member replaces the default
}

}  // namespace
}  // namespace pelmora
