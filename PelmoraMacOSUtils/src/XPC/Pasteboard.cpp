/*
 * Opens streams to the pasteboard helper service, already activated when they are returned, and
 * shares one client, created on the first call to `pasteboard()`.
 */
#include "PelmoraMacOSUtils/XPC/Pasteboard.hpp"

#include "HelperServiceName.hpp"

namespace pelmora::XPC {

namespace Pasteboard {

std::shared_ptr<XPCSession::Stream> Client::makeStream(std::optional<platform::DispatchQueue> targetQueue) const {
  return XPCSession::makeStream(XPCSession::Target::xpc(detail::helperServiceName("pasteboard")), false,
                                std::move(targetQueue));
}

}  // namespace Pasteboard

Pasteboard::Client& pasteboard() {
  static Pasteboard::Client shared;
  return shared;
}

}  // namespace pelmora::XPC
