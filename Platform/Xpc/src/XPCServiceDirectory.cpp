#include "Platform/Xpc/XPCServiceDirectory.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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
  if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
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

std::filesystem::path lockFileFor(const std::filesystem::path& socket) {
  std::filesystem::path lock = socket;
  lock += ".lock";
  return lock;
}

}  // namespace platform::xpc
