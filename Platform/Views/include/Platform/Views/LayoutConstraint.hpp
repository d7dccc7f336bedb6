#pragma once
// Layout constraints as records: "first item's attribute <relation> second
// item's attribute x multiplier + constant", with a priority, made from the
// anchors of views and layout guides or from items and attributes. There is
// no solver here: constraints are kept, activated and deactivated, and the
// frames stay as set.
//
// Activating a constraint installs it on the nearest common ancestor of its
// items' views (a guide counts as its owning view; a constraint on one item
// is installed on that item's view) and lists it in that view's
// `constraints()`. Items whose views lie in different windows, or in no
// common tree (a guide without an owning view included), cannot be
// activated: `ViewError` (`differentWindows`, `noCommonAncestor`), and
// nothing is activated. A constraint holds its items weakly; removing a view
// from its superview deactivates the constraints above it that name the
// view or its subviews.
//
// Making a constraint that cannot hold throws `ViewError`
// (`invalidConstraint`): no first item or attribute; a second item without
// an attribute or the reverse; a location (not a width or height) related to
// a constant (no second item or a multiplier of 0); a location related to a
// dimension or the reverse, or locations of different axes; leading or
// trailing related to left or right; a multiplier or constant that is not a
// finite number.
//
// Used on the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Geometry/Geometry.hpp"

namespace platform {

class LayoutConstraint;
class LayoutDimension;
class LayoutXAxisAnchor;
class LayoutYAxisAnchor;
class View;

enum class LayoutAttribute : std::int64_t {
  notAnAttribute = 0,
  left = 1,
  right = 2,
  top = 3,
  bottom = 4,
  leading = 5,
  trailing = 6,
  width = 7,
  height = 8,
  centerX = 9,
  centerY = 10,
  lastBaseline = 11,
  firstBaseline = 12,
};

enum class LayoutRelation : std::int64_t { lessThanOrEqual = -1, equal = 0, greaterThanOrEqual = 1 };

/// How strongly a constraint holds: 1 ... 1000, where 1000 is required.
using LayoutPriority = float;
namespace LayoutPriorities {
inline constexpr LayoutPriority required = 1000;
inline constexpr LayoutPriority defaultHigh = 750;
inline constexpr LayoutPriority dragThatCanResizeWindow = 510;
inline constexpr LayoutPriority windowSizeStayPut = 500;
inline constexpr LayoutPriority dragThatCannotResizeWindow = 490;
inline constexpr LayoutPriority defaultLow = 250;
inline constexpr LayoutPriority fittingSizeCompression = 50;
}  // namespace LayoutPriorities

/// Something constraints are made on: a view or a layout guide. Its anchors
/// need it to be owned by a `std::shared_ptr`.
class LayoutItem {
 public:
  virtual ~LayoutItem() = default;

  /// The view whose tree the item is laid out in: a view itself, a guide the
  /// view that owns it (null while it has none).
  virtual std::shared_ptr<View> owningViewForLayout() const = 0;

  LayoutXAxisAnchor leadingAnchor();
  LayoutXAxisAnchor trailingAnchor();
  LayoutXAxisAnchor leftAnchor();
  LayoutXAxisAnchor rightAnchor();
  LayoutYAxisAnchor topAnchor();
  LayoutYAxisAnchor bottomAnchor();
  LayoutDimension widthAnchor();
  LayoutDimension heightAnchor();
  LayoutXAxisAnchor centerXAnchor();
  LayoutYAxisAnchor centerYAnchor();

 protected:
  /// This item, shared.
  virtual std::shared_ptr<LayoutItem> sharedLayoutItem() = 0;
};

/// One attribute of one item, to make constraints from.
class LayoutAnchor {
 public:
  std::shared_ptr<LayoutItem> item() const { return item_.lock(); }
  LayoutAttribute attribute() const { return attribute_; }

 protected:
  LayoutAnchor(std::weak_ptr<LayoutItem> item, LayoutAttribute attribute) : item_(std::move(item)), attribute_(attribute) {}
  std::shared_ptr<LayoutConstraint> constraint(LayoutRelation relation, const LayoutAnchor* other, CGFloat multiplier,
                                               CGFloat constant) const;

