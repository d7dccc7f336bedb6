/*
 * Checks the geometry helpers for points, sizes, rectangles, edge insets and ranges: their text
 * form, construction from short lists, arithmetic, and layout formulas such as fitting, centering
 * and clamping. Nearly all tests are single calls with fixed numbers and no shared state. The
 * exception is the parsing test that captures the log to see which failed parses warn. Most
 * results are compared exactly, so the inputs are mainly chosen to come out without rounding
 * error.
 */
#include "TovelTesting/LogCapture.hpp"
#include "PelmoraFoundation/Geometry/CGRectLayout.hpp"
#include "PelmoraFoundation/Geometry/EdgeInsetsRange.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using Point = platform::CGPoint;
using Rect = platform::CGRect;
using Size = platform::CGSize;
using Rule = platform::FloatingPointRoundingRule;

TEST(GeometryTextTest, Descriptions) {
  EXPECT_EQ(description(Size{1440, 900}), "{1440, 900}");
  EXPECT_EQ(description(Point{0.5, -2.25}), "{0.5, -2.25}");
  // Text keeps at most three decimals, rounded, and has no grouping separators, which the parser
  // would take for field breaks.
  EXPECT_EQ(description(Point{1.23456, 1234567}), "{1.235, 1234567}");
  EXPECT_EQ(description(Rect(0, 25, 1440, 875)), "{0, 25, 1440, 875}");
  // A negative width is printed as it stands, and 0.0004 rounds to 0.
  EXPECT_EQ(description(Rect(1, 2, -3, 0.0004)), "{1, 2, -3, 0}");
}

TEST(GeometryTextTest, ParsingCutsFieldsAtCommasAndBraces) {
  EXPECT_EQ(pelmora::CGPoint::fromString("{0.5, -2.25}"), (Point{0.5, -2.25}));
  EXPECT_EQ(pelmora::CGPoint::fromString("at {1,2} here"), (Point{1, 2}));
  EXPECT_EQ(pelmora::CGSize::fromString(description(Size{1440, 900})), (Size{1440, 900}));
  EXPECT_EQ(pelmora::CGRect::fromString("{0, 25, 1440, 875}"), Rect(0, 25, 1440, 875));
  // Braces are required and the field count must fit. "{1,000, 2}" fails because its first comma
  // also separates, leaving three fields where a point takes two.
  for (const char* bad : {"", "1, 2", "{1 2}", "{1, 2", "{1, x}", "{1,000, 2}"}) {
    EXPECT_EQ(pelmora::CGPoint::fromString(bad), std::nullopt) << bad;
  }
}

TEST(GeometryTextTest, FailedSizeAndRectangleParsesWarnOnce) {
  testing::LogCapture log;
  // Three parses fail but two records follow: a point fails silently, while a size and a rectangle
  // each log one warning with their input.
  EXPECT_EQ(pelmora::CGPoint::fromString("{1}"), std::nullopt);
  EXPECT_EQ(pelmora::CGSize::fromString("{1}"), std::nullopt);
  EXPECT_EQ(pelmora::CGRect::fromString("{1, 2, 3}"), std::nullopt);
  auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "Failed to parse CGSize from string\n\tInput: {1}");
  EXPECT_EQ(records[1].text, "Failed to parse CGRect from string\n\tInput: {1, 2, 3}");
  EXPECT_EQ(records[1].category, "pelmora-foundation");
  EXPECT_EQ(records[1].type, platform::OSLogType::default_);
}

