/*
 * Loads the user's TLS-style identities from a private folder of PEM or PKCS#12 files.
 * `copyAllIdentities` checks the folder, collects and sorts the file names, then takes each file
 * through `readPrivateFile` and `parseIdentity`. A fault in the folder ends the query with
 * `errSecInvalidKeychain`, while a fault in one file is logged and costs just that file.
 */
#include "Platform/Keychain/Keychain.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Logging/UnifiedLog.hpp"

namespace platform {
namespace keychain {

/// Larger files are no identity of ours.
constexpr std::size_t maximumIdentityFileSize = 1024 * 1024;

const Logger& log() {
  static const Logger logger("tovel.platform.keychain", "identities");
  return logger;
}

void skip(const std::string& name, std::string_view reason) {
  log().log(OSLogType::error, "Skipped identity file \"" + name + "\": " + std::string(reason));
}

// Owner and mode must both fit: with the effective user as owner, 0600 passes, while 0640 leaves
// the group read bit set and fails.
bool isPrivate(const struct stat& status) {
  return status.st_uid == geteuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

/// The bytes of `path` when it is a private regular file of the user's;
/// else none, after saying why.
std::optional<std::string> readPrivateFile(const std::filesystem::path& path, const std::string& name) {
  // `O_NOFOLLOW` makes a symbolic link fail with `ELOOP`, and `O_NONBLOCK` keeps a FIFO from
  // hanging the open until a writer comes. The checks below use the descriptor, so they describe
  // the very file that is read even if the path is swapped meanwhile.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    skip(name, errno == ELOOP ? "a symbolic link" : std::string("cannot be opened: ") + std::strerror(errno));
    return std::nullopt;
  }
  struct stat status {};
  std::optional<std::string> contents;
  if (::fstat(descriptor, &status) != 0) {
    skip(name, "cannot be read");
  } else if (!S_ISREG(status.st_mode)) {
    skip(name, "not a regular file");
  } else if (!isPrivate(status)) {
    skip(name, "readable or writable by others, or not the user's");
  } else if (static_cast<std::size_t>(status.st_size) > maximumIdentityFileSize) {
    skip(name, "too large");
  } else {
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    // A read may deliver fewer bytes than asked for, so the loop goes on from `done`. A file that
    // shrank after `fstat` ends early and is skipped rather than returned cut short.
    while (done < bytes.size()) {
      const ssize_t count = ::read(descriptor, bytes.data() + done, bytes.size() - done);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      done += static_cast<std::size_t>(count);
    }
    if (done == bytes.size()) {
      contents = std::move(bytes);
    } else {
      skip(name, "cannot be read");
    }
  }
  ::close(descriptor);
  return contents;
}

SecIdentityRef parseIdentity(const std::string& bytes) {
  if (bytes.find("-----BEGIN ") != std::string::npos) return SecIdentity::fromPEM(bytes);
  return SecIdentity::fromPKCS12(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace keychain

std::filesystem::path Keychain::identitiesFolder() {
  return FileManager::userDirectory(SearchPathDirectory::applicationSupport) / "tovel-keychain" / "identities";
}

IdentityQuery Keychain::copyAllIdentities() { return copyAllIdentities(identitiesFolder()); }

IdentityQuery Keychain::copyAllIdentities(const std::filesystem::path& folder) {
  IdentityQuery result;
  struct stat status {};
  // `lstat` does not follow a link in the folder's own place, so a linked folder fails the
  // directory check below. A missing folder is no fault and returns the result untouched.
  if (::lstat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return result;
    result.status = errSecInvalidKeychain;
    return result;
  }
  if (!S_ISDIR(status.st_mode) || !keychain::isPrivate(status)) {
    keychain::log().log(OSLogType::error, "The identities folder is not a private folder of the user's");
    result.status = errSecInvalidKeychain;
    return result;
  }
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (!name.empty() && name.front() != '.') names.push_back(std::move(name));
  }
  // A listing that broke off midway is dropped whole, so a partial set of identities never passes
  // for the full one.
  if (error) {
    result.status = errSecInvalidKeychain;
    return result;
  }
  // Directory order is unspecified; sorting by bytes gives a repeatable order, with "B.pem" before
  // "a.pem".
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::optional<std::string> bytes = keychain::readPrivateFile(folder / name, name);
    if (!bytes) continue;
    try {
      result.identities.push_back(keychain::parseIdentity(*bytes));
    } catch (const std::exception& failure) {
      keychain::skip(name, failure.what());
    }
    std::fill(bytes->begin(), bytes->end(), '\0');
  }
  // A folder that exists but yields no usable identity answers not found, even when files were
  // skipped.
  result.status = result.identities.empty() ? errSecItemNotFound : errSecSuccess;
  return result;
}

}  // namespace platform
