#pragma once
// The builder's entry points on views and layout guides, and the view-wide
// constraint operations.
//
//   auto made = pelmora::makeConstraints(view, [&](auto& layout) { layout.center(*container); });
//   pelmora::activate(view, [&](auto& layout) { layout.edges(*container); });
//   pelmora::addSubview(*container, label, [&](platform::View& superview, auto& layout) {
//     layout.topLeft(superview, 12, 16);
//   });
//
// On a view the entry points first turn its autoresizing-mask translation
// off (guides have none). `activate` and `addSubview` activate the whole
// list in one call (and throw the platform's `ViewError` when it cannot be
// activated, as `platform::LayoutConstraint::activate` does).
//
// Used on the main thread.

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

#include "PelmoraSharedUI/ConstraintRecord.hpp"
#include "PelmoraSharedUI/ViewLayout.hpp"

namespace pelmora {

namespace detail {
template <Layoutable L>
void prepareForConstraints(L& item) {
  if constexpr (std::derived_from<L, platform::View>) item.setTranslatesAutoresizingMaskIntoConstraints(false);
}
}  // namespace detail

/// Runs `makeConstraints` with a builder for `item`; the constraints it
/// made, not activated.
template <Layoutable L, class F>
  requires std::invocable<F&, ViewLayout<L>&>
LayoutConstraints makeConstraints(const std::shared_ptr<L>& item, F&& makeConstraints) {
  detail::prepareForConstraints(*item);
  ViewLayout<L> layout(item);
  makeConstraints(layout);
  return std::move(layout.constraints);
}

/// As `makeConstraints`, then activates the list in one call.
template <Layoutable L, class F>
  requires std::invocable<F&, ViewLayout<L>&>
LayoutConstraints activate(const std::shared_ptr<L>& item, F&& makeConstraints) {
  LayoutConstraints constraints = pelmora::makeConstraints(item, std::forward<F>(makeConstraints));
  platform::LayoutConstraint::activate(constraints);
  return constraints;
}

/// Only the constraint the function returns, not activated; whatever else
/// it appended to the layout is dropped.
template <Layoutable L, class F>
  requires std::is_invocable_r_v<LayoutConstraintRef, F&, ViewLayout<L>&>
LayoutConstraintRef makeConstraint(const std::shared_ptr<L>& item, F&& makeConstraint) {
  detail::prepareForConstraints(*item);
  ViewLayout<L> layout(item);
  return makeConstraint(layout);
}

/// Adds `view` as the front subview of `superview`, runs the function with
/// the superview and a builder for the view, and activates the list.
template <std::derived_from<platform::View> S, std::derived_from<platform::View> V, class F>
  requires std::invocable<F&, S&, ViewLayout<V>&>
LayoutConstraints addSubview(S& superview, const std::shared_ptr<V>& view, F&& makeConstraints) {
  superview.addSubview(view);
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  ViewLayout<V> layout(view);
  makeConstraints(superview, layout);
  platform::LayoutConstraint::activate(layout.constraints);
  return std::move(layout.constraints);
}

/// Removes the constraints installed on the view itself, in one call;
/// records stay as they are.
void removeAllConstraints(platform::View& view);
/// Activates each constraint of the view's own list, in order.
void activateAll(platform::View& view);
/// Deactivates each constraint of the view's own list, in order.
void deactivateAll(platform::View& view);

}  // namespace pelmora
