/*
 * Reads who signed the program at the other end of a connection, using the platform's code
 * identity calls. peerSigningInfo picks the best available description of the process, asks for
 * its signing information and turns a failed step into a CrossAppPeerIdentityError.
 * ownTeamIdentifier asks the same of the running broker, so that verifyController can compare the
 * two teams.
 */
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "BrokerTexts.hpp"
#include "LinkBroker/LinkBrokerProtocol.hpp"
#include "LinkBroker/PeerIdentity.hpp"
#include "Platform/Security/CodeIdentity.hpp"

namespace tovel::linkbroker {

namespace {

// Picks the text for the step that failed and always throws. The ")" closes the bracket before the
// description, as in "Rejected invalid code signature for cross-app peer (audit token)".
[[noreturn]] void failPeerCheck(platform::GuestSigningStep step, const std::string& description) {
  std::string_view text = kSigningInfoFailed;
  switch (step) {
    case platform::GuestSigningStep::guest: text = kInspectFailed; break;
    case platform::GuestSigningStep::staticCode: text = kStaticCodeFailed; break;
    case platform::GuestSigningStep::validity: text = kInvalidSignature; break;
    case platform::GuestSigningStep::information: break;
  }
  throw CrossAppPeerIdentityError(std::string(text) + description + ")");
}

}  // namespace

CodeIdentityPeerReader::CodeIdentityPeerReader(BrokerLogSink log, std::string_view flavor)
    : log_(std::move(log)), flavor_(flavor) {}

PeerSigningInfo CodeIdentityPeerReader::peerSigningInfo(const BrokerConnection& connection,
                                                        PeerValidation validation) const {
  // In this flavor the requested validation is dropped, strict included; the signing information
  // is still read and callers still compare the identifiers.
  if (flavor_ == kDevelopmentFlavor) validation = PeerValidation::none;

  // The peer record names the process only when its start time and
  // executable were read; else the bare process number stands in, which the
  // code identity never takes for a guest.
  platform::GuestAttributes attributes;
  std::string description;
  const auto record = connection.peerRecord();
  if (record && record->startTime && record->executable) {
    attributes.audit = *record;
    description = kAuditTokenDescription;
  } else {
    const auto pid = connection.processIdentifier();
    // With neither a full record nor a process number there is nothing to inspect, so the check
    // ends here.
    if (!pid) throw CrossAppPeerIdentityError(std::string(kMissingPeer));
    if (log_) {
      log_(std::string(texts::logPrefix) + "Peer audit token unavailable; falling back to PID identity (pid=" +
           std::to_string(*pid) + ")");
    }
    attributes.pid = *pid;
    description = "pid " + std::to_string(*pid);
  }

  // Left empty, it asks for no validity check at all, which is different from a check with default
  // flags.
  std::optional<platform::CodeFlags> validityFlags;
  if (validation != PeerValidation::none) {
    validityFlags = validation == PeerValidation::strict ? platform::kCodeValidateStrict : platform::kCodeDefaultFlags;
  }
  auto read = platform::guestSigningInformation(attributes, validityFlags);
  if (const auto* step = std::get_if<platform::GuestSigningStep>(&read)) failPeerCheck(*step, description);
  auto& information = std::get<platform::SigningInformation>(read);
  return {std::move(information.identifier), std::move(information.teamIdentifier)};
}

// A failure at any step gives nothing, as does a signature without a team; verifyController then
// makes no team comparison.
std::optional<std::string> CodeIdentityPeerReader::ownTeamIdentifier() const {
  platform::Code self;
  if (platform::codeCopySelf(platform::kCodeDefaultFlags, self) != platform::errSecSuccess || !self) return std::nullopt;
  platform::StaticCode program;
  if (platform::codeCopyStaticCode(self, platform::kCodeDefaultFlags, program) != platform::errSecSuccess) {
    return std::nullopt;
  }
  const auto information = platform::staticCodeSigningInformation(program);
  return information ? information->teamIdentifier : std::nullopt;
}

}  // namespace tovel::linkbroker
