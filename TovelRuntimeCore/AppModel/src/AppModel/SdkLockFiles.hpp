#pragma once
// The SDK store's whole-file locks (flock). Every lock is requested without
// waiting: a lock held elsewhere is a failure the caller handles at once.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace tovel::appmodel {

/// Opens the lock file for reading and writing (creating it empty when
/// `create` is set and it is missing); -1 when that fails.
inline int openLockFile(const std::filesystem::path& lockURL, bool create) {
  const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd;
  do {
    fd = ::open(lockURL.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

/// Takes `operation` (LOCK_SH or LOCK_EX) on the open file without waiting.
inline bool tryLock(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

inline void unlockAndClose(int fd) {
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

/// Opens (creating when missing) the lock file and takes the lock; -1 when
/// any step fails, with nothing left open.
inline int openAndLock(const std::filesystem::path& lockURL, int operation) {
  const int fd = openLockFile(lockURL, true);
  if (fd < 0) return -1;
  if (!tryLock(fd, operation)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// A lock held on an open lock file, given up (unlock, then close) when the
/// holder goes away.
class HeldFileLock {
 public:
  HeldFileLock() = default;
  explicit HeldFileLock(int fd) : fd_(fd) {}
  ~HeldFileLock() { reset(); }
  HeldFileLock(const HeldFileLock&) = delete;
  HeldFileLock& operator=(const HeldFileLock&) = delete;

  /// Gives up the lock held so far and holds `fd`'s instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) unlockAndClose(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tovel::appmodel
