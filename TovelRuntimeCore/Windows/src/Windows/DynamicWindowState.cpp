/*
 * Gives windows their initial state, turns option names into enum values, and lets several holders
 * share one change of the application's activation policy. The first acquire records the policy
 * and the last release ends the lease and normally puts it back, while holders in between change
 * nothing. The name lookups are exact and fall back to a default for a missing or unknown name.
 */
#include "TovelRuntimeCore/Windows/DynamicWindowState.hpp"

#include "PelmoraBase/Observers/Cancellable.hpp"
#include "Platform/Values/UUID.hpp"

namespace tovel {

// Each state gets a fresh UUID as its lease identifier, so two states differ in it even when they
// share a windowId.
DynamicWindowState::DynamicWindowState(std::string windowId)
    : windowId(std::move(windowId)), fullscreenActivationPolicyLeaseId(platform::UUID().uuidString()) {}

FullscreenActivationPolicyLeaseCoordinator::FullscreenActivationPolicyLeaseCoordinator()
    : getPolicy([] { return platform::Application::shared()->activationPolicy(); }),
      setPolicy([](platform::ActivationPolicy policy) { platform::Application::shared()->setActivationPolicy(policy); }) {}

// Returns true only for the first holder; a repeated identifier counts once. With A then B
// acquiring under a regular policy, A switches to accessory and gets true, B gets false.
bool FullscreenActivationPolicyLeaseCoordinator::acquire(const std::string& holderId) {
  if (!holders.insert(holderId).second || holders.size() > 1) return false;
  // The first holder records the policy to come back to.
  originalPolicy = getPolicy();
  if (*originalPolicy == platform::ActivationPolicy::regular) setPolicy(platform::ActivationPolicy::accessory);
  return true;
}

std::optional<platform::ActivationPolicy> FullscreenActivationPolicyLeaseCoordinator::release(
    const std::string& holderId, const std::function<bool(platform::ActivationPolicy)>& shouldRestore) {
  if (holders.erase(holderId) == 0 || !holders.empty()) return std::nullopt;
  if (!originalPolicy) return std::nullopt;
  const platform::ActivationPolicy recorded = *originalPolicy;
  originalPolicy.reset();
  // A veto by shouldRestore leaves the current policy in place, yet the lease is over and the
  // recorded policy is still returned.
  if (shouldRestore && !shouldRestore(recorded)) return recorded;
  if (getPolicy() != recorded) setPolicy(recorded);
  return recorded;
}

DynamicWindowType windowType(const std::optional<std::string>& name) {
  if (!name) return DynamicWindowType::normal;
  if (*name == "desktop") return DynamicWindowType::desktop;
  if (*name == "panel") return DynamicWindowType::panel;
  return DynamicWindowType::normal;
}

// The name "default" gives standard, whereas no name or an unknown one gives legacy.
DynamicWindowTitleBarStyle titleBarStyle(const std::optional<std::string>& name) {
  if (!name) return DynamicWindowTitleBarStyle::legacy;
  if (*name == "default") return DynamicWindowTitleBarStyle::standard;
  if (*name == "hidden") return DynamicWindowTitleBarStyle::hidden;
  if (*name == "hiddenInset") return DynamicWindowTitleBarStyle::hiddenInset;
  if (*name == "customButtonsOnHover") return DynamicWindowTitleBarStyle::customButtonsOnHover;
  return DynamicWindowTitleBarStyle::legacy;
}

platform::WindowAnimationBehavior animationBehavior(const std::optional<std::string>& name) {
  using Behavior = platform::WindowAnimationBehavior;
  if (!name) return Behavior::defaultBehavior;
  if (*name == "none") return Behavior::none;
  if (*name == "documentWindow") return Behavior::documentWindow;
  if (*name == "utilityWindow") return Behavior::utilityWindow;
  if (*name == "alertPanel") return Behavior::alertPanel;
  return Behavior::defaultBehavior;
}

}  // namespace tovel