TEST(PointSizeTest, ConstructionRoundingAndArithmetic) {
  // An empty list gives zero, one number is used for both components, and numbers past the second
  // are ignored.
  EXPECT_EQ(pelmora::CGPoint::fromList({}), (Point{0, 0}));
  EXPECT_EQ(pelmora::CGPoint::fromList({3}), (Point{3, 3}));
  EXPECT_EQ(pelmora::CGSize::fromList({3, 4, 5}), (Size{3, 4}));
  EXPECT_EQ(pelmora::CGSize::fromValue(static_cast<unsigned __int128>(7)), (Size{7, 7}));
  EXPECT_EQ(pelmora::CGPoint::fromValue(2.5f), (Point{2.5, 2.5}));
  // Halves round away from zero by default, so -2.5 becomes -3. The to-even rule turns 2.5 into 2
  // and 3.5 into 4.
  EXPECT_EQ(rounded(Point{2.5, -2.5}), (Point{3, -3}));
  EXPECT_EQ(rounded(Size{2.5, 3.5}, Rule::toNearestOrEven), (Size{2, 4}));
  Point p{1, 2};
  p += Point{1, 1};
  p -= Point{0, 2};
  EXPECT_EQ(p, (Point{2, 1}));
  EXPECT_EQ((2.0 * Size{3, 4}), (Size{6, 8}));
  EXPECT_EQ((Size{3, 4} - Size{1, 1}), (Size{2, 3}));
  // Flipping mirrors y within the rectangle's height and leaves x alone: 300 - 10 = 290.
  EXPECT_EQ(flipped(Point{5, 10}, Rect(0, 0, 100, 300)), (Point{5, 290}));
  EXPECT_EQ(distance(Point{0, 0}, Point{3, 4}), 5);
  EXPECT_EQ(offset(Point{1, 1}, 2, 3), (Point{3, 4}));
  EXPECT_TRUE(isEmpty(Size{0, 5}));
  // A zero height yields infinity, so callers must be ready for a ratio that is not finite.
  EXPECT_TRUE(std::isinf(aspectRatio(Size{1, 0})));
  EXPECT_EQ(configure(Point{1, 1}, [](Point& q) { q.y = 9; }), (Point{1, 9}));
}

TEST(PointSizeTest, AspectRatioFitAndFill) {
  const double wide = 16.0 / 9.0;
  // Fitting keeps the whole result inside the bounds: width 100 gives height 100 / (16/9) = 56.25.
  // Filling covers them instead: height 90 gives width 90 * 16/9 = 160.
  EXPECT_EQ(pelmora::CGSize::fromAspectRatio(wide, Size{100, 100}), (Size{100, 56.25}));
  EXPECT_EQ(pelmora::CGSize::fromAspectRatioFilling(wide, Size{90, 90}), (Size{160, 90}));
  EXPECT_EQ(pelmora::CGSize::fromAspectRatio(0.5, Size{100, 100}), (Size{50, 100}));
  EXPECT_EQ(pelmora::CGSize::fromAspectRatioFilling(0.5, Size{100, 100}), (Size{100, 200}));
  EXPECT_EQ(pelmora::CGSize::fromAspectRatio(1, Size{30, 30}), (Size{30, 30}));
  // A zero width leaves no room, so the height becomes 0 as well and the 30 is not used.
  EXPECT_EQ(pelmora::CGSize::fromAspectRatio(2, Size{0, 30}), (Size{0, 0}));
  EXPECT_EQ(fitting(Size{32, 18}, Size{100, 100}), (Size{100, 56.25}));
  EXPECT_EQ(filling(Size{32, 18}, Size{90, 90}), (Size{160, 90}));
}

TEST(RectTest, Construction) {
  EXPECT_EQ(pelmora::CGRect::fromList({}), Rect());
  EXPECT_EQ(pelmora::CGRect::fromList({5}), Rect(0, 0, 5, 5));
  EXPECT_EQ(pelmora::CGRect::fromList({5, 6}), Rect(0, 0, 5, 6));
  // Three numbers mean an origin and one side length for a square. One or two numbers describe a
  // size at the zero origin.
  EXPECT_EQ(pelmora::CGRect::fromList({10, 20, 30}), Rect(10, 20, 30, 30));
  EXPECT_EQ(pelmora::CGRect::fromList({1, 2, 3, 4, 5}), Rect(1, 2, 3, 4));
  EXPECT_EQ(pelmora::CGRect::fromSize(Size{3, 4}), Rect(0, 0, 3, 4));
  // The size is placed at the horizontal middle and the upper y edge: x = (1000 - 200) / 2 = 400
  // and y = 800 - 100 = 700.
  EXPECT_EQ(pelmora::CGRect::fromRect(Rect(0, 0, 1000, 800), Size{200, 100}), Rect(400, 700, 200, 100));
  EXPECT_EQ(pelmora::CGRect::fromCenter(Point{50, 50}, Size{20, 10}), Rect(40, 45, 20, 10));
  // The result shares the center of the bounds. Fitting gives 100 by 50 at y = 10 + 25 = 35, and
  // filling gives 200 by 100 at x = 10 - 50 = -40.
  EXPECT_EQ(pelmora::CGRect::fromAspectRatio(2, Rect(10, 10, 100, 100)), Rect(10, 35, 100, 50));
  EXPECT_EQ(pelmora::CGRect::fromAspectRatioFilling(2, Rect(10, 10, 100, 100)), Rect(-40, 10, 200, 100));
}

