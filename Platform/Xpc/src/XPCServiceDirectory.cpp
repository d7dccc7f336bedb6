/*
 * Turns service names into the paths of Unix-domain sockets and of their lock files. Each name is
 * validated before it becomes part of a path, and each finished socket path is checked for fitting
 * a socket address. Ordinary sockets live in the private runtime folder; privileged ones live in a
 * configured folder whose owner and mode are inspected on each lookup. That configuration is one
 * process-wide value behind a mutex, and failed checks are thrown as `XPCRichError` of kind
 * `connectionInvalid`.
 */
#include "Platform/Xpc/XPCServiceDirectory.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "Platform/PrivateRuntimeFolder.hpp"
#include "Platform/Xpc/XPCRichError.hpp"
#include "XPCConnection.hpp"

namespace platform::xpc {
namespace {

[[noreturn]] void failDirectory(std::string detail) {
  throw XPCRichError(XPCRichError::Kind::connectionInvalid, std::move(detail));
}

std::filesystem::path checkedSocket(std::filesystem::path path) {
  if (!socketPathFits(path)) {
    failDirectory("The XPC socket path " + path.string() + " is too long for a Unix-domain socket");
  }
  return path;
}

}  // namespace

std::filesystem::path socketDirectory() {
  try {
    return checkedPrivateRuntimeFolder("tovel-xpc", "XPC socket folder");
  } catch (const PrivateRuntimeFolderError& error) {
    failDirectory(error.what());
  }
}

bool isServiceName(std::string_view name) noexcept {
  // The permitted set has no "/" and a leading "." is refused, so a name stays one file inside the
  // folder: "../escape" fails on its first character, "a/b" on its slash.
  return !name.empty() && name.front() != '.' &&
         name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
             std::string_view::npos;
}

void validateServiceName(std::string_view name) {
  if (!isServiceName(name)) failDirectory("\"" + std::string(name) + "\" is not a valid XPC service name");
}

std::filesystem::path machServiceSocket(std::string_view name) {
  validateServiceName(name);
  return checkedSocket(socketDirectory() / (std::string(name) + ".sock"));
}

std::filesystem::path bundledServiceSocket(std::string_view name, pid_t app) {
  validateServiceName(name);
  return checkedSocket(socketDirectory() / (std::string(name) + "@" + std::to_string(app) + ".sock"));
}

namespace {

struct PrivilegedSettings {
  std::mutex mutex;
  std::optional<PrivilegedServices> services;
};
PrivilegedSettings& privilegedSettings() {
  static PrivilegedSettings* const instance = new PrivilegedSettings();  // lives as long as the process
  return *instance;
}

/// Why `folder` may not hold privileged services' sockets, or nothing.
std::optional<std::string> privilegedFolderFault(const std::filesystem::path& folder, uid_t user) {
  const std::string named = "The privileged XPC socket folder " + folder.string();
  struct stat status {};
  // `lstat` looks at the entry itself; `stat` would follow a symbolic link, and the link check
  // below would never see one.
  if (::lstat(folder.c_str(), &status) != 0) {
    return "Cannot inspect the privileged XPC socket folder " + folder.string() + ": " + systemErrorText(errno);
  }
  if (S_ISLNK(status.st_mode)) return named + " is a symbolic link";
  if (!S_ISDIR(status.st_mode)) return named + " is not a directory";
  if (status.st_uid != user) {
    return named + " belongs to user " + std::to_string(status.st_uid) + ", not to user " + std::to_string(user);
  }
  // 022 masks the write bits of group and others: 0755 passes, while 0775 leaves 020 and is
  // refused.
  if ((status.st_mode & 022) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return named + " has mode " + mode + ": others than its owner may write it";
  }
  return std::nullopt;
}

}  // namespace

void setPrivilegedServices(std::optional<PrivilegedServices> services) {
  PrivilegedSettings& settings = privilegedSettings();
  std::lock_guard lock(settings.mutex);
  settings.services = std::move(services);
}

PrivilegedServices privilegedServices() {
  PrivilegedSettings& settings = privilegedSettings();
  std::lock_guard lock(settings.mutex);
  // Returns a copy made under the lock, so a later change of the settings does not alter what the
  // caller holds.
  return settings.services.value_or(PrivilegedServices{});
}

std::filesystem::path privilegedSocketDirectory(const PrivilegedServices& services, bool create) {
  const std::filesystem::path& folder = services.directory;
  // An existing folder is no error here, because the check below judges old and new folders alike.
  if (create && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    failDirectory("Cannot create the privileged XPC socket folder " + folder.string() + ": " + systemErrorText(errno));
  }
  if (auto fault = privilegedFolderFault(folder, services.user)) failDirectory(*fault);
  return folder;
}

std::filesystem::path privilegedServiceSocket(std::string_view name, const PrivilegedServices& services) {
  validateServiceName(name);
  return checkedSocket(privilegedSocketDirectory(services) / (std::string(name) + ".sock"));
}

std::filesystem::path lockFileFor(const std::filesystem::path& socket) {
  std::filesystem::path lock = socket;
  // Appends to the file name without a separator: "a.sock" gives "a.sock.lock".
  lock += ".lock";
  return lock;
}

}  // namespace platform::xpc
