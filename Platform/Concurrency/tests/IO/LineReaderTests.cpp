/*
 * Feeds `LineReader` through real pipes and compares the lines, the too long errors and the end it
 * reports with what was written. Most tests drain the reader through `readOutcomes`, which turns
 * each result into a string so that a whole stream compares as one vector. The others cover what a
 * stream alone does not show: bytes kept across a cancelled call, a child process as the writer,
 * and a closed descriptor.
 */
#include "Platform/IO/LineReader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IO/IOTesting.hpp"
#include "IO/ReactorWaits.hpp"
#include "Platform/IO/ChildExit.hpp"
#include "Platform/IO/IOError.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform::io {
namespace TOVEL_UNITY_ID {

using platform::testing::runMainUntil;
using platform::testing::runTask;
using testing::bytesOf;
using testing::spawnShell;

/// Every outcome of `nextLine` until the end: "line:<text>", "too long:<length>".
Async<std::vector<std::string>> readOutcomes(LineReader& reader) {
  std::vector<std::string> outcomes;
  for (;;) {
    // The `try` sits inside the loop because a line over the limit does not end the stream: the
    // next call goes on with the line after it. With a limit of 5, "123456\nok\n" gives "too
    // long:6", then "line:ok", then the empty optional that ends the loop. Other errors, such as a
    // cancellation, leave the coroutine and the outcomes so far are lost.
    try {
      std::optional<std::string> line = co_await reader.nextLine();
      if (!line) break;
      outcomes.push_back("line:" + *line);
    } catch (const LineTooLongError& error) {
      outcomes.push_back("too long:" + std::to_string(error.length()));
    }
  }
  co_return outcomes;
}

struct LineCase {
  const char* name;
  std::string input;
  std::vector<std::string> outcomes;  // with a limit of 5 bytes
};

TEST(LineReader, SplitsAtNewlinesAndSkipsLinesOverTheLimitWhateverTheReadSize) {
  const LineCase cases[] = {
      {"plain lines", "a\nbb\n", {"line:a", "line:bb"}},
      {"empty lines", "\n\nx\n", {"line:", "line:", "line:x"}},
      {"last line without newline", "a\nlast", {"line:a", "line:last"}},
      {"nothing", "", {}},
      {"carriage return stays", "ab\r\n", {"line:ab\r"}},
      {"exactly the limit", "12345\n", {"line:12345"}},
      {"one over the limit, then more", "123456\nok\n", {"too long:6", "line:ok"}},
      {"long line between short ones", "a\n" + std::string(40, 'z') + "\nb\n",
       {"line:a", "too long:40", "line:b"}},
      {"long last line without newline", "a\n1234567890", {"line:a", "too long:10"}},
      {"two long lines in a row", "1234567\n12345678\n", {"too long:7", "too long:8"}},
  };
  // Small reads put newlines and the limit on different sides of a read. With size 3, "12345\n"
  // comes as "123" and "45\n" and must still be one line of exactly 5 bytes, while "a\nbb\n" comes
  // as "a\nb" and "b\n", so the start of the second line has to be kept.
  for (const std::size_t readSize : {std::size_t{1}, std::size_t{3}, LineReader::defaultReadSize}) {
    for (const LineCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", read size " + std::to_string(readSize));
      PipeEnds pipe = makePipe();
      {
        AsyncFileDescriptor writer(std::move(pipe.writeEnd));
        // Writing everything before a reader exists works only because these inputs are far
        // smaller than a pipe; a larger one would leave `runTask` waiting for space that nobody
        // makes.
        runTask([&writer, &c]() -> Async<void> { co_await writer.writeAll(bytesOf(c.input)); });
      }  // closed: the reader sees the end after the input
      LineReader reader(AsyncFileDescriptor(std::move(pipe.readEnd)), 5, readSize);
      EXPECT_EQ(runTask([&reader]() -> Async<std::vector<std::string>> { co_return co_await readOutcomes(reader); }),
                c.outcomes);
    }
  }
}

