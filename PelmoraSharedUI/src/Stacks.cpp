/*
 * Builds horizontal and vertical stacks, and the spacers used in them, out of plain constraints.
 * make constructs the stack, calls the caller's block for the views and passes both to
 * StackLayout, which handles either axis through an Axis table and an alignment function. It then
 * picks one of three layouts: an empty stack, views centred between two guides, or views spread by
 * spacers. The start-edge constraint of each arranged view is recorded through ConstraintRecord,
 * and updateSpacing later finds it there and changes its constant. Layout happens once, in make.
 */
#include "PelmoraSharedUI/Stacks.hpp"

#include "PelmoraSharedUI/ConstraintRecord.hpp"

namespace pelmora {

namespace {

using platform::CGFloat;
using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::LayoutItem;
using platform::LayoutRelation;
using Constraint = std::shared_ptr<LayoutConstraint>;
using Constraints = std::vector<Constraint>;
using ItemRef = std::shared_ptr<LayoutItem>;

/// The length of a spacer and of an empty stack's end guide, and its priority.
constexpr CGFloat kBigLength = 10000.0;
// The low priority turns the big length into a wish: an item stretches as far as stronger
// constraints allow instead of forcing 10000 points.
constexpr platform::LayoutPriority kBigLengthPriority = platform::LayoutPriorities::defaultLow;

/// first.attribute = second.secondAttribute + constant.
Constraint equalTo(const ItemRef& first, LayoutAttribute attribute, const ItemRef& second,
                 LayoutAttribute secondAttribute, CGFloat constant = 0) {
  return LayoutConstraint::make(first, attribute, LayoutRelation::equal, second, secondAttribute, 1, constant);
}

/// first.attribute = second.attribute.
Constraint equalTo(const ItemRef& first, const ItemRef& second, LayoutAttribute attribute) {
  return equalTo(first, attribute, second, attribute);
}

/// The big, low-priority length of `item` along `attribute`.
Constraint bigLength(const ItemRef& item, LayoutAttribute attribute) {
  auto constraint = LayoutConstraint::make(item, attribute, LayoutRelation::equal, nullptr,
                                           LayoutAttribute::notAnAttribute, 1, kBigLength);
  // The priority is set before the constraint is handed out, so it is in place when the caller
  // activates it.
  constraint->setPriority(kBigLengthPriority);
  return constraint;
}

/// `constraint`, recorded on its first item for its first attribute.
Constraint recorded(Constraint constraint) {
  // Returns its argument so that it can wrap a constraint inside an activation list. Recording
  // replaces whatever the item had for that attribute.
  recordConstraint(constraint->firstItem(), constraint->firstAttribute(), constraint);
  return constraint;
}

/// What differs between the two axes.
struct Axis {
  LayoutAttribute start;   // leading / top
  LayoutAttribute end;     // trailing / bottom
  LayoutAttribute length;  // width / height
  LayoutAttribute crossStart;  // a guide's cross-axis edges: top / left
  LayoutAttribute crossEnd;    // bottom / right
  // Only the spacer type of the same axis counts: a VSpacer in a horizontal stack is laid out as
  // an ordinary view.
  bool (*isSpacer)(const platform::View&);
};

// The start attribute here must stay the one that the stack's updateSpacing looks up: leading for
// horizontal, top for vertical. Otherwise the gap constraints would not be found under it.
const Axis kHorizontal{LayoutAttribute::leading,
                       LayoutAttribute::trailing,
                       LayoutAttribute::width,
                       LayoutAttribute::top,
                       LayoutAttribute::bottom,
                       [](const platform::View& view) { return dynamic_cast<const HSpacer*>(&view) != nullptr; }};
const Axis kVertical{LayoutAttribute::top,
                     LayoutAttribute::bottom,
                     LayoutAttribute::height,
                     LayoutAttribute::left,
                     LayoutAttribute::right,
                     [](const platform::View& view) { return dynamic_cast<const VSpacer*>(&view) != nullptr; }};

/// The cross-axis pinning of one arranged view: the constraints, recorded
/// where the alignment says so.
using Align = Constraints (*)(const ItemRef& view, const ItemRef& stack, int alignment);

// Only the single-edge and centre alignments are recorded. `full`, like any unlisted value, pins
// top and bottom without recording them, so a later lookup of either depends on an earlier record
// or on the tree search.
Constraints alignHorizontally(const ItemRef& view, const ItemRef& stack, int alignment) {
  switch (static_cast<HorizontalStackAlignment>(alignment)) {
    case HorizontalStackAlignment::top:
      return {recorded(equalTo(view, stack, LayoutAttribute::top))};
    case HorizontalStackAlignment::center:
      return {recorded(equalTo(view, stack, LayoutAttribute::centerY))};
    case HorizontalStackAlignment::bottom:
      return {recorded(equalTo(view, stack, LayoutAttribute::bottom))};
    case HorizontalStackAlignment::full:
      break;
  }
  return {equalTo(view, stack, LayoutAttribute::top), equalTo(view, stack, LayoutAttribute::bottom)};
}

// The counterpart for vertical stacks: one recorded constraint, or left and right unrecorded for
// `full` and unlisted values.
Constraints alignVertically(const ItemRef& view, const ItemRef& stack, int alignment) {
  switch (static_cast<VerticalStackAlignment>(alignment)) {
    case VerticalStackAlignment::leading:
      return {recorded(equalTo(view, stack, LayoutAttribute::leading))};
    case VerticalStackAlignment::center:
      return {recorded(equalTo(view, stack, LayoutAttribute::centerX))};
    case VerticalStackAlignment::trailing:
      return {recorded(equalTo(view, stack, LayoutAttribute::trailing))};
    case VerticalStackAlignment::full:
      break;
  }
  return {equalTo(view, stack, LayoutAttribute::left), equalTo(view, stack, LayoutAttribute::right)};
}

/// The layout of one stack when it is made.
class StackLayout {
 public:
  StackLayout(const Axis& axis, Align align, int alignment, std::shared_ptr<platform::View> stack,
              std::shared_ptr<platform::LayoutGuide> startGuide, std::shared_ptr<platform::LayoutGuide> endGuide,
              const CGFloat& spacing)
      : axis_(axis),
        align_(align),
        alignment_(alignment),
        stack_(std::move(stack)),
        startGuide_(std::move(startGuide)),
        endGuide_(std::move(endGuide)),
        spacing_(spacing) {}

