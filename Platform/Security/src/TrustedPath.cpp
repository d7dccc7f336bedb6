/*
 * Explains why a path could be altered by someone other than root or the effective user, or gives
 * nullopt when it finds no reason. The path is first resolved through its symbolic links; then the
 * item and each folder up to the root are checked for owner and write bits.
 */
#include "Platform/Security/TrustedPath.hpp"

#include <unistd.h>

#include <cstdlib>

namespace platform {

std::optional<std::string> untrustedItemReason(const struct stat& status, const std::string& path) {
  const uid_t user = ::geteuid();
  if (status.st_uid != 0 && status.st_uid != user) return "Not owned by root or the current user: " + path;
  const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
  // A sticky folder such as /tmp (mode 1777) passes, since others cannot rename or delete entries
  // there that they do not own.
  if (!sticky && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "Writable by group or others: " + path;
  return std::nullopt;
}

std::optional<std::string> untrustedFoldersAbove(const std::filesystem::path& path) {
  // The path must be absolute, so that the climb ends at the root, which is itself checked.
  for (auto folder = path.parent_path();; folder = folder.parent_path()) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return "Cannot inspect: " + folder.string();
    if (auto reason = untrustedItemReason(status, folder.string())) return reason;
    if (folder == folder.root_path()) return std::nullopt;
  }
}

std::optional<std::string> untrustedPathReason(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return "Cannot resolve: " + path.string();
  const std::filesystem::path real(resolved);
  ::free(resolved);
  struct stat status {};
  if (::lstat(real.c_str(), &status) != 0) return "Cannot inspect: " + real.string();
  if (auto reason = untrustedItemReason(status, real.string())) return reason;
  if (real == real.root_path()) return std::nullopt;
  return untrustedFoldersAbove(real);
}

}  // namespace platform
