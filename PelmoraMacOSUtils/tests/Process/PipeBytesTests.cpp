/*
 * Checks that a pipe's reading end can be consumed as an asynchronous sequence of bytes. The tests
 * make a pipe, take an iterator from it, drain that through one helper coroutine and compare the
 * resulting text. They also watch the readability handler on the reading handle, which shows
 * whether a sequence is still attached to the pipe.
 */
#include "PelmoraMacOSUtils/Process/PipeBytes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ProcessTestSupport.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::Async;
using platform::testing::runTask;

/// Every byte of the sequence, as text.
Async<std::string> collect(NSPipe::AsyncBytes::Iterator iterator) {
  std::string text;
  for (;;) {
    std::optional<std::uint8_t> byte = co_await iterator.next();
    if (!byte) break;
    text.push_back(static_cast<char>(*byte));
  }
  co_return text;
}

TEST(PipeBytesTest, AClosedWriterWithoutDataEndsTheSequenceAtOnce) {
  auto pipe = platform::Pipe::make();
  pipe->fileHandleForWriting()->close();
  auto iterator = NSPipe::bytes(pipe).makeAsyncIterator();
  EXPECT_EQ(runTask([iterator]() -> Async<std::string> { co_return co_await collect(iterator); }), "");
  // The removal may lag behind the end of the sequence, so it is polled for instead of checked
  // once.
  EXPECT_TRUE(testing::eventually([&] { return !pipe->fileHandleForReading()->hasReadabilityHandler(); }));

  pipe->fileHandleForReading()->close();  // a closed reader: nothing will come
  auto closed = NSPipe::bytes(pipe).makeAsyncIterator();
  EXPECT_EQ(runTask([closed]() -> Async<std::string> { co_return co_await collect(closed); }), "");
}

TEST(PipeBytesTest, ChunksArriveAsOneOrderedSequenceWhileTheWriterNeverBlocks) {
  auto pipe = platform::Pipe::make();
  platform::Task<std::string> reading(
      [iterator = NSPipe::bytes(pipe).makeAsyncIterator()]() -> Async<std::string> {
        co_return co_await collect(iterator);
      });
  std::string expected;
  // More than a pipe holds, written before anything is consumed.
  for (int chunk = 0; chunk < 40; ++chunk) {
    // Number and letter differ between neighbours, so a lost, repeated or swapped chunk changes
    // the text: chunk 27 is "chunk 27:" and 4096 times 'b', as 27 % 26 is 1. The filler alone
    // comes to 40 * 4096 = 163840 bytes.
    const std::string text = "chunk " + std::to_string(chunk) + ":" + std::string(4096, static_cast<char>('a' + chunk % 26));
    pipe->fileHandleForWriting()->write(platform::Data::fromString(text));
    expected += text;
  }
  // The loop in collect ends only with the data, so the wait below needs this close.
  pipe->fileHandleForWriting()->close();
  EXPECT_EQ(platform::MainRunLoop::waitFor(reading), expected);
}

TEST(PipeBytesTest, EndingTheConsumerRemovesTheHandlerAndALaterIteratorTakesThePipeOver) {
  auto pipe = platform::Pipe::make();
  auto handle = pipe->fileHandleForReading();
  {
    platform::Task<std::string> reading(
        [iterator = NSPipe::bytes(pipe).makeAsyncIterator()]() -> Async<std::string> {
          co_return co_await collect(iterator);
        });
    ASSERT_TRUE(testing::eventually([&] { return handle->hasReadabilityHandler(); }));
    // The writer is still open and has sent nothing, so only the cancellation can end the reading,
    // and it does so without an exception.
    reading.cancel();
    EXPECT_EQ(platform::MainRunLoop::waitFor(reading), "");
    EXPECT_TRUE(testing::eventually([&] { return !handle->hasReadabilityHandler(); }));
  }
  // Two iterators: the earlier ends, the later reads on.
  auto earlier = NSPipe::bytes(pipe).makeAsyncIterator();
  auto later = NSPipe::bytes(pipe).makeAsyncIterator();
  // The writer is still open here, so it is the making of the later iterator that ended this one.
  EXPECT_EQ(runTask([earlier]() -> Async<std::string> { co_return co_await collect(earlier); }), "");
  pipe->fileHandleForWriting()->write(platform::Data::fromString("still here"));
  pipe->fileHandleForWriting()->close();
  EXPECT_EQ(runTask([later]() -> Async<std::string> { co_return co_await collect(later); }), "still here");
}

}  // namespace
}  // namespace pelmora
