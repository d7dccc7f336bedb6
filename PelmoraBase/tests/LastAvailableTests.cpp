/*
 * Checks lastAvailable, whose iterators run a reader over the base sequence and hand the consumer
 * just the newest element not yet taken. The reader starts with the iterator, before anything is
 * requested, and works apart from the test. The tests therefore wait on state of the base before
 * they ask for an element: the request counter tells how far the reader has come, and the use
 * count of alive tells when it has gone. Elements, the end, failures, cancellation and overlapping
 * requests are covered in turn.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "Platform/Concurrency/AsyncStream.hpp"
#include "PelmoraBase/Sequences/LastAvailable.hpp"
#include "SequenceTestSupport.hpp"
#include "TaskTestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::Async;
using testing::CountedStream;
using testing::runMainUntil;
using testing::runTask;
using testing::ScriptedSequence;

// Requests one element and waits for it. The task captures the shared pointer by value, so the
// iterator stays alive until the request has finished.
template <class Iterator>
std::optional<int> nextOf(const std::shared_ptr<Iterator>& iterator) {
  return runTask([iterator]() -> Async<std::optional<int>> { co_return co_await iterator->next(); });
}

// Starts a request without waiting, which lets a test yield, fail or cancel while the returned
// task is still open.
template <class Iterator>
platform::Task<std::optional<int>> startNext(const std::shared_ptr<Iterator>& iterator) {
  return platform::Task([iterator]() -> Async<std::optional<int>> { co_return co_await iterator->next(); });
}

TEST(LastAvailableTest, HandsOverOnlyTheNewestElement) {
  auto [base, continuation] = CountedStream<int>::make();
  static_assert(platform::AsyncSequence<LastAvailableElement<CountedStream<int>>>);
  auto iterator = std::make_shared<LastAvailableElement<CountedStream<int>>::AsyncIterator>(
      lastAvailable(base).makeAsyncIterator());
  for (int i = 1; i <= 3; ++i) (void)continuation.yield(i);
  // A fourth request can be made only after three elements have arrived, so the counter runs one
  // ahead of the elements read. Asking earlier might return 1 or 2.
  runMainUntil([&] { return *base.requests == 4; });  // the reader has taken 1, 2 and 3
  EXPECT_EQ(nextOf(iterator), 3);

  // A waiting consumer gets the next element at once.
  auto waiting = startNext(iterator);
  (void)continuation.yield(4);
  EXPECT_EQ(platform::MainRunLoop::waitFor(waiting), 4);
  for (int i = 5; i <= 7; ++i) (void)continuation.yield(i);
  // Seven elements read plus one open request make eight. The 4 went to the waiting consumer, and
  // 5 and 6 were replaced by 7.
  runMainUntil([&] { return *base.requests == 8; });
  EXPECT_EQ(nextOf(iterator), 7);
}

TEST(LastAvailableTest, AnElementHeldWhenTheBaseEndsIsDropped) {
  ScriptedSequence<int> base({5});
  auto iterator = std::make_shared<LastAvailableElement<ScriptedSequence<int>>::AsyncIterator>(
      lastAvailable(base).makeAsyncIterator());
  runMainUntil([&] { return base.alive.use_count() == 1; });  // the reader has ended
  EXPECT_EQ(nextOf(iterator), std::nullopt);
  // The end is lasting: asking again gives the end once more.
  EXPECT_EQ(nextOf(iterator), std::nullopt);
}

TEST(LastAvailableTest, AFailureIsReportedOnceThenTheEnd) {
  // Failing while nothing waits (and an element is held), then while the consumer waits.
  ScriptedSequence<int, true> failing({1}, std::make_exception_ptr(std::runtime_error("base failed")));
  auto early = std::make_shared<LastAvailableElement<ScriptedSequence<int, true>>::AsyncIterator>(
      lastAvailable(failing).makeAsyncIterator());
  runMainUntil([&] { return failing.alive.use_count() == 1; });
  // The held 1 is discarded in favour of the error, and the error is used up by this call, so the
  // next one reports the end.
  EXPECT_THROW(nextOf(early), std::runtime_error);
  EXPECT_EQ(nextOf(early), std::nullopt);

  auto parts = platform::AsyncThrowingStream<int>::makeStream();
  auto waiting = std::make_shared<LastAvailableElement<platform::AsyncThrowingStream<int>>::AsyncIterator>(
      lastAvailable(parts.stream).makeAsyncIterator());
  auto pending = startNext(waiting);
  parts.continuation.finish(std::runtime_error("later"));
  EXPECT_THROW(platform::MainRunLoop::waitFor(pending), std::runtime_error);
  EXPECT_EQ(nextOf(waiting), std::nullopt);
}

TEST(LastAvailableTest, EachIteratorReadsTheBaseOnItsOwn) {
  ScriptedSequence<int> base({1, 2});
  // Nothing here calls next(), so the requests come from the readers alone. A reader shared by
  // both iterators would stop at three requests.
  auto sequence = lastAvailable(base);
  auto first = std::make_shared<decltype(sequence)::AsyncIterator>(sequence.makeAsyncIterator());
  auto second = std::make_shared<decltype(sequence)::AsyncIterator>(sequence.makeAsyncIterator());
  // Both readers start at once and read everything: 2 elements and the end each.
  runMainUntil([&] { return *base.requests == 6; });
}

TEST(LastAvailableTest, CancellingTheConsumerOrReleasingTheIteratorStopsTheReader) {
  auto [base, continuation] = CountedStream<int>::make();
  auto iterator = std::make_shared<LastAvailableElement<CountedStream<int>>::AsyncIterator>(
      lastAvailable(base).makeAsyncIterator());
  auto pending = startNext(iterator);
  // Waits until the reader is suspended in the base, so that the cancellation meets a request in
  // progress.
  runMainUntil([&] { return *base.requests == 1; });
  pending.cancel();
  // The reader is cancelled; the base ends on cancellation, so the waiting request gets the end.
  EXPECT_EQ(platform::MainRunLoop::waitFor(pending), std::nullopt);
  // The producer learns of the cancellation from the result of its yield.
  EXPECT_EQ(continuation.yield(1).kind, platform::YieldResult<int>::Kind::terminated);

  auto [other, feed] = CountedStream<int>::make();
  {
    // The iterator lives only in this block, and leaving it is what stops the reader. The wait
    // makes sure the reader is already under way by then.
    auto released = lastAvailable(other).makeAsyncIterator();
    runMainUntil([&] { return *other.requests == 1; });
  }
  // The reader stops some time after the release, so the yield is repeated until the base reports
  // its termination.
  runMainUntil([&] { return feed.yield(1).kind == platform::YieldResult<int>::Kind::terminated; });
}

// Runs in the child process of the death test. The base neither yields nor ends, because parts
// keeps its continuation, so the first request is still open when the second arrives. The
// condition is false throughout; the loop only gives both tasks time to run, and after 10000 ms
// the function returns, which makes the death test fail.
void requestTwiceAtOnce() {
  auto parts = CountedStream<int>::make();
  auto iterator = std::make_shared<LastAvailableElement<CountedStream<int>>::AsyncIterator>(
      lastAvailable(parts.first).makeAsyncIterator());
  auto first = startNext(iterator);
  auto second = startNext(iterator);
  platform::MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(10000));
}

TEST(LastAvailableDeathTest, TwoRequestsAtOnceStopTheProcess) {
  // The threadsafe style starts the test program afresh for the child. A plain fork would copy
  // just the calling thread and leave the task machinery without its others.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(requestTwiceAtOnce(),
               "Fatal error: The LastAvailableElement<CountedStream<Int32>> sequence is not re-entrant");
}

}  // namespace
}  // namespace pelmora
