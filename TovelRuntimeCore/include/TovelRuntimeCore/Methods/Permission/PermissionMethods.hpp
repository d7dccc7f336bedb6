#pragma once
// The permission family's shared gate: native methods that reach
// privacy-sensitive services first make sure the app declared the
// capability they need in its package.json.

#include <string_view>

namespace tovel {

/// Returns when `capability` is declared (or the running app is the main
/// application, which is exempt); otherwise logs the warning "Blocked native
/// permission API call due to missing capability" with "api", "capability"
/// and "reason" and throws `executionFailed` with the missing-capability
/// text ("[TOVEL_CAPABILITY_NOT_DECLARED] Capability ..."). `api` is the wire
/// name of the calling method.
void enforceDeclaredCapability(std::string_view capability, std::string_view api);

}  // namespace tovel
