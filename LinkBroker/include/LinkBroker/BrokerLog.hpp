#pragma once
// The broker's log: one line per event, each beginning "[LinkBroker]", to the
// systemd journal when its socket exists, else to standard error. Session
// tokens never reach it: lines about a session name the token's digest.

#include <functional>
#include <string>
#include <string_view>

namespace tovel::linkbroker {

/// Receives each finished line; called from any thread.
using BrokerLogSink = std::function<void(std::string_view line)>;

/// The journal (priority "notice", identifier "LinkBroker") when its socket
/// exists, else one line on standard error.
BrokerLogSink systemLogSink();

/// How a log line names a session token: the first 8 hexadecimal digits
/// (lower case) of the SHA-256 of its UTF-8 bytes.
std::string tokenDigest(std::string_view token);

}  // namespace tovel::linkbroker
