/*
 * Checks hit testing, coordinate conversion and clipping in one small tree that mixes flipped and
 * unflipped views. A fixture builds the same window and four views for each test, so the expected
 * numbers all follow from the layout drawn up above it. Tests may move, hide or add views, since
 * the next test starts from a fresh tree. Conversions with a null view are to and from window
 * coordinates.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewWindow.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

class FlippedView : public View {
 public:
  using View::View;
  bool isFlipped() const override { return true; }
};

// In window coordinates (origin bottom left):
//   root  (0, 0, 200, 100), unflipped
//   left  (10, 10, 50, 50) in root, unflipped
//   right (100, 0, 100, 100) in root, flipped
//   badge (0, 0, 20, 20) in right: its top-left corner, so window (100, 80, 20, 20)
class HitTestingTest : public ::testing::Test {
 protected:
  // The views already exist when this body runs, because their member initializers come first. The
  // window must hold the root before window coordinates mean anything.
  HitTestingTest() {
    window->setContentView(root);
    root->addSubview(left);
    root->addSubview(right);
    right->addSubview(badge);
  }

  std::shared_ptr<ViewWindow> window = std::make_shared<ViewWindow>();
  std::shared_ptr<View> root = std::make_shared<View>(CGRect(0, 0, 200, 100));
  std::shared_ptr<View> left = std::make_shared<View>(CGRect(10, 10, 50, 50));
  std::shared_ptr<View> right = std::make_shared<FlippedView>(CGRect(100, 0, 100, 100));
  std::shared_ptr<View> badge = std::make_shared<View>(CGRect(0, 0, 20, 20));
};

TEST_F(HitTestingTest, FindsTheDeepestFrontMostVisibleView) {
  // In the flipped view, y counts down from the top: window (105, 95) becomes y 5, inside the
  // 20-point badge, while (105, 79.5) becomes y 20.5 and just misses it. Points outside the root
  // give null.
  struct Case {
    CGPoint point;
    View* expected;
  } cases[] = {
      {{105, 95}, badge.get()},  {{105, 5}, right.get()},   {{119.5, 80.5}, badge.get()}, {{105, 79.5}, right.get()},
      {{20, 20}, left.get()},    {{5, 5}, root.get()},      {{250, 50}, nullptr},       {{-1, 50}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.point.x) + ", " + std::to_string(c.point.y));
    EXPECT_EQ(root->hitTest(c.point).get(), c.expected);
  }

  // The view added last is in front, so the cover takes the hit until it is hidden. Hiding the
  // right view takes its badge out of the search too.
  auto cover = std::make_shared<View>(CGRect(0, 0, 200, 100));
  root->addSubview(cover);
  EXPECT_EQ(root->hitTest({20, 20}), cover);
  cover->setHidden(true);
  EXPECT_EQ(root->hitTest({20, 20}), left);
  right->setHidden(true);
  EXPECT_EQ(root->hitTest({105, 95}), root);
}

TEST_F(HitTestingTest, ConvertsBetweenFlippedAndUnflippedViews) {
  // The badge is unflipped, so its origin is its bottom left corner. That is y 20 in the flipped
  // parent and 100 - 20 = 80 in the window.
  EXPECT_EQ(badge->convertPointTo({0, 0}, nullptr), (CGPoint{100, 80}));
  EXPECT_EQ(badge->convertPointTo({0, 0}, right.get()), (CGPoint{0, 20}));
  EXPECT_EQ(right->convertPointFrom({100, 100}, nullptr), (CGPoint{0, 0}));
  EXPECT_EQ(right->convertPointFrom({150, 25}, nullptr), (CGPoint{50, 75}));
  EXPECT_EQ(left->convertPointFrom({105, 95}, nullptr), (CGPoint{95, 85}));
  // This goes through the window: (5, 5) in left is (15, 15) there, and taking off the badge's
  // corner at (100, 80) gives (-85, -65).
  EXPECT_EQ(left->convertPointTo({5, 5}, badge.get()), (CGPoint{-85, -65}));
  EXPECT_EQ(badge->convertRectTo(CGRect(0, 0, 20, 20), nullptr), CGRect(100, 80, 20, 20));
  EXPECT_EQ(badge->convertRectTo(CGRect(0, 0, 20, 20), right.get()), CGRect(0, 0, 20, 20));

  // Shifted bounds move the coordinate system, not the view.
  right->setBoundsOrigin({0, 10});
  EXPECT_EQ(right->convertPointFrom({100, 100}, nullptr), (CGPoint{0, 10}));
  EXPECT_EQ(root->hitTest({105, 95}), badge);  // the badge now shows 10 points higher
  // Window y 85 is 15 below the top edge, which now reads as 25 in the shifted bounds and so lies
  // past the badge's end at 20.
  EXPECT_EQ(root->hitTest({105, 85}), right);

  // Converting there and back must return the exact point, also for one outside the badge such as
  // (3.5, -7).
  for (CGPoint p : {CGPoint{0, 0}, CGPoint{3.5, -7}, CGPoint{19, 1}}) {
    CGPoint there = badge->convertPointTo(p, left.get());
    EXPECT_EQ(badge->convertPointFrom(there, left.get()), p);
  }
}

// The error kind tells the two cases apart: a view with no shared ancestor, and a view that
// belongs to another window. The failure line in each try block catches a conversion that returns
// instead of throwing.
TEST_F(HitTestingTest, RefusesConversionsBetweenUnrelatedViews) {
  auto loose = std::make_shared<View>(CGRect(0, 0, 10, 10));
  try {
    (void)left->convertPointTo({0, 0}, loose.get());
    ADD_FAILURE() << "no error";
  } catch (const ViewError& error) {
    EXPECT_EQ(error.kind(), ViewError::Kind::noCommonAncestor);
  }
  auto otherWindow = std::make_shared<ViewWindow>();
  auto otherContent = std::make_shared<View>(CGRect(0, 0, 10, 10));
  otherWindow->setContentView(otherContent);
  try {
    (void)left->convertPointFrom({0, 0}, otherContent.get());
    ADD_FAILURE() << "no error";
  } catch (const ViewError& error) {
    EXPECT_EQ(error.kind(), ViewError::Kind::differentWindows);
  }
}

TEST_F(HitTestingTest, VisibleRectIsClippedByTheAncestors) {
  auto overhang = std::make_shared<View>(CGRect(80, 80, 40, 40));
  right->addSubview(overhang);  // flipped parent: 20 x 20 of it stick out at the bottom right
  // The parent cuts off everything past 100, leaving 20 by 20. Its y runs downwards, so the lost
  // part is the overhang's lower half; the overhang counts from its own bottom, so the visible
  // part starts at y 20.
  EXPECT_EQ(overhang->visibleRect(), CGRect(0, 20, 20, 20));
  EXPECT_EQ(left->visibleRect(), CGRect(0, 0, 50, 50));
  right->setHidden(true);
  // A hidden ancestor leaves nothing visible, although the overhang itself is not hidden.
  EXPECT_EQ(overhang->visibleRect(), CGRect::zero());
}

}  // namespace
}  // namespace platform