TEST(RectTest, MeasuresAndIntersections) {
  // Negative widths are allowed: the area is still positive, and the center below lies at x = 10 -
  // 5 = 5.
  EXPECT_EQ(area(Rect(0, 0, -10, 5)), 50);
  EXPECT_EQ(center(Rect(10, 10, -10, 20)), (Point{5, 20}));
  const Rect big(0, 0, 100, 100);
  EXPECT_EQ(intersectionPercentage(big, big), 1);
  EXPECT_EQ(intersectionPercentage(big, Rect(200, 0, 10, 10)), 0);
  EXPECT_EQ(intersectionPercentage(big, Rect(100, 0, 10, 10)), 0);  // touching edges
  // The shared area is divided by the mean of both areas: 2500 / ((10000 + 2500) / 2) = 0.4. Equal
  // rectangles therefore give 1.
  EXPECT_DOUBLE_EQ(intersectionPercentage(big, Rect(25, 25, 50, 50)), 0.4);
  EXPECT_EQ(rounded(Rect(0.5, 1.4, 2.5, 3.6), Rule::down), Rect(0, 1, 2, 3));
}

TEST(RectTest, LayoutFormulas) {
  // The size follows the ratio of the two frames, 33 * 2 = 66 wide and 33 * 0.5 = 16.5 high, which
  // comes out as 16. The origin is not scaled.
  EXPECT_EQ(scaledProportionally(Rect(10, 10, 33, 33), Rect(0, 0, 100, 100), Rect(0, 0, 200, 50)),
            Rect(10, 10, 66, 16));
  // A source frame of zero width has no ratio to scale by, so the result is the zero rectangle.
  EXPECT_EQ(scaledProportionally(Rect(10, 10, 33, 33), Rect(0, 0, 0, 100), Rect(0, 0, 200, 50)), Rect());
  // The rectangle keeps its place relative to the frame: 5 + 100 = 105 and 5 + 200 = 205.
  EXPECT_EQ(offset(Rect(5, 5, 10, 10), Rect(0, 0, 50, 50), Rect(100, 200, 50, 50)), Rect(105, 205, 10, 10));
  EXPECT_EQ(offsetBy(Rect(5, 5, 10, 10), -5, 1), Rect(0, 6, 10, 10));
  EXPECT_EQ(centered(Rect(0, 0, 20, 10), Rect(100, 100, 100, 50)), Rect(140, 120, 20, 10));
  EXPECT_EQ(centeredHorizontally(Rect(0, 7, 20, 10), Rect(100, 100, 100, 50)), Rect(140, 7, 20, 10));
  EXPECT_EQ(centeredVertically(Rect(7, 0, 20, 10), Rect(100, 100, 100, 50)), Rect(7, 120, 20, 10));
  // The insets are top, left, bottom, right, and y grows upwards. The origin thus moves by left 20
  // and bottom 30, and the size shrinks by 60 and 40.
  EXPECT_EQ(insetBy(Rect(0, 0, 100, 100), platform::NSEdgeInsets{10, 20, 30, 40}), Rect(20, 30, 40, 60));

  auto [slice, remainder] = divided(Rect(0, 0, 100, 50), 30, CGRectEdge::minXEdge);
  EXPECT_EQ(slice, Rect(0, 0, 30, 50));
  EXPECT_EQ(remainder, Rect(30, 0, 70, 50));
  std::tie(slice, remainder) = divided(Rect(0, 0, 100, 50), 30, CGRectEdge::maxYEdge);
  EXPECT_EQ(slice, Rect(0, 30, 100, 20));
  EXPECT_EQ(remainder, Rect(0, 0, 100, 30));
  // An amount beyond the width is capped: the slice is the whole rectangle and the remainder has
  // zero width at its far edge.
  std::tie(slice, remainder) = divided(Rect(0, 0, 100, 50), 150, CGRectEdge::minXEdge);
  EXPECT_EQ(slice, Rect(0, 0, 100, 50));
  EXPECT_EQ(remainder, Rect(100, 0, 0, 50));
}

