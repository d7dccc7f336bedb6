/*
 * Looks for an installed application from a list of known bundle identifiers, stopping at the
 * first match, and keeps the first answer for the process's lifetime.
 */
#include "TovelRuntimeCore/AppHost/NetworkMonitorDetector.hpp"

#include "Platform/Application/Workspace.hpp"

namespace tovel {

bool NetworkMonitorDetector::isNetworkMonitorInstalled() {
  static const bool installed = detect();
  return installed;
}

bool NetworkMonitorDetector::detect() {
  for (const std::string_view identifier : knownMonitors) {
    if (platform::Workspace::shared().urlForApplicationWithBundleIdentifier(identifier)) return true;
  }
  return false;
}

}  // namespace tovel
