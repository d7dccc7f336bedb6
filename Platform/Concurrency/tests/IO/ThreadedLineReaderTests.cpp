/*
 * Checks `ThreadedLineReader`, which reads a pipe on a thread of its own and hands lines to tasks
 * that await `nextLine`. The first tests hold it to the same splitting rules as `LineReader`; the
 * next ones cover cancellation, closing and how far it reads ahead. The last two look at which
 * thread goes on with an actor's coroutine when a line arrives, comparing thread names. That
 * depends on a race, so they repeat the attempt until the reading thread is the one that took the
 * result.
 */
#include "Platform/IO/ThreadedLineReader.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IO/IOTesting.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/IO/AsyncFileDescriptor.hpp"
#include "Platform/IO/IOError.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform::io {
namespace TOVEL_UNITY_ID {

using platform::testing::runMainUntil;
using platform::testing::runTask;
using testing::bytesOf;

/// Every outcome of `nextLine` until the end: "line:<text>", "too long:<length>".
Async<std::vector<std::string>> readOutcomes(ThreadedLineReader& reader) {
  std::vector<std::string> outcomes;
  for (;;) {
    // A too long line is recorded and the loop goes on, since the reader is still usable after
    // that error. The empty optional ends it; an IOError or a cancellation passes through to the
    // caller.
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

// Goes on after short writes, from the first byte not yet accepted. It blocks while the pipe is
// full, so text larger than the pipe needs a reader already at work on another thread. A failed
// assertion returns from this helper only, not from the test that called it.
void writeAllBlocking(int descriptor, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
    ASSERT_GT(count, 0) << std::strerror(errno);
    written += static_cast<std::size_t>(count);
  }
}

struct ThreadedLineCase {
  const char* name;
  std::string input;
  std::vector<std::string> outcomes;  // with a limit of 5 bytes
};

TEST(ThreadedLineReader, SplitsAsTheLineReaderWhateverTheReadSize) {
  const ThreadedLineCase cases[] = {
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
  // The outcomes must not depend on how the bytes are cut up. With size 1 the 40 z's come in 40
  // separate reads, far past the limit of 5, and the error must still report a length of 40.
  for (const std::size_t readSize : {std::size_t{1}, std::size_t{3}, LineReader::defaultReadSize}) {
    for (const ThreadedLineCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", read size " + std::to_string(readSize));
      PipeEnds pipe = makePipe();
      // The input goes in before the reader exists, which these few bytes allow because they fit
      // in the pipe.
      writeAllBlocking(pipe.writeEnd.get(), c.input);
      pipe.writeEnd.reset();  // the reader sees the end after the input
      ThreadedLineReader reader(std::move(pipe.readEnd), 5, readSize);
      EXPECT_EQ(runTask([&reader]() -> Async<std::vector<std::string>> { co_return co_await readOutcomes(reader); }),
                c.outcomes);
    }
  }
}

TEST(ThreadedLineReader, AHugeLineIsSkippedAsItArrivesAndManyLinesArriveInOrder) {
  PipeEnds pipe = makePipe();
  std::string input = "first\n" + std::string(4 << 20, '{') + "\n";  // far more than a pipe holds
  std::vector<std::string> expected{"line:first", "too long:" + std::to_string(4 << 20)};
  // Each number makes a short line, so one read of up to 4096 bytes brings in hundreds of them; a
  // line lost, doubled or swapped between the threads would break the comparison.
  for (int index = 0; index < 20000; ++index) {
    input += std::to_string(index) + "\n";
    expected.push_back("line:" + std::to_string(index));
  }
  // Needs its own thread because the writes block once the pipe is full. The thread owns the write
  // end, which closes with the lambda and gives the reader its end. `input` is only borrowed, so
  // the thread must be joined before this function returns.
  std::thread writer([descriptor = std::move(pipe.writeEnd), &input]() mutable {
    writeAllBlocking(descriptor.get(), input);
  });
  ThreadedLineReader reader(std::move(pipe.readEnd), 1024, 4096);
  EXPECT_EQ(runTask([&reader]() -> Async<std::vector<std::string>> { co_return co_await readOutcomes(reader); }),
            expected);
  writer.join();
}

TEST(ThreadedLineReader, ACancelledWaitTakesNothingAndTheNextCallGoesOn) {
  PipeEnds pipe = makePipe();
  FileDescriptor writeEnd = std::move(pipe.writeEnd);
  auto reader = std::make_shared<ThreadedLineReader>(std::move(pipe.readEnd), 100);
  // No newline yet, so neither of the calls below can finish with a line; cancellation is the one
  // way out for them.
  writeAllBlocking(writeEnd.get(), "par");
  for (const bool cancelAtOnce : {true, false}) {
    SCOPED_TRACE(cancelAtOnce ? "cancelled at once" : "cancelled while it waits");
    Task<std::optional<std::string>> waiting([reader]() -> Async<std::optional<std::string>> {
      co_return co_await reader->nextLine();
    });
    // The second round gives the call 50 ms to start waiting, so both a call cancelled right after
    // its task is made and one already waiting are covered.
    if (!cancelAtOnce) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    waiting.cancel();
    EXPECT_THROW(MainRunLoop::waitFor(waiting), CancellationError);
  }
  // Completes the line begun before both cancellations: "par" and "tial" must come out joined.
  // "next" arrives in the same write and has to stay in the reader for the second call.
  writeAllBlocking(writeEnd.get(), "tial\nnext\n");
  EXPECT_EQ(runTask([reader]() -> Async<std::optional<std::string>> { co_return co_await reader->nextLine(); }),
            "partial");
  EXPECT_EQ(runTask([reader]() -> Async<std::optional<std::string>> { co_return co_await reader->nextLine(); }),
            "next");
}

TEST(ThreadedLineReader, CloseEndsAWaitingCallAndLaterOnesWithEbadf) {
  PipeEnds pipe = makePipe();
  auto reader = std::make_shared<ThreadedLineReader>(std::move(pipe.readEnd), 100);
  Task<std::optional<std::string>> waiting([reader]() -> Async<std::optional<std::string>> {
    co_return co_await reader->nextLine();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  reader->close();
  reader->close();  // twice: nothing
  // Call 0 collects the task that was already waiting when `close` came, call 1 starts a new read
  // afterwards. Both have to end with EBADF and not with an empty optional, which would look like
  // a normal end of input.
  for (int call = 0; call < 2; ++call) {
    try {
      if (call == 0) {
        MainRunLoop::waitFor(waiting);
      } else {
        runTask([reader]() -> Async<std::optional<std::string>> { co_return co_await reader->nextLine(); });
      }
      ADD_FAILURE() << "read after close";
    } catch (const IOError& error) {
      EXPECT_EQ(error.errnoValue(), EBADF);
    }
  }
  // The reading thread closes the descriptor: the write end loses its reader.
  pollfd entry{pipe.writeEnd.get(), POLLOUT, 0};
  // `poll` reports POLLERR on a pipe's write end once no read end is open, whether or not it was
  // asked for. The close happens on another thread at a time of its own, so this looks again every
  // millisecond, up to 5000 times, instead of expecting it at once.
  for (int wait = 0; wait < 5000 && (entry.revents & POLLERR) == 0; ++wait) {
    ASSERT_EQ(::poll(&entry, 1, 0), 1);
    if ((entry.revents & POLLERR) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(entry.revents & POLLERR, 0);
}

TEST(ThreadedLineReader, ReadsAheadByOneBufferOnlyWhileNobodyTakesTheLines) {
  PipeEnds pipe = makePipe();
  // With `O_NONBLOCK` a full pipe makes `write` return -1, which ends the filling loop below; a
  // blocking write would hang the test as soon as the reader stops taking bytes.
  ASSERT_EQ(::fcntl(pipe.writeEnd.get(), F_SETFL, O_NONBLOCK), 0);
  ThreadedLineReader reader(std::move(pipe.readEnd), 100, 64);
  // With its newline a line is 16 bytes. Writes that small to a pipe are atomic, so each one is
  // accepted whole or not at all and no partial line gets in.
  const std::string line(15, 'x');
  std::size_t accepted = 0;
  // Fill the pipe, give the thread time to read what it may, fill it again.
  for (int round = 0; round < 5; ++round) {
    for (;;) {
      const ssize_t count = ::write(pipe.writeEnd.get(), (line + "\n").data(), line.size() + 1);
      if (count < 0) break;
      accepted += static_cast<std::size_t>(count);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto pipeCapacity = static_cast<std::size_t>(::fcntl(pipe.writeEnd.get(), F_GETPIPE_SZ));
  // Allows what the pipe holds, two reads of 64 bytes and one line of 16: for a pipe of 65536
  // bytes that makes 65680. A reader that kept reading with nobody taking lines would free space
  // in every round and push the total past this.
  EXPECT_LE(accepted, pipeCapacity + 2 * 64 + 16);
  EXPECT_EQ(runTask([&reader]() -> Async<std::optional<std::string>> { co_return co_await reader.nextLine(); }),
            line);
}

/// Reads a pipe to its end with a reader of its own, which it destroys on
/// whatever thread it takes the end on.
class LineTaker : public Actor {
 public:
  /// The name of the thread each outcome was taken on, the end included.
  Async<std::vector<std::string>> readAll(FileDescriptor descriptor, std::atomic<int>& taken) {
    std::vector<std::string> threads;
    // Lives in the coroutine's frame, so it is destroyed when `readAll` ends, on the thread that
    // took the end. If that is the reader's own thread, the reader has to cope with being
    // destroyed from there.
    ThreadedLineReader reader(std::move(descriptor), 100);
    for (;;) {
      std::optional<std::string> line = co_await reader.nextLine();
      char name[16] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      threads.emplace_back(name);
      if (!line) break;
      // Counted after the name is stored, and for lines only: the end adds a name but does not
      // raise the count.
      ++taken;
    }
    co_return threads;
  }
};

TEST(ThreadedLineReader, ATaskOnAnIdleActorIsRunByTheReadingThreadAndMayEndTheReaderThere) {
  // Whether the actor has finished its previous job when a line comes is a
  // race, so the end is tried until the reading thread takes it.
  bool endedOnReadingThread = false;
  bool anyLineOnReadingThread = false;
  for (int attempt = 0; attempt < 50 && !endedOnReadingThread; ++attempt) {
    PipeEnds pipe = makePipe();
    auto taker = std::make_shared<LineTaker>();
    std::atomic<int> taken{0};
    // Captures by reference, which holds because `waitFor` below finishes the task before this
    // attempt's variables go away.
    Task<std::vector<std::string>> reading([&]() -> Async<std::vector<std::string>> {
      co_return co_await taker->readAll(std::move(pipe.readEnd), taken);
    });
    // Writes the next line only after the last one was taken, so the actor has a chance to be idle
    // again when it arrives. Written together, the lines could be taken one after another without
    // any wait.
    for (int line = 1; line <= 3; ++line) {
      writeAllBlocking(pipe.writeEnd.get(), "line\n");
      runMainUntil([&] { return taken == line; });
    }
    pipe.writeEnd.reset();
    const std::vector<std::string> threads = MainRunLoop::waitFor(reading);
    // Three lines and the end. The first three entries are the lines, and `threads.back()` is the
    // thread that took the end and destroyed the reader.
    ASSERT_EQ(threads.size(), 4u);
    for (std::size_t index = 0; index < 3; ++index) anyLineOnReadingThread |= threads[index] == "tovel-lines";
    endedOnReadingThread = threads.back() == "tovel-lines";
  }
  EXPECT_TRUE(anyLineOnReadingThread);
  EXPECT_TRUE(endedOnReadingThread);
}

/// Takes one line and, on the thread that took it, hands the actor another
/// job; the name of the thread that took the line.
class LineTakerThatQueues : public Actor {
 public:
  Async<std::string> takeOne(ThreadedLineReader& reader, std::shared_ptr<std::atomic<bool>> queuedRan,
                             std::shared_ptr<std::string> queuedThread) {
    std::optional<std::string> line = co_await reader.nextLine();
    EXPECT_EQ(line, "line");
    std::string takenOn = currentThreadName();
    // Queued while the actor is still busy with this very job, so it has to run after it. The name
    // is stored before the flag is set, so whoever sees the flag true can read the string. Both
    // are shared because the job may outlive this coroutine.
    executor()->enqueue(Job([queuedRan, queuedThread] {
      *queuedThread = currentThreadName();
      *queuedRan = true;
    }));
    co_return takenOn;
  }

  // Static, so that the queued job can call it without holding on to the actor.
  static std::string currentThreadName() {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
  }
};

TEST(ThreadedLineReader, JobsThatReachTheActorWhileTheReadingThreadRunsItRunThereToo) {
  // Whether the actor is idle when the line comes is a race: tried until the
  // reading thread takes the line.
  bool takenOnReadingThread = false;
  for (int attempt = 0; attempt < 50 && !takenOnReadingThread; ++attempt) {
    PipeEnds pipe = makePipe();
    auto taker = std::make_shared<LineTakerThatQueues>();
    ThreadedLineReader reader(std::move(pipe.readEnd), 100);
    auto queuedRan = std::make_shared<std::atomic<bool>>(false);
    auto queuedThread = std::make_shared<std::string>();
    Task<std::string> taking([&]() -> Async<std::string> {
      co_return co_await taker->takeOne(reader, queuedRan, queuedThread);
    });
    // Give the task time to wait for the line, so the line resumes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    writeAllBlocking(pipe.writeEnd.get(), "line\n");
    const std::string takenOn = MainRunLoop::waitFor(taking);
    // The task can finish before the queued job has run, so `queuedThread` may be read only once
    // the flag is set.
    runMainUntil([&] { return queuedRan->load(); });
    // If another thread took the line, this attempt says nothing about jobs queued while the
    // reading thread runs the actor, so a new one starts with a fresh pipe, actor and reader.
    if (takenOn != "tovel-lines") continue;
    takenOnReadingThread = true;
    EXPECT_EQ(*queuedThread, "tovel-lines");
  }
  // Without this, 50 attempts that all missed the reading thread would pass with nothing checked.
  EXPECT_TRUE(takenOnReadingThread);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::io
