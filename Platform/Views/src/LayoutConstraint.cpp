/*
 * Turns anchors into layout constraints and decides which view holds each one. An anchor pairs an
 * item with one attribute, and the anchor methods here all end in LayoutConstraint::make, which
 * refuses malformed combinations before an object exists. A new constraint belongs to no view.
 * Activating it looks up the closest view that contains both items and installs the constraint
 * there, and deactivating it asks that holder to let go. Bad input is reported by throwing
 * ViewError, and nothing here computes a frame.
 */
#include "Platform/Views/LayoutConstraint.hpp"

#include <cmath>

#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewError.hpp"
#include "Platform/Views/ViewWindow.hpp"

namespace platform {

// ---- Anchors of an item

LayoutXAxisAnchor LayoutItem::leadingAnchor() { return {sharedLayoutItem(), LayoutAttribute::leading}; }
LayoutXAxisAnchor LayoutItem::trailingAnchor() { return {sharedLayoutItem(), LayoutAttribute::trailing}; }
LayoutXAxisAnchor LayoutItem::leftAnchor() { return {sharedLayoutItem(), LayoutAttribute::left}; }
LayoutXAxisAnchor LayoutItem::rightAnchor() { return {sharedLayoutItem(), LayoutAttribute::right}; }
LayoutYAxisAnchor LayoutItem::topAnchor() { return {sharedLayoutItem(), LayoutAttribute::top}; }
LayoutYAxisAnchor LayoutItem::bottomAnchor() { return {sharedLayoutItem(), LayoutAttribute::bottom}; }
LayoutDimension LayoutItem::widthAnchor() { return {sharedLayoutItem(), LayoutAttribute::width}; }
LayoutDimension LayoutItem::heightAnchor() { return {sharedLayoutItem(), LayoutAttribute::height}; }
LayoutXAxisAnchor LayoutItem::centerXAnchor() { return {sharedLayoutItem(), LayoutAttribute::centerX}; }
LayoutYAxisAnchor LayoutItem::centerYAnchor() { return {sharedLayoutItem(), LayoutAttribute::centerY}; }

// A null `other` gives a null second item together with notAnAttribute, the one pairing that make
// accepts for a one-sided constraint.
std::shared_ptr<LayoutConstraint> LayoutAnchor::constraint(LayoutRelation relation, const LayoutAnchor* other,
                                                           CGFloat multiplier, CGFloat constant) const {
  return LayoutConstraint::make(item(), attribute_, relation, other ? other->item() : nullptr,
                                other ? other->attribute() : LayoutAttribute::notAnAttribute, multiplier, constant);
}

// The parameter is the anchor's own class, so x and y anchors are kept apart by type. Left and
// leading are both x anchors, so that mix is caught only in make, at run time. The multiplier is
// fixed at 1 because these methods offer no way to scale a location.
#define TOVEL_AXIS_ANCHOR_METHODS(Anchor)                                                                        \
  std::shared_ptr<LayoutConstraint> Anchor::constraintEqualToAnchor(const Anchor& anchor, CGFloat constant) const { \
    return constraint(LayoutRelation::equal, &anchor, 1, constant);                                               \
  }                                                                                                              \
  std::shared_ptr<LayoutConstraint> Anchor::constraintGreaterThanOrEqualToAnchor(const Anchor& anchor,            \
                                                                                 CGFloat constant) const {        \
    return constraint(LayoutRelation::greaterThanOrEqual, &anchor, 1, constant);                                  \
  }                                                                                                              \
  std::shared_ptr<LayoutConstraint> Anchor::constraintLessThanOrEqualToAnchor(const Anchor& anchor,               \
                                                                              CGFloat constant) const {           \
    return constraint(LayoutRelation::lessThanOrEqual, &anchor, 1, constant);                                     \
  }

TOVEL_AXIS_ANCHOR_METHODS(LayoutXAxisAnchor)
TOVEL_AXIS_ANCHOR_METHODS(LayoutYAxisAnchor)
#undef TOVEL_AXIS_ANCHOR_METHODS

std::shared_ptr<LayoutConstraint> LayoutDimension::constraintEqualToConstant(CGFloat constant) const {
  // The 1 only fills the multiplier slot, as there is no second item to scale. For a width and the
  // constant 120, make sees a dimension with no second item, which it allows; a location would be
  // refused there.
  return constraint(LayoutRelation::equal, nullptr, 1, constant);
}
std::shared_ptr<LayoutConstraint> LayoutDimension::constraintGreaterThanOrEqualToConstant(CGFloat constant) const {
  return constraint(LayoutRelation::greaterThanOrEqual, nullptr, 1, constant);
}
std::shared_ptr<LayoutConstraint> LayoutDimension::constraintLessThanOrEqualToConstant(CGFloat constant) const {
  return constraint(LayoutRelation::lessThanOrEqual, nullptr, 1, constant);
}
// A width may be related to a height as well as to another width, since make only asks that both
// attributes be dimensions.
std::shared_ptr<LayoutConstraint> LayoutDimension::constraintEqualToAnchor(const LayoutDimension& anchor,
                                                                           CGFloat multiplier, CGFloat constant) const {
  return constraint(LayoutRelation::equal, &anchor, multiplier, constant);
}
std::shared_ptr<LayoutConstraint> LayoutDimension::constraintGreaterThanOrEqualToAnchor(const LayoutDimension& anchor,
                                                                                        CGFloat multiplier,
                                                                                        CGFloat constant) const {
  return constraint(LayoutRelation::greaterThanOrEqual, &anchor, multiplier, constant);
}
std::shared_ptr<LayoutConstraint> LayoutDimension::constraintLessThanOrEqualToAnchor(const LayoutDimension& anchor,
                                                                                     CGFloat multiplier,
                                                                                     CGFloat constant) const {
  return constraint(LayoutRelation::lessThanOrEqual, &anchor, multiplier, constant);
}

// ---- Constraints

namespace {

// What an attribute measures. Two attributes can be related only if their kinds agree.
enum class AttributeKind { none, x, y, dimension };

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// an attribute is added. Until it is listed, such an attribute counts as `none` and make refuses
// it.
AttributeKind kindOf(LayoutAttribute attribute) {
  switch (attribute) {
    case LayoutAttribute::left:
    case LayoutAttribute::right:
    case LayoutAttribute::leading:
    case LayoutAttribute::trailing:
    case LayoutAttribute::centerX:
      return AttributeKind::x;
    case LayoutAttribute::top:
    case LayoutAttribute::bottom:
    case LayoutAttribute::centerY:
    case LayoutAttribute::lastBaseline:
    case LayoutAttribute::firstBaseline:
      return AttributeKind::y;
    case LayoutAttribute::width:
    case LayoutAttribute::height:
      return AttributeKind::dimension;
    case LayoutAttribute::notAnAttribute:
      break;
  }
  return AttributeKind::none;
}

// Leading and trailing follow the reading direction while left and right do not, so make refuses
// to mix the two groups. CenterX is in neither group and pairs with both.
bool isDirectional(LayoutAttribute attribute) {
  return attribute == LayoutAttribute::leading || attribute == LayoutAttribute::trailing;
}
bool isAbsolute(LayoutAttribute attribute) {
  return attribute == LayoutAttribute::left || attribute == LayoutAttribute::right;
}

// Being noreturn, it lets callers carry on after a failed test without an else: the lines below
// each check may rely on it having passed.
[[noreturn]] void invalid(const std::string& message) { throw ViewError(ViewError::Kind::invalidConstraint, message); }

}  // namespace

// Runs every check before it allocates, so a refused combination leaves nothing behind. The result
// is inactive until setActive, activate or a view's addConstraint installs it.
std::shared_ptr<LayoutConstraint> LayoutConstraint::make(const std::shared_ptr<LayoutItem>& firstItem,
                                                         LayoutAttribute firstAttribute, LayoutRelation relation,
                                                         const std::shared_ptr<LayoutItem>& secondItem,
                                                         LayoutAttribute secondAttribute, CGFloat multiplier,
                                                         CGFloat constant) {
  AttributeKind first = kindOf(firstAttribute);
  AttributeKind second = kindOf(secondAttribute);
  if (!firstItem) invalid("a constraint needs a first item");
  if (first == AttributeKind::none) invalid("a constraint needs a layout attribute of its first item");
  // Compares two yes-or-no answers: an item without an attribute fails, and so does an attribute
  // without an item. Having neither is fine and means a one-sided constraint.
  if (bool(secondItem) != (second != AttributeKind::none)) {
    invalid("a constraint's second item and second attribute go together");
  }
  // isfinite turns away NaN as well as both infinities.
  if (!std::isfinite(multiplier) || !std::isfinite(constant)) {
    invalid("a constraint's multiplier and constant must be finite numbers");
  }
  // A multiplier of 0 cancels the second item and leaves just the constant, so for a location it
  // counts as having no second item. Top with multiplier 0 throws, while width with multiplier 0
  // passes.
  if (first != AttributeKind::dimension && (!secondItem || multiplier == 0)) {
    invalid("a location cannot be constrained to a constant");
  }
  if (secondItem) {
    // Width with height passes as two dimensions, and left with centerX as two x locations. Top
    // with centerX, or width with left, throws.
    bool bothDimensions = first == AttributeKind::dimension && second == AttributeKind::dimension;
    if (!bothDimensions && first != second) invalid("the two attributes of a constraint do not pair up");
    if ((isDirectional(firstAttribute) && isAbsolute(secondAttribute)) ||
        (isAbsolute(firstAttribute) && isDirectional(secondAttribute))) {
      invalid("a leading or trailing attribute cannot be related to a left or right attribute");
    }
  }
  // An enum variable can hold a number that matches no enumerator, for instance after a cast from
  // an integer, so the value is tested against the three known relations.
  if (relation != LayoutRelation::lessThanOrEqual && relation != LayoutRelation::equal &&
      relation != LayoutRelation::greaterThanOrEqual) {
    invalid("unknown layout relation");
  }
  std::shared_ptr<LayoutConstraint> constraint(new LayoutConstraint());
  constraint->firstItem_ = firstItem;
  constraint->firstAttribute_ = firstAttribute;
  constraint->relation_ = relation;
  constraint->secondItem_ = secondItem;
  constraint->secondAttribute_ = secondAttribute;
  constraint->multiplier_ = multiplier;
  constraint->constant_ = constant;
  return constraint;
}

// Allowed on an active constraint too. The value is tested before it is stored, so a refused one
// leaves the old constant in place.
void LayoutConstraint::setConstant(CGFloat constant) {
  if (!std::isfinite(constant)) invalid("a constraint's constant must be a finite number");
  constant_ = constant;
}

void LayoutConstraint::setPriority(LayoutPriority priority) {
  // Written as a negated range test so that NaN is refused: every comparison with NaN is false,
  // and testing for "below 1 or above 1000" would let it through.
  if (!(priority >= 1 && priority <= LayoutPriorities::required)) {
    invalid("a constraint's priority must lie between 1 and 1000");
  }
  // While active, going from 750 to 500 is fine, but going from 1000 to 750, or back, throws. An
  // inactive constraint may take any priority in range.
  bool wasRequired = priority_ == LayoutPriorities::required;
  bool isRequired = priority == LayoutPriorities::required;
  if (isActive() && wasRequired != isRequired) {
    invalid("an active constraint cannot change between required and optional");
  }
  priority_ = priority;
}

// Finds the closest view that contains both items, and throws when there is none. For two siblings
// that is their superview; for a view and its own subview it is the view itself, because the
// search starts at the first item's view. It changes nothing, so callers can use it as a check
// before installing.
std::shared_ptr<View> LayoutConstraint::installationView() const {
  std::shared_ptr<LayoutItem> first = firstItem();
  if (!first) invalid("the constraint's first item no longer exists");
  std::shared_ptr<View> firstView = first->owningViewForLayout();
  if (!firstView) {
    throw ViewError(ViewError::Kind::noCommonAncestor, "the constraint names a layout guide that no view owns");
  }
  // The attribute is tested, not the item: a null second item could also mean that the item has
  // since been destroyed, which is an error and is reported below.
  if (secondAttribute_ == LayoutAttribute::notAnAttribute) return firstView;
  std::shared_ptr<LayoutItem> second = secondItem();
  if (!second) invalid("the constraint's second item no longer exists");
  std::shared_ptr<View> secondView = second->owningViewForLayout();
  if (!secondView) {
    throw ViewError(ViewError::Kind::noCommonAncestor, "the constraint names a layout guide that no view owns");
  }
  std::shared_ptr<ViewWindow> firstWindow = firstView->window();
  std::shared_ptr<ViewWindow> secondWindow = secondView->window();
  // Views outside any window may still be related if they share a tree, so this test applies only
  // when both have a window. It comes before the ancestor search to give the more precise error.
  if (firstWindow && secondWindow && firstWindow != secondWindow) {
    throw ViewError(ViewError::Kind::differentWindows,
                    "a constraint cannot be activated between views of different windows");
  }
  std::shared_ptr<View> ancestor = firstView->ancestorSharedWithView(*secondView);
  if (!ancestor) {
    throw ViewError(ViewError::Kind::noCommonAncestor,
                    "a constraint cannot be activated between views that have no common ancestor");
  }
  return ancestor;
}

void LayoutConstraint::setActive(bool active) {
  // An already active constraint stays with its present holder, even if addConstraint put it
  // higher up than installationView would.
  if (active == isActive()) return;
  if (active) {
    // installationView throws before install is reached, so a failed activation leaves the
    // constraint inactive.
    installationView()->install(shared_from_this());
  } else if (std::shared_ptr<View> holder = holder_.lock()) {
    holder->uninstall(*this);
  }
}

// Works in two passes so that activation is all or nothing: if the third of three constraints has
// no common ancestor, the throw comes before the first is installed.
void LayoutConstraint::activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
  std::vector<std::shared_ptr<View>> holders;
  holders.reserve(constraints.size());
  for (const std::shared_ptr<LayoutConstraint>& constraint : constraints) {
    if (!constraint) invalid("a null constraint cannot be activated");
    // A null holder marks a constraint that is already active, and the second pass skips it.
    holders.push_back(constraint->isActive() ? nullptr : constraint->installationView());
  }
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    // A constraint listed twice gets the same holder twice; the second install finds it already
    // there and returns.
    if (holders[i]) holders[i]->install(constraints[i]);
  }
}

// Null entries are skipped here, whereas activate throws on them.
void LayoutConstraint::deactivate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
  for (const std::shared_ptr<LayoutConstraint>& constraint : constraints) {
    if (constraint) constraint->setActive(false);
  }
}

}  // namespace platform
