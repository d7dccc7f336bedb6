/*
 * Stops a native call when the app lacks a declared capability. No message means the capability is
 * there and the function simply returns; otherwise the block is logged and thrown as an execution
 * failure with the same text.
 */
#include "TovelRuntimeCore/Methods/Permission/PermissionMethods.hpp"

#include <optional>
#include <string>

#include "PelmoraLog/Log/Logger.hpp"
#include "TovelRuntimeCore/AppModel/TovelCapabilityPermissions.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

void enforceDeclaredCapability(std::string_view capability, std::string_view api) {
  std::optional<std::string> reason = TovelCapabilityPermissions::missingCapabilityMessage(capability);
  if (!reason) return;
  pelmora::logger::warning(pelmora::Log::Domains::app, "Blocked native permission API call due to missing capability",
                           {.event = [&](pelmora::Log::MessageEvent& event) {
                             event.metadata["api"] = std::string(api);
                             event.metadata["capability"] = std::string(capability);
                             event.metadata["reason"] = *reason;
                           }});
  // The text is moved out only here, because the log entry above still needs it.
  throw NativeMethodError::executionFailed(std::move(*reason));
}

}  // namespace tovel
