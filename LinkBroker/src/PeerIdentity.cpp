/*
 * Decides whether a connected peer is the controller this broker serves. The expected identifier
 * is derived from the service name, and verifyController compares it, and the team where the
 * broker has one, with the peer's signature.
 */
#include "LinkBroker/PeerIdentity.hpp"

#include "BrokerTexts.hpp"
#include "LinkBroker/LinkBrokerProtocol.hpp"

#ifndef TOVEL_LINK_BROKER_FLAVOR
#define TOVEL_LINK_BROKER_FLAVOR "Production"
#endif

namespace tovel::linkbroker {

std::string_view buildFlavor() noexcept { return TOVEL_LINK_BROKER_FLAVOR; }

// Without the suffix the service name is returned whole.
std::string expectedControllerBundleIdentifier() {
  std::string_view name = kServiceName;
  if (name.ends_with(kServiceNameSuffix)) name.remove_suffix(kServiceNameSuffix.size());
  return std::string(name);
}

ControllerIdentity verifyController(const PeerSignatureReader& reader, const BrokerConnection& connection) {
  const PeerSigningInfo info = reader.peerSigningInfo(connection, PeerValidation::strict);
  const std::string expected = expectedControllerBundleIdentifier();
  const std::string identifier = info.identifier.value_or(std::string(texts::unknown));
  if (identifier != expected) throw BrokerError(std::string(texts::untrustedController) + identifier);
  if (const auto ownTeam = reader.ownTeamIdentifier()) {
    // A peer without a team differs from a present one and is refused too.
    if (info.teamIdentifier != ownTeam) throw BrokerError(std::string(texts::unexpectedTeam));
  }
  const auto pid = connection.processIdentifier();
  // -1 marks an unknown process number.
  return {expected, pid ? static_cast<std::int32_t>(*pid) : -1, info.teamIdentifier};
}

}  // namespace tovel::linkbroker