  void run(PlatformViewBuilder::Views views) {
    // Nulls go first, so neighbours are always real views: in a, null, b the view b follows a
    // directly. A list of nulls only becomes an empty stack.
    std::erase(views, nullptr);
    std::vector<std::shared_ptr<platform::View>> spacers;
    for (const auto& view : views) {
      if (view && axis_.isSpacer(*view)) spacers.push_back(view);
    }
    // The guides are used only by the guide and empty layouts, and must belong to the stack before
    // constraints on them are activated. An empty list has no spacers, so emptyLayout finds them
    // added.
    if (spacers.empty()) {
      stack_->addLayoutGuide(startGuide_);
      stack_->addLayoutGuide(endGuide_);
    }
    if (views.empty()) {
      emptyLayout();
      return;
    }
    // All views are added before any constraint is activated, because a constraint between two
    // views needs a common ancestor. This order is also the subview order that applySpacing walks.
    for (const auto& view : views) stack_->addSubview(view);
    if (spacers.empty()) {
      guideLayout(views);
    } else {
      spacerLayout(views, spacers);
    }
  }

 private:
  /// The start guide pinned across the axis and to the stack's start edge.
  Constraints startGuideConstraints() const {
    return {equalTo(startGuide_, stack_, axis_.crossStart), equalTo(startGuide_, stack_, axis_.crossEnd),
            recorded(equalTo(startGuide_, stack_, axis_.start))};
  }

  /// V[index]'s alignment, then its start edge after its neighbour (or `to`).
  void placeArrangedView(const PlatformViewBuilder::Views& views, std::size_t index, const ItemRef& to,
                         LayoutAttribute toAttribute, CGFloat constant) {
    const auto& view = views[index];
    // Otherwise the constraints derived from the view's frame would compete with those made here.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    Constraints constraints = align_(view, stack_, alignment_);
    // The alignment acts on the cross axis, so its record goes to a different slot and does not
    // replace this start edge.
    constraints.push_back(recorded(equalTo(view, axis_.start, to, toAttribute, constant)));
    LayoutConstraint::activate(constraints);
  }

