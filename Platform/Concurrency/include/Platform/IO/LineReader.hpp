#pragma once
// Reads newline-delimited text (one JSON message per line) from a descriptor.
//
//   platform::io::LineReader reader(std::move(output), 1024 * 1024);
//   for (;;) {
//     std::optional<std::string> line = co_await reader.nextLine();
//     if (!line) break;  // end of file
//     handle(*line);
//   }
//
// A line ends at "\n", which is removed; nothing else is ("\r" stays part of
// the line). A last line without "\n" at end of file is delivered too. A line
// longer than `maximumLineLength` bytes is never buffered: its bytes are
// discarded as they arrive, and once its end is reached `nextLine` throws
// `LineTooLongError` with its full length; the next call goes on with the
// following line. Memory stays bounded by the limit plus one read buffer.
// Errors of the descriptor (`IOError`) and cancellation (`CancellationError`)
// leave the reader as it was: a later call goes on where it stopped.
// One task at a time calls `nextLine`.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/IO/AsyncFileDescriptor.hpp"

namespace platform::io {

/// A line longer than the reader's limit was skipped.
class LineTooLongError : public std::runtime_error {
 public:
  LineTooLongError(std::size_t length, std::size_t limit);

  /// The length of the skipped line in bytes, without its "\n".
  std::size_t length() const noexcept { return length_; }
  std::size_t limit() const noexcept { return limit_; }

 private:
  std::size_t length_;
  std::size_t limit_;
};

class LineReader {
 public:
  static constexpr std::size_t defaultReadSize = 64 * 1024;

  /// Reads lines of at most `maximumLineLength` bytes (without "\n") from
  /// `descriptor`, `readSize` (> 0) bytes at a time.
  LineReader(AsyncFileDescriptor descriptor, std::size_t maximumLineLength,
             std::size_t readSize = defaultReadSize);

  /// The next line without its "\n", or empty at end of file.
  Async<std::optional<std::string>> nextLine();

  std::size_t maximumLineLength() const noexcept { return maximumLineLength_; }

  /// The descriptor read from (to close it from another task, say).
  AsyncFileDescriptor& descriptor() noexcept { return descriptor_; }

 private:
  AsyncFileDescriptor descriptor_;
  std::size_t maximumLineLength_;
  std::size_t readSize_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  std::string partial_;          // the start of the current line
  bool discarding_ = false;      // the current line is too long
  std::size_t discardedLength_ = 0;
  bool atEnd_ = false;
};

}  // namespace platform::io
