/*
 * Builds failure values through one named factory per case. Each wraps its own case struct and
 * passes on the location it was given, so the error points at the caller, not here.
 */
#include "PelmoraMacOSUtils/XPC/AccessibilityMenuBar.hpp"

#include <utility>

namespace pelmora::XPC::Accessibility::Response {

Failure Failure::accessibilityPermissionMissing(Log::SourceCodeLocation location) {
  return Failure(AccessibilityPermissionMissing{}, location);
}

Failure Failure::elementNotFound(std::string description, Log::SourceCodeLocation location) {
  return Failure(ElementNotFound{std::move(description)}, location);
}

Failure Failure::operationFailed(std::string description, Log::SourceCodeLocation location) {
  return Failure(OperationFailed{std::move(description)}, location);
}

}  // namespace pelmora::XPC::Accessibility::Response
