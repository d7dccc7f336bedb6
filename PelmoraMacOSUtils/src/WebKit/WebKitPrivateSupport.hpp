#pragma once
// Internal: what the web engine's private view and configuration operations
// share.

#include <source_location>
#include <string_view>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/Frameworks/FrameworkBundle.hpp"

namespace pelmora::webkit_private {

/// Log events and errors of these operations name this file.
inline constexpr std::string_view sourceFile = "PelmoraMacOSUtils/WebKit+Private";

/// The error of a missing private facility.
inline CommonError<Log::Domains::DesktopUtils> failure(Log::Message reason, std::string_view operation,
                                                       std::source_location where = std::source_location::current()) {
  return CommonError(Log::Domains::desktopUtils, std::move(reason), {},
                     Log::SourceCodeLocation(sourceFile, operation, where.line(), 0));
}

/// Makes the class of `object` adopt `protocol`; false when the object has
/// no class that can.
inline bool addProtocol(platform::RuntimeObject& object, std::string_view protocol) {
  auto* instance = dynamic_cast<platform::RuntimeInstance*>(&object);
  if (instance == nullptr || !instance->runtimeClass()) return false;
  instance->runtimeClass()->addProtocol(protocol);
  return true;
}

/// Whether `object` conforms to `protocol`, after adding it to its class
/// when it did not.
inline bool conformOrAdopt(platform::RuntimeObject& object, std::string_view protocol) {
  if (object.conformsToProtocol(protocol)) return true;
  return addProtocol(object, protocol) && object.conformsToProtocol(protocol);
}

}  // namespace pelmora::webkit_private
