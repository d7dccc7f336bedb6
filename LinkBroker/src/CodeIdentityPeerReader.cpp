#include <string>

#include "BrokerTexts.hpp"
#include "LinkBroker/PeerIdentity.hpp"
#include "Platform/Security/CodeIdentity.hpp"

namespace tovel::linkbroker {

namespace {

[[noreturn]] void failPeerCheck(std::string_view prefix, const std::string& description) {
  throw CrossAppPeerIdentityError(std::string(prefix) + description + ")");
}

}  // namespace

CodeIdentityPeerReader::CodeIdentityPeerReader(BrokerLogSink log, std::string_view flavor)
    : log_(std::move(log)), flavor_(flavor) {}

PeerSigningInfo CodeIdentityPeerReader::peerSigningInfo(const BrokerConnection& connection,
                                                        PeerValidation validation) const {
  if (flavor_ == kDevelopmentFlavor) validation = PeerValidation::none;

  // The peer record names the process only when its start time and
  // executable were read; else the bare process number stands in, which the
  // code identity never takes for a guest.
  platform::GuestAttributes attributes;
  std::string description;
  const auto record = connection.peerRecord();
  if (record && record->startTime && record->executable) {
    attributes.audit = *record;
    description = texts::auditTokenDescription;
  } else {
    const auto pid = connection.processIdentifier();
    if (!pid) throw CrossAppPeerIdentityError(std::string(texts::missingPeer));
    if (log_) {
      log_(std::string(texts::logPrefix) + "Peer audit token unavailable; falling back to PID identity (pid=" +
           std::to_string(*pid) + ")");
    }
    attributes.pid = *pid;
    description = "pid " + std::to_string(*pid);
  }

  platform::Code guest;
  if (platform::codeCopyGuestWithAttributes(attributes, platform::kCodeDefaultFlags, guest) != platform::errSecSuccess ||
      !guest) {
    failPeerCheck(texts::inspectFailed, description);
  }
  platform::StaticCode program;
  if (platform::codeCopyStaticCode(guest, platform::kCodeDefaultFlags, program) != platform::errSecSuccess ||
      !program) {
    failPeerCheck(texts::staticCodeFailed, description);
  }
  if (validation != PeerValidation::none) {
    const platform::CodeFlags flags =
        validation == PeerValidation::strict ? platform::kCodeValidateStrict : platform::kCodeDefaultFlags;
    if (platform::staticCodeCheckValidity(program, flags) != platform::errSecSuccess) {
      failPeerCheck(texts::invalidSignature, description);
    }
  }
  platform::SigningInformation information;
  if (platform::codeCopySigningInformation(program, platform::kCodeSigningInformation, information) !=
      platform::errSecSuccess) {
    failPeerCheck(texts::signingInfoFailed, description);
  }
  return {std::move(information.identifier), std::move(information.teamIdentifier)};
}

std::optional<std::string> CodeIdentityPeerReader::ownTeamIdentifier() const {
  platform::Code self;
  if (platform::codeCopySelf(platform::kCodeDefaultFlags, self) != platform::errSecSuccess || !self) return std::nullopt;
  platform::StaticCode program;
  if (platform::codeCopyStaticCode(self, platform::kCodeDefaultFlags, program) != platform::errSecSuccess || !program) {
    return std::nullopt;
  }
  platform::SigningInformation information;
  if (platform::codeCopySigningInformation(program, platform::kCodeSigningInformation, information) !=
      platform::errSecSuccess) {
    return std::nullopt;
  }
  return information.teamIdentifier;
}

}  // namespace tovel::linkbroker
