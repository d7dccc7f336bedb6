/*
 * Answers the app-level calls about Dock presence, activation policy, focus and hiding by passing
 * them to the shared platform application. Requests to show the Dock icon or to set a named policy
 * go through applyPolicy, which can drop a request for the regular policy. No state is kept here:
 * the queries read the application's current state on each call.
 */
#include "TovelRuntimeCore/Methods/App/AppActivationMethods.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "PelmoraMacOSUtils/Application/NSApplicationActivationPolicy.hpp"
#include "Platform/Application/Application.hpp"

namespace tovel {
namespace appactivation {

using platform::ActivationPolicy;

constexpr std::string_view invalidPolicyText =
    "Invalid activation policy: must be one of 'regular', 'accessory', or 'prohibited'";

// The match is exact and case-sensitive, so "Regular" gives none. The names have to stay in step
// with nameOf and with the list in invalidPolicyText.
std::optional<ActivationPolicy> policyNamed(std::string_view name) {
  if (name == "regular") return ActivationPolicy::regular;
  if (name == "accessory") return ActivationPolicy::accessory;
  if (name == "prohibited") return ActivationPolicy::prohibited;
  return std::nullopt;
}

std::string_view nameOf(ActivationPolicy policy) {
  switch (policy) {
    case ActivationPolicy::regular: return "regular";
    case ActivationPolicy::accessory: return "accessory";
    case ActivationPolicy::prohibited: return "prohibited";
  }
  // Reached only by a value outside the three cases. Leaving out a default label lets the compiler
  // warn when an enumerator is not handled.
  return "unknown";
}

/// Sets `policy`, except the regular one while an accessory override lives.
void applyPolicy(ActivationPolicy policy) {
  // The request is dropped without an error, so the calling methods still answer true. The
  // accessory and prohibited policies are set whether or not an override lives.
  if (policy == ActivationPolicy::regular && pelmora::NSApplication::Activations::hasAccessoryPolicyOverride()) return;
  platform::Application::shared()->setActivationPolicy(policy);
}

}  // namespace appactivation

platform::Async<boost::json::value> AppDockHideMethod::perform(const boost::json::object*) {
  // Needs no applyPolicy, whose check concerns only the regular policy.
  platform::Application::shared()->setActivationPolicy(platform::ActivationPolicy::accessory);
  co_return true;
}

platform::Async<boost::json::value> AppDockShowMethod::perform(const boost::json::object*) {
  appactivation::applyPolicy(platform::ActivationPolicy::regular);
  co_return true;
}

platform::Async<boost::json::value> AppDockIsVisibleMethod::perform(const boost::json::object*) {
  // Only the regular policy counts as visible; accessory and prohibited both answer false.
  co_return platform::Application::shared()->activationPolicy() == platform::ActivationPolicy::regular;
}

platform::Async<boost::json::value> AppSetActivationPolicyMethod::perform(const boost::json::object* params) {
  const std::string name = appparams::required<appparams::string>(params, "policy");
  const auto policy = appactivation::policyNamed(name);
  if (!policy) throw NativeMethodError::invalidParams(std::string(appactivation::invalidPolicyText));
  appactivation::applyPolicy(*policy);
  co_return true;
}

platform::Async<boost::json::value> AppAutotestGetActivationPolicyMethod::perform(const boost::json::object*) {
  requireParityAutotest(methodName);
  co_return boost::json::string(appactivation::nameOf(platform::Application::shared()->activationPolicy()));
}

platform::Async<boost::json::value> AppFocusMethod::perform(const boost::json::object* params) {
  // A missing or non-boolean `steal` counts as false, so taking the focus from other apps has to
  // be asked for explicitly.
  const bool steal = appparams::boolean(params, "steal").value_or(false);
  platform::Application::shared()->activateIgnoringOtherApps(steal);
  co_return true;
}

platform::Async<boost::json::value> AppHideMethod::perform(const boost::json::object*) {
  platform::Application::shared()->hide();
  co_return true;
}

platform::Async<boost::json::value> AppShowMethod::perform(const boost::json::object*) {
  // Showing does not activate the app; that is left to AppFocusMethod.
  platform::Application::shared()->unhideWithoutActivation();
  co_return true;
}

platform::Async<boost::json::value> AppIsActiveMethod::perform(const boost::json::object*) {
  co_return platform::Application::shared()->isActive();
}

platform::Async<boost::json::value> AppIsHiddenMethod::perform(const boost::json::object*) {
  co_return platform::Application::shared()->isHidden();
}

}  // namespace tovel
