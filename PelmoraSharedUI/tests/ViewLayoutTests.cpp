/*
 * Checks the layout builder that turns calls such as `edges`, `leading` and `topTrailing` into
 * constraints, and adds short checks of padding options, string ellipsis and the log domain. The
 * fixture sets up a small tree so that `view` can be laid out against `container`, and
 * `expectConstraints` compares the results with a table. `makeConstraints` collects constraints
 * without activating them, while `activate` and `addSubview` also switch them on. Two kinds of
 * lookup are kept apart throughout: `recordedConstraint` answers from the record that single
 * operations leave, and `leadingConstraint` and its siblings go on to search the view tree when
 * there is no record.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraSharedUI/PlatformViewAutoLayout.hpp"
#include "PelmoraSharedUI/SharedUILogDomain.hpp"
#include "PelmoraSharedUI/StringEllipsis.hpp"
#include "Platform/Views/ViewWindow.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::LayoutAttribute;
using platform::LayoutRelation;
using platform::View;
using A = LayoutAttribute;
using R = LayoutRelation;

constexpr float kRequired = platform::LayoutPriorities::required;
// The priority that edge ties drop to when a maximum size is given, so that the required size
// limit can win over them.
constexpr float kHigh = platform::LayoutPriorities::defaultHigh;

/// What one constraint is expected to say; the first item is always the laid-out view.
struct Expected {
  LayoutAttribute attribute;
  LayoutRelation relation;
  LayoutAttribute secondAttribute;  // notAnAttribute: against a constant
  // The value as the constraint holds it, sign included: a padding of 8 on the right is expected
  // as -8.
  double constant;
  // The defaults let a table row name priority and multiplier just where they differ from a plain
  // constraint.
  float priority = kRequired;
  double multiplier = 1;
};

// Serves the failure messages and nothing else. Enumerators are written as their numbers.
std::string describe(const platform::LayoutConstraint& c) {
  return "attribute " + std::to_string(static_cast<int>(c.firstAttribute())) + " relation " +
         std::to_string(static_cast<int>(c.relation())) + " second " +
         std::to_string(static_cast<int>(c.secondAttribute())) + " constant " + std::to_string(c.constant()) +
         " priority " + std::to_string(c.priority());
}

// Google Test builds a new fixture for each test, so records and constraints from one test cannot
// reach the next.
class ViewLayoutTest : public ::testing::Test {
 protected:
  // Builds window, root, container and view from the outside in. The extra level of `root` gives
  // tests a place to hang a sibling outside `container`.
  ViewLayoutTest() {
    window->setContentView(root);
    root->addSubview(container);
    container->addSubview(view);
  }

  // Fits constraints that run from `view` to `container` or to a constant and have not been
  // activated. Position matters: entry i of one list is compared with entry i of the other.
  void expectConstraints(const LayoutConstraints& made, const std::vector<Expected>& expected,
                         const std::string& label) {
    // Has to be an ASSERT: it leaves the function when the lengths differ, which keeps the loop
    // from indexing past the end of `expected`.
    ASSERT_EQ(made.size(), expected.size()) << label;
    for (std::size_t i = 0; i < made.size(); ++i) {
      const auto& c = *made[i];
      const Expected& e = expected[i];
      const std::string where = label + " #" + std::to_string(i) + ": " + describe(c);
      // Compares shared pointers, so it must be this very view and not one like it.
      EXPECT_EQ(c.firstItem(), view) << where;
      EXPECT_EQ(c.firstAttribute(), e.attribute) << where;
      EXPECT_EQ(c.relation(), e.relation) << where;
      EXPECT_EQ(c.secondAttribute(), e.secondAttribute) << where;
      // A constraint against a constant must have no second item at all. In all other rows the
      // second item is the container, which is why the table does not store it.
      if (e.secondAttribute == A::notAnAttribute) {
        EXPECT_EQ(c.secondItem(), nullptr) << where;
      } else {
        EXPECT_EQ(c.secondItem(), container) << where;
      }
      EXPECT_DOUBLE_EQ(c.constant(), e.constant) << where;
      EXPECT_EQ(c.priority(), e.priority) << where;
      EXPECT_DOUBLE_EQ(c.multiplier(), e.multiplier) << where;
      // Collecting constraints must not switch them on, so results of `activate` or `addSubview`
      // would fail here.
      EXPECT_FALSE(c.isActive()) << where;
    }
  }

  std::shared_ptr<platform::ViewWindow> window = std::make_shared<platform::ViewWindow>();
  std::shared_ptr<View> root = std::make_shared<View>();
  std::shared_ptr<View> container = std::make_shared<View>();
  std::shared_ptr<View> view = std::make_shared<View>();
};

// The cases pin down which padding wins, what an exclusion takes away and how maximum sizes change
// the edges.
TEST_F(ViewLayoutTest, EdgesFollowPaddingsExclusionsAndMaximumSizes) {
  struct Case {
    std::string label;
    // `all` beats the group options, and a group beats a single edge: horizontal 10 with left 4
    // gives 10 and -10. Among equals the first entry wins, so top 2 before top 9 gives 2. Right,
    // trailing and bottom take the padding with its sign turned, and an edge without padding gets
    // 0.
    std::vector<Padding> padding;
    // Excluding a single edge removes its constraint. Excluding a group removes just that group's
    // padding: with horizontal 10 and left 4, excluding `horizontal` leaves left at 4 and right at
    // 0, both still present.
    std::vector<PaddingOption> excluded;
    // A value swaps left and right for leading and trailing at high priority and adds a required
    // width limit and a required centerX. With 600 in a container 1000 wide, the edges give way
    // and the view is 600 wide with 200 on each side. An excluded edge drops out, but the limit
    // and the centring stay.
    std::optional<double> maxWidth;
    // Works like the maximum width but keeps the top and bottom attributes and lowers just their
    // priority. The two limits do not depend on each other.
    std::optional<double> maxHeight;
    // Listed in the order made: the horizontal edges, the width limit and centerX, then the
    // vertical edges, the height limit and centerY.
    std::vector<Expected> expected;
  };
  // Two rows are easy to misread. `all` with 8 ignores both the exclusion and the maximum sizes
  // and gives four required edges of 8, -8, 8 and -8. A padding for left and right combined has
  // the raw value 12, which equals neither 4 nor 8, so it matches no edge and all four stay at 0.
  const std::vector<Case> cases{
      {"plain", {}, {}, {}, {},
       {{A::left, R::equal, A::left, 0}, {A::right, R::equal, A::right, 0},
        {A::top, R::equal, A::top, 0}, {A::bottom, R::equal, A::bottom, 0}}},
      {"all wins over exclusions and maximum sizes", {Padding::all(8)}, {PaddingOption::bottom}, 300, 200,
       {{A::left, R::equal, A::left, 8}, {A::right, R::equal, A::right, -8},
        {A::top, R::equal, A::top, 8}, {A::bottom, R::equal, A::bottom, -8}}},
      {"a combined option matches no member", {{8, PaddingOption{PaddingOption::left, PaddingOption::right}}}, {}, {}, {},
       {{A::left, R::equal, A::left, 0}, {A::right, R::equal, A::right, 0},
        {A::top, R::equal, A::top, 0}, {A::bottom, R::equal, A::bottom, 0}}},
      {"horizontal wins over left", {Padding::horizontal(10), Padding::left(4)}, {}, {}, {},
       {{A::left, R::equal, A::left, 10}, {A::right, R::equal, A::right, -10},
        {A::top, R::equal, A::top, 0}, {A::bottom, R::equal, A::bottom, 0}}},
      {"excluded horizontal gives way to left", {Padding::horizontal(10), Padding::left(4)},
       {PaddingOption::horizontal}, {}, {},
       {{A::left, R::equal, A::left, 4}, {A::right, R::equal, A::right, 0},
        {A::top, R::equal, A::top, 0}, {A::bottom, R::equal, A::bottom, 0}}},
      {"maximum width", {}, {}, 600, {},
       {{A::leading, R::equal, A::leading, 0, kHigh}, {A::trailing, R::equal, A::trailing, 0, kHigh},
        {A::width, R::lessThanOrEqual, A::notAnAttribute, 600}, {A::centerX, R::equal, A::centerX, 0},
        {A::top, R::equal, A::top, 0}, {A::bottom, R::equal, A::bottom, 0}}},
      {"maximum width takes left and right to leading and trailing", {Padding::left(3), Padding::right(5)},
       {PaddingOption::left}, 600, {},
       {{A::trailing, R::equal, A::trailing, -5, kHigh},
        {A::width, R::lessThanOrEqual, A::notAnAttribute, 600}, {A::centerX, R::equal, A::centerX, 0},
        {A::top, R::equal, A::top, 0}, {A::bottom, R::equal, A::bottom, 0}}},
      {"vertical with maximum height", {Padding::vertical(5)}, {}, {}, 300,
       {{A::left, R::equal, A::left, 0}, {A::right, R::equal, A::right, 0},
        {A::top, R::equal, A::top, 5, kHigh}, {A::bottom, R::equal, A::bottom, -5, kHigh},
        {A::height, R::lessThanOrEqual, A::notAnAttribute, 300}, {A::centerY, R::equal, A::centerY, 0}}},
      {"the first of two top paddings", {Padding::top(2), Padding::top(9)}, {PaddingOption::left}, {}, {},
       {{A::right, R::equal, A::right, 0}, {A::top, R::equal, A::top, 2}, {A::bottom, R::equal, A::bottom, 0}}},
      {"an exclusion nothing uses changes nothing", {Padding::bottom(6)}, {PaddingOption::vertical}, {}, {},
       {{A::left, R::equal, A::left, 0}, {A::right, R::equal, A::right, 0},
        {A::top, R::equal, A::top, 0}, {A::bottom, R::equal, A::bottom, -6}}},
      {"horizontal with maximum width", {Padding::horizontal(7)}, {}, 500, {},
       {{A::leading, R::equal, A::leading, 7, kHigh}, {A::trailing, R::equal, A::trailing, -7, kHigh},
        {A::width, R::lessThanOrEqual, A::notAnAttribute, 500}, {A::centerX, R::equal, A::centerX, 0},
        {A::top, R::equal, A::top, 0}, {A::bottom, R::equal, A::bottom, 0}}},
      {"maximum height with top and bottom", {Padding::top(3), Padding::bottom(5), Padding::right(2)},
       {PaddingOption::bottom}, {}, 300,
       {{A::left, R::equal, A::left, 0}, {A::right, R::equal, A::right, -2},
        {A::top, R::equal, A::top, 3, kHigh},
        {A::height, R::lessThanOrEqual, A::notAnAttribute, 300}, {A::centerY, R::equal, A::centerY, 0}}},
      {"both maximum sizes, top excluded", {Padding::left(1), Padding::bottom(4)}, {PaddingOption::top}, 400, 200,
       {{A::leading, R::equal, A::leading, 1, kHigh}, {A::trailing, R::equal, A::trailing, 0, kHigh},
        {A::width, R::lessThanOrEqual, A::notAnAttribute, 400}, {A::centerX, R::equal, A::centerX, 0},
        {A::bottom, R::equal, A::bottom, -4, kHigh},
        {A::height, R::lessThanOrEqual, A::notAnAttribute, 200}, {A::centerY, R::equal, A::centerY, 0}}},
      {"all excluded but all asked", {Padding::all(2)}, {PaddingOption::all}, {}, {},
       {{A::left, R::equal, A::left, 2}, {A::right, R::equal, A::right, -2},
        {A::top, R::equal, A::top, 2}, {A::bottom, R::equal, A::bottom, -2}}},
      {"vertical excluded gives way to top and bottom", {Padding::vertical(9), Padding::bottom(1)},
       {PaddingOption::vertical, PaddingOption::right}, {}, {},
       {{A::left, R::equal, A::left, 0}, {A::top, R::equal, A::top, 0}, {A::bottom, R::equal, A::bottom, -1}}},
  };
  for (const Case& c : cases) {
    LayoutConstraints returned;
    LayoutConstraints listed = makeConstraints(view, [&](ViewLayout<View>& layout) {
      // Saved through the capture, so that what the call returns can be compared with what the
      // layout collected.
      returned = layout.edges(*container, c.padding, c.excluded, c.maxWidth, c.maxHeight);
    });
    // Both lists must hold the same constraint objects in the same order, not merely equal ones.
    EXPECT_EQ(listed, returned) << c.label;
    expectConstraints(returned, c.expected, c.label);
  }
  // Groups record nothing.
  EXPECT_EQ(recordedConstraint(*view, A::left), nullptr);
  // Leading is checked beside left because the maximum width cases use that attribute. The view is
  // shared by all the cases, so one check after the loop covers every one of them.
  EXPECT_EQ(recordedConstraint(*view, A::leading), nullptr);
}

// The same call can yield different constants, depending on whether its target is a view or an
// anchor and on the relation asked for.
TEST_F(ViewLayoutTest, SingleOperationsApplyTheirConstantByTargetAndRelation) {
  using Make = std::function<LayoutConstraintRef(ViewLayoutBuilder&, LayoutRelation)>;
  struct Case {
    std::string label;
    Make make;
    LayoutAttribute attribute;
    // Three values are needed because view targets treat the relations differently. `trailing`
    // with 8 against a view gives -8 for equal and greater-or-equal but 0 for less-or-equal, and
    // `left`, `right`, `top` and `bottom` keep 8 for equal alone. Anchor targets take 8 as it
    // stands in all three.
    double equal, greater, less;  // constants expected for each relation
    double multiplier = 1;
  };
  auto& target = *container;
  // Rows for anchors and views of the same attribute stand side by side in meaning: `trailing`
  // against the view turns the sign, against the anchor it does not. Width and height rows also
  // carry a multiplier, which the relation leaves alone.
  const std::vector<Case> cases{
      {"leading view", [&](auto& l, R r) { return l.leading(target, 8, r); }, A::leading, 8, 8, 8},
      {"leading anchor", [&](auto& l, R r) { return l.leading(target.leadingAnchor(), 8, r); }, A::leading, 8, 8,
       8},
      {"left anchor", [&](auto& l, R r) { return l.left(target.leftAnchor(), 8, r); }, A::left, 8, 8, 8},
      {"right anchor", [&](auto& l, R r) { return l.right(target.rightAnchor(), 8, r); }, A::right, 8, 8, 8},
      {"top anchor", [&](auto& l, R r) { return l.top(target.topAnchor(), 8, r); }, A::top, 8, 8, 8},
      {"centerX anchor", [&](auto& l, R r) { return l.centerX(target.centerXAnchor(), 8, r); }, A::centerX, 8, 8,
       8},
      {"width anchor", [&](auto& l, R r) { return l.width(target.heightAnchor(), 2, 8, r); }, A::width, 8, 8, 8, 2},
      {"height view", [&](auto& l, R r) { return l.height(target, 0.5, 8, r); }, A::height, 8, 8, 8, 0.5},
      {"trailing view", [&](auto& l, R r) { return l.trailing(target, 8, r); }, A::trailing, -8, -8, 0},
      {"trailing anchor", [&](auto& l, R r) { return l.trailing(target.trailingAnchor(), 8, r); }, A::trailing, 8,
       8, 8},
      {"left view", [&](auto& l, R r) { return l.left(target, 8, r); }, A::left, 8, 0, 0},
      {"right view", [&](auto& l, R r) { return l.right(target, 8, r); }, A::right, 8, 0, 0},
      {"top view", [&](auto& l, R r) { return l.top(target, 8, r); }, A::top, 8, 0, 0},
      {"bottom view", [&](auto& l, R r) { return l.bottom(target, 8, r); }, A::bottom, 8, 0, 0},
      {"bottom anchor", [&](auto& l, R r) { return l.bottom(target.bottomAnchor(), 8, r); }, A::bottom, 8, 8, 8},
      {"centerX view", [&](auto& l, R r) { return l.centerX(target, 8, r); }, A::centerX, 8, 8, 8},
      {"centerY view", [&](auto& l, R r) { return l.centerY(target, 8, r); }, A::centerY, 8, 8, 8},
      {"centerY anchor", [&](auto& l, R r) { return l.centerY(target.centerYAnchor(), 8, r); }, A::centerY, 8, 8,
       8},
      {"width view", [&](auto& l, R r) { return l.width(target, 0.5, 8, r); }, A::width, 8, 8, 8, 0.5},
      {"height anchor", [&](auto& l, R r) { return l.height(target.widthAnchor(), 0.5, 8, r); }, A::height, 8, 8,
       8, 0.5},
  };
  for (const Case& c : cases) {
    // The pairs run all four relations against one row. The cast makes a value that is none of the
    // three used above it.
    const std::vector<std::pair<LayoutRelation, double>> relations{
        {R::equal, c.equal},
        {R::greaterThanOrEqual, c.greater},
        {R::lessThanOrEqual, c.less},
        {static_cast<LayoutRelation>(7), c.equal},  // an unknown relation is equal
    };
    for (const auto& [relation, constant] : relations) {
      LayoutConstraintRef made;
      // No activation happens here. The shared pointer keeps the constraint for the checks after
      // the layout function has ended.
      makeConstraints(view, [&](ViewLayout<View>& layout) { made = c.make(layout, relation); });
      const std::string label = c.label + " relation " + std::to_string(static_cast<int>(relation));
      EXPECT_EQ(made->firstItem(), view) << label;
      EXPECT_EQ(made->firstAttribute(), c.attribute) << label;
      EXPECT_EQ(made->relation(), static_cast<int>(relation) == 7 ? R::equal : relation) << label;
      EXPECT_EQ(made->secondItem(), container) << label;
      EXPECT_DOUBLE_EQ(made->constant(), constant) << label;
      EXPECT_DOUBLE_EQ(made->multiplier(), c.multiplier) << label;
      // The view is the same through all rounds, so this also shows that a newer constraint takes
      // over the record of its attribute.
      EXPECT_EQ(recordedConstraint(*view, c.attribute), made) << label;
    }
  }

  // A constant width or height: in the relation asked, an unknown one taken as equal.
  for (LayoutAttribute attribute : {A::width, A::height}) {
    // Unlike the edges measured against a view, a fixed size keeps its constant of 120 in all
    // relations.
    for (LayoutRelation relation : {R::equal, R::greaterThanOrEqual, R::lessThanOrEqual, static_cast<R>(7)}) {
      LayoutConstraintRef fixed;
      makeConstraints(view, [&](ViewLayout<View>& layout) {
        fixed = attribute == A::width ? layout.width(120, relation) : layout.height(120, relation);
      });
      const std::string label = std::to_string(static_cast<int>(attribute)) + " relation " +
                                std::to_string(static_cast<int>(relation));
      EXPECT_EQ(fixed->firstAttribute(), attribute) << label;
      // A fixed size has nothing to refer to, so the number stands alone in the constraint.
      EXPECT_EQ(fixed->secondItem(), nullptr) << label;
      EXPECT_EQ(fixed->relation(), static_cast<int>(relation) == 7 ? R::equal : relation) << label;
      EXPECT_DOUBLE_EQ(fixed->constant(), 120) << label;
      // Fixed sizes are recorded under their attribute just as sizes relative to a target are.
      EXPECT_EQ(recordedConstraint(*view, attribute), fixed) << label;
    }
  }
}

TEST_F(ViewLayoutTest, SideEffectsRunBeforeAppendingAndNewRecordsReplaceOldOnes) {
  // Filled from inside the side effects with the length of the layout's list at that moment, which
  // shows whether the constraint was already in it.
  std::vector<std::size_t> countsSeen;
  LayoutConstraints made = activate(view, [&](ViewLayout<View>& layout) {
    EXPECT_EQ(layout.layoutable, view);
    // The side effect gets the constraint itself, so what it sets, here the identifier, is still
    // there on the result.
    layout.leading(*container, 4, R::equal, [&](const LayoutConstraintRef& c) {
      countsSeen.push_back(layout.constraints.size());
      c->setIdentifier("first");
    });
    // `add` takes a finished constraint from elsewhere, in this case the container's own width,
    // and puts it in the same list.
    layout.add(container->widthAnchor().constraintEqualToConstant(10),
               [&](const LayoutConstraintRef&) { countsSeen.push_back(layout.constraints.size()); });
  });
  // The first side effect sees an empty list and the second sees one entry, so a constraint is
  // appended after its side effect has run.
  EXPECT_EQ(countsSeen, (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->identifier(), "first");
  EXPECT_TRUE(made[0]->isActive());
  // `activate` also turns off the mask translation for the laid-out view, which `makeConstraint`
  // leaves on.
  EXPECT_FALSE(view->translatesAutoresizingMaskIntoConstraints());
  // `add` records nothing, not even for the other view.
  EXPECT_EQ(recordedConstraint(*container, A::width), nullptr);

  LayoutConstraints second = activate(view, [&](ViewLayout<View>& layout) { layout.leading(*container, 12); });
  // One record exists per item and attribute, and the newest operation owns it.
  EXPECT_EQ(leadingConstraint(*view), second[0]);
  EXPECT_TRUE(made[0]->isActive()) << "the replaced constraint stays active";

  // The record keeps a deactivated constraint and still answers it.
  second[0]->setActive(false);
  // A constraint returned by the lookup may therefore be inactive. Code that needs an active one
  // has to ask for that itself.
  EXPECT_EQ(leadingConstraint(*view), second[0]);
}

// These constraints come straight from anchors, so no record exists and the lookups must find them
// among those installed in the tree.
TEST_F(ViewLayoutTest, UnrecordedConstraintsAreFoundInTheWholeTreeByEitherItem) {
  auto sibling = std::make_shared<View>();
  root->addSubview(sibling);
  // Made by hand: `view` is the second item, installed on `root`.
  auto byHand = sibling->leadingAnchor().constraintEqualToAnchor(view->leadingAnchor(), 3);
  auto other = sibling->topAnchor().constraintEqualToAnchor(root->topAnchor());
  // Must come before the lookups: the search goes through installed constraints, and one that is
  // not active is installed nowhere.
  platform::LayoutConstraint::activate({other, byHand});

  // The search starts from `view` yet finds a constraint held further up by `root`, in which
  // `view` is just the second item.
  EXPECT_EQ(leadingConstraint(*view), byHand);
  // One constraint answers for both of its items.
  EXPECT_EQ(leadingConstraint(*sibling), byHand);
  // The attribute has to match too: this constraint and the one made by hand both start at the
  // sibling.
  EXPECT_EQ(topConstraint(*sibling), other);
  EXPECT_EQ(trailingConstraint(*view), nullptr);
  auto stranger = std::make_shared<View>();
  // A view outside the tree without constraints gives null and not an error.
  EXPECT_EQ(leadingConstraint(*stranger), nullptr);

  // A guide answers nothing until a view owns it, then searches its owner's tree.
  auto guide = std::make_shared<platform::LayoutGuide>();
  // Without an owner there is no tree to search, and nothing has been recorded yet.
  EXPECT_EQ(leadingConstraint(*guide), nullptr);
  EXPECT_TRUE(makeConstraints(guide, [&](ViewLayout<platform::LayoutGuide>& layout) {
                layout.width(*container);
              }).size() == 1);
  // The width made just before was never activated, so the record is the one place it can come
  // from.
  EXPECT_NE(widthConstraint(*guide), nullptr) << "recorded even while unowned";
  // Comes before the next activation because a constraint needs both its items in one tree.
  container->addLayoutGuide(guide);
  auto guideTop = guide->topAnchor().constraintEqualToAnchor(container->topAnchor(), 1);
  guideTop->setActive(true);
  EXPECT_EQ(topConstraint(*guide), guideTop);
  // Having an owner makes the search possible but invents nothing: no bottom constraint exists, so
  // the answer is null.
  EXPECT_EQ(bottomConstraint(*guide), nullptr);
}

// Goes through the entry points in turn and checks what each hands back, what it switches on and
// which view ends up holding the constraints.
TEST_F(ViewLayoutTest, EntryPointsActivateOnlyWhatTheyShould) {
  // makeConstraint: only the returned constraint, nothing activated.
  LayoutConstraintRef only = makeConstraint(view, [&](ViewLayout<View>& layout) {
    layout.top(*container);
    return layout.bottom(*container, 2);
  });
  // The function makes a top constraint as well, but the caller gets just the one it returns.
  EXPECT_EQ(only->firstAttribute(), A::bottom);
  EXPECT_FALSE(only->isActive());
  EXPECT_FALSE(view->translatesAutoresizingMaskIntoConstraints());
  // Nothing was installed on the container, neither the returned constraint nor the one left
  // behind.
  EXPECT_TRUE(container->constraints().empty());

  // addSubview: added in front, then everything activated in one go.
  auto badge = std::make_shared<View>();
  LayoutConstraints made = addSubview(*container, badge, [&](View& superview, ViewLayout<View>& layout) {
    EXPECT_EQ(badge->superview(), container) << "added before the function runs";
    // Gives two constraints, top at 8 and trailing at -8, which puts the badge 8 inside the
    // corner. With the two from `size`, `made` holds top, trailing, width and height in that
    // order, and the indices below rely on it.
    layout.topTrailing(superview, 8, -8);
    layout.size(24, 24);
  });
  EXPECT_EQ(container->subviews().back(), badge);
  ASSERT_EQ(made.size(), 4u);
  for (const auto& c : made) EXPECT_TRUE(c->isActive());
  EXPECT_FALSE(badge->translatesAutoresizingMaskIntoConstraints());

  // Activation across trees fails as the platform says, activating nothing.
  auto elsewhere = std::make_shared<View>();
  // The new view shares no ancestor with the container, so no view could hold the constraints.
  EXPECT_THROW(activate(elsewhere, [&](ViewLayout<View>& layout) { layout.edges(*container); }), platform::ViewError);

  // View-wide operations act on the view's own list only: the corner pair
  // is installed on the container, the size pair on the badge itself.
  ASSERT_EQ(container->constraints().size(), 2u);
  // Reaches entries 0 and 1 of `made`. The badge's width and height stay active, although the
  // badge lies inside the container.
  deactivateAll(*container);
  EXPECT_FALSE(made[0]->isActive());
  EXPECT_FALSE(made[1]->isActive());
  EXPECT_TRUE(made[2]->isActive());
  // Switches the corner pair back on for the next steps. The size pair is still active and is
  // simply included.
  platform::LayoutConstraint::activate(made);
  activateAll(*container);
  // Still two: activating constraints that are already active does not install them twice.
  EXPECT_EQ(container->constraints().size(), 2u);
  removeAllConstraints(*container);
  EXPECT_TRUE(container->constraints().empty());
  // Removing from the container leaves the badge's own height in force.
  EXPECT_TRUE(made[3]->isActive());
  EXPECT_EQ(topConstraint(*badge), nullptr) << "the top pair of topTrailing is not recorded";
}

// Corner and side helpers do not turn signs, unlike `edges`, `horizontal` and `vertical`.
TEST_F(ViewLayoutTest, CornersSidesSizesAndDimensionsUseTheirNumbersAsPassed) {
  using Pair = std::function<LayoutConstraints(ViewLayoutBuilder&)>;
  auto& t = *container;
  // The last two columns give the order of the pair: the vertical attribute first, then the
  // horizontal one, also for sides such as `leftCenter`. The first number goes to the vertical
  // attribute.
  const std::vector<std::tuple<std::string, Pair, A, A>> pairs{
      {"topLeft", [&](auto& l) { return l.topLeft(t, 3, -5); }, A::top, A::left},
      {"topLeading", [&](auto& l) { return l.topLeading(t, 3, -5); }, A::top, A::leading},
      {"topCenter", [&](auto& l) { return l.topCenter(t, 3, -5); }, A::top, A::centerX},
      {"topRight", [&](auto& l) { return l.topRight(t, 3, -5); }, A::top, A::right},
      {"topTrailing", [&](auto& l) { return l.topTrailing(t, 3, -5); }, A::top, A::trailing},
      {"leftCenter", [&](auto& l) { return l.leftCenter(t, 3, -5); }, A::centerY, A::left},
      {"leadingCenter", [&](auto& l) { return l.leadingCenter(t, 3, -5); }, A::centerY, A::leading},
      {"rightCenter", [&](auto& l) { return l.rightCenter(t, 3, -5); }, A::centerY, A::right},
      {"trailingCenter", [&](auto& l) { return l.trailingCenter(t, 3, -5); }, A::centerY, A::trailing},
      {"bottomLeft", [&](auto& l) { return l.bottomLeft(t, 3, -5); }, A::bottom, A::left},
      {"bottomLeading", [&](auto& l) { return l.bottomLeading(t, 3, -5); }, A::bottom, A::leading},
      {"bottomCenter", [&](auto& l) { return l.bottomCenter(t, 3, -5); }, A::bottom, A::centerX},
      {"bottomRight", [&](auto& l) { return l.bottomRight(t, 3, -5); }, A::bottom, A::right},
      {"bottomTrailing", [&](auto& l) { return l.bottomTrailing(t, 3, -5); }, A::bottom, A::trailing},
  };
  for (const auto& [label, make, first, second] : pairs) {
    LayoutConstraints returned;
    LayoutConstraints listed = makeConstraints(view, [&](ViewLayout<View>& layout) { returned = make(layout); });
    EXPECT_EQ(listed, returned) << label;
    // Passing 3 and -5 makes both mistakes visible: swapped offsets and a turned sign.
    expectConstraints(returned, {{first, R::equal, first, 3}, {second, R::equal, second, -5}}, label);
  }

  // Runs several groups in one layout, so it also shows that their constraints line up in call
  // order.
  LayoutConstraints listed = makeConstraints(view, [&](ViewLayout<View>& layout) {
    layout.center(t, 2, -3);
    layout.horizontal(t, 6);
    layout.vertical(t, 4, 90.0);
    layout.size(0.5, 2, &t, R::greaterThanOrEqual);
    layout.size(platform::CGSize{30, 40});
  });
  // Twelve entries: two from `center`, two from `horizontal`, four from `vertical`, and two from
  // each `size`. The limit of 90 lowers the vertical edges to high priority and adds the height
  // limit and a centerY of 0. In the relative `size`, 0.5 and 2 are multipliers with a constant of
  // 0; in the `CGSize` form, 30 and 40 are the constants.
  expectConstraints(listed,
                    {{A::centerX, R::equal, A::centerX, 2},
                     {A::centerY, R::equal, A::centerY, -3},
                     {A::left, R::equal, A::left, 6},
                     {A::right, R::equal, A::right, -6},
                     {A::top, R::equal, A::top, 4, kHigh},
                     {A::bottom, R::equal, A::bottom, -4, kHigh},
                     {A::height, R::lessThanOrEqual, A::notAnAttribute, 90},
                     {A::centerY, R::equal, A::centerY, 0},
                     {A::width, R::greaterThanOrEqual, A::width, 0, kRequired, 0.5},
                     {A::height, R::greaterThanOrEqual, A::height, 0, kRequired, 2},
                     {A::width, R::equal, A::notAnAttribute, 30},
                     {A::height, R::equal, A::notAnAttribute, 40}},
                    "groups");

  // Dimension values make one constraint each, appended and recorded nowhere.
  LayoutDimension width{view->widthAnchor()};
  int sideEffects = 0;
  auto counted = [&](const LayoutConstraintRef&) { ++sideEffects; };
  // With an anchor, the first number is the multiplier and the second the constant: 2 and 1 give
  // twice the container's height plus 1, and 1 and -2 give its width less 2.
  expectConstraints({width(50, counted), width(container->heightAnchor(), 2, 1, counted), width.equal(7),
                     width.greaterThanOrEqual(8), width.lessThanOrEqual(container->widthAnchor(), 1, -2)},
                    {{A::width, R::equal, A::notAnAttribute, 50},
                     {A::width, R::equal, A::height, 1, kRequired, 2},
                     {A::width, R::equal, A::notAnAttribute, 7},
                     {A::width, R::greaterThanOrEqual, A::notAnAttribute, 8},
                     {A::width, R::lessThanOrEqual, A::width, -2}},
                    "dimensions");
  // Two of the five calls were given the counter, and it ran once for each.
  EXPECT_EQ(sideEffects, 2);
  EXPECT_EQ(recordedConstraint(*view, A::width), nullptr);
}

// The raw values are powers of two, so options combine without overlap. The groups have bits of
// their own: `horizontal` is 16, not the 12 that left and right make together.
TEST(PaddingOptionTest, MembersAreBitsOfTheirOwnAndCombine) {
  EXPECT_EQ(PaddingOption::top.rawValue, 1);
  EXPECT_EQ(PaddingOption::bottom.rawValue, 2);
  EXPECT_EQ(PaddingOption::left.rawValue, 4);
  EXPECT_EQ(PaddingOption::right.rawValue, 8);
  EXPECT_EQ(PaddingOption::horizontal.rawValue, 16);
  EXPECT_EQ(PaddingOption::vertical.rawValue, 32);
  EXPECT_EQ(PaddingOption::all.rawValue, 64);
  const PaddingOption sides{PaddingOption::left, PaddingOption::right};
  EXPECT_EQ(sides.rawValue, 12);
  EXPECT_TRUE(sides.contains(PaddingOption::left));
  // Holding both sides does not count as holding `horizontal`, which is why a combined padding
  // option matches no group in `edges`.
  EXPECT_FALSE(sides.contains(PaddingOption::horizontal));
  // Taking 4 from 12 leaves 8, which is exactly `right`.
  EXPECT_EQ(sides.subtracting(PaddingOption::left), PaddingOption::right);
  EXPECT_EQ(Padding::vertical(3), (Padding{3, PaddingOption::vertical}));
}

// Three dots at the end are replaced by the single ellipsis character, and one that is already
// there is not doubled. Two dots do not count as an ellipsis, so "a.." keeps them and gains the
// character. Empty text stays empty.
TEST(StringEllipsisTest, EllipsedEndsWithOneEllipsis) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"abc", "abc\u2026"}, {"abc...", "abc\u2026"}, {"abc\u2026", "abc\u2026"},
      {"", ""},             {"a..", "a..\u2026"},    {"...", "\u2026"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ellipsed(text), expected) << text;
  EXPECT_EQ(ellipse, "\u2026");
}

// The domain is read through the `AnyDomain` wrapper, so the check covers what the wrapper passes
// on.
TEST(SharedUILogDomainTest, HasItsOwnIdentifierCodeAndEmoji) {
  Log::AnyDomain domain(Log::Domains::sharedUI);
  EXPECT_EQ(domain.id(), "shared-ui");
  EXPECT_EQ(domain.baseCode(), 40000);
  // Two code points are expected: the picture and the variation selector that asks for its emoji
  // form. Without the selector the strings would differ.
  EXPECT_EQ(domain.emoji(), "\U0001F5BC\uFE0F");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
