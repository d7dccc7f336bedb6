// PLACEHOLDER (wincore): state, lease coordinator and parsers; to be replaced.
#include "TovelRuntimeCore/Windows/DynamicWindowState.hpp"

#include "PelmoraBase/Observers/Cancellable.hpp"

namespace tovel {

// Stores a window's identifier in its state, tracks the holders of the full screen activation
// lease and supplies fixed results for the option parsers. Holders are kept as a set of
// identifiers, so one identifier counts once. The parsers ignore their text.
DynamicWindowState::DynamicWindowState(std::string windowId) : windowId(std::move(windowId)) {}

FullscreenActivationPolicyLeaseCoordinator::FullscreenActivationPolicyLeaseCoordinator() = default;

bool FullscreenActivationPolicyLeaseCoordinator::acquire(const std::string& holderId) {
  // True just when the set goes from empty to one: `a` gives true, then `b` false, and `a` again
  // false.
  return holders.insert(holderId).second && holders.size() == 1;
}

std::optional<platform::ActivationPolicy> FullscreenActivationPolicyLeaseCoordinator::release(
    const std::string& holderId, const std::function<bool(platform::ActivationPolicy)>&) {
  holders.erase(holderId);
  return std::nullopt;
}

DynamicWindowType windowType(const std::optional<std::string>&) { return DynamicWindowType::normal; }
DynamicWindowTitleBarStyle titleBarStyle(const std::optional<std::string>&) {
  return DynamicWindowTitleBarStyle::legacy;
}
platform::WindowAnimationBehavior animationBehavior(const std::optional<std::string>&) {
  return platform::WindowAnimationBehavior::defaultBehavior;
}

}  // namespace tovel
