#pragma once
// The constraint builder. An entry point (PlatformViewAutoLayout.hpp) makes a
// `ViewLayout` for one view or layout guide, hands it to the caller's
// function, and returns the constraints the function described:
//
//   pelmora::activate(content, [&](auto& layout) { layout.edges(*container); });
//   pelmora::activate(badge, [&](auto& layout) {
//     layout.topTrailing(*card, 8, -8);
//     layout.width(24.0);
//   });
//
// Every constraint the builder makes has the layout's item as its first
// item. The builder never activates anything itself. The single-constraint
// operations (`leading` ... `height`) also record their constraint on the
// item for its attribute (ConstraintRecord.hpp); the group, corner and
// side-centre operations record nothing.
//
// Every operation takes, last, the source location of its call (filled in
// by the compiler); it takes no part in what is built. `sideEffect`, when
// given, receives the new constraint once, right after it is made and before
// it is appended to `constraints`.
//
// Which constant a single-constraint operation applies, with a view or guide
// as target (c = `constant`; "none": made without an offset):
//
//   operation             equal   greater or equal   less or equal
//   leading                +c          +c                +c
//   trailing               -c          -c               none
//   left, right,           +c         none              none
//   top, bottom
//   centerX, centerY       +c          +c                +c
//
// With an anchor as target every operation applies +c. A relation value
// other than the three is taken as equal.
//
// Used on the main thread.

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <vector>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Views/LayoutConstraint.hpp"
#include "Platform/Views/View.hpp"

namespace pelmora {

/// What constraints can be made on: a view or a layout guide (both take
/// their ten anchors from `platform::LayoutItem`).
template <class T>
concept Layoutable = std::derived_from<T, platform::View> || std::derived_from<T, platform::LayoutGuide>;

using LayoutConstraintRef = std::shared_ptr<platform::LayoutConstraint>;
using LayoutConstraints = std::vector<LayoutConstraintRef>;
/// Receives a new constraint before it is appended.
using LayoutSideEffect = std::function<void(const LayoutConstraintRef&)>;

/// The padding members: name, raw value. `PaddingOption` has a constant and
/// `Padding` a maker for each.
#define TOVEL_PADDING_OPTIONS(X) \
  X(top, 1)                      \
  X(bottom, 2)                   \
  X(left, 4)                     \
  X(right, 8)                    \
  X(horizontal, 16)              \
  X(vertical, 32)                \
  X(all, 64)

/// A set of padding members over a signed raw value. `horizontal`,
/// `vertical` and `all` are bits of their own, not unions of the edge bits.
struct PaddingOption {
  std::int64_t rawValue = 0;

  constexpr PaddingOption() = default;
  constexpr explicit PaddingOption(std::int64_t rawValue) : rawValue(rawValue) {}
  /// The members or-ed together.
  constexpr PaddingOption(std::initializer_list<PaddingOption> members) {
    for (PaddingOption member : members) rawValue |= member.rawValue;
  }

#define TOVEL_PADDING_OPTION(name, value) static const PaddingOption name;
  TOVEL_PADDING_OPTIONS(TOVEL_PADDING_OPTION)
#undef TOVEL_PADDING_OPTION

  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(PaddingOption member) const { return (rawValue & member.rawValue) == member.rawValue; }
  constexpr PaddingOption unionWith(PaddingOption other) const { return PaddingOption(rawValue | other.rawValue); }
  constexpr PaddingOption intersection(PaddingOption other) const { return PaddingOption(rawValue & other.rawValue); }
  constexpr PaddingOption symmetricDifference(PaddingOption other) const {
    return PaddingOption(rawValue ^ other.rawValue);
  }
  constexpr PaddingOption subtracting(PaddingOption other) const { return PaddingOption(rawValue & ~other.rawValue); }
  constexpr void insert(PaddingOption member) { rawValue |= member.rawValue; }
  constexpr void remove(PaddingOption member) { rawValue &= ~member.rawValue; }

  friend constexpr PaddingOption operator|(PaddingOption a, PaddingOption b) { return a.unionWith(b); }
  friend constexpr PaddingOption operator&(PaddingOption a, PaddingOption b) { return a.intersection(b); }
  friend constexpr bool operator==(PaddingOption, PaddingOption) = default;
};

#define TOVEL_PADDING_OPTION(name, value) inline constexpr PaddingOption PaddingOption::name{std::int64_t{value}};
TOVEL_PADDING_OPTIONS(TOVEL_PADDING_OPTION)
#undef TOVEL_PADDING_OPTION

/// One inset of `edges`: a constant (points) for one padding member.
struct Padding {
  platform::CGFloat constant = 0;
  PaddingOption option;

#define TOVEL_PADDING_OPTION(name, value) \
  static constexpr Padding name(platform::CGFloat constant) { return {constant, PaddingOption::name}; }
  TOVEL_PADDING_OPTIONS(TOVEL_PADDING_OPTION)
#undef TOVEL_PADDING_OPTION

