/*
 * Creates or opens a file and holds an exclusive flock on it for the object's lifetime, waiting
 * while another holder has it; a failure is kept as an errno value with the descriptor at -1.
 */
#include "Platform/Foundation/ExclusiveFileLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& path, bool followSymlinks) {
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (followSymlinks ? 0 : O_NOFOLLOW);
  descriptor_ = ::open(path.c_str(), flags, 0600);
  if (descriptor_ < 0) {
    error_ = errno;
    return;
  }
  while (::flock(descriptor_, LOCK_EX) != 0) {
    // A signal may interrupt the wait, which then starts again.
    if (errno == EINTR) continue;
    error_ = errno;
    ::close(descriptor_);
    descriptor_ = -1;
    return;
  }
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace platform
