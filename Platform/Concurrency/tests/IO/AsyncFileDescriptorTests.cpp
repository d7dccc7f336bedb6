/*
 * Drives asynchronous reads and writes over real pipes and socket pairs, covering partial
 * transfers, end of file, a missing reader, closing, cancelling and adoption. The descriptors are
 * mostly held by shared pointers, because several tasks use the same one and each closure must
 * keep it alive. Tests that interrupt an operation note the reactor's wait count first, start the
 * operation, wait until the count is one higher, and only then close or cancel. Where the count is
 * compared with the noted value again at the end, it shows that no wait was left behind.
 */
#include "Platform/IO/AsyncFileDescriptor.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "IO/IOTesting.hpp"
#include "IO/ReactorWaits.hpp"
#include "Platform/IO/IOError.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform::io {
namespace TOVEL_UNITY_ID {

using platform::testing::runMainUntil;
using platform::testing::runTask;
using testing::bytesOf;

// Goes on until a read gives 0 bytes, which marks the end of the file. The other end must
// therefore be closed at some point, or this never returns.
Async<std::string> readAllOf(AsyncFileDescriptor& descriptor) {
  std::string text;
  // Lives in the coroutine's frame, so it stays valid while a read is suspended. Only the first
  // `count` bytes are fresh after each read.
  std::array<std::byte, 4096> buffer;
  for (;;) {
    const std::size_t count = co_await descriptor.read(buffer);
    if (count == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), count);
  }
  co_return text;
}

/// The errno of the `IOError` the task ended with (0 for none).
template <class T>
int ioErrnoOf(const Task<T>& task, std::string* message = nullptr) {
  // Only `IOError` is turned into a number. Any other error, a cancellation included, passes
  // through to the calling test.
  try {
    MainRunLoop::waitFor(task);
  } catch (const IOError& error) {
    if (message != nullptr) *message = error.what();
    return error.errnoValue();
  }
  return 0;
}

/// Waits until one more operation than `before` waits on the reactor.
void waitUntilOneMoreWaits(std::size_t before) {
  // `before` must be noted before the operation starts. Taken later it could already include the
  // operation, and the count would never reach one more.
  runMainUntil([before] { return detail::reactorWaitCount() == before + 1; });
}

TEST(AsyncFileDescriptor, CarriesMoreThanAPipeHoldsBetweenTasksThenReadsEndOfFile) {
  // 1 MiB is far more than a pipe buffers, so the writer must wait for room
  // and go on after partial writes.
  std::string payload(1 << 20, '\0');
  // The pattern's length of 26 does not divide the reader's 4096-byte buffer (4096 = 157 * 26 +
  // 14), so two neighbouring full buffers that changed places would not match the payload.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  PipeEnds pipe = makePipe();
  auto reader = std::make_shared<AsyncFileDescriptor>(std::move(pipe.readEnd));
  auto writer = std::make_shared<AsyncFileDescriptor>(std::move(pipe.writeEnd));
  // Reading has to go on beside the writing: the pipe cannot hold the payload, so a writer without
  // a reader would wait forever.
  Task<std::string> reading([reader]() -> Async<std::string> { co_return co_await readAllOf(*reader); });
  Task<void> writing([writer, &payload]() -> Async<void> {
    co_await writer->writeAll(bytesOf(payload));
    // Gives the reader its end of file; without it `readAllOf` would keep waiting after the last
    // byte.
    writer->close();
  });
  MainRunLoop::waitFor(writing);
  const std::string received = MainRunLoop::waitFor(reading);
  EXPECT_EQ(received.size(), payload.size());
  // Compared inside `EXPECT_TRUE`, so a mismatch does not print two strings of 1 MiB each.
  EXPECT_TRUE(received == payload);
}