  friend constexpr bool operator==(const Padding&, const Padding&) = default;
};

/// The operations of `LayoutDimension`: name, the relation they make.
#define TOVEL_LAYOUT_DIMENSION_OPERATIONS(X) \
  X(operator(), equal)                       \
  X(equal, equal)                            \
  X(greaterThanOrEqual, greaterThanOrEqual)  \
  X(lessThanOrEqual, lessThanOrEqual)

/// Constraints on one dimension anchor. Nothing it makes is appended to a
/// layout or recorded.
struct LayoutDimension {
  platform::LayoutDimension dimension;

  // Each operation (`dimension(...)` is `equal`) has two forms:
  //   name(to): dimension (relation) `to`;
  //   name(to, multiplier, constant): dimension (relation) `to` x `multiplier` + `constant`.
#define TOVEL_LAYOUT_DIMENSION_OPERATION(name, relation)                                            \
  LayoutConstraintRef name(platform::CGFloat to, const LayoutSideEffect& sideEffect = {},           \
                           std::source_location location = std::source_location::current()) const;  \
  LayoutConstraintRef name(const platform::LayoutDimension& to, platform::CGFloat multiplier = 1,   \
                           platform::CGFloat constant = 0, const LayoutSideEffect& sideEffect = {}, \
                           std::source_location location = std::source_location::current()) const;
  TOVEL_LAYOUT_DIMENSION_OPERATIONS(TOVEL_LAYOUT_DIMENSION_OPERATION)
#undef TOVEL_LAYOUT_DIMENSION_OPERATION
};

/// Which edges the all-edges step of `edges` pins.
enum class ViewLayoutAxis { both, horizontal, vertical };

/// The builder's single-constraint operations on an edge or a centre: name
/// (also the attribute constrained), the anchor type its anchor form takes.
#define TOVEL_VIEW_LAYOUT_AXIS_OPERATIONS(X) \
  X(leading, LayoutXAxisAnchor)              \
  X(trailing, LayoutXAxisAnchor)             \
  X(left, LayoutXAxisAnchor)                 \
  X(right, LayoutXAxisAnchor)                \
  X(top, LayoutYAxisAnchor)                  \
  X(bottom, LayoutYAxisAnchor)               \
  X(centerX, LayoutXAxisAnchor)              \
  X(centerY, LayoutYAxisAnchor)

/// The builder's single-constraint operations on a dimension.
#define TOVEL_VIEW_LAYOUT_DIMENSION_OPERATIONS(X) \
  X(width)                                        \
  X(height)

/// The builder's corner and side-centre operations: name, then for each of
/// its two numbers, in order, its label and the anchor it offsets. The first
/// number of `bottomRight` and `bottomTrailing` is labelled `top` and offsets
/// the bottom edge.
#define TOVEL_VIEW_LAYOUT_PAIR_OPERATIONS(X)                               \
  X(topLeft, top, topAnchor, left, leftAnchor)                             \
  X(topLeading, top, topAnchor, leading, leadingAnchor)                    \
  X(topCenter, top, topAnchor, centerOffset, centerXAnchor)                \
  X(topRight, top, topAnchor, right, rightAnchor)                          \
  X(topTrailing, top, topAnchor, trailing, trailingAnchor)                 \
  X(leftCenter, centerOffset, centerYAnchor, left, leftAnchor)             \
  X(leadingCenter, centerOffset, centerYAnchor, leading, leadingAnchor)    \
  X(rightCenter, centerOffset, centerYAnchor, right, rightAnchor)          \
  X(trailingCenter, centerOffset, centerYAnchor, trailing, trailingAnchor) \
  X(bottomLeft, bottom, bottomAnchor, left, leftAnchor)                    \
  X(bottomLeading, bottom, bottomAnchor, leading, leadingAnchor)           \
  X(bottomCenter, bottom, bottomAnchor, centerOffset, centerXAnchor)       \
  X(bottomRight, top, bottomAnchor, right, rightAnchor)                    \
  X(bottomTrailing, top, bottomAnchor, trailing, trailingAnchor)

/// The builder's operations, over any view or guide (see `ViewLayout`).
class ViewLayoutBuilder {
 public:
  using CGFloat = platform::CGFloat;
  using Relation = platform::LayoutRelation;
  using Item = platform::LayoutItem;
  using Location = std::source_location;
  using Axis = ViewLayoutAxis;

  /// The constraints made so far, in creation order.
  LayoutConstraints constraints;

  /// Appends a constraint made elsewhere (after `sideEffect`); records nothing.
  void add(const LayoutConstraintRef& constraint, const LayoutSideEffect& sideEffect = {},
           Location location = Location::current());

  // ---- Single constraints (appended and recorded)

