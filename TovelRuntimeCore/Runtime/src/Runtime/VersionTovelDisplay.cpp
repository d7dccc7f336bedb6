/*
 * Turns a version into display text, with three numbers in a production build and the version's
 * full description in the others.
 */
#include "TovelRuntimeCore/Runtime/VersionTovelDisplay.hpp"

#include "PelmoraBase/Build/BuildFlavor.hpp"

namespace tovel {

std::string tovelDisplayDescription(const pelmora::Version& version) {
  if (!pelmora::BuildFlavor::currentIsProduction()) return version.description();
  return std::to_string(version.major()) + "." + std::to_string(version.minor()) + "." +
         std::to_string(version.hotfix());
}

std::string tovelDisplayDescription(std::string_view version) {
  const auto parsed = pelmora::Version::parse(version);
  // Text that does not parse comes back unchanged, so "latest" stays "latest".
  return parsed ? tovelDisplayDescription(*parsed) : std::string(version);
}

}  // namespace tovel
