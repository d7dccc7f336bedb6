#pragma once
// The session broker's protocol: the one definition of what travels between
// the broker and its clients. The broker (LinkBrokerCore) and every client of
// it (the runtime core) include this header and nothing else of the broker.
//
// Each method is one remote call (Platform/Xpc/XPCRemoteCall.hpp): the method
// name below and its arguments in the order given, answered by one reply
// holding a value or an error text.
//
//   argument kinds  JSON request   XPCData holding the JSON text (UTF-8) of an object
//                   endpoint       XPCEndpoint (an anonymous listener of the caller)
//   reply value     JSON reply     XPCData holding the JSON text of an object
//                   token          XPC string
//                   endpoint       XPCEndpoint
//                   boolean        XPC Boolean
//
// On success a reply carries its value and no error text. On failure it carries
// the error text and no value, except for the two methods whose value is a
// Boolean (registerController, unregisterSession): they reply false with the text.
//
// The endpoints the broker stores and hands out belong to the registering
// process; the broker never connects to them. Their owners answer the one
// endpoint method `kHandleRequestMethod` (argument: JSON request; reply value:
// JSON reply or an error text), whose content only the owners define.

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace tovel::linkbroker {

/// The name the broker listens at: the main application's identity followed
/// by ".link-broker".
inline constexpr std::string_view kServiceName = "app.tovel.macos.main.link-broker";
inline constexpr std::string_view kServiceNameSuffix = ".link-broker";
/// The identity a controller must be signed as (the service name without its suffix).
inline constexpr std::string_view kControllerBundleIdentifier = "app.tovel.macos.main";

// Method names, in the protocol's order, with their arguments in call order
// and the kind of their reply value.

/// 1. Arguments: (JSON request: the selector). Reply: JSON reply {"sessionToken", "expiresAt"}. Controller only.
inline constexpr std::string_view kCreateBootstrapMethod = "createBootstrap:withReply:";
/// 2. Arguments: (endpoint). Reply: Boolean. Controller only.
inline constexpr std::string_view kRegisterControllerMethod = "registerController:withReply:";
/// 3. Arguments: (JSON request: the metadata with "sessionToken", endpoint). Reply: token.
inline constexpr std::string_view kRegisterSessionMethod = "registerSession:endpoint:withReply:";
/// 4. Arguments: (JSON request: the metadata with "bundleIdentifier", endpoint). Reply: token.
inline constexpr std::string_view kRegisterSelfSessionMethod = "registerSelfSession:endpoint:withReply:";
/// 5. Arguments: (JSON request {"sessionToken"}). Reply: Boolean (true when a session was removed).
inline constexpr std::string_view kUnregisterSessionMethod = "unregisterSession:withReply:";
/// 6. Arguments: (JSON request {"sessionToken"}). Reply: endpoint of the controller. Session owner only.
inline constexpr std::string_view kResolveControllerMethod = "resolveController:withReply:";
/// 7. Arguments: (JSON request {"sessionToken", "expectedBundleIdentifier"?}). Reply: endpoint of the session.
inline constexpr std::string_view kResolveSessionMethod = "resolveSession:withReply:";

inline constexpr std::array<std::string_view, 7> kMethods{
    kCreateBootstrapMethod,     kRegisterControllerMethod, kRegisterSessionMethod,  kRegisterSelfSessionMethod,
    kUnregisterSessionMethod,   kResolveControllerMethod,  kResolveSessionMethod,
};

/// Argument positions.
inline constexpr std::size_t kRequestArgument = 0;   // every method but registerController
inline constexpr std::size_t kEndpointArgument = 1;  // registerSession, registerSelfSession
inline constexpr std::size_t kControllerEndpointArgument = 0;  // registerController

/// The one method of a session's or the controller's endpoint. Arguments:
/// (JSON request). Reply: JSON reply, or an error text.
inline constexpr std::string_view kHandleRequestMethod = "handleRequest:withReply:";

// JSON keys.
inline constexpr std::string_view kSessionTokenKey = "sessionToken";
inline constexpr std::string_view kExpiresAtKey = "expiresAt";
inline constexpr std::string_view kExpectedBundleIdentifierKey = "expectedBundleIdentifier";
inline constexpr std::string_view kBundleIdentifierKey = "bundleIdentifier";
inline constexpr std::string_view kSourcesRootKey = "sourcesRoot";
inline constexpr std::string_view kAppIdKey = "appId";
inline constexpr std::string_view kProjectIdKey = "projectId";

/// The keys a bootstrap's selector may name, in the order they are compared.
inline constexpr std::array<std::string_view, 4> kSelectorKeys{kSourcesRootKey, kAppIdKey, kBundleIdentifierKey,
                                                               kProjectIdKey};

// Why a peer's identity could not be read: the texts of the errors both ends
// give, and the broker sends back in a reply. Each step's text is followed
// by the peer's description (`kAuditTokenDescription`, or "pid " and its
// number) and ")".
inline constexpr std::string_view kMissingPeer = "Missing XPC audit token and process identifier for cross-app peer";
inline constexpr std::string_view kAuditTokenDescription = "audit token";
inline constexpr std::string_view kInspectFailed = "Failed to inspect code signature for cross-app peer (";
inline constexpr std::string_view kStaticCodeFailed = "Failed to inspect static code for cross-app peer (";
inline constexpr std::string_view kInvalidSignature = "Rejected invalid code signature for cross-app peer (";
inline constexpr std::string_view kSigningInfoFailed = "Failed to read code signing info for cross-app peer (";

// Lifetimes, counted from the moment an entry is written.
inline constexpr std::chrono::seconds kBootstrapLifetime{30};
inline constexpr std::chrono::seconds kBootstrapSessionLifetime{120};
inline constexpr std::chrono::seconds kSelfSessionLifetime{600};
inline constexpr std::chrono::seconds kResolvedSessionLifetime{120};

}  // namespace tovel::linkbroker