TEST(RectTest, FitFillAndClamp) {
  // The result stays centered on the original, here (80, 45): x = 80 - 50 = 30 and y = 45 - 28.125
  // = 16.875. With a zero width just that center point is left.
  EXPECT_EQ(fitting(Rect(0, 0, 160, 90), Size{100, 100}), Rect(30, 16.875, 100, 56.25));
  EXPECT_EQ(fitting(Rect(0, 0, 160, 90), Size{0, 100}), Rect(80, 45, 0, 0));
  EXPECT_EQ(filling(Rect(0, 0, 20, 10), Size{10, 10}), Rect(0, 0, 20, 10));

  const Rect bounds(0, 0, 100, 100);
  // Clamping first limits the size to the bounds, 150 to 100, and then moves the rectangle inside.
  // The next case keeps its size and shifts to x = 100 - 20 = 80.
  EXPECT_EQ(clamped(Rect(-10, 10, 150, 20), bounds), Rect(0, 10, 100, 20));
  EXPECT_EQ(clamped(Rect(90, 10, 20, 20), bounds), Rect(80, 10, 20, 20));
  EXPECT_EQ(clamped(Rect(-5, -5, 20, 20), bounds), Rect(0, 0, 20, 20));
  EXPECT_EQ(clamped(Rect(10, 10, 100, 100), bounds), Rect(0, 0, 100, 100));
  EXPECT_EQ(clamped(Rect(20, 20, 10, 10), bounds), Rect(20, 20, 10, 10));
}

TEST(InsetsRangeTest, InsetsAndRanges) {
  using Insets = platform::NSEdgeInsets;
  EXPECT_EQ(NSEdgeInsets::fromValue(3), (Insets{3, 3, 3, 3}));
  // The horizontal value goes to left and right, the vertical one to top and bottom, in the order
  // top, left, bottom, right.
  EXPECT_EQ(NSEdgeInsets::fromHorizontalVertical(4, 2), (Insets{2, 4, 2, 4}));
  EXPECT_EQ(horizontal(Insets{1, 2, 3, 4}), 6);
  EXPECT_EQ(vertical(Insets{1, 2, 3, 4}), 4);
  EXPECT_EQ(inversed(Insets{1, -2, 3, 4}), (Insets{-1, 2, -3, -4}));
  EXPECT_EQ(NSEdgeInsets::zero(), Insets{});
  Insets sum{1, 1, 1, 1};
  sum += Insets{1, 2, 3, 4};
  EXPECT_EQ(sum, (Insets{2, 3, 4, 5}));
  EXPECT_EQ((sum - Insets{2, 3, 4, 5}), Insets{});
  EXPECT_EQ(std::hash<Insets>{}(Insets{1, 2, 3, 4}), std::hash<Insets>{}(Insets{1, 2, 3, 4}));

  // A half-open range 3..<8 becomes location 3 and length 8 - 3 = 5, whereas the list form takes
  // location and length directly.
  EXPECT_EQ(CFRange::fromRange({3, 8}), (platform::CFRange{3, 5}));
  EXPECT_EQ(CFRange::fromList({2, 7}), (platform::CFRange{2, 7}));
  // A list of the wrong length ends the process, so it has to be run as a death test.
  EXPECT_DEATH(CFRange::fromList({1, 2, 3}), "exactly two integers");
}

}  // namespace
}  // namespace pelmora
