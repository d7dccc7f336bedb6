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
  const LayoutRelation known = knownRelation(relation);
  switch (attribute) {
    case LayoutAttribute::trailing:
      // The inset is kept for greater-or-equal and dropped for less-or-equal.
      return known == LayoutRelation::lessThanOrEqual ? 0 : -constant;
    case LayoutAttribute::left:
    case LayoutAttribute::right:
    case LayoutAttribute::top:
    case LayoutAttribute::bottom:
      return known == LayoutRelation::equal ? constant : 0;
    default:
      return constant;
  }
}

LayoutConstraintRef withPriority(LayoutConstraintRef constraint, platform::LayoutPriority priority) {
  constraint->setPriority(priority);
  return constraint;
}

constexpr platform::LayoutPriority kDefaultHigh = platform::LayoutPriorities::defaultHigh;

/// One axis of an item, as the groups pin it.
template <class Anchor>
struct AxisAnchors {
  Anchor start, end;                // pinned without a maximum length
  Anchor boundedStart, boundedEnd;  // pinned, at priority 750, with one
  platform::LayoutDimension length;
  Anchor centre;
};

AxisAnchors<LayoutXAxisAnchor> horizontalAnchors(LayoutItem& item) {
  return {item.leftAnchor(),     item.rightAnchor(), item.leadingAnchor(),
          item.trailingAnchor(), item.widthAnchor(), item.centerXAnchor()};
}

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
  auto pin = [&](const Anchor& edge, const Anchor& target, CGFloat offset) {
    LayoutConstraintRef constraint = edge.constraintEqualToAnchor(target, offset);
    made.push_back(maxLength ? withPriority(constraint, kDefaultHigh) : constraint);
  };
  if (startInset) pin(maxLength ? mine.boundedStart : mine.start, maxLength ? to.boundedStart : to.start, *startInset);
  if (endInset) pin(maxLength ? mine.boundedEnd : mine.end, maxLength ? to.boundedEnd : to.end, -*endInset);
  if (!maxLength) return;
  made.push_back(mine.length.constraintLessThanOrEqualToConstant(*maxLength));
  made.push_back(mine.centre.constraintEqualToAnchor(to.centre));
}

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
  for (ViewLayoutAxis each : {ViewLayoutAxis::horizontal, ViewLayoutAxis::vertical}) {
    if (axis == each || axis == ViewLayoutAxis::both) pinAxis(made, each, mine, to, padding, padding, maxLength);
  }
  return made;
}

}  // namespace

// ---- LayoutDimension

#define TOVEL_LAYOUT_DIMENSION_OPERATION(name, relation)                                                     \
  LayoutConstraintRef LayoutDimension::name(CGFloat to, const LayoutSideEffect& sideEffect,                  \
                                            std::source_location) const {                                    \
    LayoutConstraintRef constraint = related(dimension, LayoutRelation::relation, to);                       \
    if (sideEffect) sideEffect(constraint);                                                                  \
    return constraint;                                                                                       \
  }                                                                                                          \
  LayoutConstraintRef LayoutDimension::name(const platform::LayoutDimension& to, CGFloat multiplier,         \
                                            CGFloat constant, const LayoutSideEffect& sideEffect,            \
                                            std::source_location) const {                                    \
    LayoutConstraintRef constraint = related(dimension, LayoutRelation::relation, to, multiplier, constant); \
    if (sideEffect) sideEffect(constraint);                                                                  \
    return constraint;                                                                                       \
  }
TOVEL_LAYOUT_DIMENSION_OPERATIONS(TOVEL_LAYOUT_DIMENSION_OPERATION)
#undef TOVEL_LAYOUT_DIMENSION_OPERATION

// ---- The builder

LayoutConstraintRef ViewLayoutBuilder::single(LayoutConstraintRef constraint, const LayoutSideEffect& sideEffect) {
  if (sideEffect) sideEffect(constraint);
  constraints.push_back(constraint);
  recordConstraint(item_, constraint->firstAttribute(), constraint);
  return constraint;
}

LayoutConstraints ViewLayoutBuilder::appended(LayoutConstraints made) {
  constraints.insert(constraints.end(), made.begin(), made.end());
  return made;
}

void ViewLayoutBuilder::add(const LayoutConstraintRef& constraint, const LayoutSideEffect& sideEffect, Location) {
  if (sideEffect) sideEffect(constraint);
  constraints.push_back(constraint);
}

