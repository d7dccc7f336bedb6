#include "Updater/TemporaryDirectory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/PrivateRuntimeFolder.hpp"
#include "Updater/UpdaterLogDomain.hpp"

namespace tovel::updater {
namespace temporarydirectory {

namespace fs = std::filesystem;

constexpr const char* kFolderName = "tovel-updater";
constexpr const char* kDescription = "update agent's temporary directory";

[[noreturn]] void failToCreate(const std::string& help, int error) {
  throw pelmora::CommonError(
      pelmora::Log::Domains::updater, "Unable to create the temporary directory",
      {.help = pelmora::Log::Message(help),
       .underlying = pelmora::AnyError(std::system_error(error, std::generic_category(), "mkdir"))});
}

void checkPrivate(const fs::path& folder) {
  if (auto fault = platform::privateFolderFault(folder, kDescription)) {
    throw pelmora::CommonError(pelmora::Log::Domains::updater, "The temporary directory is not private",
                               {.help = pelmora::Log::Message(*fault)});
  }
}

/// Makes `folder` and the folders above it that are missing (the ones above
/// with the umask's mode, `folder` itself with 0700); the errno of the first
/// step that failed, else 0.
int makeFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder.parent_path(), error);
  if (error) return error.value();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

/// The fresh folder this process made in a temporary directory, and that
/// directory.
struct FreshFolder {
  fs::path base;
  fs::path folder;
};

std::mutex freshLock;
std::optional<FreshFolder> fresh;

/// A folder of this process's own in the temporary directory, made by
/// `mkdtemp` on first use (and again when the temporary directory changed
/// or the folder is gone).
fs::path freshFolder(const std::string& cacheFailure) {
  const fs::path base = platform::FileManager::userDirectory(platform::SearchPathDirectory::temporary);
  std::lock_guard lock(freshLock);
  if (fresh && fresh->base == base && !platform::privateFolderFault(fresh->folder, kDescription)) {
    return fresh->folder;
  }
  std::string pattern = (base / (std::string(kFolderName) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    const int error = errno;
    failToCreate(cacheFailure + "; " + base.string() + ": " + std::strerror(error), error);
  }
  fresh = FreshFolder{base, fs::path(pattern)};
  return fresh->folder;
}

}  // namespace temporarydirectory

using namespace temporarydirectory;

std::filesystem::path temporaryDirectory() {
  const fs::path caches = platform::FileManager::userDirectory(platform::SearchPathDirectory::caches);
  const fs::path folder = caches / kFolderName;
  int error = ENOENT;
  if (caches.is_absolute()) {
    error = makeFolder(folder);
    if (error == 0) {
      checkPrivate(folder);
      return folder;
    }
  }
  const fs::path made = freshFolder(folder.string() + ": " + std::strerror(error));
  checkPrivate(made);
  return made;
}

}  // namespace tovel::updater
