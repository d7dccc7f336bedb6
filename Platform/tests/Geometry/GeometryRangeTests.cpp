/*
 * Checks small value types by their edge cases: rectangles with negative sizes, range bounds, and
 * the text forms of ranges, index paths and UUIDs.
 */
#include <gtest/gtest.h>

#include "Platform/Foundation/UUID.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Geometry/Range.hpp"

namespace platform {
namespace {

TEST(Geometry, StandardizedRectHasNonNegativeSizeAndSameArea) {
  // A width of -4 from x = 10 covers 6 to 10, so the standardized origin moves to 6. The accessors
  // answer for that form although r itself keeps its negative width.
  CGRect r(10, 10, -4, 6);
  CGRect s = r.standardized();
  EXPECT_EQ(s, CGRect(6, 10, 4, 6));
  EXPECT_EQ(r.width(), 4);
  EXPECT_EQ(r.minX(), 6);
  EXPECT_EQ(r.maxX(), 10);
}

TEST(Ranges, TextsOfRangeAndIndexPath) {
  EXPECT_EQ((NSRange{2, 5}).description(), "{2, 5}");
  EXPECT_EQ((IndexPath{0, 3}).description(), "[0, 3]");
  EXPECT_EQ(IndexPath{}.description(), "[]");
  EXPECT_TRUE((Range<int>{1, 3}).contains(2));
  // The upper bound is excluded here but included in ClosedRange.
  EXPECT_FALSE((Range<int>{1, 3}).contains(3));
  EXPECT_TRUE((ClosedRange<int>{1, 3}).contains(3));
}

TEST(UUIDValue, RandomIdentifiersAreVersionFourAndRoundTripThroughText) {
  UUID a;
  UUID b;
  EXPECT_NE(a, b);
  std::string text = a.uuidString();
  // 32 hex digits plus 4 hyphens; the assertion also guards the index below. Position 14 follows 8
  // + 1 + 4 + 1 characters and holds the version digit.
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4');
  EXPECT_EQ(text, [&] {
    std::string upper = text;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }());
  EXPECT_EQ(UUID::fromString(text), a);
}

TEST(UUIDValue, ParsingAcceptsEitherCaseAndRejectsMalformedText) {
  auto parsed = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // In turn: empty, hyphens missing, a non-hex G at the end, and an underscore in place of a
  // hyphen.
  for (std::string_view bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                               "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"}) {
    EXPECT_FALSE(UUID::fromString(bad)) << bad;
  }
}

}  // namespace
}  // namespace platform
