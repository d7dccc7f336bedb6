#pragma once
// Writes to pipes without SIGPIPE: a write to a pipe whose reader is gone
// raises SIGPIPE in the writing thread, which would end the process (sockets
// avoid it with MSG_NOSIGNAL, pipes cannot). A thread that writes pipes
// blocks the signal once, for good, so such a write only fails with EPIPE;
// after that failure the signal it raised is taken away, so none stays
// pending for the thread.
//
//   platform::io::blockSigpipeOnThisThread();
//   if (::write(pipe, data, size) < 0 && errno == EPIPE) platform::io::discardRaisedSigpipe();
//
// Blocking once costs one system call per thread instead of two or four per
// write. Children started by `platform::Process` begin with an empty signal
// mask whatever the launching thread blocks.

namespace platform::io {

/// Blocks SIGPIPE on the calling thread (a system call the first time only).
void blockSigpipeOnThisThread() noexcept;

/// After a write failed with EPIPE on this thread: takes away the SIGPIPE it
/// left pending.
void discardRaisedSigpipe() noexcept;

}  // namespace platform::io