TEST(LineReader, AHugeLineIsSkippedAsItArrivesAndReadingGoesOn) {
  PipeEnds pipe = makePipe();
  auto writer = std::make_shared<AsyncFileDescriptor>(std::move(pipe.writeEnd));
  const std::string input = "first\n" + std::string(4 << 20, '{') + "\nnext\n";  // far more than a pipe holds
  // Writing has to overlap with reading, since the pipe fills long before the 4194304 braces are
  // through. The task holds `input` by reference, so it must end before this test returns; the
  // `waitFor` at the end sees to that. Closing the writer is what gives the reader its end.
  Task<void> writing([writer, &input]() -> Async<void> {
    co_await writer->writeAll(bytesOf(input));
    writer->close();
  });
  LineReader reader(AsyncFileDescriptor(std::move(pipe.readEnd)), 1024);
  EXPECT_EQ(runTask([&reader]() -> Async<std::vector<std::string>> { co_return co_await readOutcomes(reader); }),
            (std::vector<std::string>{"line:first", "too long:" + std::to_string(4 << 20), "line:next"}));
  MainRunLoop::waitFor(writing);
}

TEST(LineReader, ACancelledWaitKeepsTheStartOfTheLine) {
  const std::size_t waitsBefore = detail::reactorWaitCount();
  PipeEnds pipe = makePipe();
  auto writer = std::make_shared<AsyncFileDescriptor>(std::move(pipe.writeEnd));
  auto reader = std::make_shared<LineReader>(AsyncFileDescriptor(std::move(pipe.readEnd)), 100);
  runTask([writer]() -> Async<void> { co_await writer->writeAll(bytesOf("par")); });
  Task<std::optional<std::string>> waiting([reader]() -> Async<std::optional<std::string>> {
    co_return co_await reader->nextLine();
  });
  // "par" was written before the task began, so the call that now waits has the start of a line
  // and no newline to finish it.
  runMainUntil([waitsBefore] { return detail::reactorWaitCount() == waitsBefore + 1; });
  waiting.cancel();
  EXPECT_THROW(MainRunLoop::waitFor(waiting), CancellationError);

  // Only "tial\n" is written here, so "partial" can come out only if the cancelled call lost none
  // of the first three bytes.
  auto line = runTask([reader, writer]() -> Async<std::optional<std::string>> {
    co_await writer->writeAll(bytesOf("tial\n"));
    co_return co_await reader->nextLine();
  });
  EXPECT_EQ(line, "partial");
}

TEST(LineReader, ReadsTheLinesOfAChildProcessThenItsExitStatus) {
  PipeEnds pipe = makePipe();
  // The doubled backslashes reach the shell as `\n` inside single quotes, and `printf` turns them
  // into newlines. The last piece has none, so it is ended by the child's exit.
  const pid_t pid = spawnShell("printf '{\"id\":1}\\n{\"id\":2}\\nno newline'; exit 3", -1, pipe.writeEnd.get());
  pipe.writeEnd.reset();  // the child holds the only write end now
  auto reader = std::make_shared<LineReader>(AsyncFileDescriptor(std::move(pipe.readEnd)), 1024);
  auto lines = runTask([reader]() -> Async<std::vector<std::string>> { co_return co_await readOutcomes(*reader); });
  EXPECT_EQ(lines, (std::vector<std::string>{"line:{\"id\":1}", "line:{\"id\":2}", "line:no newline"}));
  EXPECT_EQ(runTask([pid]() -> Async<ExitStatus> { co_return co_await waitForChildExit(pid); }),
            ExitStatus::exited(3));
}

TEST(LineReader, ADescriptorErrorReachesTheCaller) {
  LineReader reader(AsyncFileDescriptor(makePipe().readEnd), 10);
  // Closed before the first read, so the EBADF has to come out of `nextLine` itself rather than
  // look like the end of the input.
  reader.descriptor().close();
  try {
    runTask([&reader]() -> Async<std::optional<std::string>> { co_return co_await reader.nextLine(); });
    FAIL() << "read from a closed descriptor";
  } catch (const IOError& error) {
    EXPECT_EQ(error.errnoValue(), EBADF);
  }
}

}  // namespace
}  // namespace platform::io
