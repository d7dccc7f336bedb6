#pragma once
// The process-wide machinery under XPC sessions and listeners: one I/O
// thread that runs every socket operation, and a small pool that runs the
// handlers of sessions without a target queue, each session on a strand of
// its own. Started on first use and kept for the life of the process.

#include <boost/asio/io_context.hpp>

#include "Platform/Xpc/XPCSession.hpp"

namespace platform::xpc {

class Runtime {
 public:
  static Runtime& shared();

  boost::asio::io_context& io() noexcept { return io_; }
  /// Whether the calling thread is the I/O thread.
  bool onIOThread() const noexcept;
  /// A new serial queue on the handler pool.
  XPCHandlerQueue makeSerialQueue();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  Runtime();
  boost::asio::io_context io_;
  boost::asio::io_context handlers_;
};

/// Counts the frames on their way to a socket (`OutgoingFrame`); kept apart
/// from the runtime, so that a process that never made one need not start it
/// to learn that nothing is pending.
void pendingWriteBegan() noexcept;
void pendingWriteEnded() noexcept;

}  // namespace platform::xpc
