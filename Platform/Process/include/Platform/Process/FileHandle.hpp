#pragma once
// File handles and pipes: the ends a child process's standard streams are
// connected to.
//
//   auto pipe = platform::Pipe::make();
//   process->setStandardOutput(pipe);        // the child writes, we read
//   process->launch();                       // closes our copy of the child's end
//   platform::Data all = pipe->fileHandleForReading()->readDataToEndOfFile();
//
// A handle owns one descriptor (close-on-exec, like every descriptor we
// open) and closes it when closed or destroyed. Reads and writes block the
// calling thread; a readability handler is the way to be told of data
// without blocking: it is called on a pool thread each time data (or the end
// of file) has arrived, and reads it with `availableData()`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/IO/FileDescriptor.hpp"

namespace platform {

class FileHandle : public std::enable_shared_from_this<FileHandle> {
 public:
  using ReadabilityHandler = std::function<void(FileHandle&)>;

  /// Adopts `descriptor`.
  static std::shared_ptr<FileHandle> make(io::FileDescriptor descriptor);
  /// "/dev/null", opened for reading and writing. Throws `platform::Error`
  /// (POSIX domain) when it cannot be opened.
  static std::shared_ptr<FileHandle> nullDevice();

  explicit FileHandle(io::FileDescriptor descriptor);
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  /// The descriptor number; -1 once closed.
  int fileDescriptor() const;

  /// Removes the readability handler and closes the descriptor. Closing a
  /// closed handle does nothing. Throws `platform::Error` (POSIX domain) when
  /// close(2) reports a failure; the descriptor is released all the same.
  void close();

  /// Removes the readability handler and hands the descriptor over; the
  /// handle is closed afterwards.
  io::FileDescriptor takeDescriptor();

  /// The bytes available now: inside a readability handler those that have
  /// arrived (empty at the end of file); elsewhere it waits until at least one
  /// byte or the end of file arrives. Throws `platform::Error` (POSIX domain)
  /// when the read fails (EBADF once closed).
  Data availableData();

  /// Every byte up to the end of file. Throws as `availableData`.
  Data readDataToEndOfFile();

  /// Writes all of `bytes`. A pipe whose reader is gone gives EPIPE (SIGPIPE
  /// is ignored while the write runs). Throws `platform::Error` (POSIX domain).
  void write(std::span<const std::uint8_t> bytes);
  void write(const Data& data) { write(data.bytes()); }

  /// Installs `handler` (replacing the one before), or removes it when empty.
  /// While one is installed, a watcher takes the arriving bytes and calls it
  /// after each arrival, one call at a time; at the end of file it is called
  /// until `availableData()` has returned the end (once when it does not
  /// read), then the watching stops. While watched, the descriptor is
  /// non-blocking. Returns the installation's number for
  /// `removeReadabilityHandler` (0 when removing).
  std::uint64_t setReadabilityHandler(ReadabilityHandler handler);
  /// Removes the handler installed as `installation`, unless another has
  /// replaced it since.
  void removeReadabilityHandler(std::uint64_t installation);
  /// Whether a handler is installed.
  bool hasReadabilityHandler() const;

 private:
  struct Watch;
  struct WatchAccess;
  void startWatch(const std::shared_ptr<Watch>& watch);
  Async<void> watchLoop(std::shared_ptr<Watch> watch);
  /// Calls the handler of `watch` if it is still the current one; false
  /// when it was replaced or removed.
  bool deliver(const std::shared_ptr<Watch>& watch);
  /// Moves what the replaced `watch` took and its handler left to the
  /// current watch.
  void handOverLocked(Watch& watch);

  mutable std::mutex mutex_;
  io::FileDescriptor descriptor_;
  std::shared_ptr<Watch> watch_;
  std::uint64_t installations_ = 0;
};

/// A one-way channel: bytes written to `fileHandleForWriting()` are read from
/// `fileHandleForReading()`. Both ends are close-on-exec.
class Pipe {
 public:
  /// A new pipe. Throws `io::IOError` when none can be made.
  static std::shared_ptr<Pipe> make();

  const std::shared_ptr<FileHandle>& fileHandleForReading() const noexcept { return reading_; }
  const std::shared_ptr<FileHandle>& fileHandleForWriting() const noexcept { return writing_; }

  Pipe(std::shared_ptr<FileHandle> reading, std::shared_ptr<FileHandle> writing) noexcept
      : reading_(std::move(reading)), writing_(std::move(writing)) {}

 private:
  std::shared_ptr<FileHandle> reading_;
  std::shared_ptr<FileHandle> writing_;
};

}  // namespace platform
