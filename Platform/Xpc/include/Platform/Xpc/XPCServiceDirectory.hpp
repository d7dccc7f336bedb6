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
// A Mach service "<name>" listens on "<name>.sock"; an app's own bundled
// service "<name>" serves only the app process that started it and listens
// on "<name>@<app pid>.sock". Beside each socket, "<socket>.lock" is held
// locked (flock) by the live listener.

#include <string_view>
#include <sys/types.h>

#include <filesystem>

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

}  // namespace platform::xpc
