#pragma once
// Connecting to a privileged Mach service (XPCServiceDirectory.hpp).

#include <string>

namespace platform::xpc {

/// A connected socket to the listener of the privileged service `name`,
/// after the kernel named that listener's user as the privileged one.
/// Throws `XPCRichError`: connectionInvalid when the folder fails its checks
/// or nothing listens, codeSigningRequirementFailed when the listener runs
/// as another user.
int connectToPrivilegedService(const std::string& name);

}  // namespace platform::xpc
