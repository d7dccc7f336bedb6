/*
 * Checks whether accounts other than root and the current user could alter a file or the way to
 * it. The path is resolved first, then the item and each parent up to the root are inspected; the
 * first problem is returned as text, and nothing means none was found.
 */
#include "Platform/Foundation/TrustedPath.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

std::optional<std::string> untrustedItemStatus(const struct stat& status, const std::string& path) {
  const uid_t user = ::geteuid();
  if (status.st_uid != 0 && status.st_uid != user) return "Not owned by root or the current user: " + path;
  // In a sticky directory, users cannot remove or rename entries of others, so mode 1777 passes
  // while 0775 without the bit is refused.
  const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
  if (!sticky && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "Writable by group or others: " + path;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> untrustedPathReason(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return "Cannot resolve: " + path.string();
  const std::filesystem::path real(resolved);
  ::free(resolved);
  for (auto item = real;; item = item.parent_path()) {
    struct stat status {};
    if (::lstat(item.c_str(), &status) != 0) return "Cannot inspect: " + item.string();
    if (auto reason = untrustedItemStatus(status, item.string())) return reason;
    // The parent of the root is the root itself, so the loop has to stop here.
    if (item == item.root_path()) return std::nullopt;
  }
}

}  // namespace platform
