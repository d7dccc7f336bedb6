#pragma once
// An exclusive `flock` of a lock file, held while the value lives, shared
// with every other process that locks the same file:
//
//   const ExclusiveFileLock lock(folder / "state.lock");
//   if (!lock.held()) return failed(lock.error());
//
// The file is opened (created 0600 when missing) and waited for; closing it
// at the end releases the lock.

#include <filesystem>

namespace platform {

class ExclusiveFileLock {
 public:
  /// `followSymlinks` false refuses a lock file that is a symbolic link.
  explicit ExclusiveFileLock(const std::filesystem::path& path, bool followSymlinks = true);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  bool held() const noexcept { return descriptor_ >= 0; }
  /// The errno of the open or the lock that failed; 0 while held.
  int error() const noexcept { return error_; }

 private:
  int descriptor_ = -1;
  int error_ = 0;
};

}  // namespace platform
