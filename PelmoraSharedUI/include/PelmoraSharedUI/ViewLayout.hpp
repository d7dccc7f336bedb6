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

  static const PaddingOption top;
  static const PaddingOption bottom;
  static const PaddingOption left;
  static const PaddingOption right;
  static const PaddingOption horizontal;
  static const PaddingOption vertical;
  static const PaddingOption all;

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

inline constexpr PaddingOption PaddingOption::top{std::int64_t{1}};
inline constexpr PaddingOption PaddingOption::bottom{std::int64_t{2}};
inline constexpr PaddingOption PaddingOption::left{std::int64_t{4}};
inline constexpr PaddingOption PaddingOption::right{std::int64_t{8}};
inline constexpr PaddingOption PaddingOption::horizontal{std::int64_t{16}};
inline constexpr PaddingOption PaddingOption::vertical{std::int64_t{32}};
inline constexpr PaddingOption PaddingOption::all{std::int64_t{64}};

/// One inset of `edges`: a constant (points) for one padding member.
struct Padding {
  platform::CGFloat constant = 0;
  PaddingOption option;

  static constexpr Padding top(platform::CGFloat constant) { return {constant, PaddingOption::top}; }
  static constexpr Padding bottom(platform::CGFloat constant) { return {constant, PaddingOption::bottom}; }
  static constexpr Padding left(platform::CGFloat constant) { return {constant, PaddingOption::left}; }
  static constexpr Padding right(platform::CGFloat constant) { return {constant, PaddingOption::right}; }
  static constexpr Padding horizontal(platform::CGFloat constant) { return {constant, PaddingOption::horizontal}; }
  static constexpr Padding vertical(platform::CGFloat constant) { return {constant, PaddingOption::vertical}; }
  static constexpr Padding all(platform::CGFloat constant) { return {constant, PaddingOption::all}; }

  friend constexpr bool operator==(const Padding&, const Padding&) = default;
};

/// Constraints on one dimension anchor. Nothing it makes is appended to a
/// layout or recorded.
struct LayoutDimension {
  platform::LayoutDimension dimension;

  /// dimension = `to`.
  LayoutConstraintRef operator()(platform::CGFloat to, const LayoutSideEffect& sideEffect = {},
                                 std::source_location location = std::source_location::current()) const;
  /// dimension = `to` x `multiplier` + `constant`.
  LayoutConstraintRef operator()(const platform::LayoutDimension& to, platform::CGFloat multiplier = 1,
                                 platform::CGFloat constant = 0, const LayoutSideEffect& sideEffect = {},
                                 std::source_location location = std::source_location::current()) const;
  LayoutConstraintRef equal(platform::CGFloat to, const LayoutSideEffect& sideEffect = {},
                            std::source_location location = std::source_location::current()) const;
  LayoutConstraintRef equal(const platform::LayoutDimension& to, platform::CGFloat multiplier = 1,
                            platform::CGFloat constant = 0, const LayoutSideEffect& sideEffect = {},
                            std::source_location location = std::source_location::current()) const;
  LayoutConstraintRef greaterThanOrEqual(platform::CGFloat to, const LayoutSideEffect& sideEffect = {},
                                         std::source_location location = std::source_location::current()) const;
  LayoutConstraintRef greaterThanOrEqual(const platform::LayoutDimension& to, platform::CGFloat multiplier = 1,
                                         platform::CGFloat constant = 0, const LayoutSideEffect& sideEffect = {},
                                         std::source_location location = std::source_location::current()) const;
  LayoutConstraintRef lessThanOrEqual(platform::CGFloat to, const LayoutSideEffect& sideEffect = {},
                                      std::source_location location = std::source_location::current()) const;
  LayoutConstraintRef lessThanOrEqual(const platform::LayoutDimension& to, platform::CGFloat multiplier = 1,
                                      platform::CGFloat constant = 0, const LayoutSideEffect& sideEffect = {},
                                      std::source_location location = std::source_location::current()) const;
};

