/*
 * Decides which processes may open a cross-app session, and serves the method calls of those that
 * are let in. A connection's peer record is turned into signing information, which is compared
 * with the main app's identity, or a prefix derived from it, and with its team. The listener
 * delegate runs the check its policy selects, then either rejects the session with a reason or
 * accepts it with a handler that passes requests to the exported object. Failures travel as
 * exceptions up to the delegate, which turns them into refusal text. Signature validation depends
 * on the build flavor; the identifier comparisons do not.
 */
#include "TovelRuntimeCore/CrossApp/CrossAppPeerIdentity.hpp"

#include <exception>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Workspace.hpp"
#include "CrossApp/CrossAppErrors.hpp"
#include "TovelRuntimeCore/CrossApp/BrokerServiceName.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

#include "LinkBroker/LinkBrokerProtocol.hpp"

namespace tovel {
namespace crossapppeer {

namespace Log = pelmora::Log;

constexpr std::string_view kPidFallback = "Cross-app peer audit token unavailable; falling back to PID identity";
constexpr std::string_view kRejectedPeer = "Rejected cross-app peer ";
constexpr std::string_view kUnexpectedTeam = "Rejected cross-app peer with unexpected team identifier ";
constexpr std::string_view kMissingSignedIdentity = "Missing signed identity for cross-app controller peer";
constexpr std::string_view kRejectedSessionPeer = "Rejected unauthorized cross-app session peer";
constexpr std::string_view kPeerUnknown = "unknown";
constexpr std::string_view kPeerMainComponent = "main";
// Used when the main identity has no "main" component, or has it as the very first one.
constexpr std::string_view kPeerDefaultPrefix = "app.tovel.macos.";

// Picks the text for the step that failed; the information step keeps the initial one. A closing
// parenthesis is appended after the description, so any new text has to fit that form.
[[noreturn]] void peerFailPeer(platform::GuestSigningStep step, const std::string& description) {
  std::string_view text = linkbroker::kSigningInfoFailed;
  switch (step) {
    case platform::GuestSigningStep::guest: text = linkbroker::kInspectFailed; break;
    case platform::GuestSigningStep::staticCode: text = linkbroker::kStaticCodeFailed; break;
    case platform::GuestSigningStep::validity: text = linkbroker::kInvalidSignature; break;
    case platform::GuestSigningStep::information: break;
  }
  throw CrossAppPeerIdentityError(std::string(text) + description + ")");
}

bool peerIsDevelopmentBuild() {
  // Unset counts as a shipped build: the checks are never lowered by mistake.
  const auto flavor = pelmora::BuildFlavor::currentOptional();
  return flavor && flavor->isDevelopment();
}

}  // namespace crossapppeer

using namespace crossapppeer;

CrossAppPeerConnection CrossAppPeerConnection::of(const platform::ProcessIdentity& peer) {
  CrossAppPeerConnection connection;
  connection.record = peer;
  // A pid of zero or below leaves the identifier unset, so it counts as missing instead of being
  // looked up.
  if (peer.pid > 0) connection.processIdentifier = peer.pid;
  return connection;
}

// The record counts as a token only with both start time and executable. A pid alone can be reused
// by a later process, and these two tie it to one particular process.
std::optional<platform::ProcessIdentity> peerAuditToken(const CrossAppPeerConnection& connection) {
  if (!connection.record || !connection.record->startTime || !connection.record->executable) return std::nullopt;
  return connection.record;
}

std::optional<std::int32_t> peerProcessIdentifier(const CrossAppPeerConnection& connection) {
  if (!connection.processIdentifier) return std::nullopt;
  return static_cast<std::int32_t>(*connection.processIdentifier);
}

platform::SigningInformation peerSigningInfo(const platform::GuestAttributes& attributes,
                                             const std::string& description, CrossAppSignatureValidation validation) {
  // Unset flags ask for no validity check at all, which differs from the default flags used for
  // the standard level.
  std::optional<platform::CodeFlags> validityFlags;
  if (validation != CrossAppSignatureValidation::none) {
    validityFlags =
        validation == CrossAppSignatureValidation::strict ? platform::kCodeValidateStrict : platform::kCodeDefaultFlags;
  }
  auto read = platform::guestSigningInformation(attributes, validityFlags);
  if (const auto* step = std::get_if<platform::GuestSigningStep>(&read)) peerFailPeer(*step, description);
  return std::get<platform::SigningInformation>(std::move(read));
}

// Prefers the full process record and falls back to the bare pid with a logged warning. With
// neither, it throws before any signing lookup.
platform::SigningInformation crossAppSigningInfo(const CrossAppPeerConnection& connection,
                                                 CrossAppSignatureValidation validation) {
  platform::GuestAttributes attributes;
  std::string description;
  if (auto audit = peerAuditToken(connection)) {
    attributes.audit = std::move(audit);
    description = linkbroker::kAuditTokenDescription;
  } else {
    const auto pid = peerProcessIdentifier(connection);
    if (!pid) throw CrossAppPeerIdentityError(std::string(linkbroker::kMissingPeer));
    const std::int32_t value = *pid;
    pelmora::logger::warning(Log::Domains::app, kPidFallback, {.submit = false, .event = [&](Log::MessageEvent& event) {
                                                                 event.metadata["pid"] = value;
                                                               }});
    attributes.pid = value;
    description = "pid " + std::to_string(value);
  }
  return peerSigningInfo(attributes, description, validation);
}

// Recovers the main app's identity by cutting the suffix off the broker's service name. With a
// suffix of ".link-broker", "app.tovel.macos.main.link-broker" gives "app.tovel.macos.main".
std::string crossAppMainIdentity() {
  const std::string service = brokerServiceName();
  const std::string_view suffix = linkbroker::kServiceNameSuffix;
  // The strict size comparison keeps a name that is only the suffix from giving an empty identity.
  if (service.size() > suffix.size() && service.compare(service.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return service.substr(0, service.size() - suffix.size());
  }
  return pelmora::ReverseDNS::mainApp().rawValue();
}

// Keeps everything before the first "main" component, so "app.tovel.macos.main" gives
// "app.tovel.macos.". The final dot matters to the prefix test: without it, an identifier such as
// "app.tovel.macosx" would match too.
std::string tovelAppBundlePrefix() {
  const std::string identity = crossAppMainIdentity();
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = identity.find('.', start);
    // Text after the last dot is taken to the end, so an identity without dots gives one piece.
    pieces.push_back(identity.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    if (pieces[index] != kPeerMainComponent) continue;
    // A leading "main" would give an empty prefix, which every identifier starts with, so the
    // default is used instead.
    if (index == 0) break;
    std::string prefix;
    for (std::size_t before = 0; before < index; ++before) prefix += pieces[before] + ".";
    return prefix;
  }
  return std::string(kPeerDefaultPrefix);
}

// Empty when the main app is not found, its code cannot be opened, or its signature names no team.
// The checks below compare teams only when this value is present.
std::optional<std::string> mainAppTeamIdentifier() {
  const auto application = platform::Workspace::shared().urlForApplicationWithBundleIdentifier(crossAppMainIdentity());
  if (!application) return std::nullopt;
  platform::StaticCode program;
  if (platform::staticCodeCreateWithPath(application->path(), platform::kCodeDefaultFlags, program) !=
      platform::errSecSuccess) {
    return std::nullopt;
  }
  const auto information = platform::staticCodeSigningInformation(program);
  return information ? information->teamIdentifier : std::nullopt;
}

// A shipped build, or one with no flavor set, gets strict validation for the main app; a
// development build skips signature validity.
CrossAppSignatureValidation trustedMainAppValidation() {
  return peerIsDevelopmentBuild() ? CrossAppSignatureValidation::none : CrossAppSignatureValidation::strict;
}

// Same split as for the main app, but shipped builds use the standard level, with the default
// flags.
CrossAppSignatureValidation tovelAppValidation() {
  return peerIsDevelopmentBuild() ? CrossAppSignatureValidation::none : CrossAppSignatureValidation::standard;
}

// Accepts any program under the shared bundle prefix. The prefix is tested first, so a peer wrong
// in both ways is refused for its identifier.
void validateTovelAppPeer(const CrossAppPeerConnection& connection) {
  const platform::SigningInformation information = crossAppSigningInfo(connection, tovelAppValidation());
  const std::string prefix = tovelAppBundlePrefix();
  const auto& identifier = information.identifier;
  if (!identifier || !identifier->starts_with(prefix)) {
    throw NativeMethodError::executionFailed(std::string(kRejectedPeer) +
                                             identifier.value_or(std::string(kPeerUnknown)) +
                                             ": expected Tovel app bundle prefix " + prefix);
  }
  const auto mainTeam = mainAppTeamIdentifier();
  // Teams are compared only when both are known. This differs from admitTrustedMainApp, where a
  // peer without a team is refused once the expected team is known.
  if (mainTeam && information.teamIdentifier && *information.teamIdentifier != *mainTeam) {
    throw NativeMethodError::executionFailed(std::string(kUnexpectedTeam) + *information.teamIdentifier);
  }
}

// Only reads who the caller is; the bundle prefix and team are compared in validateTovelAppPeer.
// Both an identifier and an executable path are required.
CrossAppCallerIdentity controllerCallerIdentity(const CrossAppPeerConnection& connection) {
  const platform::SigningInformation information = crossAppSigningInfo(connection, tovelAppValidation());
  if (!information.identifier || !information.mainExecutable) {
    throw NativeMethodError::executionFailed(std::string(kMissingSignedIdentity));
  }
  std::error_code error;
  // Resolves symbolic links so the backend sees the real location. The error-code overload reports
  // a failed lookup without throwing.
  std::filesystem::path resolved = std::filesystem::canonical(*information.mainExecutable, error);
  // A file that is gone keeps the path as it was given.
  if (error) resolved = information.mainExecutable->lexically_normal();
  return {*information.identifier, resolved.string()};
}

// The expected identifier and team are looked up once, at construction, and every later connection
// is compared with those values.
CrossAppSessionListenerDelegate::CrossAppSessionListenerDelegate(std::shared_ptr<CrossAppSessionProtocol> object,
                                                                 CrossAppPeerValidationPolicy policy)
    : exportedObject(std::move(object)),
      expectedControllerBundleIdentifier(crossAppMainIdentity()),
      expectedControllerTeamIdentifier(mainAppTeamIdentifier()),
      peerValidationPolicy(policy) {}

// Requires the exact identifier, not a prefix, because just one program may act as the main app
// here.
void CrossAppSessionListenerDelegate::admitTrustedMainApp(const CrossAppPeerConnection& connection) const {
  const platform::SigningInformation information = crossAppSigningInfo(connection, trustedMainAppValidation());
  const auto& identifier = information.identifier;
  if (!identifier || *identifier != expectedControllerBundleIdentifier) {
    throw NativeMethodError::executionFailed(std::string(kRejectedPeer) +
                                             identifier.value_or(std::string(kPeerUnknown)) + ": expected " +
                                             expectedControllerBundleIdentifier);
  }
  // Compares optionals, so with a known expected team a peer that has none differs and is refused,
  // with "unknown" in the message.
  if (expectedControllerTeamIdentifier && information.teamIdentifier != expectedControllerTeamIdentifier) {
    throw NativeMethodError::executionFailed(std::string(kUnexpectedTeam) +
                                             information.teamIdentifier.value_or(std::string(kPeerUnknown)));
  }
}

// Each request is either accepted or rejected exactly once. Exceptions from the checks become the
// refusal text, so none of them reaches the listener.
bool CrossAppSessionListenerDelegate::shouldAcceptNewConnection(
    platform::XPCListener::IncomingSessionRequest& request) const {
  const CrossAppPeerConnection connection = CrossAppPeerConnection::of(request.peer());
  std::optional<std::string> refusal;
  try {
    if (peerValidationPolicy == CrossAppPeerValidationPolicy::tovelApp) {
      validateTovelAppPeer(connection);
    } else {
      admitTrustedMainApp(connection);
    }
  } catch (...) {
    refusal = crossAppErrorDescription(std::current_exception());
  }
  if (refusal) {
    pelmora::logger::warning(
        Log::Domains::app, kRejectedSessionPeer,
        {.submit = false, .event = [&](Log::MessageEvent& event) { event.metadata["error"] = *refusal; }});
    request.rejectForCodeSigning(*refusal);
    return false;
  }
  // The handler shares ownership of the exported object, which keeps it alive while the handler
  // exists. It returns no dictionary because serveCrossAppEndpointMessage sends the reply itself,
  // possibly later.
  request.accept(
      [object = exportedObject](const platform::XPCReceivedMessage& message) -> std::optional<platform::XPCDictionary> {
        serveCrossAppEndpointMessage(*object, message);
        return std::nullopt;
      });
  return true;
}

platform::XPCListener::IncomingSessionHandler CrossAppSessionListenerDelegate::incomingSessionHandler() const {
  // The delegate must already be owned by a shared_ptr, or shared_from_this throws. The captured
  // pointer keeps it alive as long as the listener holds the handler.
  return [self = shared_from_this()](platform::XPCListener::IncomingSessionRequest& request) {
    self->shouldAcceptNewConnection(request);
  };
}

// Checks the form of a message before the exported object sees it: a decodable call, then the
// method name, then the arguments. The first mismatch is answered with an error text, so the
// waiting peer is not left hanging.
void serveCrossAppEndpointMessage(CrossAppSessionProtocol& exportedObject,
                                  const platform::XPCReceivedMessage& message) {
  // A message that expects no reply is dropped, since its outcome could not be reported.
  if (!message.expectsReply()) return;
  const auto call = platform::decodeRemoteCall(message.dictionary());
  auto refuse = [&](std::string text) { message.reply(platform::encodeRemoteReply({std::nullopt, std::move(text)})); };
  if (!call) return refuse("Cross-app endpoint expects a method call");
  if (call->method != linkbroker::kHandleRequestMethod)
    return refuse("Cross-app endpoint has no method " + call->method);
  // Exactly one argument holding data is allowed; the size is tested first so that reading element
  // 0 is valid.
  if (call->arguments.size() != 1 || call->arguments[0].data() == nullptr) {
    return refuse("Cross-app endpoint method " + call->method + " expects (data)");
  }
  // Copies of the message share its one reply.
  exportedObject.handleRequest(*call->arguments[0].data(), message,
                               [message](std::optional<platform::XPCData> data, std::optional<std::string> error) {
                                 platform::XPCRemoteReply reply;
                                 // With no data the value stays unset, so a failed request carries
                                 // only its error text.
                                 if (data) reply.value = platform::XPCObject(std::move(*data));
                                 reply.error = std::move(error);
                                 message.reply(platform::encodeRemoteReply(reply));
                               });
}

}  // namespace tovel
