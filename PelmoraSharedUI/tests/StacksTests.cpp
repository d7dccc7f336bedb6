/*
 * Checks the constraints that horizontal and vertical stacks build, by turning constraints into
 * short lines of text and comparing whole lists in order. The layout tests make a stack, hand it
 * to `namerFor` so that its guides and subviews get names by position, and compare
 * `Namer::describe` with the expected lines. `recordOf` uses the same names to ask a second
 * question: which constraint is recorded for an item and attribute, as opposed to merely
 * installed. Names are keyed by address and fixed when the namer is made, so the stack must have
 * its subviews by then. The last test leaves stacks aside and checks how the view builder flattens
 * its inputs.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "PelmoraSharedUI/ConstraintRecord.hpp"
#include "PelmoraSharedUI/PlatformViewAutoLayout.hpp"
#include "PelmoraSharedUI/Stacks.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::LayoutItem;
using platform::View;
using Lines = std::vector<std::string>;
using Views = PlatformViewBuilder::Views;

// Attributes without a case of their own come out as "other", so an unexpected one shows up as a
// mismatched line instead of stopping the test.
std::string attributeName(LayoutAttribute attribute) {
  switch (attribute) {
    case LayoutAttribute::left: return "left";
    case LayoutAttribute::right: return "right";
    case LayoutAttribute::top: return "top";
    case LayoutAttribute::bottom: return "bottom";
    case LayoutAttribute::leading: return "leading";
    case LayoutAttribute::trailing: return "trailing";
    case LayoutAttribute::width: return "width";
    case LayoutAttribute::height: return "height";
    case LayoutAttribute::centerX: return "centerX";
    case LayoutAttribute::centerY: return "centerY";
    default: return "other";
  }
}

/// Names the items of a stack's constraints: "S" the stack, "G1"/"G2" its
/// first and second guide, "V0"... the arranged views.
class Namer {
 public:
  // Keeps the bare address as the key and never dereferences it, so naming an item does not keep
  // it alive. Naming the same item again replaces its earlier name.
  void name(const LayoutItem* item, std::string name) { names_[item] = std::move(name); }

  // Leaves out whatever has its default value: a multiplier of 1, a constant of 0 beside a second
  // item, and the required priority. A leading edge tied to the previous trailing edge with
  // constant 8 reads "V1.leading = V0.trailing + 8", and a width of 10000 at priority 250 reads
  // "P1.width = 10000 @250".
  std::string operator()(const LayoutConstraint& c) const {
    std::ostringstream text;
    // The last branch takes whatever is neither equal nor greater-or-equal, so the three relations
    // need just two tests.
    text << of(c.firstItem().get()) << "." << attributeName(c.firstAttribute())
         << (c.relation() == platform::LayoutRelation::equal ? " = "
             : c.relation() == platform::LayoutRelation::greaterThanOrEqual ? " >= "
                                                                             : " <= ");
    if (c.secondItem()) {
      text << of(c.secondItem().get()) << "." << attributeName(c.secondAttribute());
      if (c.multiplier() != 1) text << " x" << c.multiplier();
      // The sign is not handled apart: a constant of -8 would read " + -8".
      if (c.constant() != 0) text << " + " << c.constant();
    } else {
      // Without a second item the constant is the whole right-hand side, so it is written even
      // when it is 0, as in "P1.width >= 0".
      text << c.constant();
    }
    if (c.priority() != platform::LayoutPriorities::required) text << " @" << c.priority();
    return text.str();
  }

  // Keeps the order of the list it is given, so comparing the result checks the order in which a
  // stack makes its constraints as well as their content.
  Lines describe(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) const {
    Lines lines;
    for (const auto& c : constraints) lines.push_back((*this)(*c));
    return lines;
  }

 private:
  // An item that was never named gives "?", which makes a constraint to a foreign view visible in
  // the failed comparison.
  std::string of(const LayoutItem* item) const {
    auto found = names_.find(item);
    return found == names_.end() ? "?" : found->second;
  }
  std::map<const LayoutItem*, std::string> names_;
};

// Makes a separate object per slot, so that comparing the shared pointers tells the views apart by
// identity.
Views plainViews(std::size_t count) {
  Views views;
  for (std::size_t i = 0; i < count; ++i) views.push_back(std::make_shared<View>());
  return views;
}

/// A stack's guides and views named for `Namer`.
template <class Stack>
Namer namerFor(const Stack& stack) {
  // Guides count from 1 and subviews from 0. Subviews added to the stack after this call stay
  // unnamed.
  Namer namer;
  namer.name(&stack, "S");
  for (std::size_t i = 0; i < stack.layoutGuides().size(); ++i) {
    namer.name(stack.layoutGuides()[i].get(), "G" + std::to_string(i + 1));
  }
  for (std::size_t i = 0; i < stack.subviews().size(); ++i) {
    // Spacers get "P" in place of "V" but share the one position counter, so a view, a spacer and
    // a view become V0, P1 and V2.
    namer.name(stack.subviews()[i].get(), dynamic_cast<HSpacer*>(stack.subviews()[i].get()) ||
                                                  dynamic_cast<VSpacer*>(stack.subviews()[i].get())
                                              ? "P" + std::to_string(i)
                                              : "V" + std::to_string(i));
  }
  return namer;
}

// Turns a missing record into "none", so that presence, absence and content can all be checked by
// one string comparison. It asks for the record and not the stack's constraint list, and the two
// can differ.
std::string recordOf(const Namer& namer, const LayoutItem& item, LayoutAttribute attribute) {
  auto constraint = recordedConstraint(item, attribute);
  return constraint ? namer(*constraint) : "none";
}

// Fifteen constraints are expected: four for the first guide, two for each of the three views, and
// five for the second guide.
TEST(StacksTest, AHorizontalRowWithoutSpacersSitsBetweenTwoEqualGuidesInOrder) {
  const Views views = plainViews(3);
  auto stack = HorizontalStack::make(8, HorizontalStackAlignment::center, [&] { return views; });
  ASSERT_EQ(stack->layoutGuides().size(), 2u);
  // The elements are shared pointers, so this demands the very same views in the same order, not
  // equal copies.
  ASSERT_EQ(stack->subviews(), views);
  const Namer namer = namerFor(*stack);

  // Equal guide widths are what centre the row. With three views 20 wide and gaps of 8 in a stack
  // 100 wide, the content takes 76 and each guide gets 12. The meeting of G1 and V0 is stated from
  // both sides, which gives both the guide's trailing edge and the view's leading edge a record of
  // their own.
  EXPECT_EQ(namer.describe(stack->constraints()), (Lines{
                                                      "G1.top = S.top",
                                                      "G1.bottom = S.bottom",
                                                      "G1.leading = S.leading",
                                                      "G1.trailing = V0.leading",
                                                      "V0.centerY = S.centerY",
                                                      "V0.leading = G1.trailing",
                                                      "V1.centerY = S.centerY",
                                                      "V1.leading = V0.trailing + 8",
                                                      "V2.centerY = S.centerY",
                                                      "V2.leading = V1.trailing + 8",
                                                      "G2.top = S.top",
                                                      "G2.bottom = S.bottom",
                                                      "G2.width = G1.width",
                                                      "G2.leading = V2.trailing",
                                                      "G2.trailing = S.trailing",
                                                  }));
  // The stack turns the mask translation off for the views it arranges but leaves its own flag on,
  // since placing the stack itself is up to its user.
  for (const auto& c : stack->constraints()) EXPECT_TRUE(c->isActive());
  for (const auto& view : views) EXPECT_FALSE(view->translatesAutoresizingMaskIntoConstraints());
  EXPECT_TRUE(stack->translatesAutoresizingMaskIntoConstraints());

  // What is recorded, and what is not.
  const auto& g1 = *stack->layoutGuides()[0];
  const auto& g2 = *stack->layoutGuides()[1];
  EXPECT_EQ(recordOf(namer, g1, LayoutAttribute::leading), "G1.leading = S.leading");
  EXPECT_EQ(recordOf(namer, g1, LayoutAttribute::trailing), "G1.trailing = V0.leading");
  // The guides' edges across the axis are installed, as "G1.top = S.top" in the list above shows,
  // yet they are not recorded.
  EXPECT_EQ(recordOf(namer, g1, LayoutAttribute::top), "none");
  EXPECT_EQ(recordOf(namer, g2, LayoutAttribute::width), "G2.width = G1.width");
  EXPECT_EQ(recordOf(namer, g2, LayoutAttribute::leading), "G2.leading = V2.trailing");
  EXPECT_EQ(recordOf(namer, g2, LayoutAttribute::trailing), "G2.trailing = S.trailing");
  EXPECT_EQ(recordOf(namer, g2, LayoutAttribute::bottom), "none");
  EXPECT_EQ(recordOf(namer, *views[0], LayoutAttribute::leading), "V0.leading = G1.trailing");
  EXPECT_EQ(recordOf(namer, *views[2], LayoutAttribute::centerY), "V2.centerY = S.centerY");

  // Both gaps change; the first view's constraint to the guide does not.
  stack->updateSpacing(12);
  EXPECT_EQ(stack->spacing(), 12);
  // The constant of the existing constraint changes in place, so the names made before the update
  // still fit.
  EXPECT_EQ(recordOf(namer, *views[1], LayoutAttribute::leading), "V1.leading = V0.trailing + 12");
  EXPECT_EQ(recordOf(namer, *views[2], LayoutAttribute::leading), "V2.leading = V1.trailing + 12");
  EXPECT_EQ(recordOf(namer, *views[0], LayoutAttribute::leading), "V0.leading = G1.trailing");
}

// With a spacer in the row the outer views are tied straight to the stack's edges and no guides
// are made.
TEST(StacksTest, SpacersMakeTheViewsRunEdgeToEdgeAndShareTheSlack) {
  auto first = std::make_shared<View>();
  auto last = std::make_shared<View>();
  auto spacer = HSpacer::make();
  auto stack = HorizontalStack::make(8, HorizontalStackAlignment::top,
                                     [&] { return PlatformViewBuilder::buildBlock(first, spacer, last); });
  EXPECT_TRUE(stack->layoutGuides().empty());
  const Namer namer = namerFor(*stack);
  EXPECT_EQ(namer.describe(stack->constraints()), (Lines{
                                                      "V0.top = S.top",
                                                      "V0.leading = S.leading",
                                                      "P1.top = S.top",
                                                      "P1.leading = V0.trailing + 8",
                                                      "V2.top = S.top",
                                                      "V2.leading = P1.trailing + 8",
                                                      "V2.trailing = S.trailing",
                                                  }));
  // The closing edge is installed but not recorded, unlike "G2.trailing = S.trailing" in a row
  // without spacers.
  EXPECT_EQ(recordOf(namer, *last, LayoutAttribute::trailing), "none");
  EXPECT_EQ(recordOf(namer, *last, LayoutAttribute::top), "V2.top = S.top");

  // The spacer's own constraints: never below 0, 10000 at low priority
  // (the recorded one).
  EXPECT_EQ(namer.describe(spacer->constraints()), (Lines{"P1.width >= 0", "P1.width = 10000 @250"}));
  EXPECT_EQ(namer(*widthConstraint(*spacer)), "P1.width = 10000 @250");

  // Later spacers take the first one's width, each on its own.
  auto a = HSpacer::make();
  auto b = HSpacer::make();
  auto c = HSpacer::make();
  auto view = std::make_shared<View>();
  auto row = HorizontalStack::make(0, HorizontalStackAlignment::bottom,
                                   [&] { return PlatformViewBuilder::buildBlock(a, view, b, c); });
  const Namer rowNamer = namerFor(*row);
  const Lines rowLines = rowNamer.describe(row->constraints());
  ASSERT_GE(rowLines.size(), 2u);
  // The width ties come before the constraints of the arranged views. The view at index 1 takes a
  // number too, so the later spacers are P2 and P3, and both refer to P0 instead of forming a
  // chain.
  EXPECT_EQ(rowLines[0], "P2.width = P0.width");
  EXPECT_EQ(rowLines[1], "P3.width = P0.width");
  EXPECT_EQ(rowLines[2], "P0.bottom = S.bottom");
  EXPECT_EQ(rowLines.back(), "P3.trailing = S.trailing");
}

// Without views the two guides meet directly and the second asks for a width of 10000 at low
// priority. Tying it to the first guide's width would split the stack in half instead.
TEST(StacksTest, EmptyAndOneViewStacksKeepTheirGuides) {
  auto empty = HorizontalStack::make(8, HorizontalStackAlignment::center, {});
  ASSERT_EQ(empty->layoutGuides().size(), 2u);
  const Namer namer = namerFor(*empty);
  EXPECT_EQ(namer.describe(empty->constraints()), (Lines{
                                                      "G1.top = S.top",
                                                      "G1.bottom = S.bottom",
                                                      "G1.leading = S.leading",
                                                      "G2.top = S.top",
                                                      "G2.bottom = S.bottom",
                                                      "G2.leading = G1.trailing",
                                                      "G2.trailing = S.trailing",
                                                      "G2.width = 10000 @250",
                                                  }));
  // The low-priority width is recorded for the second guide, in the place the tie to the first
  // guide's width takes in a filled row.
  EXPECT_EQ(recordOf(namer, *empty->layoutGuides()[1], LayoutAttribute::width), "G2.width = 10000 @250");

  auto only = std::make_shared<View>();
  auto single = HorizontalStack::make(8, HorizontalStackAlignment::center, [&] { return Views{only}; });
  const Namer singleNamer = namerFor(*single);
  single->updateSpacing(30);
  EXPECT_EQ(single->spacing(), 30);
  // One view has no gap beside it, so the new spacing is stored but reaches no constraint. The
  // streamed text names the offender if a constant did change.
  for (const auto& c : single->constraints()) EXPECT_EQ(c->constant(), 0) << singleNamer(*c);
}

// The column mirrors the row: heights share the slack and gaps lie between bottom and top edges.
// Full alignment pins both sides, so a view has three constraints here, against two in a centred
// row.
TEST(StacksTest, AVerticalColumnUsesTopBottomAndLeftRightAcrossTheAxis) {
  const Views views = plainViews(2);
  auto stack = VerticalStack::make(4, VerticalStackAlignment::full, [&] { return views; });
  const Namer namer = namerFor(*stack);
  EXPECT_EQ(namer.describe(stack->constraints()), (Lines{
                                                      "G1.left = S.left",
                                                      "G1.right = S.right",
                                                      "G1.top = S.top",
                                                      "G1.bottom = V0.top",
                                                      "V0.left = S.left",
                                                      "V0.right = S.right",
                                                      "V0.top = G1.bottom",
                                                      "V1.left = S.left",
                                                      "V1.right = S.right",
                                                      "V1.top = V0.bottom + 4",
                                                      "G2.left = S.left",
                                                      "G2.right = S.right",
                                                      "G2.height = G1.height",
                                                      "G2.top = V1.bottom",
                                                      "G2.bottom = S.bottom",
                                                  }));
  // Full alignment records neither edge.
  EXPECT_EQ(recordOf(namer, *views[1], LayoutAttribute::left), "none");
  EXPECT_EQ(recordOf(namer, *views[1], LayoutAttribute::right), "none");
  stack->updateSpacing(10);
  // In a column the gap lives in the recorded top constraint, which is where the update finds it.
  EXPECT_EQ(recordOf(namer, *views[1], LayoutAttribute::top), "V1.top = V0.bottom + 10");

  // Spacers and the empty column.
  auto spacer = VSpacer::make();
  auto view = std::make_shared<View>();
  auto column = VerticalStack::make(2, VerticalStackAlignment::trailing,
                                    [&] { return PlatformViewBuilder::buildBlock(view, spacer); });
  const Namer columnNamer = namerFor(*column);
  // A spacer at the end is enough to drop the guides. V0 starts at the stack's top without the
  // spacing of 2, which applies just between neighbours.
  EXPECT_EQ(columnNamer.describe(column->constraints()), (Lines{
                                                             "V0.trailing = S.trailing",
                                                             "V0.top = S.top",
                                                             "P1.trailing = S.trailing",
                                                             "P1.top = V0.bottom + 2",
                                                             "P1.bottom = S.bottom",
                                                         }));
  // A spacer for columns stretches in height, with the same wish and priority that the row's
  // spacer has for its width.
  EXPECT_EQ(columnNamer(*heightConstraint(*spacer)), "P1.height = 10000 @250");

  auto empty = VerticalStack::make(0, VerticalStackAlignment::center, {});
  const Namer emptyNamer = namerFor(*empty);
  // The same shape as the empty row, turned by a quarter: sides across the axis, and the
  // low-priority wish on the height.
  EXPECT_EQ(emptyNamer.describe(empty->constraints()), (Lines{
                                                           "G1.left = S.left",
                                                           "G1.right = S.right",
                                                           "G1.top = S.top",
                                                           "G2.left = S.left",
                                                           "G2.right = S.right",
                                                           "G2.top = G1.bottom",
                                                           "G2.bottom = S.bottom",
                                                           "G2.height = 10000 @250",
                                                       }));

  auto centred = std::make_shared<View>();
  auto centredColumn = VerticalStack::make(0, VerticalStackAlignment::center, [&] { return Views{centred}; });
  // Centre alignment does leave a record across the axis, whereas full alignment leaves none for
  // its two edges.
  EXPECT_EQ(recordOf(namerFor(*centredColumn), *centred, LayoutAttribute::centerX), "V0.centerX = S.centerX");
}

// Spacing is applied through whichever leading constraint the lookup gives for a subview at the
// time of the call, not through a list kept from when the stack was built.
TEST(StacksTest, UpdateSpacingFollowsTheCurrentRecordsAndLaterSubviews) {
  const Views views = plainViews(3);
  auto stack = HorizontalStack::make(8, HorizontalStackAlignment::full, [&] { return views; });
  // Taken before the next step replaces the record, because afterwards the lookup would no longer
  // lead to this constraint.
  const auto original = recordedConstraint(*views[1], LayoutAttribute::leading);

  // A later builder operation records another leading constraint for V1.
  auto moved = pelmora::activate(views[1], [&](auto& layout) { layout.leading(*views[0], 3); });
  ASSERT_EQ(moved.size(), 1u);

  // A subview added by other code, constrained only by hand (found by the search).
  auto extra = std::make_shared<View>();
  stack->addSubview(extra);
  // Activating it by hand makes no record, and the constant of 1 differs from the spacing, so a
  // change to 20 proves that it was found.
  auto byHand = extra->leadingAnchor().constraintEqualToAnchor(views[2]->trailingAnchor(), 1);
  byHand->setActive(true);

  // A subview with no leading constraint at all is skipped.
  stack->addSubview(std::make_shared<View>());

  // Three constants become 20: the replacement for V1 (from 3), the recorded one for V2 (from 8)
  // and the one made by hand (from 1).
  stack->updateSpacing(20);
  EXPECT_EQ(moved[0]->constant(), 20);
  EXPECT_EQ(original->constant(), 8);  // no longer recorded: left alone
  EXPECT_EQ(recordedConstraint(*views[2], LayoutAttribute::leading)->constant(), 20);
  EXPECT_EQ(byHand->constant(), 20);
}

// All inputs end as one flat list in the order written.
TEST(StacksTest, TheViewBuilderConcatenatesBlocksBranchesAndLoops) {
  auto a = std::make_shared<View>();
  auto b = std::make_shared<View>();
  auto spacer = HSpacer::make();
  // The nested list is spliced in at its place, and `a` stays in twice: duplicates are kept.
  EXPECT_EQ(PlatformViewBuilder::buildBlock(a, Views{b, a}, spacer), (Views{a, b, a, spacer}));
  EXPECT_EQ(PlatformViewBuilder::buildOptional(std::nullopt), Views{});
  EXPECT_EQ(PlatformViewBuilder::buildOptional(Views{b}), Views{b});
  EXPECT_EQ(PlatformViewBuilder::buildEitherFirst(Views{a}), Views{a});
  EXPECT_EQ(PlatformViewBuilder::buildEitherSecond(Views{b}), Views{b});
  // An empty turn of a loop adds nothing and leaves no gap.
  EXPECT_EQ(PlatformViewBuilder::buildArray({Views{a}, Views{}, Views{b, spacer}}), (Views{a, b, spacer}));
  EXPECT_EQ(PlatformViewBuilder::buildBlock(), Views{});
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