  /// Every view after the first, one at a time, `spacing` after the one before.
  void placeFollowingViews(const PlatformViewBuilder::Views& views) {
    // Spacers count as views here. With spacing 8, the list a, spacer, b gets a gap of 8 on each
    // side of the spacer.
    for (std::size_t i = 1; i < views.size(); ++i) placeArrangedView(views, i, views[i - 1], axis_.end, spacing_);
  }

  // Centres the group along the axis: the guides fill the space before and after it and have equal
  // lengths. In a stack 300 wide, views of 80 and 100 with spacing 20 take 200, so each guide is
  // 50 and the first view starts at 50.
  void guideLayout(const PlatformViewBuilder::Views& views) {
    LayoutConstraint::activate(startGuideConstraints());
    LayoutConstraint::activate({recorded(equalTo(startGuide_, axis_.end, views.front(), axis_.start))});
    // This ties the same two edges as the line before, but is recorded on the view's start instead
    // of the guide's end. Its constant has to stay 0 to agree with that constraint.
    placeArrangedView(views, 0, startGuide_, axis_.end, 0);
    placeFollowingViews(views);
    LayoutConstraint::activate({equalTo(endGuide_, stack_, axis_.crossStart), equalTo(endGuide_, stack_, axis_.crossEnd),
                                recorded(equalTo(endGuide_, startGuide_, axis_.length)),
                                recorded(equalTo(endGuide_, axis_.start, views.back(), axis_.end)),
                                recorded(equalTo(endGuide_, stack_, axis_.end))});
  }

  void spacerLayout(const PlatformViewBuilder::Views& views,
                    const std::vector<std::shared_ptr<platform::View>>& spacers) {
    // Every further spacer gets the length of the first, so they share the free space equally. In
    // a stack 300 wide holding spacer, a view of 100, spacer with spacing 10, 180 is left and each
    // spacer gets 90. A single spacer needs no such constraint.
    for (std::size_t k = 1; k < spacers.size(); ++k) {
      LayoutConstraint::activate({equalTo(spacers[k], spacers.front(), axis_.length)});
    }
    // With spacers the guides are not in the stack, so the first and last views are pinned to the
    // stack's own edges.
    placeArrangedView(views, 0, stack_, axis_.start, 0);
    placeFollowingViews(views);
    LayoutConstraint::activate({equalTo(views.back(), stack_, axis_.end)});
  }

  // The two guides lie end to end between the stack's edges. The end guide asks for the big length
  // at low priority, so an empty stack tends to be long but gives way to stronger size
  // constraints.
  void emptyLayout() {
    LayoutConstraint::activate(startGuideConstraints());
    LayoutConstraint::activate({equalTo(endGuide_, stack_, axis_.crossStart), equalTo(endGuide_, stack_, axis_.crossEnd),
                                recorded(equalTo(endGuide_, axis_.start, startGuide_, axis_.end)),
                                recorded(equalTo(endGuide_, stack_, axis_.end)),
                                recorded(bigLength(endGuide_, axis_.length))});
  }