// An edge or centre with a view or guide as target is that target's anchor
// with the offset the operation applies for the relation.
#define TOVEL_VIEW_LAYOUT_AXIS_OPERATION(name, AnchorType)                                                         \
  LayoutConstraintRef ViewLayoutBuilder::name(Item& to, CGFloat constant, Relation relation,                       \
                                              const LayoutSideEffect& sideEffect, Location location) {             \
    return name(to.name##Anchor(), itemTargetOffset(LayoutAttribute::name, relation, constant), relation,          \
                sideEffect, location);                                                                             \
  }                                                                                                                \
  LayoutConstraintRef ViewLayoutBuilder::name(const platform::AnchorType& to, CGFloat constant, Relation relation, \
                                              const LayoutSideEffect& sideEffect, Location) {                      \
    return single(related(item_->name##Anchor(), relation, to, constant), sideEffect);                             \
  }
TOVEL_VIEW_LAYOUT_AXIS_OPERATIONS(TOVEL_VIEW_LAYOUT_AXIS_OPERATION)
#undef TOVEL_VIEW_LAYOUT_AXIS_OPERATION

#define TOVEL_VIEW_LAYOUT_DIMENSION_OPERATION(name)                                                              \
  LayoutConstraintRef ViewLayoutBuilder::name(Item& to, CGFloat multiplier, CGFloat constant, Relation relation, \
                                              const LayoutSideEffect& sideEffect, Location location) {           \
    return name(to.name##Anchor(), multiplier, constant, relation, sideEffect, location);                        \
  }                                                                                                              \
  LayoutConstraintRef ViewLayoutBuilder::name(const platform::LayoutDimension& to, CGFloat multiplier,           \
                                              CGFloat constant, Relation relation,                               \
                                              const LayoutSideEffect& sideEffect, Location) {                    \
    return single(related(item_->name##Anchor(), relation, to, multiplier, constant), sideEffect);               \
  }                                                                                                              \
  LayoutConstraintRef ViewLayoutBuilder::name(CGFloat to, Relation relation, const LayoutSideEffect& sideEffect, \
                                              Location) {                                                        \
    return single(related(item_->name##Anchor(), relation, to), sideEffect);                                     \
  }
TOVEL_VIEW_LAYOUT_DIMENSION_OPERATIONS(TOVEL_VIEW_LAYOUT_DIMENSION_OPERATION)
#undef TOVEL_VIEW_LAYOUT_DIMENSION_OPERATION

// ---- Groups

LayoutConstraints ViewLayoutBuilder::horizontal(Item& to, CGFloat padding, std::optional<CGFloat> maxWidth,
                                                Location) {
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
    auto found =
        std::ranges::find_if(padding, [&](const Padding& p) { return p.option.rawValue == option.rawValue; });
    if (found == padding.end()) return std::nullopt;
    return found->constant;
  };
  auto excl = [&](PaddingOption option) {
    return std::ranges::any_of(excluded, [&](PaddingOption e) { return e.rawValue == option.rawValue; });
  };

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
  const AxisPaddings axes[] = {
      {Axis::horizontal, PaddingOption::horizontal, PaddingOption::left, PaddingOption::right, maxWidth},
      {Axis::vertical, PaddingOption::vertical, PaddingOption::top, PaddingOption::bottom, maxHeight},
  };
  LayoutConstraints made;
  for (const AxisPaddings& each : axes) {
    auto whole = excl(each.whole) ? std::nullopt : find(each.whole);
    auto inset = [&](PaddingOption edge) -> std::optional<CGFloat> {
      if (whole) return whole;
      if (excl(edge)) return std::nullopt;
      return find(edge).value_or(0);
    };
    pinAxis(made, each.axis, *item_, to, inset(each.start), inset(each.end), each.maxLength);
  }
  return appended(std::move(made));
}

LayoutConstraints ViewLayoutBuilder::center(Item& to, CGFloat xConstant, CGFloat yConstant, Location) {
  return appended({item_->centerXAnchor().constraintEqualToAnchor(to.centerXAnchor(), xConstant),
                   item_->centerYAnchor().constraintEqualToAnchor(to.centerYAnchor(), yConstant)});
}

LayoutConstraints ViewLayoutBuilder::size(CGFloat width, CGFloat height, Item* to, Relation relation, Location) {
  if (to) {
    return appended({related(item_->widthAnchor(), relation, to->widthAnchor(), width, 0),
                     related(item_->heightAnchor(), relation, to->heightAnchor(), height, 0)});
  }
  return appended({related(item_->widthAnchor(), relation, width), related(item_->heightAnchor(), relation, height)});
}

LayoutConstraints ViewLayoutBuilder::size(platform::CGSize size, Item* to, Location location) {
  return this->size(size.width, size.height, to, Relation::equal, location);
}

// ---- Corners and side centres

#define TOVEL_VIEW_LAYOUT_PAIR_OPERATION(name, firstLabel, firstAnchor, secondLabel, secondAnchor)         \
  LayoutConstraints ViewLayoutBuilder::name(Item& to, CGFloat firstLabel, CGFloat secondLabel, Location) { \
    return appended({item_->firstAnchor().constraintEqualToAnchor(to.firstAnchor(), firstLabel),           \
                     item_->secondAnchor().constraintEqualToAnchor(to.secondAnchor(), secondLabel)});      \
  }
TOVEL_VIEW_LAYOUT_PAIR_OPERATIONS(TOVEL_VIEW_LAYOUT_PAIR_OPERATION)
#undef TOVEL_VIEW_LAYOUT_PAIR_OPERATION

}  // namespace pelmora
