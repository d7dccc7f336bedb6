#pragma once
// Reads newline-delimited text from a descriptor on a thread of its own,
// which waits on the descriptor directly: a line that arrives wakes that
// thread and then the task waiting in `nextLine`, with no trip through the
// reactor. When that task runs on a serial executor (an actor) that has
// nothing else to do, the reading thread runs it there and then itself
// (`Executor::runHereIfIdle`), so a line costs one wake-up, not two; jobs
// that reach that actor meanwhile then run on the reading thread as well
// (for a while), rather than on a pool thread woken for them. Lines
// that arrive together are taken one after the other without waiting. Meant
// for a stream that is read for as long as it lasts (a child's output),
// where the cost of each wait matters.
//
//   platform::io::ThreadedLineReader reader(std::move(output), 1024 * 1024);
//   for (;;) {
//     std::optional<std::string> line = co_await reader.nextLine();
//     if (!line) break;  // end of file
//     handle(*line);
//   }
//
// Lines are split as `LineReader` splits them: at "\n" (removed; "\r"
// stays), a last line without "\n" is delivered at the end of file, and a
// line longer than `maximumLineLength` bytes is never buffered: its bytes are
// discarded as they arrive and `nextLine` throws `LineTooLongError` with its
// full length in its place. The thread reads ahead by at most `readSize`
// bytes of lines nobody has taken yet, then waits for the consumer, so a
// fast writer is held back by the pipe instead of filling memory.
//
// A cancelled wait throws `CancellationError` and takes nothing: the next
// call goes on where it stopped. A failed read ends the reading: that call
// and every later one throw its `IOError`. After `close()` calls throw
// `IOError` (EBADF). One task at a time calls `nextLine`.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/IO/LineReader.hpp"

namespace platform::io {

namespace detail {
class ThreadedLineReaderState;
}  // namespace detail

class ThreadedLineReader {
 public:
  /// Starts the thread that reads `descriptor` `readSize` (> 0) bytes at a
  /// time. Throws `IOError` or `std::system_error` when it cannot.
  ThreadedLineReader(FileDescriptor descriptor, std::size_t maximumLineLength,
                     std::size_t readSize = LineReader::defaultReadSize);
  ThreadedLineReader(const ThreadedLineReader&) = delete;
  ThreadedLineReader& operator=(const ThreadedLineReader&) = delete;
  /// Stops the thread, waits for it (unless called on it) and closes the
  /// descriptor. No `nextLine` may still be running.
  ~ThreadedLineReader();

  /// The next line without its "\n", or empty at end of file.
  Async<std::optional<std::string>> nextLine();

  /// From any thread: stops reading and closes the descriptor (on the
  /// reading thread, never under a read in progress). A waiting `nextLine`
  /// and every later one throw `IOError` (EBADF). Closing twice does nothing.
  void close() noexcept;

  std::size_t maximumLineLength() const noexcept { return maximumLineLength_; }

 private:
  std::size_t maximumLineLength_;
  std::shared_ptr<detail::ThreadedLineReaderState> state_;
  std::thread thread_;
};

}  // namespace platform::io
