#include "HelperServiceName.hpp"

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"

namespace pelmora::XPC::detail {

std::string helperServiceName(std::string_view component) {
  // Read once: the identity is written at start-up, before any client runs.
  const std::optional<ReverseDNS> identity = ReverseDNS::unsafeCurrent;
  if (!identity) throw CommonError(Log::Domains::desktopUtils, "The process has no reverse-DNS identity");
  return identity->appending(component).rawValue();
}

}  // namespace pelmora::XPC::detail
