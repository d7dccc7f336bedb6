#pragma once
// The current-link replacement behind `TovelSDKCurrentLink::ensureCurrentSymlink`,
// for publication, which may already hold the target's exclusive lock.

#include <filesystem>
#include <string>

#include "TovelRuntimeCore/AppModel/TovelSDKCurrentLink.hpp"

namespace tovel::appmodel {

/// Points the root's "current" at `target`. With `leaseTarget` the target
/// is leased while the link is replaced; a caller that holds the target's
/// exclusive lock (which keeps clean-ups out just as well) passes false.
bool replaceCurrentLink(const std::filesystem::path& sdkRoot, const std::string& target,
                        const TovelSDKCurrentLink::RenameOperation& renameOperation, bool leaseTarget);

}  // namespace tovel::appmodel
