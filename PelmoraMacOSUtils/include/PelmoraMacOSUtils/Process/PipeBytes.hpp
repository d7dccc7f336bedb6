#pragma once
// The bytes arriving at a pipe's reading end, as an asynchronous sequence
// that ends when the writing side is closed.
//
//   auto iterator = NSPipe::bytes(pipe).makeAsyncIterator();
//   for (;;) {
//     std::optional<std::uint8_t> byte = co_await iterator.next();
//     if (!byte) break;
//     ...
//   }
//
// Bytes are taken from the pipe as they arrive and buffered without limit,
// so a slow consumer never blocks the writer. When the sequence ends (the end
// of file, a failed read, or the consumer's task cancelled or its iterator
// dropped) the reading handle's readability handler is removed. One iterator
// reads a pipe at a time: a later one takes the pipe over, and the earlier
// one's sequence then ends without disturbing it.

#include <cstdint>
#include <memory>
#include <utility>

#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Process/FileHandle.hpp"

namespace pelmora::NSPipe {

class AsyncBytes {
 public:
  using Element = std::uint8_t;
  using Iterator = platform::AsyncStream<std::uint8_t>::Iterator;

  explicit AsyncBytes(std::shared_ptr<platform::Pipe> pipe) : pipe(std::move(pipe)) {}

  std::shared_ptr<platform::Pipe> pipe;

  /// Starts reading and returns the iterator.
  Iterator makeAsyncIterator() const;
};

/// The bytes of `pipe`.
inline AsyncBytes bytes(std::shared_ptr<platform::Pipe> pipe) { return AsyncBytes(std::move(pipe)); }

}  // namespace pelmora::NSPipe
