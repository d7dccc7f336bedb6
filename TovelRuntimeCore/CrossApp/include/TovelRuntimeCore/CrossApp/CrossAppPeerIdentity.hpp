#pragma once
// Who is at the other end of a cross-app connection, and whether they may
// stay there.
//
// Each runtime decides for itself who connects to its endpoints: an app's
// session endpoint admits only the main application (`trustedMainApp`), the
// main application's controller endpoint any app of the system (`tovelApp`).
// The peer is the process the kernel named when it connected (its record,
// which stands for the connection's audit token); its identity is read from
// the code identity (Platform/Security/CodeIdentity.hpp) at a depth chosen
// by the build flavor: none in development builds, else standard or strict.
//
//   auto delegate = std::make_shared<tovel::CrossAppSessionListenerDelegate>(
//       exportedObject, tovel::CrossAppPeerValidationPolicy::trustedMainApp);
//   auto listener = platform::XPCListener::anonymous(delegate->incomingSessionHandler());
//
// Everything here is synchronous and keeps no state beyond a delegate's
// fields, fixed when it is made; checks run on the thread of the connection.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "Platform/ProcessIdentity.hpp"
#include "Platform/Security/CodeIdentity.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCObject.hpp"
#include "Platform/Xpc/XPCRemoteCall.hpp"

namespace tovel {

/// A peer's code identity could not be read or did not validate.
class CrossAppPeerIdentityError : public std::runtime_error {
 public:
  explicit CrossAppPeerIdentityError(const std::string& message) : std::runtime_error(message) {}
  /// The message itself (also its localized description).
  std::string message() const { return what(); }
};

/// How deeply a peer's program is validated before its identity is read.
enum class CrossAppSignatureValidation : std::uint8_t {
  none,      // no validity check
  standard,  // validity with the default flags
  strict,    // validity with strict validation
};

/// Who may connect to an endpoint.
enum class CrossAppPeerValidationPolicy : std::uint8_t {
  trustedMainApp,  // only the main application
  tovelApp,        // any app of the system
};

/// What a connection reports of its peer.
struct CrossAppPeerConnection {
  /// The kernel's record of the peer at connect time.
  std::optional<platform::ProcessIdentity> record;
  /// The peer's process identifier, when the connection reports one.
  std::optional<pid_t> processIdentifier;

  /// What a connection with this peer record reports (a number that is no
  /// process, as from another pid namespace, counts as none).
  static CrossAppPeerConnection of(const platform::ProcessIdentity& peer);
};

/// The connection's audit token: its peer record, when the record names the
/// process (a start time and an executable were read).
std::optional<platform::ProcessIdentity> peerAuditToken(const CrossAppPeerConnection& connection);
/// The connection's process identifier.
std::optional<std::int32_t> peerProcessIdentifier(const CrossAppPeerConnection& connection);

/// The signing information of the guest `attributes` name, validated at
/// `validation`; `description` names the peer in the errors. Throws
/// `CrossAppPeerIdentityError`.
platform::SigningInformation peerSigningInfo(const platform::GuestAttributes& attributes,
                                             const std::string& description, CrossAppSignatureValidation validation);

/// The peer's signing information: by its audit token, else by its process
/// identifier (logged as a fallback, and never enough to name a guest here).
/// Throws `CrossAppPeerIdentityError`.
platform::SigningInformation crossAppSigningInfo(const CrossAppPeerConnection& connection,
                                                 CrossAppSignatureValidation validation);

/// The bundle-identifier prefix of the system's apps ("app.tovel.macos.").
std::string tovelAppBundlePrefix();
/// The team identifier of the installed main application; absent when it
/// cannot be found or has none.
std::optional<std::string> mainAppTeamIdentifier();
/// The main application's identity as the checks compare it: the broker's
/// service name without its ".link-broker" suffix.
std::string crossAppMainIdentity();

/// The validation depth of each check in the current build flavor.
CrossAppSignatureValidation trustedMainAppValidation();
CrossAppSignatureValidation tovelAppValidation();

/// Admits any app of the system; throws `CrossAppPeerIdentityError` or
/// `NativeMethodError` (executionFailed) for a peer it refuses.
void validateTovelAppPeer(const CrossAppPeerConnection& connection);

/// The signed identity a controller request comes from.
struct CrossAppCallerIdentity {
  CrossAppCallerIdentity() = default;
  CrossAppCallerIdentity(std::string identifier, std::string executable)
      : bundleIdentifier(std::move(identifier)), executablePath(std::move(executable)) {}

  std::string bundleIdentifier;
  /// The main executable, symbolic links resolved.
  std::string executablePath;
  friend bool operator==(const CrossAppCallerIdentity&, const CrossAppCallerIdentity&) = default;
};

/// The caller identity of a controller request; throws
/// `CrossAppPeerIdentityError` or `NativeMethodError` (executionFailed).
CrossAppCallerIdentity controllerCallerIdentity(const CrossAppPeerConnection& connection);

/// The one method of every session and controller endpoint: a request's
/// JSON bytes in, one reply out (JSON bytes, or an error text).
class CrossAppSessionProtocol {
 public:
  using Reply = std::function<void(std::optional<platform::XPCData> data, std::optional<std::string> error)>;
  virtual ~CrossAppSessionProtocol() = default;
  /// Runs on the queue of the connection that delivered `message` (the
  /// current connection); calls `reply` exactly once, from any thread.
  virtual void handleRequest(platform::XPCData request, const platform::XPCReceivedMessage& message, Reply reply) = 0;
};

/// Serves `exportedObject` on every connection of a listener whose peer
/// passes the policy; refuses and logs the others.
class CrossAppSessionListenerDelegate : public std::enable_shared_from_this<CrossAppSessionListenerDelegate> {
 public:
  /// Reads the main application's identity and (once, now) its team identifier.
  CrossAppSessionListenerDelegate(std::shared_ptr<CrossAppSessionProtocol> exportedObject,
                                  CrossAppPeerValidationPolicy policy);

  const std::shared_ptr<CrossAppSessionProtocol> exportedObject;
  const std::string expectedControllerBundleIdentifier;
  const std::optional<std::string> expectedControllerTeamIdentifier;
  const CrossAppPeerValidationPolicy peerValidationPolicy;

  /// Decides on one connecting peer: accepts it serving the exported object,
  /// or logs the refusal and refuses it for failing the caller checks.
  /// Whether it was accepted.
  bool shouldAcceptNewConnection(platform::XPCListener::IncomingSessionRequest& request) const;

  /// The listener's handler: `shouldAcceptNewConnection` of this delegate.
  platform::XPCListener::IncomingSessionHandler incomingSessionHandler() const;

 private:
  void admitTrustedMainApp(const CrossAppPeerConnection& connection) const;
};

/// The answer of an endpoint to one incoming message, given to `reply`
/// (exactly once when the message expects a reply): `handleRequest` for the
/// endpoint's one method, a clear error text for anything else.
void serveCrossAppEndpointMessage(CrossAppSessionProtocol& exportedObject, const platform::XPCReceivedMessage& message);

}  // namespace tovel