TEST(AsyncFileDescriptor, SocketPairCarriesBytesBothWays) {
  SocketPairEnds sockets = makeSocketPair();
  auto first = std::make_shared<AsyncFileDescriptor>(std::move(sockets.first));
  auto second = std::make_shared<AsyncFileDescriptor>(std::move(sockets.second));
  auto replies = runTask([first, second]() -> Async<std::vector<std::string>> {
    co_await first->writeAll(bytesOf("ping"));
    std::array<std::byte, 16> buffer;
    const std::size_t pingLength = co_await second->read(buffer);
    std::string ping(reinterpret_cast<const char*>(buffer.data()), pingLength);
    co_await second->writeAll(bytesOf("pong"));
    // Closing this end lets `readAllOf` on the other one finish after "pong".
    second->close();
    std::string pong = co_await readAllOf(*first);
    co_return std::vector<std::string>{ping, pong};
  });
  EXPECT_EQ(replies, (std::vector<std::string>{"ping", "pong"}));
}

TEST(AsyncFileDescriptor, WritingToAPipeNobodyReadsFailsWithEpipeInsteadOfKillingTheProcess) {
  PipeEnds pipe = makePipe();
  // This was the only read end, so each write from now on fails with EPIPE.
  pipe.readEnd.reset();
  auto writer = std::make_shared<AsyncFileDescriptor>(std::move(pipe.writeEnd));
  // Starts true, so the test passes only if the check of the pending signals was really made.
  auto leftPending = std::make_shared<std::atomic<bool>>(true);
  Task<void> writing([writer, leftPending]() -> Async<void> {
    // The write fails at once, on this thread: twice, so the second one
    // meets a thread that already blocks the signal.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        co_await writer->writeAll(bytesOf("lost\n"));
      } catch (const IOError&) {
        if (attempt == 0) continue;
        // No SIGPIPE was left pending on the writing thread or the process.
        sigset_t pending;
        ::sigpending(&pending);
        // `sigpending` covers signals pending for the calling thread and for the process. Nothing
        // is awaited since the failed write, so this is still the thread that got the error.
        leftPending->store(::sigismember(&pending, SIGPIPE) == 1);
        throw;
      }
    }
  });
  std::string message;
  EXPECT_EQ(ioErrnoOf(writing, &message), EPIPE);
  EXPECT_EQ(message, "write: Broken pipe (EPIPE)");
  EXPECT_FALSE(leftPending->load());
}

TEST(AsyncFileDescriptor, AReadWaitingWhenAnotherTaskClosesTheDescriptorFailsWithEbadf) {
  const std::size_t waitsBefore = detail::reactorWaitCount();
  PipeEnds pipe = makePipe();
  auto reader = std::make_shared<AsyncFileDescriptor>(std::move(pipe.readEnd));
  // The pipe is empty and its write end stays open, so this read can neither finish nor see an end
  // of file: it waits on the reactor.
  Task<std::size_t> reading([reader]() -> Async<std::size_t> {
    std::array<std::byte, 16> buffer;
    co_return co_await reader->read(buffer);
  });
  waitUntilOneMoreWaits(waitsBefore);
  Task<void> closing([reader]() -> Async<void> {
    reader->close();
    co_return;
  });
  MainRunLoop::waitFor(closing);
  std::string message;
  // The read ends with an error and not with 0 bytes, which would look like an end of file.
  EXPECT_EQ(ioErrnoOf(reading, &message), EBADF);
  EXPECT_EQ(message, "read: the descriptor was closed: Bad file descriptor (EBADF)");
  EXPECT_FALSE(reader->isOpen());
  EXPECT_EQ(reader->nativeHandle(), -1);

  // Later reads and writes fail at once; closing again does nothing.
  Task<std::size_t> readingAgain([reader]() -> Async<std::size_t> {
    std::array<std::byte, 16> buffer;
    co_return co_await reader->read(buffer);
  });
  EXPECT_EQ(ioErrnoOf(readingAgain), EBADF);
  reader->close();
  // Back at the first value: the interrupted read has left the reactor, and the later read has not
  // left a wait there.
  EXPECT_EQ(detail::reactorWaitCount(), waitsBefore);
}

