#include "Platform/Xpc/XPCServiceDirectory.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/Xpc/XPCRichError.hpp"
#include "XPCConnection.hpp"

namespace platform::xpc {
namespace {

[[noreturn]] void failDirectory(std::string detail) {
  throw XPCRichError(XPCRichError::Kind::connectionInvalid, std::move(detail));
}


std::filesystem::path folderLocation() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / "tovel-xpc";
  std::error_code ignored;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
  if (temporary.empty()) temporary = "/tmp";
  return temporary / ("tovel-xpc-" + std::to_string(::geteuid()));
}

void checkFolder(const std::filesystem::path& folder) {
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) {
    failDirectory("Cannot inspect the XPC socket folder " + folder.string() + ": " + systemErrorText(errno));
  }
  if (S_ISLNK(status.st_mode)) failDirectory("The XPC socket folder " + folder.string() + " is a symbolic link");
  if (!S_ISDIR(status.st_mode)) failDirectory("The XPC socket folder " + folder.string() + " is not a directory");
  if (status.st_uid != ::geteuid()) {
    failDirectory("The XPC socket folder " + folder.string() + " belongs to user " + std::to_string(status.st_uid));
  }
  if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    failDirectory("The XPC socket folder " + folder.string() + " has mode " + mode + ", not 0700");
  }
}

std::filesystem::path checkedSocket(std::filesystem::path path) {
  if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    failDirectory("The XPC socket path " + path.string() + " is too long for a Unix-domain socket");
  }
  return path;
}

}  // namespace

std::filesystem::path socketDirectory() {
  std::filesystem::path folder = folderLocation();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    failDirectory("Cannot create the XPC socket folder " + folder.string() + ": " + systemErrorText(errno));
  }
  checkFolder(folder);
  return folder;
}

void validateServiceName(std::string_view name) {
  const bool allowed = !name.empty() && name.front() != '.' &&
                       name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
                           std::string_view::npos;
  if (!allowed) failDirectory("\"" + std::string(name) + "\" is not a valid XPC service name");
}

std::filesystem::path machServiceSocket(std::string_view name) {
  validateServiceName(name);
  return checkedSocket(socketDirectory() / (std::string(name) + ".sock"));
}

std::filesystem::path bundledServiceSocket(std::string_view name, pid_t app) {
  validateServiceName(name);
  return checkedSocket(socketDirectory() / (std::string(name) + "@" + std::to_string(app) + ".sock"));
}

std::filesystem::path lockFileFor(const std::filesystem::path& socket) {
  std::filesystem::path lock = socket;
  lock += ".lock";
  return lock;
}

}  // namespace platform::xpc
