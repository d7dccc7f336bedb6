/*
 * Checks the conversion between objects and C++ values in both directions. Towards C++, a value
 * comes back only if the target type holds it exactly, and a mismatch gives nothing instead of a
 * rounded or cut value.
 */
#include "Platform/Objects/ObjectBridging.hpp"

#include <gtest/gtest.h>

namespace TOVEL_UNITY_ID {

using namespace platform;

// The number object takes its type from the argument, so 1.5f and an int64_t give different kinds
// of number.
CFTypeRef number(auto value) { return CFNumber::create(value); }

TEST(ObjectBridgingTest, AnObjectBridgesOnlyToATypeThatHoldsItExactly) {
  EXPECT_EQ(bridgedValue<int>(number(7)), 7);
  EXPECT_EQ(bridgedValue<std::int64_t>(kCFBooleanTrue()), 1);
  // 300 is above 127, the largest int8_t.
  EXPECT_EQ(bridgedValue<std::int8_t>(number(300)), std::nullopt);
  EXPECT_EQ(bridgedValue<int>(number(1.5)), std::nullopt);
  EXPECT_EQ(bridgedValue<double>(number(1.5f)), 1.5);
  // This is 2^53 + 1, the first positive integer that a double cannot hold.
  EXPECT_EQ(bridgedValue<double>(number(std::int64_t{9007199254740993})), std::nullopt);
  EXPECT_EQ(bridgedValue<std::uint32_t>(number(-1)), std::nullopt);
  EXPECT_EQ(bridgedValue<bool>(number(1)), true);
  EXPECT_EQ(bridgedValue<bool>(number(2)), std::nullopt);
  EXPECT_EQ(bridgedValue<bool>(kCFBooleanFalse()), false);
  EXPECT_EQ(bridgedValue<std::string>(CFString::create("s")), "s");
  EXPECT_EQ(bridgedValue<std::string>(number(1)), std::nullopt);
  EXPECT_EQ(bridgedValue<Date>(CFDate::create(Date(4))), Date(4));
  EXPECT_TRUE(bridgedValue<CFStringRef>(CFString::create("s")));
  EXPECT_FALSE(bridgedValue<CFStringRef>(number(1)));
  EXPECT_FALSE(bridgedValue<CFTypeRef>(nullptr));

  // Optionals: no object or the null object is a present absent value.
  const std::optional<std::optional<int>> absent(std::in_place, std::nullopt);
  EXPECT_EQ(bridgedValue<std::optional<int>>(nullptr), absent);
  EXPECT_EQ(bridgedValue<std::optional<int>>(kCFNull()), absent);
  EXPECT_EQ(bridgedValue<std::optional<int>>(number(3)), std::optional<std::optional<int>>(3));
  // The outer optional is empty here, which means "wrong type"; an absent value has a filled outer
  // optional around an empty inner one.
  EXPECT_EQ(bridgedValue<std::optional<int>>(CFString::create("3")), std::nullopt);
  EXPECT_EQ(bridgedValue<int>(kCFNull()), std::nullopt);
}

TEST(ObjectBridgingTest, ValuesBecomeTheirObjects) {
  EXPECT_EQ(bridgedObject(true), kCFBooleanTrue());
  EXPECT_TRUE(CFEqual(bridgedObject(std::string_view("t")), CFString::create("t")));
  auto integer = cfCast<CFNumber>(bridgedObject(std::int16_t{5}));
  ASSERT_TRUE(integer);
  // The width is kept: an int16_t does not become a wider number.
  EXPECT_EQ(integer->type(), CFNumberType::sInt16);
  EXPECT_EQ(bridgedObject(std::optional<int>()), kCFNull());
  EXPECT_EQ(CFGetTypeID(bridgedObject(URL::fileURLWithPath("/tmp"))), CFURLGetTypeID());
}

}  // namespace
