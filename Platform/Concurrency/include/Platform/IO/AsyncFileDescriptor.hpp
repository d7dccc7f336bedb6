#pragma once
// An owned descriptor (a pipe end, a Unix-domain stream socket) read and
// written without blocking a thread: a read or write that cannot go on waits
// on the reactor thread for the descriptor to become ready.
//
//   platform::io::AsyncFileDescriptor output(std::move(pipe.readEnd));
//   std::array<std::byte, 4096> buffer;
//   std::size_t count = co_await output.read(buffer);  // 0 at end of file
//
// A read or write first tries at once on the calling thread and waits on the
// reactor only when it cannot go on. Besides success it ends in three
// defined ways:
//  - the task is cancelled (before or while it waits): `CancellationError`;
//    a read then took no bytes, and the descriptor stays usable;
//  - the descriptor is closed (`close()`, also from another task while the
//    operation waits): `IOError` with EBADF;
//  - the system call fails: `IOError` with its errno (a write to a pipe or
//    socket whose reader is gone gives EPIPE; it never raises SIGPIPE).
// `close()` never closes the number under a system call in progress, so a
// number reused by a later open is never read or written by mistake.

#include <cstddef>
#include <memory>
#include <span>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/IO/FileDescriptor.hpp"

namespace platform::io {

namespace detail {
class WatchedDescriptor;
}  // namespace detail

class AsyncFileDescriptor {
 public:
  /// A closed descriptor.
  AsyncFileDescriptor() noexcept;
  /// Adopts `descriptor`: makes it non-blocking and watches it on the
  /// reactor. Throws `IOError` when it cannot be (EBADF for an invalid
  /// descriptor).
  explicit AsyncFileDescriptor(FileDescriptor descriptor);
  AsyncFileDescriptor(AsyncFileDescriptor&&) noexcept;
  /// Closes the descriptor held before.
  AsyncFileDescriptor& operator=(AsyncFileDescriptor&&) noexcept;
  AsyncFileDescriptor(const AsyncFileDescriptor&) = delete;
  AsyncFileDescriptor& operator=(const AsyncFileDescriptor&) = delete;
  /// Closes the descriptor. No read or write of it may still be running.
  ~AsyncFileDescriptor();

  /// Reads at least one byte into `buffer` (not empty), waiting until some
  /// are available; returns how many, or 0 at end of file.
  Async<std::size_t> read(std::span<std::byte> buffer);

  /// Writes all of `bytes`, waiting while the descriptor is full. When the
  /// wait is cancelled or fails, a leading part of `bytes` may have been
  /// written already.
  Async<void> writeAll(std::span<const std::byte> bytes);

  /// Closes the descriptor: waiting reads and writes end with `IOError`
  /// (EBADF), later ones fail at once. Callable from any thread while
  /// another task reads or writes; closing twice does nothing. The number is
  /// released shortly afterwards, on the reactor thread.
  void close() noexcept;

  /// False once closed (and for a default-constructed descriptor).
  bool isOpen() const noexcept;

  /// The descriptor number (-1 when there is none); valid until closed.
  int nativeHandle() const noexcept;

 private:
  std::shared_ptr<detail::WatchedDescriptor> watched_;
};

}  // namespace platform::io
