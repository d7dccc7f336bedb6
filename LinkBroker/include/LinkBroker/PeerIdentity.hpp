#pragma once
// Who is calling the broker: the signing information of the process at the
// other end of a connection, read from the code identity of that process,
// never from what a request claims, and the controller check built on it.
//
//   const tovel::linkbroker::CodeIdentityPeerReader reader(log);
//   tovel::linkbroker::ControllerIdentity controller = tovel::linkbroker::verifyController(reader, connection);

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "LinkBroker/BrokerLog.hpp"
#include "Platform/ProcessIdentity.hpp"

namespace tovel::linkbroker {

/// The flavor the broker was built as (the build option
/// TOVEL_LINK_BROKER_FLAVOR): "Production" unless a build chose otherwise.
/// Nothing at run time changes it.
std::string_view buildFlavor() noexcept;
inline constexpr std::string_view kDevelopmentFlavor = "Development";

/// One connection to the broker as the checks and the registry see it. Two
/// connections are the same when they are the same object.
class BrokerConnection {
 public:
  virtual ~BrokerConnection() = default;
  /// The peer process as the kernel named it when it connected.
  virtual std::optional<platform::ProcessIdentity> peerRecord() const = 0;
  /// The peer's process identifier, when the connection reports one.
  virtual std::optional<pid_t> processIdentifier() const = 0;
};

/// How far a peer's code is validated before its signing information is read.
enum class PeerValidation : std::uint8_t {
  none,      // read, not validated
  standard,  // validated with the default flags
  strict,    // validated with strict validation
};

/// What the broker reads of a peer's signature.
struct PeerSigningInfo {
  std::optional<std::string> identifier;
  std::optional<std::string> teamIdentifier;
};

/// A peer's signing information could not be read or failed validation.
class CrossAppPeerIdentityError : public std::runtime_error {
 public:
  explicit CrossAppPeerIdentityError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

/// A refusal by the broker's own rules.
class BrokerError : public std::runtime_error {
 public:
  explicit BrokerError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

/// Reads signatures: the peer's of a connection and the broker's own.
class PeerSignatureReader {
 public:
  virtual ~PeerSignatureReader() = default;
  /// The peer's signing information after validation at `validation` (the
  /// flavor may lower it). Throws `CrossAppPeerIdentityError`.
  virtual PeerSigningInfo peerSigningInfo(const BrokerConnection& connection, PeerValidation validation) const = 0;
  /// The team identifier of the broker's own signature, read anew each time.
  virtual std::optional<std::string> ownTeamIdentifier() const = 0;
};

/// The signature reader over the platform's code identity: the peer is the
/// process the kernel named at connect time (its record is the audit token);
/// without a usable record, its process identifier, logged as a fallback.
/// `flavor` "Development" lowers every check to `PeerValidation::none`.
class CodeIdentityPeerReader final : public PeerSignatureReader {
 public:
  explicit CodeIdentityPeerReader(BrokerLogSink log, std::string_view flavor = buildFlavor());
  PeerSigningInfo peerSigningInfo(const BrokerConnection& connection, PeerValidation validation) const override;
  std::optional<std::string> ownTeamIdentifier() const override;

 private:
  BrokerLogSink log_;
  std::string flavor_;
};

/// The controller a check let through.
struct ControllerIdentity {
  /// The expected controller identity (equal to the peer's).
  std::string bundleIdentifier;
  /// The connection's process identifier, -1 when it reports none.
  std::int32_t processIdentifier = -1;
  std::optional<std::string> teamIdentifier;
};

/// The service name without its ".link-broker" suffix: "app.tovel.macos.main".
std::string expectedControllerBundleIdentifier();

/// Checks that the peer is the main application: strictly valid, signed as
/// `expectedControllerBundleIdentifier()` and, when the broker has a team
/// identifier, with the same one. Throws `CrossAppPeerIdentityError` or
/// `BrokerError`.
ControllerIdentity verifyController(const PeerSignatureReader& reader, const BrokerConnection& connection);

}  // namespace tovel::linkbroker
