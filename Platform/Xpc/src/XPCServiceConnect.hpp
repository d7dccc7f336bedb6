#pragma once
// Finding a service's socket: connecting to a Mach service, starting an
// app's bundled service on demand, and the hand-over of a started service's
// listening socket.

#include <filesystem>
#include <optional>
#include <string>

#include "XPCConnection.hpp"

namespace platform::xpc {

/// A connected socket to the target's listener (starting a bundled service
/// when none serves this process). Throws `XPCRichError`.
int connectToService(const ServiceTarget& target);

/// The executable of the app's bundled service `name`: "<services>/<name>.xpc/
/// Contents/MacOS/<name>". Throws `XPCRichError` when the running executable
/// cannot be found.
std::filesystem::path bundledServiceExecutable(const std::string& name);

/// The executable the listener a session to `target` reaches must run: a
/// bundled service's own, else the one the session's options name; nothing
/// when any listener is taken. Throws `XPCRichError` as
/// `bundledServiceExecutable`.
std::optional<std::filesystem::path> expectedListenerExecutable(const ServiceTarget& target);

/// The refusal of the listener a session to `target` reached, which is not
/// the service for the reason `why` (codeSigningRequirementFailed).
XPCRichError listenerRefusal(const ServiceTarget& target, const std::string& why);

/// Checks that `peer`, the listener a session to `target` reached (the
/// process that wrote its challenge), is the service: a process of our user,
/// identified by its start time (never by its number alone), that runs the
/// file `executable` (the same device and inode). Throws `listenerRefusal`
/// naming what failed.
void checkListenerPeer(const ServiceTarget& target, const std::filesystem::path& executable,
                       const XPCPeerCredentials& peer);

/// Checks the user `maker` that made the listening socket a session to
/// `target` connected to, before anything is written to it. A service
/// manager may make the socket and pass it to the service it starts, and a
/// service may hand its socket on, so the maker says nothing about which
/// program answers; only a socket of a user that is neither ours nor root
/// (the system's service manager) is plainly not the service's. Throws
/// `listenerRefusal`.
void checkListeningSocketMaker(const ServiceTarget& target, uid_t maker);

/// A listening socket and its held lock.
struct ListeningSocket {
  int socket = -1;
  int lock = -1;
  std::filesystem::path path;
};

/// Takes the service's lock and binds a fresh listening socket at `path`,
/// replacing a stale socket file. Throws `XPCRichError` when a live listener
/// holds the lock or the socket cannot be made.
ListeningSocket bindListeningSocket(const std::string& service, const std::filesystem::path& path);

/// How this process was started on demand as the bundled service `service`:
/// the app it serves, a pidfd of that app (inherited, so it names exactly
/// the process that started us) and the descriptor on which it reports that
/// it listens.
struct ServiceStart {
  pid_t app = 0;
  int appDescriptor = -1;
  int ready = -1;
};
/// Given out once, to the first listener for the service.
std::optional<ServiceStart> takeServiceStart(const std::string& service);
/// Tells the starting app that the service listens (`listening`) or gave up.
/// Once listening, the service ends (SIGTERM to itself) when the app ends.
void reportServiceStart(ServiceStart start, bool listening);

}  // namespace platform::xpc
