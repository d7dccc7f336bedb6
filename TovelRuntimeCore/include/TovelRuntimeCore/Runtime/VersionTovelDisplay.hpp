#pragma once
// How the runtime shows a version to the user.

#include <string>

#include "PelmoraBase/Build/Version.hpp"

namespace tovel {

/// "major.minor.hotfix" in the production build flavor, the full description
/// (with the internal number, when there is one) in every other flavor. Stops
/// the process when the build flavor is unset.
std::string tovelDisplayDescription(const pelmora::Version& version);

}  // namespace tovel
