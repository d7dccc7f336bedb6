/*
 * Passes on the platform's system name and joins the distribution's version numbers with dots.
 */
#include "TovelRuntimeCore/Runtime/ProcessInfoOS.hpp"

#include "Platform/Foundation/ProcessInfo.hpp"

namespace tovel::ProcessInfoOS {

std::string osName() { return platform::ProcessInfo::operatingSystemName(); }

std::string osVersion() {
  // Without a version the value-initialised one is printed instead, the documented "0.0.0".
  const auto version = platform::ProcessInfo::distributionVersion().value_or(platform::OperatingSystemVersion{});
  return std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion) + "." +
         std::to_string(version.patchVersion);
}

}  // namespace tovel::ProcessInfoOS
