/*
 * Collects the fixed wording of refusals and log lines, so that the broker service, the peer
 * reader and the controller check share it. Some texts are whole messages; the prefixes and
 * infixes are pieces that the callers join with identifiers. The pieces carry their own spaces, as
 * the callers add none.
 */
#pragma once
// The texts of the broker's refusals and log lines.

#include <string_view>

namespace tovel::linkbroker::texts {

// Sent for a request that parses as JSON but holds something other than an object, such as an
// array.
inline constexpr std::string_view notAnObject = "Cross-app payload was not a JSON object";
// Used when writing the bootstrap reply fails with an exception that has no description of its own
// from the JSON writer.
inline constexpr std::string_view replyNotJSON = "Cross-app payload was not valid JSON";

inline constexpr std::string_view noConnectionBootstrap = "No active XPC connection for bootstrap creation";
inline constexpr std::string_view noConnectionController = "No active XPC connection for controller registration";
inline constexpr std::string_view noConnectionSession = "No active XPC connection for session registration";
inline constexpr std::string_view noConnectionSelfSession = "No active XPC connection for self session registration";
inline constexpr std::string_view noConnectionUnregister = "No active XPC connection for session unregister";
inline constexpr std::string_view noConnectionResolveController = "No active XPC connection for controller resolve";
inline constexpr std::string_view noConnectionResolveSession = "No active XPC connection for session resolve";

inline constexpr std::string_view sessionMissingToken = "Cross-app session registration was missing a session token";
inline constexpr std::string_view selfSessionMissingBundle =
    "Cross-app self session registration was missing a bundle identifier";
inline constexpr std::string_view unregisterMissingToken = "Cross-app session unregister was missing a session token";
inline constexpr std::string_view resolveControllerMissingToken =
    "Cross-app controller resolve request was missing a session token";
inline constexpr std::string_view resolveSessionMissingToken = "Cross-app resolve request was missing a session token";

// One text for both cases: expired bootstraps are pruned before the look-up, so they can no longer
// be told from unknown ones.
inline constexpr std::string_view bootstrapNotFound = "Cross-app bootstrap has expired or was not found";
inline constexpr std::string_view selectorMismatch =
    "Cross-app session metadata did not match the authorized bootstrap";
inline constexpr std::string_view noSessionForController =
    "No registered cross-app session matched the controller selector";
// Given when the session exists but was registered by another connection.
inline constexpr std::string_view untrustedTarget =
    "Cross-app controller resolve rejected an untrusted target connection";
inline constexpr std::string_view noController = "No controller endpoint is currently registered";
inline constexpr std::string_view noSession = "No registered cross-app session matched the selector";

// Joined as prefix, signer, claimedInfix, claim: "Cross-app session registrant unknown does not
// match claimed bundle identifier app.tovel.macos.main".
inline constexpr std::string_view registrantPrefix = "Cross-app session registrant ";
inline constexpr std::string_view selfRegistrantPrefix = "Cross-app self session registrant ";
inline constexpr std::string_view claimedInfix = " does not match claimed bundle identifier ";
// Starts the refusal in resolveSession, followed by the announced identifier,
// expectedRecipientInfix and the expected one.
inline constexpr std::string_view identityPrefix = "Cross-app session identity ";
inline constexpr std::string_view expectedRecipientInfix = " does not match expected recipient ";
// Stands in for an identifier that is absent, so that a message never has a gap there.
inline constexpr std::string_view unknown = "unknown";

// The refused identifier follows directly, hence the space at the end.
inline constexpr std::string_view untrustedController = "Link broker rejected untrusted controller ";
inline constexpr std::string_view unexpectedTeam = "Link broker rejected controller with unexpected team identifier";

// Starts each line the broker service logs and the peer reader's notice about process numbers; the
// process tests search for it.
inline constexpr std::string_view logPrefix = "[LinkBroker] ";

}  // namespace tovel::linkbroker::texts