/// Which edges the all-edges step of `edges` pins.
enum class ViewLayoutAxis { both, horizontal, vertical };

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

  LayoutConstraintRef leading(Item& to, CGFloat constant = 0, Relation relation = Relation::equal,
                              const LayoutSideEffect& sideEffect = {}, Location location = Location::current());
  LayoutConstraintRef leading(const platform::LayoutXAxisAnchor& to, CGFloat constant = 0,
                              Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},
                              Location location = Location::current());
  LayoutConstraintRef trailing(Item& to, CGFloat constant = 0, Relation relation = Relation::equal,
                               const LayoutSideEffect& sideEffect = {}, Location location = Location::current());
  LayoutConstraintRef trailing(const platform::LayoutXAxisAnchor& to, CGFloat constant = 0,
                               Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},
                               Location location = Location::current());
  LayoutConstraintRef left(Item& to, CGFloat constant = 0, Relation relation = Relation::equal,
                           const LayoutSideEffect& sideEffect = {}, Location location = Location::current());
  LayoutConstraintRef left(const platform::LayoutXAxisAnchor& to, CGFloat constant = 0,
                           Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},
                           Location location = Location::current());
  LayoutConstraintRef right(Item& to, CGFloat constant = 0, Relation relation = Relation::equal,
                            const LayoutSideEffect& sideEffect = {}, Location location = Location::current());
  LayoutConstraintRef right(const platform::LayoutXAxisAnchor& to, CGFloat constant = 0,
                            Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},
                            Location location = Location::current());
  LayoutConstraintRef top(Item& to, CGFloat constant = 0, Relation relation = Relation::equal,
                          const LayoutSideEffect& sideEffect = {}, Location location = Location::current());
  LayoutConstraintRef top(const platform::LayoutYAxisAnchor& to, CGFloat constant = 0,
                          Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},
                          Location location = Location::current());
  LayoutConstraintRef bottom(Item& to, CGFloat constant = 0, Relation relation = Relation::equal,
                             const LayoutSideEffect& sideEffect = {}, Location location = Location::current());
  LayoutConstraintRef bottom(const platform::LayoutYAxisAnchor& to, CGFloat constant = 0,
                             Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},
                             Location location = Location::current());
  LayoutConstraintRef centerX(Item& to, CGFloat constant = 0, Relation relation = Relation::equal,
                              const LayoutSideEffect& sideEffect = {}, Location location = Location::current());
  LayoutConstraintRef centerX(const platform::LayoutXAxisAnchor& to, CGFloat constant = 0,
                              Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},
                              Location location = Location::current());
  LayoutConstraintRef centerY(Item& to, CGFloat constant = 0, Relation relation = Relation::equal,
                              const LayoutSideEffect& sideEffect = {}, Location location = Location::current());
  LayoutConstraintRef centerY(const platform::LayoutYAxisAnchor& to, CGFloat constant = 0,
                              Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},
                              Location location = Location::current());
  /// width (relation) target width x multiplier + constant.
  LayoutConstraintRef width(Item& to, CGFloat multiplier = 1, CGFloat constant = 0,
                            Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},
                            Location location = Location::current());
  LayoutConstraintRef width(const platform::LayoutDimension& to, CGFloat multiplier = 1, CGFloat constant = 0,
                            Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},
                            Location location = Location::current());
  /// width (relation) `to`.
  LayoutConstraintRef width(CGFloat to, Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},
                            Location location = Location::current());
  LayoutConstraintRef height(Item& to, CGFloat multiplier = 1, CGFloat constant = 0,
                             Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},
                             Location location = Location::current());
  LayoutConstraintRef height(const platform::LayoutDimension& to, CGFloat multiplier = 1, CGFloat constant = 0,
                             Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},
                             Location location = Location::current());
  LayoutConstraintRef height(CGFloat to, Relation relation = Relation::equal, const LayoutSideEffect& sideEffect = {},
                             Location location = Location::current());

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
  // negative), appended in order, not recorded.

  LayoutConstraints topLeft(Item& to, CGFloat top, CGFloat left, Location location = Location::current());
  LayoutConstraints topLeading(Item& to, CGFloat top, CGFloat leading, Location location = Location::current());
  LayoutConstraints topCenter(Item& to, CGFloat top, CGFloat centerOffset, Location location = Location::current());
  LayoutConstraints topRight(Item& to, CGFloat top, CGFloat right, Location location = Location::current());
  LayoutConstraints topTrailing(Item& to, CGFloat top, CGFloat trailing, Location location = Location::current());
  LayoutConstraints leftCenter(Item& to, CGFloat centerOffset, CGFloat left, Location location = Location::current());
  LayoutConstraints leadingCenter(Item& to, CGFloat centerOffset, CGFloat leading,
                                  Location location = Location::current());
  LayoutConstraints rightCenter(Item& to, CGFloat centerOffset, CGFloat right,
                                Location location = Location::current());
  LayoutConstraints trailingCenter(Item& to, CGFloat centerOffset, CGFloat trailing,
                                   Location location = Location::current());
  LayoutConstraints bottomLeft(Item& to, CGFloat bottom, CGFloat left, Location location = Location::current());
  LayoutConstraints bottomLeading(Item& to, CGFloat bottom, CGFloat leading, Location location = Location::current());
  LayoutConstraints bottomCenter(Item& to, CGFloat bottom, CGFloat centerOffset,
                                 Location location = Location::current());
  /// The first number (labelled `top`) offsets the bottom edge.
  LayoutConstraints bottomRight(Item& to, CGFloat top, CGFloat right, Location location = Location::current());
  /// The first number (labelled `top`) offsets the bottom edge.
  LayoutConstraints bottomTrailing(Item& to, CGFloat top, CGFloat trailing, Location location = Location::current());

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