TEST(AsyncFileDescriptor, ACancelledReadTakesNoBytesAndTheDescriptorStaysUsable) {
  const std::size_t waitsBefore = detail::reactorWaitCount();
  PipeEnds pipe = makePipe();
  auto reader = std::make_shared<AsyncFileDescriptor>(std::move(pipe.readEnd));
  auto writer = std::make_shared<AsyncFileDescriptor>(std::move(pipe.writeEnd));
  Task<std::size_t> reading([reader]() -> Async<std::size_t> {
    std::array<std::byte, 16> buffer;
    co_return co_await reader->read(buffer);
  });
  waitUntilOneMoreWaits(waitsBefore);
  reading.cancel();
  EXPECT_THROW(MainRunLoop::waitFor(reading), CancellationError);
  // The cancelled read no longer waits on the reactor by the time its task has ended.
  EXPECT_EQ(detail::reactorWaitCount(), waitsBefore);

  // A cancelled read that was still active could take some of these bytes, and the text would come
  // out short.
  const std::string received = runTask([reader, writer]() -> Async<std::string> {
    co_await writer->writeAll(bytesOf("after"));
    writer->close();
    co_return co_await readAllOf(*reader);
  });
  EXPECT_EQ(received, "after");
}

TEST(AsyncFileDescriptor, ACancelledWriteWaitingForRoomEndsAndWritingGoesOnAfterwards) {
  const std::size_t waitsBefore = detail::reactorWaitCount();
  PipeEnds pipe = makePipe();
  auto reader = std::make_shared<AsyncFileDescriptor>(std::move(pipe.readEnd));
  auto writer = std::make_shared<AsyncFileDescriptor>(std::move(pipe.writeEnd));
  const std::string big(1 << 20, 'x');  // more than the pipe holds: the write waits
  Task<void> writing([writer, &big]() -> Async<void> { co_await writer->writeAll(bytesOf(big)); });
  waitUntilOneMoreWaits(waitsBefore);
  writing.cancel();
  EXPECT_THROW(MainRunLoop::waitFor(writing), CancellationError);

  const std::string received = runTask([reader, writer]() -> Async<std::string> {
    // The pipe is still full from the cancelled write, so the draining must run beside the next
    // write to make room for it.
    Task<std::string> draining([reader]() -> Async<std::string> { co_return co_await readAllOf(*reader); });
    co_await writer->writeAll(bytesOf("!"));
    writer->close();
    co_return co_await draining.value();
  });
  // A leading part of the cancelled write went through, then the next write.
  ASSERT_GE(received.size(), 2u);
  // A cancelled write that went through whole would give exactly 1 MiB plus one byte, so anything
  // shorter shows that it stopped part of the way.
  EXPECT_LT(received.size(), big.size() + 1);
  // The first character other than 'x' is the last one, so nothing of the cancelled write came
  // after the '!'.
  EXPECT_EQ(received.find_first_not_of('x'), received.size() - 1);
  EXPECT_EQ(received.back(), '!');
}

TEST(AsyncFileDescriptor, AdoptingAnInvalidDescriptorFailsWithEbadf) {
  try {
    AsyncFileDescriptor descriptor{FileDescriptor()};
    FAIL() << "adopted an invalid descriptor";
  } catch (const IOError& error) {
    EXPECT_EQ(error.code(), std::errc::bad_file_descriptor);
  }
  // A default-made object is simply closed; only adopting an invalid descriptor is an error.
  AsyncFileDescriptor closed;
  EXPECT_FALSE(closed.isOpen());
}

TEST(AsyncFileDescriptor, AdoptingMakesTheDescriptorNonBlocking) {
  PipeEnds pipe = makePipe();
  // Noted before the move, which hands the descriptor over to the adopting object.
  const int number = pipe.readEnd.get();
  // The pipe starts out blocking, so the flag found further down must have been set by the
  // adoption.
  EXPECT_EQ(::fcntl(number, F_GETFL) & O_NONBLOCK, 0);
  AsyncFileDescriptor reader(std::move(pipe.readEnd));
  EXPECT_EQ(reader.nativeHandle(), number);
  EXPECT_NE(::fcntl(number, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(number, F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
}  // namespace platform::io
