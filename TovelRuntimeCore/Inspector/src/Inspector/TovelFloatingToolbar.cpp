/*
 * Tracks which face a toolbar shows and dims the bar while a popover flag is set. Face switches
 * and flag changes both end in `applyPopoverDimming`, which takes the alpha from the flag alone.
 * The pill is made on first request and placed again whenever the bar's frame is set, and hit
 * tests measure against that same pill.
 */
#include "TovelRuntimeCore/Inspector/TovelFloatingToolbar.hpp"

#include <utility>

#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Views/Animation.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"

namespace tovel {
namespace floatingtoolbar {

/// The pill's width in every face this runtime draws.
constexpr platform::CGFloat pillWidth = TovelFloatingToolbar::height;

}  // namespace floatingtoolbar

TovelFloatingToolbar::TovelFloatingToolbar(platform::CGRect frame) : platform::View(frame) {}

std::shared_ptr<TovelFloatingToolbar> TovelFloatingToolbar::makeForCurrentApp() {
  platform::MainActor::assertIsolated();
  auto toolbar = std::make_shared<TovelFloatingToolbar>(platform::CGRect(0, 0, 36, 36));
  std::optional<std::string> projectPath;
  if (const auto root = TovelAppPaths::bundledRoot()) projectPath = root->string();
  std::optional<std::string> appId;
  if (auto trimmed = pelmora::trimmingWhitespacesAndNewlines(TovelAppPaths::canonicalAppIdentifier());
      !trimmed.empty()) {
    // An identifier of nothing but whitespace never gets here, so `appId` stays empty instead of
    // holding "".
    appId = std::move(trimmed);
  }
  toolbar->configure(std::move(projectPath), std::move(appId));
  return toolbar;
}

void TovelFloatingToolbar::configure(std::optional<std::string> projectPath, std::optional<std::string> appId) {
  projectPath_ = std::move(projectPath);
  appId_ = std::move(appId);
}

const std::shared_ptr<platform::View>& TovelFloatingToolbar::pivotPill() {
  if (!pivotPill_) {
    pivotPill_ = std::make_shared<platform::View>();
    addSubview(pivotPill_);
    // Placed only after the member is set, because `layoutPill` returns early without a pill.
    layoutPill();
  }
  return pivotPill_;
}

void TovelFloatingToolbar::layoutPill() {
  if (!pivotPill_) return;
  const auto size = bounds().size;
  // Measured from the trailing edge: a bar 200 wide puts the pill at x = 200 - 10 - 36 = 154, y =
  // 10.
  pivotPill_->setFrame(platform::CGRect(size.width - shadowInset - floatingtoolbar::pillWidth, shadowInset,
                                        floatingtoolbar::pillWidth, height));
}

void TovelFloatingToolbar::setFrame(platform::CGRect frame) {
  // The base class goes first so that `layoutPill` reads the new bounds.
  platform::View::setFrame(frame);
  layoutPill();
}

bool TovelFloatingToolbar::isReducedMotion() {
  return platform::Workspace::shared().accessibilityDisplayShouldReduceMotion();
}

void TovelFloatingToolbar::transition(State state, bool animated) {
  platform::MainActor::assertIsolated();
  if (state == state_) return;
  state_ = state;
  // Reduced motion is settled before the record is made, so `transitions_` tells what was done and
  // not what was asked for.
  const bool animates = animated && !isReducedMotion();
  transitions_.push_back(Transition{state, animates});
  applyPopoverDimming(animates);
}

void TovelFloatingToolbar::applyPopoverDimming(bool animated) {
  platform::MainActor::assertIsolated();
  const platform::CGFloat alpha = isPopoverOpen_ ? dimmedAlpha : undimmedAlpha;
  if (!animated) {
    // Changed at once, dropping a dimming change still on its way.
    platform::AnimationContext::runAnimationGroup([&](platform::AnimationContext& context) {
      context.setDuration(0);
      platform::animator(std::static_pointer_cast<platform::View>(shared_from_this())).setAlphaValue(alpha);
    });
    return;
  }
  // `shared_from_this` needs the bar to be owned by a `shared_ptr`, as `makeForCurrentApp`
  // arranges.
  auto self = std::static_pointer_cast<platform::View>(shared_from_this());
  platform::AnimationContext::runAnimationGroup([&](platform::AnimationContext& context) {
    context.setDuration(dimmingAnimationDuration);
    context.setTimingFunction(platform::MediaTimingFunction::named(platform::MediaTimingFunctionName::easeOut));
    context.setAllowsImplicitAnimation(true);
    platform::animator(self).setAlphaValue(alpha);
  });
}

void TovelFloatingToolbar::setPopoverOpen(bool open) {
  // Repeating the current value starts no new animation.
  if (open == isPopoverOpen_) return;
  isPopoverOpen_ = open;
  applyPopoverDimming(!isReducedMotion());
}

bool TovelFloatingToolbar::containsInteractiveChrome(platform::CGPoint pointInWindow) {
  // A dimmed bar at 0.6 still takes hits; one faded to 0.01 or less does not.
  if (isHidden() || alphaValue() <= 0.01) return false;
  const auto& pill = pivotPill();
  const auto point = pill->convertPointFrom(pointInWindow, nullptr);
  const auto bounds = pill->bounds();
  // The far edges are excluded: in a pill 36 wide, x = 35.9 is inside and x = 36 is not.
  return point.x >= bounds.origin.x && point.y >= bounds.origin.y && point.x < bounds.origin.x + bounds.size.width &&
         point.y < bounds.origin.y + bounds.size.height;
}

}  // namespace tovel
