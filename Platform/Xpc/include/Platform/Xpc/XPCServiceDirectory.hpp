#pragma once
// Where XPC services listen: one Unix-domain socket per service in a
// per-user folder.
//
// The folder is `$XDG_RUNTIME_DIR/tovel-xpc` when that variable holds an
// absolute path, else `tovel-xpc-<uid>` in the temporary directory. It is
// created with mode 0700 when missing and checked before every use
// (Platform/PrivateRuntimeFolder.hpp): a folder that fails a check is never
// used (someone else could read the messages or answer in a service's name).
//
// A Mach service "<name>" listens on "<name>.sock", and so does an
// anonymous listener, under the name "anonymous.<32 hexadecimal digits>"
// that its endpoint carries; an app's own bundled
// service "<name>" serves only the app process that started it and listens
// on "<name>@<app pid>.sock". Beside each socket, "<socket>.lock" is held
// locked (flock) by the live listener.
//
// A privileged Mach service is a system service that runs as root. It
// listens on "<name>.sock" in the root-owned folder "/run/tovel-xpc", which
// its listener creates (mode 0755) when missing. The folder is checked
// before every use like the per-user one, save that it belongs to root and
// may be read and searched by everyone (to connect): a directory (not a
// symbolic link) that nobody but root may write, so that nobody else can
// place a socket there. Its sockets are open to every user (0666); the
// service itself decides on each peer, and a client accepts only a listener
// that runs as root. Tests name another folder and user.

#include <string_view>
#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace platform::xpc {

/// The checked socket folder; throws `XPCRichError` (connectionInvalid)
/// naming the fault when it cannot be created or fails a check.
std::filesystem::path socketDirectory();

/// Throws `XPCRichError` (connectionInvalid) unless `name` is a service name:
/// letters, digits, '.', '_' and '-', at least one, not beginning with '.'.
/// (The socket paths below also throw when too long for a socket address.)
void validateServiceName(std::string_view name);
/// Whether `name` passes `validateServiceName`.
bool isServiceName(std::string_view name) noexcept;

/// The socket of the Mach service `name` (validated; folder checked).
std::filesystem::path machServiceSocket(std::string_view name);

/// The socket of the bundled service `name` of the app process `app`.
std::filesystem::path bundledServiceSocket(std::string_view name, pid_t app);

/// The lock file beside `socket`.
std::filesystem::path lockFileFor(const std::filesystem::path& socket);

/// Where privileged services listen and the user they run as.
struct PrivilegedServices {
  std::filesystem::path directory = "/run/tovel-xpc";
  uid_t user = 0;
};
/// Names another folder and user (tests); nothing brings back the system's.
void setPrivilegedServices(std::optional<PrivilegedServices> services);
/// The folder and user in force.
PrivilegedServices privilegedServices();

/// The checked folder of privileged services; with `create`, a missing
/// folder is made first (mode 0755), as a privileged listener does. Throws
/// `XPCRichError` (connectionInvalid) naming the fault when it cannot be
/// made or fails a check.
std::filesystem::path privilegedSocketDirectory(const PrivilegedServices& services, bool create = false);

/// The socket of the privileged Mach service `name` (validated; folder
/// checked, not created).
std::filesystem::path privilegedServiceSocket(std::string_view name,
                                              const PrivilegedServices& services = privilegedServices());

}  // namespace platform::xpc
