/*
 * Derives the broker's service name from the main app's identity, falling back to plain
 * concatenation when appending the component throws.
 */
#include "TovelRuntimeCore/CrossApp/BrokerServiceName.hpp"

#include "PelmoraBase/Build/ReverseDNS.hpp"

namespace tovel {

std::string brokerServiceName() {
  const pelmora::ReverseDNS identity = pelmora::ReverseDNS::mainApp();
  try {
    return identity.appending("link-broker").rawValue();
  } catch (const pelmora::ReverseDNS::Error&) {
    return identity.rawValue() + ".link-broker";
  }
}

}  // namespace tovel
