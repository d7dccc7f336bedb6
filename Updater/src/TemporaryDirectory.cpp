#include "Updater/TemporaryDirectory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/PrivateRuntimeFolder.hpp"
#include "Updater/UpdaterLogDomain.hpp"

namespace tovel::updater {

std::filesystem::path temporaryDirectory() {
  const std::filesystem::path folder = platform::FileManager::userDirectory(platform::SearchPathDirectory::temporary) /
                                       ("tovel-updater-" + std::to_string(::geteuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    throw pelmora::CommonError(
        pelmora::Log::Domains::updater, "Unable to create the temporary directory",
        {.help = pelmora::Log::Message(folder.string() + ": " + std::strerror(error)),
         .underlying = pelmora::AnyError(std::system_error(error, std::generic_category(), "mkdir"))});
  }
  if (auto fault = platform::privateFolderFault(folder, "update agent's temporary directory")) {
    throw pelmora::CommonError(pelmora::Log::Domains::updater, "The temporary directory is not private",
                               {.help = pelmora::Log::Message(*fault)});
  }
  return folder;
}

}  // namespace tovel::updater
