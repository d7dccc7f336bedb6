/*
 * Writes portal trace lines to the app log while a user default switches them on. The default is
 * read again for each call, so a change takes effect without a restart.
 */
#include "TovelRuntimeCore/PageBridges/PortalTrace.hpp"

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel::PortalTrace {

bool isEnabled() {
  const platform::CFTypeRef value = platform::UserDefaults::standard()->objectForKey(enabledDefaultsKey);
  // Either a Boolean or a number can switch tracing on; a missing value or another type, such as
  // the string "YES", leaves it off.
  if (auto flag = platform::cfCast<platform::CFBoolean>(value)) return flag->value();
  if (auto number = platform::cfCast<platform::CFNumber>(value)) return number->boolValue();
  return false;
}

void log(std::string_view message, const std::map<std::string, std::string, std::less<>>& metadata) {
  if (!isEnabled()) return;
  // The map keeps its keys in ascending order, the order they are added in.
  pelmora::logger::info(pelmora::Log::Domains::app, {"[PortalTrace] ", message},
                        {.submit = pelmora::Log::Submission(false), .event = [&](pelmora::Log::MessageEvent& event) {
                           // `metadata` is captured by reference, so this callback may run only
                           // while the log call lasts.
                           for (const auto& [key, value] : metadata) event.metadata[key] = value;
                         }});
}

}  // namespace tovel::PortalTrace
