#pragma once
// Owned file descriptors, and the pipes and socket pairs that connect this
// process with its children.
//
//   platform::io::PipeEnds pipe = platform::io::makePipe();
//   // give pipe.writeEnd.get() to a child as its standard output, then:
//   pipe.writeEnd.reset();
//   platform::io::AsyncFileDescriptor output(std::move(pipe.readEnd));

namespace platform::io {

/// Owns one descriptor and closes it when destroyed (move-only).
class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  explicit FileDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  /// The descriptor number, or -1.
  int get() const noexcept { return descriptor_; }
  bool isValid() const noexcept { return descriptor_ >= 0; }
  explicit operator bool() const noexcept { return isValid(); }

  /// Gives up ownership without closing.
  int release() noexcept {
    int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }
  /// Closes the owned descriptor (if any) and owns `descriptor` instead.
  void reset(int descriptor = -1) noexcept;

 private:
  int descriptor_ = -1;
};

/// The two ends of a pipe: bytes written to `writeEnd` are read from
/// `readEnd`.
struct PipeEnds {
  FileDescriptor readEnd;
  FileDescriptor writeEnd;
};

/// Two connected Unix-domain stream sockets; each end reads what the other
/// writes.
struct SocketPairEnds {
  FileDescriptor first;
  FileDescriptor second;
};

/// A new pipe. Both ends are close-on-exec (a child gets an end only by
/// having it duplicated onto one of its own descriptors) and blocking until
/// adopted by an `AsyncFileDescriptor`. Throws `IOError`.
PipeEnds makePipe();

/// A new pair of connected Unix-domain stream sockets, close-on-exec and
/// blocking as `makePipe`. Throws `IOError`.
SocketPairEnds makeSocketPair();

}  // namespace platform::io