 private:
  std::weak_ptr<LayoutItem> item_;
  LayoutAttribute attribute_;
};

class LayoutXAxisAnchor : public LayoutAnchor {
 public:
  LayoutXAxisAnchor(std::weak_ptr<LayoutItem> item, LayoutAttribute attribute) : LayoutAnchor(std::move(item), attribute) {}
  std::shared_ptr<LayoutConstraint> constraintEqualToAnchor(const LayoutXAxisAnchor& anchor, CGFloat constant = 0) const;
  std::shared_ptr<LayoutConstraint> constraintGreaterThanOrEqualToAnchor(const LayoutXAxisAnchor& anchor,
                                                                         CGFloat constant = 0) const;
  std::shared_ptr<LayoutConstraint> constraintLessThanOrEqualToAnchor(const LayoutXAxisAnchor& anchor,
                                                                      CGFloat constant = 0) const;
};

class LayoutYAxisAnchor : public LayoutAnchor {
 public:
  LayoutYAxisAnchor(std::weak_ptr<LayoutItem> item, LayoutAttribute attribute) : LayoutAnchor(std::move(item), attribute) {}
  std::shared_ptr<LayoutConstraint> constraintEqualToAnchor(const LayoutYAxisAnchor& anchor, CGFloat constant = 0) const;
  std::shared_ptr<LayoutConstraint> constraintGreaterThanOrEqualToAnchor(const LayoutYAxisAnchor& anchor,
                                                                         CGFloat constant = 0) const;
  std::shared_ptr<LayoutConstraint> constraintLessThanOrEqualToAnchor(const LayoutYAxisAnchor& anchor,
                                                                      CGFloat constant = 0) const;
};

class LayoutDimension : public LayoutAnchor {
 public:
  LayoutDimension(std::weak_ptr<LayoutItem> item, LayoutAttribute attribute) : LayoutAnchor(std::move(item), attribute) {}
  std::shared_ptr<LayoutConstraint> constraintEqualToConstant(CGFloat constant) const;
  std::shared_ptr<LayoutConstraint> constraintGreaterThanOrEqualToConstant(CGFloat constant) const;
  std::shared_ptr<LayoutConstraint> constraintLessThanOrEqualToConstant(CGFloat constant) const;
  std::shared_ptr<LayoutConstraint> constraintEqualToAnchor(const LayoutDimension& anchor, CGFloat multiplier = 1,
                                                            CGFloat constant = 0) const;
  std::shared_ptr<LayoutConstraint> constraintGreaterThanOrEqualToAnchor(const LayoutDimension& anchor,
                                                                         CGFloat multiplier = 1,
                                                                         CGFloat constant = 0) const;
  std::shared_ptr<LayoutConstraint> constraintLessThanOrEqualToAnchor(const LayoutDimension& anchor,
                                                                      CGFloat multiplier = 1,
                                                                      CGFloat constant = 0) const;
};

class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
 public:
  /// A constraint made from its parts (see the top of this file for what
  /// throws). Not active; priority required.
  static std::shared_ptr<LayoutConstraint> make(const std::shared_ptr<LayoutItem>& firstItem,
                                                LayoutAttribute firstAttribute, LayoutRelation relation,
                                                const std::shared_ptr<LayoutItem>& secondItem,
                                                LayoutAttribute secondAttribute, CGFloat multiplier, CGFloat constant);

  std::shared_ptr<LayoutItem> firstItem() const { return firstItem_.lock(); }
  LayoutAttribute firstAttribute() const { return firstAttribute_; }
  LayoutRelation relation() const { return relation_; }
  std::shared_ptr<LayoutItem> secondItem() const { return secondItem_.lock(); }
  LayoutAttribute secondAttribute() const { return secondAttribute_; }
  CGFloat multiplier() const { return multiplier_; }
  CGFloat constant() const { return constant_; }
  /// A constant that is not a finite number throws `ViewError` (`invalidConstraint`).
  void setConstant(CGFloat constant);
  LayoutPriority priority() const { return priority_; }
  /// Outside 1 ... 1000, or a change between required and not required of
  /// an active constraint: `ViewError` (`invalidConstraint`), unchanged.
  void setPriority(LayoutPriority priority);
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

  bool isActive() const { return !holder_.expired(); }
  /// Activates (installs) or deactivates it; see the top of this file.
  void setActive(bool active);
  /// Activates all of `constraints`, or, when one cannot be, none.
  static void activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
  static void deactivate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

 private:
  friend class View;
  LayoutConstraint() = default;
  /// The view an active constraint would be installed on; throws when there is none.
  std::shared_ptr<View> installationView() const;

  std::weak_ptr<LayoutItem> firstItem_;
  LayoutAttribute firstAttribute_ = LayoutAttribute::notAnAttribute;
  LayoutRelation relation_ = LayoutRelation::equal;
  std::weak_ptr<LayoutItem> secondItem_;
  LayoutAttribute secondAttribute_ = LayoutAttribute::notAnAttribute;
  CGFloat multiplier_ = 1;
  CGFloat constant_ = 0;
  LayoutPriority priority_ = LayoutPriorities::required;
  std::string identifier_;
  std::weak_ptr<View> holder_;
};

/// A rectangle that takes part in layout without being a view; a view owns it
/// (`View::addLayoutGuide`).
class LayoutGuide : public LayoutItem, public std::enable_shared_from_this<LayoutGuide> {
 public:
  std::shared_ptr<View> owningView() const { return owningView_.lock(); }
  std::shared_ptr<View> owningViewForLayout() const override { return owningView(); }
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

 protected:
  std::shared_ptr<LayoutItem> sharedLayoutItem() override { return shared_from_this(); }

 private:
  friend class View;
  std::weak_ptr<View> owningView_;
  std::string identifier_;
};

}  // namespace platform
