#pragma once
// Sockets that systemd passes to a service it starts on demand (socket
// activation: LISTEN_PID, LISTEN_FDS, the sockets from descriptor 3 on), and
// the listening sockets a service manager keeps at a service's path while no
// instance of the service runs.

#include <filesystem>
#include <optional>
#include <string>

#include "XPCServiceConnect.hpp"

namespace platform::xpc {

/// The listening Unix-domain stream socket systemd passed this process bound
/// at `path`, with the service's lock (`lockFileFor(path)`) taken; nothing
/// when none was passed for that path. A passed socket is given out once.
/// Throws `XPCRichError` (connectionInvalid) when a live listener holds the
/// lock or the lock cannot be taken; the socket then stays unclaimed.
std::optional<ListeningSocket> adoptPassedSocket(const std::string& service, const std::filesystem::path& path);

/// Whether some process listens on a Unix-domain stream socket bound at
/// `path` (the kernel's table of them, /proc/net/unix), leaving out the
/// sockets this process's own listeners made; false when the table cannot be
/// read.
bool someoneListensAt(const std::filesystem::path& path);

/// Notes a listening socket made by a listener of this process: a live one
/// holds its service's lock, and one just cancelled may still be closing on
/// the I/O thread while its path is taken again, so neither counts as
/// someone else's.
void noteOwnListeningSocket(int socket);

}  // namespace platform::xpc
