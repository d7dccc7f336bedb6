/*
 * Checks rectangles with negative sizes, and the texts and bounds of ranges and index paths.
 */
#include <gtest/gtest.h>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Geometry/Range.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

TEST(Geometry, StandardizedRectHasNonNegativeSizeAndSameArea) {
  // The width of -4 runs left from x = 10, so the rectangle covers 6 to 10 and minX is 6 before
  // standardizing too.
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
  EXPECT_FALSE((Range<int>{1, 3}).contains(3));
  EXPECT_TRUE((ClosedRange<int>{1, 3}).contains(3));
}

}  // namespace
}  // namespace platform
