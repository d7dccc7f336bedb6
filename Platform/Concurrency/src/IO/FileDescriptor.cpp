/*
 * Closes an owned descriptor when it is replaced, and makes pipes and socket pairs whose ends are
 * close-on-exec.
 */
#include "Platform/IO/FileDescriptor.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/IO/IOError.hpp"

namespace platform::io {

// A negative number means that nothing is owned, so reset(-1) closes the descriptor and leaves
// this empty.
void FileDescriptor::reset(int descriptor) noexcept {
  if (descriptor_ >= 0) ::close(descriptor_);  // EINTR still closes on Linux: never retry
  descriptor_ = descriptor;
}

PipeEnds makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw IOError(errno, "pipe2");
  return PipeEnds{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

SocketPairEnds makeSocketPair() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw IOError(errno, "socketpair");
  return SocketPairEnds{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

}  // namespace platform::io
