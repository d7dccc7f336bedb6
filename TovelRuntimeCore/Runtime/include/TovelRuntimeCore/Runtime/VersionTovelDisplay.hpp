#pragma once
// How the runtime shows a version to the user.

#include <string>
#include <string_view>

#include "PelmoraBase/Build/Version.hpp"

namespace tovel {

/// "major.minor.hotfix" in the production build flavor, the full description
/// (with the internal number, when there is one) in every other flavor. Stops
/// the process when the build flavor is unset.
std::string tovelDisplayDescription(const pelmora::Version& version);

/// The display form of a version given as text; a text that is no version
/// ("latest") comes back unchanged.
std::string tovelDisplayDescription(std::string_view version);

}  // namespace tovel
