/*
 * Checks how layout constraints are built from anchors, which view holds them once active, what
 * makes them inactive again and which combinations are refused. The fixture builds a small view
 * tree in a window, and the tests link its views, then activate the constraints one by one or as a
 * batch. Results are read from two sides that must agree: the constraint's own active flag and the
 * constraint list of the view that holds it. Expected failures go through one helper that compares
 * the kind of error, so a refusal for the wrong reason also fails the test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Platform/Views/LayoutConstraint.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewWindow.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Constraints = std::vector<std::shared_ptr<LayoutConstraint>>;

// The tree is window, then root, which has container and c; container has a and b. So a and b meet
// at container, while a and c meet only at root, and the expected holders below follow from that
// shape.
class LayoutConstraintTest : public ::testing::Test {
 protected:
  // The views are member initialisers, so they exist before this body links them, although they
  // are declared further down.
  LayoutConstraintTest() {
    window->setContentView(root);
    root->addSubview(container);
    container->addSubview(a);
    container->addSubview(b);
    root->addSubview(c);
  }

  // Passes only when the action throws a ViewError of the given kind. Returning normally is
  // recorded as a failure without ending the test, and an exception of another type is not caught
  // here.
  void expectError(ViewError::Kind kind, const std::function<void()>& action) {
    try {
      action();
      ADD_FAILURE() << "no error";
    } catch (const ViewError& error) {
      EXPECT_EQ(error.kind(), kind) << error.what();
    }
  }

  std::shared_ptr<ViewWindow> window = std::make_shared<ViewWindow>();
  std::shared_ptr<View> root = std::make_shared<View>();
  std::shared_ptr<View> container = std::make_shared<View>();
  std::shared_ptr<View> a = std::make_shared<View>();
  std::shared_ptr<View> b = std::make_shared<View>();
  std::shared_ptr<View> c = std::make_shared<View>();
};

TEST_F(LayoutConstraintTest, AnchorsRecordItemsAttributesRelationAndValues) {
  // The form with two arguments sets the constant and leaves the multiplier at 1. Making a
  // constraint does not activate it.
  auto leading = a->leadingAnchor().constraintEqualToAnchor(b->trailingAnchor(), 8);
  EXPECT_EQ(leading->firstItem(), a);
  EXPECT_EQ(leading->firstAttribute(), LayoutAttribute::leading);
  EXPECT_EQ(leading->relation(), LayoutRelation::equal);
  EXPECT_EQ(leading->secondItem(), b);
  EXPECT_EQ(leading->secondAttribute(), LayoutAttribute::trailing);
  EXPECT_EQ(leading->multiplier(), 1);
  EXPECT_EQ(leading->constant(), 8);
  EXPECT_EQ(leading->priority(), LayoutPriorities::required);
  EXPECT_FALSE(leading->isActive());

  auto top = a->topAnchor().constraintLessThanOrEqualToAnchor(c->bottomAnchor(), -4);
  EXPECT_EQ(top->relation(), LayoutRelation::lessThanOrEqual);
  EXPECT_EQ(top->secondAttribute(), LayoutAttribute::bottom);
  // With three arguments the multiplier comes before the constant, so this one holds 0.5 and 2.
  auto half = a->widthAnchor().constraintGreaterThanOrEqualToAnchor(b->heightAnchor(), 0.5, 2);
  EXPECT_EQ(half->relation(), LayoutRelation::greaterThanOrEqual);
  EXPECT_EQ(half->multiplier(), 0.5);
  EXPECT_EQ(half->constant(), 2);
  // A constant has no second side: the item is null and the attribute is notAnAttribute, a pair
  // that must go together.
  auto wide = a->widthAnchor().constraintLessThanOrEqualToConstant(600);
  EXPECT_EQ(wide->secondItem(), nullptr);
  EXPECT_EQ(wide->secondAttribute(), LayoutAttribute::notAnAttribute);
  EXPECT_EQ(wide->constant(), 600);

  wide->setPriority(LayoutPriorities::defaultHigh);
  wide->setConstant(300);
  wide->setIdentifier("max width");
  EXPECT_EQ(wide->priority(), 750);
  EXPECT_EQ(wide->constant(), 300);
  EXPECT_EQ(wide->identifier(), "max width");
}

TEST_F(LayoutConstraintTest, ActivationInstallsOnTheNearestCommonAncestor) {
  auto siblings = a->leftAnchor().constraintEqualToAnchor(b->leftAnchor());
  auto cousins = a->centerYAnchor().constraintEqualToAnchor(c->centerYAnchor());
  auto own = a->heightAnchor().constraintEqualToConstant(20);
  // A view can be its own nearest common ancestor: a lies in container, so the two meet at
  // container itself and not at root.
  auto toParent = a->rightAnchor().constraintEqualToAnchor(container->rightAnchor());
  // One batch spreads over three holders. Container gets siblings and then toParent, in the order
  // they were activated, which the vector comparisons below depend on.
  LayoutConstraint::activate({siblings, cousins, own, toParent});
  EXPECT_EQ(container->constraints(), (Constraints{siblings, toParent}));
  EXPECT_EQ(root->constraints(), (Constraints{cousins}));
  EXPECT_EQ(a->constraints(), (Constraints{own}));
  EXPECT_TRUE(siblings->isActive());

  siblings->setActive(false);
  EXPECT_FALSE(siblings->isActive());
  EXPECT_EQ(container->constraints(), (Constraints{toParent}));
  LayoutConstraint::deactivate({own, cousins});
  EXPECT_TRUE(a->constraints().empty());
  EXPECT_TRUE(root->constraints().empty());

  // The older interface: added to a view that holds both items.
  root->addConstraint(siblings);
  // Container would be the nearest ancestor, but addConstraint keeps the constraint on the view it
  // was called on, and adding it also makes it active.
  EXPECT_EQ(root->constraints(), (Constraints{siblings}));
  EXPECT_TRUE(siblings->isActive());
  // This constraint names a and c. The view c covers itself but does not contain a, so it cannot
  // hold the constraint.
  expectError(ViewError::Kind::notInHierarchy, [&] { c->addConstraint(cousins); });
  // The refused add left cousins on no view, and naming it here beside an installed constraint is
  // accepted.
  root->removeConstraints({siblings, cousins});
  EXPECT_FALSE(siblings->isActive());
}

// What counts is where the constraint is held. Container holds inside and takes it along, while
// root holds the other two: across names a view within the removed tree, and unrelated names the
// removed view itself.
TEST_F(LayoutConstraintTest, RemovingAViewDropsTheConstraintsAboveItThatNameIt) {
  auto inside = a->leftAnchor().constraintEqualToAnchor(b->leftAnchor());
  auto across = a->topAnchor().constraintEqualToAnchor(c->topAnchor());
  auto unrelated = container->widthAnchor().constraintEqualToAnchor(c->widthAnchor());
  LayoutConstraint::activate({inside, across, unrelated});
  container->removeFromSuperview();
  EXPECT_TRUE(inside->isActive());  // within the removed tree: kept
  EXPECT_FALSE(across->isActive());
  EXPECT_FALSE(unrelated->isActive());
  EXPECT_TRUE(root->constraints().empty());
}

// Three ways to lack a shared tree: a view with no superview, a view in another window, and a
// guide that no view owns. The second has its own error kind.
TEST_F(LayoutConstraintTest, ConstraintsBetweenSeparateTreesOrWindowsAreNotActivated) {
  auto loose = std::make_shared<View>();
  auto otherWindow = std::make_shared<ViewWindow>();
  auto elsewhere = std::make_shared<View>();
  otherWindow->setContentView(elsewhere);
  auto guide = std::make_shared<LayoutGuide>();

  auto fine = a->widthAnchor().constraintEqualToConstant(10);
  auto noAncestor = a->leftAnchor().constraintEqualToAnchor(loose->leftAnchor());
  auto twoWindows = a->leftAnchor().constraintEqualToAnchor(elsewhere->leftAnchor());
  auto ownerless = a->topAnchor().constraintEqualToAnchor(guide->topAnchor());
  expectError(ViewError::Kind::noCommonAncestor, [&] { noAncestor->setActive(true); });
  expectError(ViewError::Kind::differentWindows, [&] { twoWindows->setActive(true); });
  expectError(ViewError::Kind::noCommonAncestor, [&] { ownerless->setActive(true); });
  // The valid constraint comes first, so it would end up active if the batch were applied one by
  // one with nothing undone on failure.
  expectError(ViewError::Kind::noCommonAncestor, [&] { LayoutConstraint::activate({fine, noAncestor}); });
  EXPECT_FALSE(fine->isActive());  // all or nothing
  EXPECT_FALSE(noAncestor->isActive());

  // Once owned, a guide lays out in its view's tree; giving it up drops its constraints.
  container->addLayoutGuide(guide);
  // The same object failed to activate above; a refused activation leaves it usable. The guide now
  // belongs to container, which also contains a, so container is the holder.
  ownerless->setActive(true);
  EXPECT_EQ(container->constraints(), (Constraints{ownerless}));
  container->removeLayoutGuide(guide);
  EXPECT_FALSE(ownerless->isActive());
  EXPECT_EQ(guide->owningView(), nullptr);
}

TEST_F(LayoutConstraintTest, ConstraintsThatCannotHoldAreRefused) {
  using A = LayoutAttribute;
  // Each row is one constraint that make must refuse with invalidConstraint. Locations need a
  // second item and a nonzero multiplier, the two sides must be of matching kinds, and numbers
  // must be finite. Leading and left do not mix, nor do right and trailing, though both run along
  // the x axis.
  struct Case {
    const char* what;
    std::shared_ptr<View> first;
    A firstAttribute;
    std::shared_ptr<View> second;
    A secondAttribute;
    CGFloat multiplier;
    CGFloat constant;
  } cases[] = {
      {"no first item", nullptr, A::width, nullptr, A::notAnAttribute, 1, 10},
      {"no first attribute", a, A::notAnAttribute, nullptr, A::notAnAttribute, 1, 10},
      {"second item without attribute", a, A::width, b, A::notAnAttribute, 1, 0},
      {"second attribute without item", a, A::width, nullptr, A::width, 1, 0},
      {"location equal to a constant", a, A::left, nullptr, A::notAnAttribute, 1, 10},
      {"location with multiplier zero", a, A::left, b, A::left, 0, 10},
      {"x against y", a, A::left, b, A::top, 1, 0},
      {"location against dimension", a, A::centerX, b, A::width, 1, 0},
      {"leading against left", a, A::leading, b, A::left, 1, 0},
      {"right against trailing", a, A::right, b, A::trailing, 1, 0},
      {"infinite constant", a, A::width, nullptr, A::notAnAttribute, 1, INFINITY},
      {"NaN multiplier", a, A::width, b, A::width, NAN, 0},
  };
  for (const Case& c : cases) {
    // Adds the row's description to a failure message, since the rows share the same check.
    SCOPED_TRACE(c.what);
    expectError(ViewError::Kind::invalidConstraint, [&] {
      LayoutConstraint::make(c.first, c.firstAttribute, LayoutRelation::equal, c.second, c.secondAttribute,
                             c.multiplier, c.constant);
    });
  }
  // Width against height (an aspect ratio) is fine.
  EXPECT_NO_THROW(LayoutConstraint::make(a, A::width, LayoutRelation::equal, a, A::height, 2, 0));

  auto active = a->widthAnchor().constraintEqualToConstant(10);
  active->setActive(true);
  // An active required constraint may not become optional, so 999 is refused here but accepted
  // after deactivation below. The refused calls must leave the old priority and constant in place.
  expectError(ViewError::Kind::invalidConstraint, [&] { active->setPriority(999); });
  expectError(ViewError::Kind::invalidConstraint, [&] { active->setPriority(0); });
  expectError(ViewError::Kind::invalidConstraint, [&] { active->setConstant(NAN); });
  EXPECT_EQ(active->priority(), LayoutPriorities::required);
  EXPECT_EQ(active->constant(), 10);
  active->setActive(false);
  active->setPriority(999);
  EXPECT_EQ(active->priority(), 999);
}

}  // namespace
}  // namespace platform
