/*
 * Works out where a per-user folder lies, creates it when missing and then checks its type, owner
 * and mode. The checked function throws at the first failure, while the fault function only
 * returns the text. A folder that already exists is judged as found; its mode is not changed.
 */
#include "Platform/PrivateRuntimeFolder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

[[noreturn]] void failFolder(std::string detail) { throw PrivateRuntimeFolderError(std::move(detail)); }

std::string errnoText(int code) {
  char buffer[256];
  // This is the GNU form, which may return a fixed string and leave the buffer unused, so only the
  // returned pointer counts.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return text;
}

}  // namespace

std::filesystem::path privateRuntimeFolderLocation(std::string_view name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / std::string(name);
  std::error_code ignored;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
  if (temporary.empty()) temporary = "/tmp";
  // The user number keeps users apart in a shared directory: "demo" for user 1000 becomes
  // "/tmp/demo-1000".
  return temporary / (std::string(name) + "-" + std::to_string(::geteuid()));
}

std::filesystem::path checkedPrivateRuntimeFolder(std::string_view name, std::string_view description) {
  const std::filesystem::path folder = privateRuntimeFolderLocation(name);
  // EEXIST may mean a folder from an earlier run or something else of that name; the check below
  // decides.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    failFolder("Cannot create the " + std::string(description) + " " + folder.string() + ": " + errnoText(errno));
  }
  if (auto fault = privateFolderFault(folder, description)) failFolder(*fault);
  return folder;
}

std::optional<std::string> privateFolderFault(const std::filesystem::path& folder, std::string_view description) {
  const std::string named = "The " + std::string(description) + " " + folder.string();
  struct stat status {};
  // lstat looks at a link itself; stat would follow it and the symbolic link test could never
  // hold.
  if (::lstat(folder.c_str(), &status) != 0) {
    return "Cannot inspect the " + std::string(description) + " " + folder.string() + ": " + errnoText(errno);
  }
  if (S_ISLNK(status.st_mode)) return named + " is a symbolic link";
  if (!S_ISDIR(status.st_mode)) return named + " is not a directory";
  if (status.st_uid != ::geteuid()) return named + " belongs to user " + std::to_string(status.st_uid);
  // Keeps the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0.
  if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return named + " has mode " + mode + ", not 0700";
  }
  return std::nullopt;
}

}  // namespace platform
