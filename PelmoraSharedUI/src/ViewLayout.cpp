#include "PelmoraSharedUI/ViewLayout.hpp"

#include <algorithm>

#include "PelmoraSharedUI/ConstraintRecord.hpp"

namespace pelmora {
namespace {

using platform::CGFloat;
using platform::LayoutAttribute;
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

template <class Anchor>
LayoutConstraintRef related(const Anchor& mine, LayoutRelation relation, const Anchor& other, CGFloat constant) {
  switch (knownRelation(relation)) {
    case LayoutRelation::lessThanOrEqual:
      return mine.constraintLessThanOrEqualToAnchor(other, constant);
    case LayoutRelation::greaterThanOrEqual:
      return mine.constraintGreaterThanOrEqualToAnchor(other, constant);
    case LayoutRelation::equal:
      break;
  }
  return mine.constraintEqualToAnchor(other, constant);
}

LayoutConstraintRef relatedDimension(const platform::LayoutDimension& mine, LayoutRelation relation,
                                     const platform::LayoutDimension& other, CGFloat multiplier, CGFloat constant) {
  switch (knownRelation(relation)) {
    case LayoutRelation::lessThanOrEqual:
      return mine.constraintLessThanOrEqualToAnchor(other, multiplier, constant);
    case LayoutRelation::greaterThanOrEqual:
      return mine.constraintGreaterThanOrEqualToAnchor(other, multiplier, constant);
    case LayoutRelation::equal:
      break;
  }
  return mine.constraintEqualToAnchor(other, multiplier, constant);
}

LayoutConstraintRef relatedToConstant(const platform::LayoutDimension& mine, LayoutRelation relation, CGFloat constant) {
  switch (knownRelation(relation)) {
    case LayoutRelation::lessThanOrEqual:
      return mine.constraintLessThanOrEqualToConstant(constant);
    case LayoutRelation::greaterThanOrEqual:
      return mine.constraintGreaterThanOrEqualToConstant(constant);
    case LayoutRelation::equal:
      break;
  }
  return mine.constraintEqualToConstant(constant);
}

/// The offset an edge operation with a view or guide target applies: the
/// constant for equal, nothing for the other relations.
CGFloat offsetWhenEqual(LayoutRelation relation, CGFloat constant) {
  return knownRelation(relation) == LayoutRelation::equal ? constant : 0;
}

LayoutConstraintRef withPriority(LayoutConstraintRef constraint, platform::LayoutPriority priority) {
  constraint->setPriority(priority);
  return constraint;
}

constexpr platform::LayoutPriority kDefaultHigh = platform::LayoutPriorities::defaultHigh;

}  // namespace

// ---- LayoutDimension

LayoutConstraintRef LayoutDimension::operator()(CGFloat to, const LayoutSideEffect& sideEffect,
                                                std::source_location location) const {
  return equal(to, sideEffect, location);
}

LayoutConstraintRef LayoutDimension::operator()(const platform::LayoutDimension& to, CGFloat multiplier,
                                                CGFloat constant, const LayoutSideEffect& sideEffect,
                                                std::source_location location) const {
  return equal(to, multiplier, constant, sideEffect, location);
}

#define TOVEL_DIMENSION_OPERATION(name, relation)                                                              \
  LayoutConstraintRef LayoutDimension::name(CGFloat to, const LayoutSideEffect& sideEffect,                    \
                                            std::source_location) const {                                     \
    LayoutConstraintRef constraint = relatedToConstant(dimension, relation, to);                              \
    if (sideEffect) sideEffect(constraint);                                                                    \
    return constraint;                                                                                         \
  }                                                                                                            \
  LayoutConstraintRef LayoutDimension::name(const platform::LayoutDimension& to, CGFloat multiplier,           \
                                            CGFloat constant, const LayoutSideEffect& sideEffect,              \
                                            std::source_location) const {                                     \
    LayoutConstraintRef constraint = relatedDimension(dimension, relation, to, multiplier, constant);         \
    if (sideEffect) sideEffect(constraint);                                                                    \
    return constraint;                                                                                         \
  }

TOVEL_DIMENSION_OPERATION(equal, LayoutRelation::equal)
TOVEL_DIMENSION_OPERATION(greaterThanOrEqual, LayoutRelation::greaterThanOrEqual)
TOVEL_DIMENSION_OPERATION(lessThanOrEqual, LayoutRelation::lessThanOrEqual)
#undef TOVEL_DIMENSION_OPERATION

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

LayoutConstraintRef ViewLayoutBuilder::leading(Item& to, CGFloat constant, Relation relation,
                                               const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->leadingAnchor(), relation, to.leadingAnchor(), constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::leading(const LayoutXAxisAnchor& to, CGFloat constant, Relation relation,
                                               const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->leadingAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::trailing(Item& to, CGFloat constant, Relation relation,
                                                const LayoutSideEffect& sideEffect, Location) {
  // The inset is kept for greater-or-equal and dropped for less-or-equal.
  const CGFloat offset = knownRelation(relation) == LayoutRelation::lessThanOrEqual ? 0 : -constant;
  return single(related(item_->trailingAnchor(), relation, to.trailingAnchor(), offset), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::trailing(const LayoutXAxisAnchor& to, CGFloat constant, Relation relation,
                                                const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->trailingAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::left(Item& to, CGFloat constant, Relation relation,
                                            const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->leftAnchor(), relation, to.leftAnchor(), offsetWhenEqual(relation, constant)),
                sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::left(const LayoutXAxisAnchor& to, CGFloat constant, Relation relation,
                                            const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->leftAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::right(Item& to, CGFloat constant, Relation relation,
                                             const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->rightAnchor(), relation, to.rightAnchor(), offsetWhenEqual(relation, constant)),
                sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::right(const LayoutXAxisAnchor& to, CGFloat constant, Relation relation,
                                             const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->rightAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::top(Item& to, CGFloat constant, Relation relation,
                                           const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->topAnchor(), relation, to.topAnchor(), offsetWhenEqual(relation, constant)),
                sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::top(const LayoutYAxisAnchor& to, CGFloat constant, Relation relation,
                                           const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->topAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::bottom(Item& to, CGFloat constant, Relation relation,
                                              const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->bottomAnchor(), relation, to.bottomAnchor(), offsetWhenEqual(relation, constant)),
                sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::bottom(const LayoutYAxisAnchor& to, CGFloat constant, Relation relation,
                                              const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->bottomAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::centerX(Item& to, CGFloat constant, Relation relation,
                                               const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->centerXAnchor(), relation, to.centerXAnchor(), constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::centerX(const LayoutXAxisAnchor& to, CGFloat constant, Relation relation,
                                               const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->centerXAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::centerY(Item& to, CGFloat constant, Relation relation,
                                               const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->centerYAnchor(), relation, to.centerYAnchor(), constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::centerY(const LayoutYAxisAnchor& to, CGFloat constant, Relation relation,
                                               const LayoutSideEffect& sideEffect, Location) {
  return single(related(item_->centerYAnchor(), relation, to, constant), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::width(Item& to, CGFloat multiplier, CGFloat constant, Relation relation,
                                             const LayoutSideEffect& sideEffect, Location) {
  return single(relatedDimension(item_->widthAnchor(), relation, to.widthAnchor(), multiplier, constant),
                sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::width(const platform::LayoutDimension& to, CGFloat multiplier, CGFloat constant,
                                             Relation relation, const LayoutSideEffect& sideEffect, Location) {
  return single(relatedDimension(item_->widthAnchor(), relation, to, multiplier, constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::width(CGFloat to, Relation relation, const LayoutSideEffect& sideEffect,
                                             Location) {
  return single(relatedToConstant(item_->widthAnchor(), relation, to), sideEffect);
}

LayoutConstraintRef ViewLayoutBuilder::height(Item& to, CGFloat multiplier, CGFloat constant, Relation relation,
                                              const LayoutSideEffect& sideEffect, Location) {
  return single(relatedDimension(item_->heightAnchor(), relation, to.heightAnchor(), multiplier, constant),
                sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::height(const platform::LayoutDimension& to, CGFloat multiplier, CGFloat constant,
                                              Relation relation, const LayoutSideEffect& sideEffect, Location) {
  return single(relatedDimension(item_->heightAnchor(), relation, to, multiplier, constant), sideEffect);
}
LayoutConstraintRef ViewLayoutBuilder::height(CGFloat to, Relation relation, const LayoutSideEffect& sideEffect,
                                              Location) {
  return single(relatedToConstant(item_->heightAnchor(), relation, to), sideEffect);
}

// ---- Groups

LayoutConstraints ViewLayoutBuilder::allEdges(Item& to, CGFloat inset, Axis axis) {
  LayoutConstraints made;
  if (axis != Axis::vertical) {
    made.push_back(item_->leftAnchor().constraintEqualToAnchor(to.leftAnchor(), inset));
    made.push_back(item_->rightAnchor().constraintEqualToAnchor(to.rightAnchor(), -inset));
  }
  if (axis != Axis::horizontal) {
    made.push_back(item_->topAnchor().constraintEqualToAnchor(to.topAnchor(), inset));
    made.push_back(item_->bottomAnchor().constraintEqualToAnchor(to.bottomAnchor(), -inset));
  }
  return made;
}

LayoutConstraints ViewLayoutBuilder::horizontalConstraints(Item& to, CGFloat padding,
                                                           std::optional<CGFloat> maxWidth) {
  if (!maxWidth) return allEdges(to, padding, Axis::horizontal);
  return {
      withPriority(item_->leadingAnchor().constraintEqualToAnchor(to.leadingAnchor(), padding), kDefaultHigh),
      withPriority(item_->trailingAnchor().constraintEqualToAnchor(to.trailingAnchor(), -padding), kDefaultHigh),
      item_->widthAnchor().constraintLessThanOrEqualToConstant(*maxWidth),
      item_->centerXAnchor().constraintEqualToAnchor(to.centerXAnchor()),
  };
}

LayoutConstraints ViewLayoutBuilder::verticalConstraints(Item& to, CGFloat padding,
                                                         std::optional<CGFloat> maxHeight) {
  if (!maxHeight) return allEdges(to, padding, Axis::vertical);
  return {
      withPriority(item_->topAnchor().constraintEqualToAnchor(to.topAnchor(), padding), kDefaultHigh),
      withPriority(item_->bottomAnchor().constraintEqualToAnchor(to.bottomAnchor(), -padding), kDefaultHigh),
      item_->heightAnchor().constraintLessThanOrEqualToConstant(*maxHeight),
      item_->centerYAnchor().constraintEqualToAnchor(to.centerYAnchor()),
  };
}

LayoutConstraints ViewLayoutBuilder::horizontal(Item& to, CGFloat padding, std::optional<CGFloat> maxWidth,
                                                Location) {
  return appended(horizontalConstraints(to, padding, maxWidth));
}

LayoutConstraints ViewLayoutBuilder::vertical(Item& to, CGFloat padding, std::optional<CGFloat> maxHeight,
                                              Location) {
  return appended(verticalConstraints(to, padding, maxHeight));
}

LayoutConstraints ViewLayoutBuilder::edges(Item& to, const std::vector<Padding>& padding,
                                           const std::vector<PaddingOption>& excluded,
                                           std::optional<CGFloat> maxWidth, std::optional<CGFloat> maxHeight,
                                           Location) {
  // Options match by their exact raw value: a padding that combines several
  // members matches none of them.
  auto find = [&](PaddingOption option) {
    return std::ranges::find_if(padding, [&](const Padding& p) { return p.option.rawValue == option.rawValue; });
  };
  auto has = [&](PaddingOption option) { return find(option) != padding.end(); };
  auto pad = [&](PaddingOption option) -> CGFloat {
    auto found = find(option);
    return found == padding.end() ? 0 : found->constant;
  };
  auto excl = [&](PaddingOption option) {
    return std::ranges::any_of(excluded, [&](PaddingOption e) { return e.rawValue == option.rawValue; });
  };

  if (has(PaddingOption::all)) return appended(allEdges(to, pad(PaddingOption::all), Axis::both));

  LayoutConstraints made;
  auto take = [&](LayoutConstraints more) { made.insert(made.end(), more.begin(), more.end()); };

  // Horizontal: with a maximum width the left and right paddings go to the
  // leading and trailing anchors; without one, to left and right.
  if (!excl(PaddingOption::horizontal) && has(PaddingOption::horizontal)) {
    take(horizontalConstraints(to, pad(PaddingOption::horizontal), maxWidth));
  } else if (!maxWidth) {
    if (!excl(PaddingOption::left)) {
      made.push_back(item_->leftAnchor().constraintEqualToAnchor(to.leftAnchor(), pad(PaddingOption::left)));
    }
    if (!excl(PaddingOption::right)) {
      made.push_back(item_->rightAnchor().constraintEqualToAnchor(to.rightAnchor(), -pad(PaddingOption::right)));
    }
  } else {
    if (!excl(PaddingOption::left)) {
      made.push_back(withPriority(
          item_->leadingAnchor().constraintEqualToAnchor(to.leadingAnchor(), pad(PaddingOption::left)), kDefaultHigh));
    }
    if (!excl(PaddingOption::right)) {
      made.push_back(withPriority(
          item_->trailingAnchor().constraintEqualToAnchor(to.trailingAnchor(), -pad(PaddingOption::right)),
          kDefaultHigh));
    }
    made.push_back(item_->widthAnchor().constraintLessThanOrEqualToConstant(*maxWidth));
    made.push_back(item_->centerXAnchor().constraintEqualToAnchor(to.centerXAnchor()));
  }

  if (!excl(PaddingOption::vertical) && has(PaddingOption::vertical)) {
    take(verticalConstraints(to, pad(PaddingOption::vertical), maxHeight));
  } else if (!maxHeight) {
    if (!excl(PaddingOption::top)) {
      made.push_back(item_->topAnchor().constraintEqualToAnchor(to.topAnchor(), pad(PaddingOption::top)));
    }
    if (!excl(PaddingOption::bottom)) {
      made.push_back(item_->bottomAnchor().constraintEqualToAnchor(to.bottomAnchor(), -pad(PaddingOption::bottom)));
    }
  } else {
    if (!excl(PaddingOption::top)) {
      made.push_back(withPriority(item_->topAnchor().constraintEqualToAnchor(to.topAnchor(), pad(PaddingOption::top)),
                                  kDefaultHigh));
    }
    if (!excl(PaddingOption::bottom)) {
      made.push_back(withPriority(
          item_->bottomAnchor().constraintEqualToAnchor(to.bottomAnchor(), -pad(PaddingOption::bottom)),
          kDefaultHigh));
    }
    made.push_back(item_->heightAnchor().constraintLessThanOrEqualToConstant(*maxHeight));
    made.push_back(item_->centerYAnchor().constraintEqualToAnchor(to.centerYAnchor()));
  }
  return appended(std::move(made));
}

LayoutConstraints ViewLayoutBuilder::center(Item& to, CGFloat xConstant, CGFloat yConstant, Location) {
  return appended({item_->centerXAnchor().constraintEqualToAnchor(to.centerXAnchor(), xConstant),
                   item_->centerYAnchor().constraintEqualToAnchor(to.centerYAnchor(), yConstant)});
}

LayoutConstraints ViewLayoutBuilder::size(CGFloat width, CGFloat height, Item* to, Relation relation, Location) {
  if (to) {
    return appended({relatedDimension(item_->widthAnchor(), relation, to->widthAnchor(), width, 0),
                     relatedDimension(item_->heightAnchor(), relation, to->heightAnchor(), height, 0)});
  }
  return appended({relatedToConstant(item_->widthAnchor(), relation, width),
                   relatedToConstant(item_->heightAnchor(), relation, height)});
}

LayoutConstraints ViewLayoutBuilder::size(platform::CGSize size, Item* to, Location location) {
  return this->size(size.width, size.height, to, Relation::equal, location);
}

// ---- Corners and side centres

#define TOVEL_PAIR_OPERATION(name, firstLabel, firstAnchor, secondLabel, secondAnchor)                           \
  LayoutConstraints ViewLayoutBuilder::name(Item& to, CGFloat firstLabel, CGFloat secondLabel, Location) {      \
    return appended({item_->firstAnchor().constraintEqualToAnchor(to.firstAnchor(), firstLabel),                \
                     item_->secondAnchor().constraintEqualToAnchor(to.secondAnchor(), secondLabel)});           \
  }

TOVEL_PAIR_OPERATION(topLeft, top, topAnchor, left, leftAnchor)
TOVEL_PAIR_OPERATION(topLeading, top, topAnchor, leading, leadingAnchor)
TOVEL_PAIR_OPERATION(topCenter, top, topAnchor, centerOffset, centerXAnchor)
TOVEL_PAIR_OPERATION(topRight, top, topAnchor, right, rightAnchor)
TOVEL_PAIR_OPERATION(topTrailing, top, topAnchor, trailing, trailingAnchor)
TOVEL_PAIR_OPERATION(leftCenter, centerOffset, centerYAnchor, left, leftAnchor)
TOVEL_PAIR_OPERATION(leadingCenter, centerOffset, centerYAnchor, leading, leadingAnchor)
TOVEL_PAIR_OPERATION(rightCenter, centerOffset, centerYAnchor, right, rightAnchor)
TOVEL_PAIR_OPERATION(trailingCenter, centerOffset, centerYAnchor, trailing, trailingAnchor)
TOVEL_PAIR_OPERATION(bottomLeft, bottom, bottomAnchor, left, leftAnchor)
TOVEL_PAIR_OPERATION(bottomLeading, bottom, bottomAnchor, leading, leadingAnchor)
TOVEL_PAIR_OPERATION(bottomCenter, bottom, bottomAnchor, centerOffset, centerXAnchor)
TOVEL_PAIR_OPERATION(bottomRight, top, bottomAnchor, right, rightAnchor)
TOVEL_PAIR_OPERATION(bottomTrailing, top, bottomAnchor, trailing, trailingAnchor)
#undef TOVEL_PAIR_OPERATION

}  // namespace pelmora