  const Axis& axis_;
  Align align_;
  int alignment_;
  std::shared_ptr<platform::View> stack_;
  std::shared_ptr<platform::LayoutGuide> startGuide_;
  std::shared_ptr<platform::LayoutGuide> endGuide_;
  // Refers to the stack's own field, which stays alive because stack_ holds the stack.
  const CGFloat& spacing_;
};

/// The gap change of `updateSpacing` on `stack`'s subviews from the second on.
void applySpacing(const platform::View& stack, LayoutAttribute start, CGFloat spacing) {
  // The first subview is skipped because it sits at the start without a gap. The loop covers the
  // stack's current subviews, so one added after make is changed as well if a start constraint is
  // found for it.
  for (std::size_t i = 1; i < stack.subviews().size(); ++i) {
    const auto subview = stack.subviews()[i];  // read afresh for each index
    if (auto constraint = findConstraint(*subview, start)) constraint->setConstant(spacing);
  }
}

/// A spacer's two constraints along `attribute`, recorded one after the other.
void constrainSpacer(const std::shared_ptr<platform::View>& spacer, LayoutAttribute attribute) {
  spacer->setTranslatesAutoresizingMaskIntoConstraints(false);
  // Keeps the length from going negative when space runs out, while the big length below gives
  // way.
  auto atLeastZero = LayoutConstraint::make(spacer, attribute, LayoutRelation::greaterThanOrEqual, nullptr,
                                            LayoutAttribute::notAnAttribute, 1, 0);
  recordConstraint(spacer, attribute, atLeastZero);
  auto big = bigLength(spacer, attribute);
  // Both constraints use the same slot, so this second record replaces the first: widthConstraint
  // of an HSpacer returns the big length, not the lower bound.
  recordConstraint(spacer, attribute, big);
  LayoutConstraint::activate({atLeastZero, big});
}

}  // namespace

// Passes the stacks' fields to StackLayout. The alignment travels as an int and is cast back by
// the align function, so each overload must pair its stack type with the matching axis and
// function.
struct StackLayoutAccess {
  static void layOut(const std::shared_ptr<HorizontalStack>& stack, const PlatformViewBuilder::Views& views) {
    StackLayout(kHorizontal, alignHorizontally, static_cast<int>(stack->alignment_), stack,
                stack->leadingLayoutGuide_, stack->trailingLayoutGuide_, stack->spacing_)
        .run(views);
  }
  static void layOut(const std::shared_ptr<VerticalStack>& stack, const PlatformViewBuilder::Views& views) {
    StackLayout(kVertical, alignVertically, static_cast<int>(stack->alignment_), stack, stack->topLayoutGuide_,
                stack->bottomLayoutGuide_, stack->spacing_)
        .run(views);
  }
};

// Joins the lists in order. Null entries are kept here and dropped when the stack is laid out.
PlatformViewBuilder::Views PlatformViewBuilder::buildArray(const std::vector<Views>& lists) {
  Views views;
  for (const auto& list : lists) views.insert(views.end(), list.begin(), list.end());
  return views;
}

// The constraints take the spacer as a shared pointer, so they are made after construction and not
// in the constructor. Only the width is set; the height is left to the stack's alignment.
std::shared_ptr<HSpacer> HSpacer::make() {
  auto spacer = std::make_shared<HSpacer>(Key{});
  constrainSpacer(spacer, LayoutAttribute::width);
  return spacer;
}

std::shared_ptr<VSpacer> VSpacer::make() {
  auto spacer = std::make_shared<VSpacer>(Key{});
  constrainSpacer(spacer, LayoutAttribute::height);
  return spacer;
}

// Both guides always exist, but they are added to the stack only when it is laid out without
// spacers.
HorizontalStack::HorizontalStack(Key, CGFloat spacing, HorizontalStackAlignment alignment)
    : leadingLayoutGuide_(std::make_shared<platform::LayoutGuide>()),
      trailingLayoutGuide_(std::make_shared<platform::LayoutGuide>()),
      spacing_(spacing),
      alignment_(alignment) {}

// The block runs once, after the stack is constructed; an empty function gives an empty stack.
// Layout needs the shared pointer to the stack, so it cannot be done in the constructor.
std::shared_ptr<HorizontalStack> HorizontalStack::make(CGFloat spacing, HorizontalStackAlignment alignment,
                                                       const PlatformViewsBlock& views) {
  auto stack = std::make_shared<HorizontalStack>(Key{}, spacing, alignment);
  StackLayoutAccess::layOut(stack, views ? views() : PlatformViewBuilder::Views{});
  return stack;
}

// Changes the constants of existing constraints and makes no new ones, so a stack with fewer than
// two subviews only stores the value.
void HorizontalStack::updateSpacing(CGFloat spacing) {
  spacing_ = spacing;
  applySpacing(*this, LayoutAttribute::leading, spacing);
}

VerticalStack::VerticalStack(Key, CGFloat spacing, VerticalStackAlignment alignment)
    : topLayoutGuide_(std::make_shared<platform::LayoutGuide>()),
      bottomLayoutGuide_(std::make_shared<platform::LayoutGuide>()),
      spacing_(spacing),
      alignment_(alignment) {}

std::shared_ptr<VerticalStack> VerticalStack::make(CGFloat spacing, VerticalStackAlignment alignment,
                                                   const PlatformViewsBlock& views) {
  auto stack = std::make_shared<VerticalStack>(Key{}, spacing, alignment);
  StackLayoutAccess::layOut(stack, views ? views() : PlatformViewBuilder::Views{});
  return stack;
}

// Looks up `top`, the start attribute of kVertical, where the horizontal version uses `leading`.
void VerticalStack::updateSpacing(CGFloat spacing) {
  spacing_ = spacing;
  applySpacing(*this, LayoutAttribute::top, spacing);
}

}  // namespace pelmora