  // Edges and centres, each with a view or guide or an anchor as target:
  //   leading(to, constant, relation, sideEffect), and likewise trailing,
  //   left, right, top, bottom, centerX and centerY.
#define TOVEL_VIEW_LAYOUT_AXIS_OPERATION(name, AnchorType)                                                            \
  LayoutConstraintRef name(Item& to, CGFloat constant = 0, Relation relation = Relation::equal,                       \
                           const LayoutSideEffect& sideEffect = {}, Location location = Location::current());         \
  LayoutConstraintRef name(const platform::AnchorType& to, CGFloat constant = 0, Relation relation = Relation::equal, \
                           const LayoutSideEffect& sideEffect = {}, Location location = Location::current());
  TOVEL_VIEW_LAYOUT_AXIS_OPERATIONS(TOVEL_VIEW_LAYOUT_AXIS_OPERATION)
#undef TOVEL_VIEW_LAYOUT_AXIS_OPERATION

  // Width and height, each in three forms:
  //   width(to, multiplier, constant, relation, sideEffect) with a view or
  //   guide or a dimension as target: width (relation) target width x
  //   multiplier + constant;
  //   width(to, relation, sideEffect): width (relation) `to`.
#define TOVEL_VIEW_LAYOUT_DIMENSION_OPERATION(name)                                                                  \
  LayoutConstraintRef name(Item& to, CGFloat multiplier = 1, CGFloat constant = 0,                                   \
                           Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},             \
                           Location location = Location::current());                                                 \
  LayoutConstraintRef name(const platform::LayoutDimension& to, CGFloat multiplier = 1, CGFloat constant = 0,        \
                           Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},             \
                           Location location = Location::current());                                                 \
  LayoutConstraintRef name(CGFloat to, Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {}, \
                           Location location = Location::current());
  TOVEL_VIEW_LAYOUT_DIMENSION_OPERATIONS(TOVEL_VIEW_LAYOUT_DIMENSION_OPERATION)
#undef TOVEL_VIEW_LAYOUT_DIMENSION_OPERATION

  // ---- Groups (appended, returned in order, not recorded)

  /// Pins the edges to `to`'s with the paddings: an `all` padding pins all
  /// four edges (left, right, top, bottom) whatever else is asked; otherwise
  /// the horizontal constraints come first, then the vertical ones, a
  /// `horizontal` (`vertical`) padding winning over `left` and `right`
  /// (`top` and `bottom`) unless excluded, and a maximum size giving a
  /// centred, at most that large item whose edges hold at priority 750.
  /// A padding or exclusion matches by its exact raw value only.
  LayoutConstraints edges(Item& to, const std::vector<Padding>& padding = {},
                          const std::vector<PaddingOption>& excluded = {}, std::optional<CGFloat> maxWidth = {},
                          std::optional<CGFloat> maxHeight = {}, Location location = Location::current());
  /// Without `maxWidth`: left = to.left + padding, right = to.right - padding.
  /// With it: leading and trailing likewise at priority 750, width <= maxWidth
  /// and centerX = to.centerX.
  LayoutConstraints horizontal(Item& to, CGFloat padding = 0, std::optional<CGFloat> maxWidth = {},
                               Location location = Location::current());
  /// As `horizontal` with top, bottom, height and centerY.
  LayoutConstraints vertical(Item& to, CGFloat padding = 0, std::optional<CGFloat> maxHeight = {},
                             Location location = Location::current());
  LayoutConstraints center(Item& to, CGFloat xConstant = 0, CGFloat yConstant = 0,
                           Location location = Location::current());
  /// With a target: width and height as multiples of the target's; without
  /// one: width and height as constants; both in `relation`.
  LayoutConstraints size(CGFloat width, CGFloat height, Item* to = nullptr, Relation relation = Relation::equal,
                         Location location = Location::current());
  LayoutConstraints size(platform::CGSize size, Item* to = nullptr, Location location = Location::current());

  // ---- Corners and side centres: two equalities, each offset by its
  // number as passed (insets from the right, bottom or trailing edge are
  // negative), appended in order, not recorded. topLeft(to, top, left) and
  // the others of TOVEL_VIEW_LAYOUT_PAIR_OPERATIONS.

#define TOVEL_VIEW_LAYOUT_PAIR_OPERATION(name, firstLabel, firstAnchor, secondLabel, secondAnchor) \
  LayoutConstraints name(Item& to, CGFloat firstLabel, CGFloat secondLabel, Location location = Location::current());
  TOVEL_VIEW_LAYOUT_PAIR_OPERATIONS(TOVEL_VIEW_LAYOUT_PAIR_OPERATION)
#undef TOVEL_VIEW_LAYOUT_PAIR_OPERATION

 protected:
  explicit ViewLayoutBuilder(std::shared_ptr<platform::LayoutItem> item) : item_(std::move(item)) {}

 private:
  LayoutConstraintRef single(LayoutConstraintRef constraint, const LayoutSideEffect& sideEffect);
  LayoutConstraints appended(LayoutConstraints made);

  std::shared_ptr<platform::LayoutItem> item_;
};

/// The builder for one view or guide, alive for one entry-point call.
template <Layoutable L>
class ViewLayout : public ViewLayoutBuilder {
 public:
  /// The item laid out: the first item of every constraint made here.
  std::shared_ptr<L> layoutable;

  explicit ViewLayout(std::shared_ptr<L> item) : ViewLayoutBuilder(item), layoutable(std::move(item)) {}
};

}  // namespace pelmora
