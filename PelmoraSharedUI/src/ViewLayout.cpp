/*
 * Turns layout calls on an item into constraint objects, with each operation ending in a platform
 * anchor factory. A single constraint picks its factory by relation, goes through its side effect,
 * then joins the builder's `constraints` list and is recorded for the item. Groups, corners and
 * side centres build a small list first and append it whole, without side effect or record. The
 * two paths also treat offsets differently: single operations on a view or guide may negate or
 * drop the constant, while pairs pass theirs through as given.
 */
#include "PelmoraSharedUI/ViewLayout.hpp"

#include <algorithm>

#include "PelmoraSharedUI/ConstraintRecord.hpp"

namespace pelmora {
namespace {

using platform::CGFloat;
using platform::LayoutAttribute;
using platform::LayoutItem;
using platform::LayoutRelation;
using platform::LayoutXAxisAnchor;
using platform::LayoutYAxisAnchor;

// An enum object can hold a value that matches none of its enumerators. Such a value is read as
// `equal` here, so the code that branches on a relation has just three cases to handle.
LayoutRelation knownRelation(LayoutRelation relation) {
  switch (relation) {
    case LayoutRelation::lessThanOrEqual:
    case LayoutRelation::equal:
    case LayoutRelation::greaterThanOrEqual:
      return relation;
  }
  return LayoutRelation::equal;
}

/// The one of an anchor's three factories that makes `relation`.
template <class Factory>
Factory factoryFor(LayoutRelation relation, Factory lessThanOrEqual, Factory greaterThanOrEqual, Factory equal) {
  // The three factories share one type, so passing them in the wrong order would still compile and
  // would quietly build the wrong relation. The order is less, greater, equal.
  switch (knownRelation(relation)) {
    case LayoutRelation::lessThanOrEqual:
      return lessThanOrEqual;
    case LayoutRelation::greaterThanOrEqual:
      return greaterThanOrEqual;
    case LayoutRelation::equal:
      break;
  }
  return equal;
}

/// mine (relation) other + constant, on an axis anchor.
template <class Anchor>
LayoutConstraintRef related(const Anchor& mine, LayoutRelation relation, const Anchor& other, CGFloat constant) {
  using Factory = LayoutConstraintRef (Anchor::*)(const Anchor&, CGFloat) const;
  // Naming `Factory` as the template argument fixes the signature, so taking the address of an
  // overloaded factory picks the overload with this parameter list.
  const Factory make = factoryFor<Factory>(relation, &Anchor::constraintLessThanOrEqualToAnchor,
                                           &Anchor::constraintGreaterThanOrEqualToAnchor,
                                           &Anchor::constraintEqualToAnchor);
  return (mine.*make)(other, constant);
}

/// mine (relation) other x multiplier + constant.
LayoutConstraintRef related(const platform::LayoutDimension& mine, LayoutRelation relation,
                            const platform::LayoutDimension& other, CGFloat multiplier, CGFloat constant) {
  using D = platform::LayoutDimension;
  using Factory = LayoutConstraintRef (D::*)(const D&, CGFloat, CGFloat) const;
  // The same lookup as for axis anchors, but with the signature that also takes a multiplier. With
  // multiplier 0.5 and constant 8, a target length of 200 gives 0.5 x 200 + 8 = 108.
  const Factory make = factoryFor<Factory>(relation, &D::constraintLessThanOrEqualToAnchor,
                                           &D::constraintGreaterThanOrEqualToAnchor, &D::constraintEqualToAnchor);
  return (mine.*make)(other, multiplier, constant);
}

/// mine (relation) constant.
LayoutConstraintRef related(const platform::LayoutDimension& mine, LayoutRelation relation, CGFloat constant) {
  using D = platform::LayoutDimension;
  using Factory = LayoutConstraintRef (D::*)(CGFloat) const;
  const Factory make = factoryFor<Factory>(relation, &D::constraintLessThanOrEqualToConstant,
                                           &D::constraintGreaterThanOrEqualToConstant, &D::constraintEqualToConstant);
  return (mine.*make)(constant);
}

/// The offset an edge or centre operation with a view or guide as target
/// applies (the table at the top of ViewLayout.hpp).
CGFloat itemTargetOffset(LayoutAttribute attribute, LayoutRelation relation, CGFloat constant) {
  // Normalised first, so an unlisted relation gets the offset of `equal`, in step with the factory
  // that `related` will choose for it.
  const LayoutRelation known = knownRelation(relation);
  switch (attribute) {
    case LayoutAttribute::trailing:
      // The inset is kept for greater-or-equal and dropped for less-or-equal.
      return known == LayoutRelation::lessThanOrEqual ? 0 : -constant;
    case LayoutAttribute::left:
    case LayoutAttribute::right:
    case LayoutAttribute::top:
    case LayoutAttribute::bottom:
      // These four edges use the constant for equality alone. A constant of 8 on `left` gives 8
      // with `equal` and 0 with either inequality. The sign is not changed, so insetting a right
      // or bottom edge by 8 takes a constant of -8, unlike trailing, where 8 becomes -8.
      return known == LayoutRelation::equal ? constant : 0;
    default:
      // Leading and the two centres land here and keep the constant for all three relations.
      return constant;
  }
}

/// `mine`'s `anchor` (relation) the same anchor of `to`, with the offset an
/// operation on that attribute applies to `constant` for a view or guide target.
template <class Anchor>
LayoutConstraintRef relatedToItem(LayoutItem& mine, Anchor (LayoutItem::*anchor)(), LayoutRelation relation,
                                  LayoutItem& to, CGFloat constant) {
  // The offset rule is chosen by the attribute the anchor itself reports, so callers name the
  // anchor once and cannot pair it with another edge's rule.
  const Anchor mineAnchor = (mine.*anchor)();
  return related(mineAnchor, relation, (to.*anchor)(), itemTargetOffset(mineAnchor.attribute(), relation, constant));
}

/// `constraint`, once `sideEffect` (if any) has received it.
LayoutConstraintRef notified(LayoutConstraintRef constraint, const LayoutSideEffect& sideEffect) {
  // The side effect runs before the constraint is stored in the builder, so it can still adjust
  // the constraint, and an exception thrown from it leaves the builder's list unchanged.
  if (sideEffect) sideEffect(constraint);
  return constraint;
}

// Changes the constraint in place and hands the same reference back, so the call can sit inside an
// expression. Auto Layout does not allow a required constraint to become optional once it is
// active, so the priority is set while the constraint is being built.
LayoutConstraintRef withPriority(LayoutConstraintRef constraint, platform::LayoutPriority priority) {
  constraint->setPriority(priority);
  return constraint;
}

// Below the required priority of 1000, so edges held at this level give way when a required length
// limit or centring conflicts with them.
constexpr platform::LayoutPriority kDefaultHigh = platform::LayoutPriorities::defaultHigh;

/// One axis of an item, as the groups pin it.
template <class Anchor>
struct AxisAnchors {
  // On the horizontal axis the two pairs differ: left and right here, leading and trailing below,
  // so only the bounded form follows the layout direction.
  Anchor start, end;                // pinned without a maximum length
  Anchor boundedStart, boundedEnd;  // pinned, at priority 750, with one
  platform::LayoutDimension length;
  Anchor centre;
};

// The values fill `AxisAnchors` by position, and the first four have the same type. Reordering the
// fields without reordering this list would compile and pin the wrong edges.
AxisAnchors<LayoutXAxisAnchor> horizontalAnchors(LayoutItem& item) {
  return {item.leftAnchor(),     item.rightAnchor(), item.leadingAnchor(),
          item.trailingAnchor(), item.widthAnchor(), item.centerXAnchor()};
}

// The vertical axis has no direction-dependent edges, so top and bottom serve as both the plain
// and the bounded pair.
AxisAnchors<LayoutYAxisAnchor> verticalAnchors(LayoutItem& item) {
  return {item.topAnchor(),    item.bottomAnchor(), item.topAnchor(),
          item.bottomAnchor(), item.heightAnchor(), item.centerYAnchor()};
}

/// Pins the start edge of `mine` to `to`'s inset by `startInset`, and its end
/// edge inset by `endInset` (an edge without an inset is not pinned). With
/// `maxLength` the edges hold at priority 750 and the item, at most that
/// long, is centred.
template <class Anchor>
void pinAxis(LayoutConstraints& made, const AxisAnchors<Anchor>& mine, const AxisAnchors<Anchor>& to,
             std::optional<CGFloat> startInset, std::optional<CGFloat> endInset, std::optional<CGFloat> maxLength) {
  // Captures `maxLength`, so both edges get the same priority: lowered when there is a maximum,
  // otherwise the one the factory gave them.
  auto pin = [&](const Anchor& edge, const Anchor& target, CGFloat offset) {
    LayoutConstraintRef constraint = edge.constraintEqualToAnchor(target, offset);
    made.push_back(maxLength ? withPriority(constraint, kDefaultHigh) : constraint);
  };
  // `mine` and `to` must switch pairs together, because Auto Layout rejects a constraint between a
  // left or right edge and a leading or trailing one.
  if (startInset) pin(maxLength ? mine.boundedStart : mine.start, maxLength ? to.boundedStart : to.start, *startInset);
  // The inset is negated because offsets grow towards the end edge. An inset of 16 in a target 300
  // long puts the end at 300 - 16 = 284, inside the target.
  if (endInset) pin(maxLength ? mine.boundedEnd : mine.end, maxLength ? to.boundedEnd : to.end, -*endInset);
  if (!maxLength) return;
  // The limit and the centring keep the factory's default priority, so they win over the edges. In
  // a target 1000 wide with insets of 16 the edges ask for 968; a maximum of 600 caps that, and
  // centring leaves 200 on each side. In a target 400 wide the edges give 368, which is within the
  // limit, and they hold.
  made.push_back(mine.length.constraintLessThanOrEqualToConstant(*maxLength));
  // Centring uses the target's own centre, not the middle of the inset area, so two unequal insets
  // cannot both hold together with a maximum. It is added even when one or both edges are left
  // unpinned.
  made.push_back(mine.centre.constraintEqualToAnchor(to.centre));
}

// Picks the anchor type for one axis. Anything other than `horizontal` is treated as vertical, so
// `both` must be split by the caller, as `pinnedAxes` does.
void pinAxis(LayoutConstraints& made, ViewLayoutAxis axis, LayoutItem& mine, LayoutItem& to,
             std::optional<CGFloat> startInset, std::optional<CGFloat> endInset, std::optional<CGFloat> maxLength) {
  if (axis == ViewLayoutAxis::horizontal) {
    pinAxis(made, horizontalAnchors(mine), horizontalAnchors(to), startInset, endInset, maxLength);
  } else {
    pinAxis(made, verticalAnchors(mine), verticalAnchors(to), startInset, endInset, maxLength);
  }
}

/// `mine`'s edges on `axis` (both: horizontal, then vertical) pinned to `to`'s
/// inset by `padding` each, as `horizontal` and `vertical` pin them.
LayoutConstraints pinnedAxes(ViewLayoutAxis axis, LayoutItem& mine, LayoutItem& to, CGFloat padding,
                             std::optional<CGFloat> maxLength = {}) {
  LayoutConstraints made;
  // The fixed order decides the order of the result: for both axes without a maximum it is left,
  // right, top, bottom.
  for (ViewLayoutAxis each : {ViewLayoutAxis::horizontal, ViewLayoutAxis::vertical}) {
    // One padding serves both ends of the axis. A maximum length would apply to each selected axis
    // separately; the call that asks for both axes passes none.
    if (axis == each || axis == ViewLayoutAxis::both) pinAxis(made, each, mine, to, padding, padding, maxLength);
  }
  return made;
}

/// `mine`'s `first` and `second` anchors equal to `to`'s, offset by
/// `firstOffset` and `secondOffset`, in that order.
template <class First, class Second>
LayoutConstraints pinnedPair(LayoutItem& mine, LayoutItem& to, First (LayoutItem::*first)(), CGFloat firstOffset,
                             Second (LayoutItem::*second)(), CGFloat secondOffset) {
  // The offsets go to the factory unchanged and do not pass through `itemTargetOffset`. A trailing
  // offset of 16 therefore lands 16 beyond the target's trailing edge, where the single `trailing`
  // operation with 16 lands 16 inside it. To inset a right, trailing or bottom edge here, pass a
  // negative offset.
  return {(mine.*first)().constraintEqualToAnchor((to.*first)(), firstOffset),
          (mine.*second)().constraintEqualToAnchor((to.*second)(), secondOffset)};
}

}  // namespace

// ---- LayoutDimension

LayoutConstraintRef LayoutDimension::operator()(CGFloat to, const LayoutSideEffect& sideEffect,
                                                std::source_location location) const {
  // The call operator is shorthand for equality and adds nothing of its own, so a change to
  // `equal` reaches both spellings.
  return equal(to, sideEffect, location);
}
LayoutConstraintRef LayoutDimension::operator()(const platform::LayoutDimension& to, CGFloat multiplier,
                                                CGFloat constant, const LayoutSideEffect& sideEffect,
                                                std::source_location location) const {
  return equal(to, multiplier, constant, sideEffect, location);
}

// Works on the wrapped platform dimension without a builder: the result is neither added to a
// `constraints` list nor recorded, so the caller has to keep the returned reference.
LayoutConstraintRef LayoutDimension::equal(CGFloat to, const LayoutSideEffect& sideEffect, std::source_location) const {
  return notified(related(dimension, LayoutRelation::equal, to), sideEffect);
}
LayoutConstraintRef LayoutDimension::equal(const platform::LayoutDimension& to, CGFloat multiplier, CGFloat constant,
                                           const LayoutSideEffect& sideEffect, std::source_location) const {
  // The extra multiplier argument selects the dimension-to-dimension overload of `related`; the
  // version above reaches the one for a fixed length.
  return notified(related(dimension, LayoutRelation::equal, to, multiplier, constant), sideEffect);
}

LayoutConstraintRef LayoutDimension::greaterThanOrEqual(CGFloat to, const LayoutSideEffect& sideEffect,
                                                        std::source_location) const {
  // The fixed length is a lower bound: with 44, the dimension may be 44 or more.
  return notified(related(dimension, LayoutRelation::greaterThanOrEqual, to), sideEffect);
}
LayoutConstraintRef LayoutDimension::greaterThanOrEqual(const platform::LayoutDimension& to, CGFloat multiplier,
                                                        CGFloat constant, const LayoutSideEffect& sideEffect,
                                                        std::source_location) const {
  return notified(related(dimension, LayoutRelation::greaterThanOrEqual, to, multiplier, constant), sideEffect);
}

LayoutConstraintRef LayoutDimension::lessThanOrEqual(CGFloat to, const LayoutSideEffect& sideEffect,
                                                     std::source_location) const {
  // The fixed length is an upper bound: with 320, the dimension may be 320 or less.
  return notified(related(dimension, LayoutRelation::lessThanOrEqual, to), sideEffect);
}
LayoutConstraintRef LayoutDimension::lessThanOrEqual(const platform::LayoutDimension& to, CGFloat multiplier,
                                                     CGFloat constant, const LayoutSideEffect& sideEffect,
                                                     std::source_location) const {
  return notified(related(dimension, LayoutRelation::lessThanOrEqual, to, multiplier, constant), sideEffect);
}

// ---- The builder

LayoutConstraintRef ViewLayoutBuilder::single(LayoutConstraintRef constraint, const LayoutSideEffect& sideEffect) {
  // The side effect comes first, then the list, then the record, so the record receives the
  // constraint as the side effect left it.
  constraints.push_back(notified(constraint, sideEffect));
  // The constraint was made from an anchor of `item_`, so its first attribute is the one being
  // laid out, such as leading for `leading`, and not the target's.
  recordConstraint(item_, constraint->firstAttribute(), constraint);
  return constraint;
}

// Used by the groups. The references are copied into the builder's list and the same ones are
// returned, so a priority changed through the returned list also affects the builder's
// constraints. Unlike `single`, nothing is recorded for the item.
LayoutConstraints ViewLayoutBuilder::appended(LayoutConstraints made) {
  constraints.insert(constraints.end(), made.begin(), made.end());
  return made;
}

// Takes a constraint made elsewhere. It joins the list after its side effect but is not recorded,
// since it need not belong to `item_`.
void ViewLayoutBuilder::add(const LayoutConstraintRef& constraint, const LayoutSideEffect& sideEffect, Location) {
  constraints.push_back(notified(constraint, sideEffect));
}

// ---- Single constraints. With a view or guide as target an edge or centre
// takes the target's anchor for the same attribute (relatedToItem).

LayoutConstraintRef ViewLayoutBuilder::leading(Item& to, CGFloat constant, Relation relation,
                                               const LayoutSideEffect& sideEffect, Location) {
  return single(relatedToItem(*item_, &Item::leadingAnchor, relation, to, constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::leading(const LayoutXAxisAnchor& to, CGFloat constant, Relation relation,
                                               const LayoutSideEffect& sideEffect, Location) {
  // With an explicit anchor as target, the constant is used as given for any relation; the
  // per-attribute offset rules apply to view and guide targets alone.
  return single(related(item_->leadingAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::trailing(Item& to, CGFloat constant, Relation relation,
                                                const LayoutSideEffect& sideEffect, Location) {
  // The constant is an inset here: 16 with `equal` becomes an offset of -16, which puts the edge
  // 16 inside the target. With less-or-equal the offset is 0.
  return single(relatedToItem(*item_, &Item::trailingAnchor, relation, to, constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::trailing(const LayoutXAxisAnchor& to, CGFloat constant, Relation relation,
                                                const LayoutSideEffect& sideEffect, Location) {
  // No negation takes place for an anchor target, so an inset of 16 must be passed as -16.
  // Swapping a view for its trailing anchor in a call therefore changes the layout unless the sign
  // is changed too.
  return single(related(item_->trailingAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::left(Item& to, CGFloat constant, Relation relation,
                                            const LayoutSideEffect& sideEffect, Location) {
  // The constant takes effect with `equal` only; an inequality compares the bare edges.
  return single(relatedToItem(*item_, &Item::leftAnchor, relation, to, constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::left(const LayoutXAxisAnchor& to, CGFloat constant, Relation relation,
                                            const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->leftAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::right(Item& to, CGFloat constant, Relation relation,
                                             const LayoutSideEffect& sideEffect, Location) {
  // The constant is not negated as it is for `trailing`: 16 with `equal` moves the edge 16 past
  // the target's right edge, and -16 insets it.
  return single(relatedToItem(*item_, &Item::rightAnchor, relation, to, constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::right(const LayoutXAxisAnchor& to, CGFloat constant, Relation relation,
                                             const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->rightAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::top(Item& to, CGFloat constant, Relation relation,
                                           const LayoutSideEffect& sideEffect, Location) {
  return single(relatedToItem(*item_, &Item::topAnchor, relation, to, constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::top(const LayoutYAxisAnchor& to, CGFloat constant, Relation relation,
                                           const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->topAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::bottom(Item& to, CGFloat constant, Relation relation,
                                              const LayoutSideEffect& sideEffect, Location) {
  // Follows the same rule as `right`: a negative constant insets the edge with `equal`, and an
  // inequality ignores the constant.
  return single(relatedToItem(*item_, &Item::bottomAnchor, relation, to, constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::bottom(const LayoutYAxisAnchor& to, CGFloat constant, Relation relation,
                                              const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->bottomAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::centerX(Item& to, CGFloat constant, Relation relation,
                                               const LayoutSideEffect& sideEffect, Location) {
  // Centres keep their constant for all relations, so view and anchor targets give the same result
  // here.
  return single(relatedToItem(*item_, &Item::centerXAnchor, relation, to, constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::centerX(const LayoutXAxisAnchor& to, CGFloat constant, Relation relation,
                                               const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->centerXAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::centerY(Item& to, CGFloat constant, Relation relation,
                                               const LayoutSideEffect& sideEffect, Location) {
  return single(relatedToItem(*item_, &Item::centerYAnchor, relation, to, constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::centerY(const LayoutYAxisAnchor& to, CGFloat constant, Relation relation,
                                               const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->centerYAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::width(Item& to, CGFloat multiplier, CGFloat constant, Relation relation,
                                             const LayoutSideEffect& sideEffect, Location location) {
  // Forwards to the overload for dimensions, which calls `single`. Calling `single` here as well
  // would add and record the constraint twice.
  return width(to.widthAnchor(), multiplier, constant, relation, sideEffect, location);
}
LayoutConstraintRef ViewLayoutBuilder::width(const platform::LayoutDimension& to, CGFloat multiplier, CGFloat constant,
                                             Relation relation, const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->widthAnchor(), relation, to, multiplier, constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::width(CGFloat to, Relation relation, const LayoutSideEffect& sideEffect,
                                             Location) {
  // A fixed length has no second item, so there is no multiplier and `to` is the length itself.
  return single(related(item_->widthAnchor(), relation, to), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::height(Item& to, CGFloat multiplier, CGFloat constant, Relation relation,
                                              const LayoutSideEffect& sideEffect, Location location) {
  // As with `width`, the overload for dimensions does the adding and recording, so this one just
  // looks up the target's height.
  return height(to.heightAnchor(), multiplier, constant, relation, sideEffect, location);
}
LayoutConstraintRef ViewLayoutBuilder::height(const platform::LayoutDimension& to, CGFloat multiplier, CGFloat constant,
                                              Relation relation, const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->heightAnchor(), relation, to, multiplier, constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::height(CGFloat to, Relation relation, const LayoutSideEffect& sideEffect,
                                              Location) {
  return single(related(item_->heightAnchor(), relation, to), sideEffect);
}

// ---- Groups

LayoutConstraints ViewLayoutBuilder::horizontal(Item& to, CGFloat padding, std::optional<CGFloat> maxWidth,
                                                Location) {
  // Yields two constraints, or four with `maxWidth`: the two edges, the limit and the centring.
  return appended(pinnedAxes(Axis::horizontal, *item_, to, padding, maxWidth));
}

LayoutConstraints ViewLayoutBuilder::vertical(Item& to, CGFloat padding, std::optional<CGFloat> maxHeight, Location) {
  return appended(pinnedAxes(Axis::vertical, *item_, to, padding, maxHeight));
}

LayoutConstraints ViewLayoutBuilder::edges(Item& to, const std::vector<Padding>& padding,
                                           const std::vector<PaddingOption>& excluded,
                                           std::optional<CGFloat> maxWidth, std::optional<CGFloat> maxHeight,
                                           Location) {
  // Options match by their exact raw value: a padding that combines several
  // members matches none of them. The first padding for an option counts.
  auto find = [&](PaddingOption option) -> std::optional<CGFloat> {
    // The search runs in list order, so with two entries for `left`, 12 and then 20, the result is
    // 12.
    auto found =
        std::ranges::find_if(padding, [&](const Padding& p) { return p.option.rawValue == option.rawValue; });
    if (found == padding.end()) return std::nullopt;
    return found->constant;
  };
  auto excl = [&](PaddingOption option) {
    return std::ranges::any_of(excluded, [&](PaddingOption e) { return e.rawValue == option.rawValue; });
  };

  // A padding for `all` settles the whole call: exclusions, maximum lengths and other paddings are
  // not looked at, and four edges are pinned.
  if (auto all = find(PaddingOption::all)) return appended(pinnedAxes(Axis::both, *item_, to, *all));

  // Per axis: the padding for the whole axis (unless excluded) wins over the
  // two edges' own; an excluded edge is not pinned, an edge without a padding
  // is pinned flush. With a maximum length the edges are the leading and
  // trailing (top and bottom) ones at priority 750.
  struct AxisPaddings {
    Axis axis;
    PaddingOption whole, start, end;
    std::optional<CGFloat> maxLength;
  };
  // The row order sets the order of the resulting constraints, horizontal before vertical, and
  // ties each maximum to its axis.
  const AxisPaddings axes[] = {
      {Axis::horizontal, PaddingOption::horizontal, PaddingOption::left, PaddingOption::right, maxWidth},
      {Axis::vertical, PaddingOption::vertical, PaddingOption::top, PaddingOption::bottom, maxHeight},
  };
  LayoutConstraints made;
  for (const AxisPaddings& each : axes) {
    // Excluding the whole-axis option only discards the padding given for it; the two edges are
    // still pinned by their own entries or flush.
    auto whole = excl(each.whole) ? std::nullopt : find(each.whole);
    auto inset = [&](PaddingOption edge) -> std::optional<CGFloat> {
      // Tested before the edge's exclusion, so a whole-axis padding pins both edges even if one of
      // them is in `excluded`.
      if (whole) return whole;
      if (excl(edge)) return std::nullopt;
      // With a left padding of 12 and bottom excluded, left is pinned at 12, right and top at 0,
      // and bottom not at all. With both lists empty, all four edges are flush.
      return find(edge).value_or(0);
    };
    pinAxis(made, each.axis, *item_, to, inset(each.start), inset(each.end), each.maxLength);
  }
  return appended(std::move(made));
}

LayoutConstraints ViewLayoutBuilder::center(Item& to, CGFloat xConstant, CGFloat yConstant, Location) {
  // Positive offsets move the item right and down from the target's centre.
  return appended(pinnedPair(*item_, to, &Item::centerXAnchor, xConstant, &Item::centerYAnchor, yConstant));
}

LayoutConstraints ViewLayoutBuilder::size(CGFloat width, CGFloat height, Item* to, Relation relation, Location) {
  // The meaning of the numbers depends on `to`. With a target they are multipliers, so 0.5 and 1
  // mean half its width and its full height; without one they are lengths.
  if (to) {
    return appended({related(item_->widthAnchor(), relation, to->widthAnchor(), width, 0),
                     related(item_->heightAnchor(), relation, to->heightAnchor(), height, 0)});
  }
  return appended({related(item_->widthAnchor(), relation, width), related(item_->heightAnchor(), relation, height)});
}

LayoutConstraints ViewLayoutBuilder::size(platform::CGSize size, Item* to, Location location) {
  // `this->` is needed because the parameter `size` hides the member function of the same name.
  // With a target, the fields of the `CGSize` act as multipliers too.
  return this->size(size.width, size.height, to, Relation::equal, location);
}

// ---- Corners and side centres

LayoutConstraints ViewLayoutBuilder::topLeft(Item& to, CGFloat top, CGFloat left, Location) {
  // Corners return the vertical constraint first and the horizontal one second, matching their
  // parameter order.
  return appended(pinnedPair(*item_, to, &Item::topAnchor, top, &Item::leftAnchor, left));
}
LayoutConstraints ViewLayoutBuilder::topLeading(Item& to, CGFloat top, CGFloat leading, Location) {
  return appended(pinnedPair(*item_, to, &Item::topAnchor, top, &Item::leadingAnchor, leading));
}
LayoutConstraints ViewLayoutBuilder::topCenter(Item& to, CGFloat top, CGFloat centerOffset, Location) {
  // `centerOffset` is horizontal here and in `bottomCenter`; in the side centres below it moves
  // the item vertically.
  return appended(pinnedPair(*item_, to, &Item::topAnchor, top, &Item::centerXAnchor, centerOffset));
}
LayoutConstraints ViewLayoutBuilder::topRight(Item& to, CGFloat top, CGFloat right, Location) {
  return appended(pinnedPair(*item_, to, &Item::topAnchor, top, &Item::rightAnchor, right));
}
LayoutConstraints ViewLayoutBuilder::topTrailing(Item& to, CGFloat top, CGFloat trailing, Location) {
  // Takes a signed offset, not an inset: -16 places the trailing edge 16 inside the target.
  return appended(pinnedPair(*item_, to, &Item::topAnchor, top, &Item::trailingAnchor, trailing));
}
LayoutConstraints ViewLayoutBuilder::leftCenter(Item& to, CGFloat centerOffset, CGFloat left, Location) {
  // Side centres list the vertical centre first, so `centerOffset` comes before the edge offset in
  // both the arguments and the result.
  return appended(pinnedPair(*item_, to, &Item::centerYAnchor, centerOffset, &Item::leftAnchor, left));
}
LayoutConstraints ViewLayoutBuilder::leadingCenter(Item& to, CGFloat centerOffset, CGFloat leading, Location) {
  return appended(pinnedPair(*item_, to, &Item::centerYAnchor, centerOffset, &Item::leadingAnchor, leading));
}
LayoutConstraints ViewLayoutBuilder::rightCenter(Item& to, CGFloat centerOffset, CGFloat right, Location) {
  return appended(pinnedPair(*item_, to, &Item::centerYAnchor, centerOffset, &Item::rightAnchor, right));
}
LayoutConstraints ViewLayoutBuilder::trailingCenter(Item& to, CGFloat centerOffset, CGFloat trailing, Location) {
  return appended(pinnedPair(*item_, to, &Item::centerYAnchor, centerOffset, &Item::trailingAnchor, trailing));
}
LayoutConstraints ViewLayoutBuilder::bottomLeft(Item& to, CGFloat bottom, CGFloat left, Location) {
  // A positive `bottom` moves the item below the target's bottom edge; -8 keeps it 8 above.
  return appended(pinnedPair(*item_, to, &Item::bottomAnchor, bottom, &Item::leftAnchor, left));
}
LayoutConstraints ViewLayoutBuilder::bottomLeading(Item& to, CGFloat bottom, CGFloat leading, Location) {
  return appended(pinnedPair(*item_, to, &Item::bottomAnchor, bottom, &Item::leadingAnchor, leading));
}
LayoutConstraints ViewLayoutBuilder::bottomCenter(Item& to, CGFloat bottom, CGFloat centerOffset, Location) {
  return appended(pinnedPair(*item_, to, &Item::bottomAnchor, bottom, &Item::centerXAnchor, centerOffset));
}
LayoutConstraints ViewLayoutBuilder::bottomRight(Item& to, CGFloat top, CGFloat right, Location) {
  // The parameter named `top` is the offset of the bottom edge, here and in `bottomTrailing`.
  return appended(pinnedPair(*item_, to, &Item::bottomAnchor, top, &Item::rightAnchor, right));
}
LayoutConstraints ViewLayoutBuilder::bottomTrailing(Item& to, CGFloat top, CGFloat trailing, Location) {
  return appended(pinnedPair(*item_, to, &Item::bottomAnchor, top, &Item::trailingAnchor, trailing));
}

}  // namespace pelmora
