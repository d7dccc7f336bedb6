/*
 * Checks collectEvery, which gathers a sequence into one batch per interval, and forEach, which
 * runs a body over a sequence in a task. Time is driven by a ManualClock, so a test moves in fixed
 * steps: wait until the timer sleeps and the base has been read, advance the clock, then wait for
 * the batch. Advancing earlier could miss the timer or leave elements for a later batch.
 * BatchConsumer records what arrives, and the request counters and the clock's sleeper count show
 * when the background work has settled.
 */
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "PelmoraBase/Sequences/CollectEvery.hpp"
#include "PelmoraBase/Sequences/ForEach.hpp"
#include "SequenceTestSupport.hpp"
#include "TaskTestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using platform::Async;
using testing::CountedStream;
using testing::runMainUntil;
using testing::runTask;
using testing::ScriptedSequence;
using Batches = std::vector<std::vector<int>>;

/// Consumes a stream of batches in a task, recording each batch as it comes.
template <class Stream>
struct BatchConsumer {
  // Written by the consuming task and read by the test, so both members are used under the mutex.
  // The task holds its own reference and does not depend on the BatchConsumer object staying
  // alive.
  struct Shared {
    std::mutex mutex;
    Batches batches;
    bool ended = false;
  };
  // Has to be declared before task: members are initialised in this order, and the task's closure
  // copies this pointer.
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  platform::Task<void> task;

  explicit BatchConsumer(Stream stream)
      : task([shared = shared, stream = std::move(stream)]() -> Async<void> {
          auto iterator = stream.makeAsyncIterator();
          for (;;) {
            // Awaited before the lock is taken, so the mutex is not held while the task is
            // suspended. If the stream fails, the exception leaves the task here, ended stays
            // false, and waiting for the task rethrows it.
            std::optional<std::vector<int>> batch = co_await iterator.next();
            std::lock_guard lock(shared->mutex);
            if (!batch) {
              shared->ended = true;
              co_return;
            }
            shared->batches.push_back(std::move(*batch));
          }
        }) {}

  // Returns a copy made under the lock, so a check works on a fixed state while the task may go on
  // recording.
  Batches batches() const {
    std::lock_guard lock(shared->mutex);
    return shared->batches;
  }
  std::size_t count() const { return batches().size(); }
  bool ended() const {
    std::lock_guard lock(shared->mutex);
    return shared->ended;
  }
};

template <class Stream>
BatchConsumer(Stream) -> BatchConsumer<Stream>;

TEST(CollectEveryTest, AnIntervalOfZeroOrLessHandsOnEveryElementAlone) {
  // Without a positive interval there is nothing to wait for, so no manual clock is needed and
  // each element forms its own batch.
  for (platform::Duration interval : {platform::Duration(0), platform::Duration(-1s)}) {
    auto [base, continuation] = CountedStream<int>::make();
    BatchConsumer consumer(collectEvery(base, interval, std::nullopt, platform::ContinuousClock(), true));
    for (int i = 1; i <= 3; ++i) (void)continuation.yield(i);
    // Elements yielded before the finish are still delivered, so the task ends by itself after the
    // third batch.
    continuation.finish();
    EXPECT_NO_THROW(platform::MainRunLoop::waitFor(consumer.task));
    EXPECT_EQ(consumer.batches(), (Batches{{1}, {2}, {3}}));
  }

  ScriptedSequence<int, true> failing({1, 2}, std::make_exception_ptr(std::runtime_error("base failed")));
  auto stream = collectEvery(failing, platform::Duration(0), std::nullopt, platform::ContinuousClock(), false);
  // A base that can fail makes the result a throwing stream; the next test checks that one that
  // cannot fail gives a plain stream. The batches before the error arrive first, then the error.
  static_assert(std::is_same_v<decltype(stream), platform::AsyncThrowingStream<std::vector<int>>>);
  BatchConsumer throwing(std::move(stream));
  EXPECT_THROW(platform::MainRunLoop::waitFor(throwing.task), std::runtime_error);
  EXPECT_EQ(throwing.batches(), (Batches{{1}, {2}}));
}

TEST(CollectEveryTest, GathersTheElementsOfEachIntervalInArrivalOrder) {
  // The clock is not passed to anything. While it exists, sleeps on ContinuousClock show up as its
  // pending sleepers and end when it is advanced.
  platform::ManualClock clock;
  auto [base, continuation] = CountedStream<int>::make();
  auto stream = collectEvery(base, 1s, std::nullopt, platform::ContinuousClock(), false);
  static_assert(std::is_same_v<decltype(stream), platform::AsyncStream<std::vector<int>>>);
  BatchConsumer consumer(std::move(stream));

  // The timer must be asleep before the clock moves, otherwise the advance would pass before there
  // is anything to wake.
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  (void)continuation.yield(1);
  (void)continuation.yield(2);
  // The third request shows that 1 and 2 have been taken, so both belong to the first interval.
  runMainUntil([&] { return *base.requests == 3; });
  clock.advance(1s);
  runMainUntil([&] { return consumer.count() == 1; });
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  // With skipEmpty false, an interval without elements still produces a batch, the {} in the
  // expected list.
  clock.advance(1s);  // an empty interval
  runMainUntil([&] { return consumer.count() == 2; });
  (void)continuation.yield(3);
  // Requests add up over the whole test: three elements taken and a fourth asked for.
  runMainUntil([&] { return *base.requests == 4 && clock.pendingSleeperCount() == 1; });
  clock.advance(1s);
  runMainUntil([&] { return consumer.count() == 3; });
  EXPECT_EQ(consumer.batches(), (Batches{{1, 2}, {}, {3}}));

  // The consumer stops listening: no further tick, and the base's iteration is cancelled.
  consumer.task.cancel();
  runMainUntil([&] { return consumer.ended() && clock.pendingSleeperCount() == 0; });
  EXPECT_EQ(continuation.yield(4).kind, platform::YieldResult<int>::Kind::terminated);
}

TEST(CollectEveryTest, SkipEmptyLeavesOutIntervalsWithoutElements) {
  platform::ManualClock clock;
  auto [base, continuation] = CountedStream<int>::make();
  BatchConsumer consumer(collectEvery(base, 1s, 10ms, platform::ContinuousClock(), true));
  // Three ticks pass without elements. Waiting for the sleeper in each round makes sure that the
  // timer has been set again before the next advance.
  for (int tick = 0; tick < 3; ++tick) {
    runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
    clock.advance(1s);
  }
  (void)continuation.yield(7);
  runMainUntil([&] { return *base.requests == 2 && clock.pendingSleeperCount() == 1; });
  clock.advance(1s);
  runMainUntil([&] { return consumer.count() == 1; });
  // Had the three empty ticks produced batches, they would stand before {7}.
  EXPECT_EQ(consumer.batches(), (Batches{{7}}));  // nothing came before it

  // Its timer goes with the consumer, before the clock does: woken by the
  // clock's end instead, it would sleep on the next test's clock.
  consumer.task.cancel();
  runMainUntil([&] { return consumer.ended() && clock.pendingSleeperCount() == 0; });
}

TEST(CollectEveryTest, TheEndOfTheBaseIsDeliveredAtTheNextTick) {
  platform::ManualClock clock;
  struct Row {
    std::vector<int> elements;
    bool skipEmpty;
    Batches expected;
  };
  // Elements still held at the end go out as a last batch. With none, skipEmpty decides: false
  // gives one empty batch, true gives no batch at all.
  const Row rows[] = {{{1, 2}, false, {{1, 2}}}, {{}, false, {{}}}, {{}, true, {}}};
  for (const Row& row : rows) {
    ScriptedSequence<int> base(row.elements);
    BatchConsumer consumer(collectEvery(base, 1s, std::nullopt, platform::ContinuousClock(), row.skipEmpty));
    // The reader has ended once its task released its copy of the base.
    runMainUntil([&] { return base.alive.use_count() == 1 && clock.pendingSleeperCount() == 1; });
    // The base is already finished here, yet the consumer hears of it only after the advance
    // below.
    EXPECT_FALSE(consumer.ended());
    clock.advance(1s);
    platform::MainRunLoop::waitFor(consumer.task);
    EXPECT_EQ(consumer.batches(), row.expected);
  }
}

TEST(CollectEveryTest, AFailureDropsThePendingElementsAndFinishesAtTheNextTick) {
  platform::ManualClock clock;
  ScriptedSequence<int, true> base({1, 2}, std::make_exception_ptr(std::runtime_error("base failed")));
  BatchConsumer consumer(collectEvery(base, 1s, std::nullopt, platform::ContinuousClock(), false));
  // Once the reader has gone, both elements and the error have been read, so the missing batch is
  // due to the failure and not to timing.
  runMainUntil([&] { return base.alive.use_count() == 1 && clock.pendingSleeperCount() == 1; });
  clock.advance(1s);
  EXPECT_THROW(platform::MainRunLoop::waitFor(consumer.task), std::runtime_error);
  EXPECT_TRUE(consumer.batches().empty());
}

// The default 0 is what a task sees when it has not inherited a binding.
platform::TaskLocal<int> traceID(0);

TEST(ForEachTest, HandlesElementsOneAtATimeAndStopsAtTheFirstError) {
  ScriptedSequence<int> base({1, 2, 3, 4, 5});
  auto handled = std::make_shared<std::vector<int>>();
  AnyTask task = forEach(base, [handled](int element) -> Async<void> {
    handled->push_back(element);
    // The element is recorded before the throw, so 3 is among the handled ones although its
    // handling failed.
    if (element == 3) throw std::invalid_argument("third");
    co_return;
  });
  // Awaiting result() gives the failure as a value where value() would throw it. It holds an
  // exception pointer, which is rethrown below to check its type.
  Result<std::any> result = runTask([task]() -> Async<Result<std::any>> { co_return co_await task.result(); });
  ASSERT_TRUE(result.isFailure());
  EXPECT_THROW(std::rethrow_exception(result.failureError()), std::invalid_argument);
  EXPECT_EQ(*handled, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(*base.requests, 3);  // no fourth element was requested
}

TEST(ForEachTest, OrdinaryLoopsInheritTheCallerDetachedOnesDoNot) {
  // The initial -1 and medium differ from what the checks expect, so a slot that was never written
  // is noticed.
  struct Seen {
    int local = -1;
    platform::TaskPriority priority = platform::TaskPriority::medium;
  };
  auto seen = std::make_shared<std::vector<Seen>>(2);
  // Makes a body that writes to its own slot, which keeps the two loops from touching the same
  // entry.
  auto record = [seen](std::size_t slot) {
    return [seen, slot](int) -> Async<void> {
      (*seen)[slot] = Seen{traceID.get(), platform::currentTaskPriority()};
      co_return;
    };
  };
  // The handles must outlive the closure that creates them, because dropping the last handle
  // cancels a loop.
  std::optional<AnyTask> loops[2];
  // The binding of 9 ends when this closure returns, while the loops may run later. The ordinary
  // loop therefore has to take the value over at its creation.
  traceID.withValue(9, [&] {
    loops[0] = forEach(ScriptedSequence<int>({1}), record(0));
    loops[1] = forEachDetached(ScriptedSequence<int>({1}), platform::TaskPriority::background, record(1));
  });
  // Waiting for both loops comes before reading the slots, which have no lock of their own.
  for (auto& loop : loops) {
    runTask([loop = *loop]() -> Async<std::any> { co_return co_await loop.value(); });
  }
  EXPECT_EQ((*seen)[0].local, 9);
  EXPECT_EQ((*seen)[1].local, 0);
  EXPECT_EQ((*seen)[1].priority, platform::TaskPriority::background);
}

TEST(ForEachTest, DroppingTheLastHandleCancelsTheLoop) {
  auto [base, continuation] = CountedStream<int>::make();
  auto handled = std::make_shared<std::atomic<int>>(0);
  std::optional<AnyTask> loop = forEach(base, [handled](int) -> Async<void> {
    ++*handled;
    co_return;
  });
  (void)continuation.yield(1);
  // Elements are handled one at a time, so a second request means that the body has finished with
  // the first.
  runMainUntil([&] { return *base.requests == 2; });
  loop.reset();
  // The loop's wait on the base ends with the cancellation, which terminates the base.
  runMainUntil([&] { return continuation.yield(2).kind == platform::YieldResult<int>::Kind::terminated; });
  // The values yielded while polling did not reach the body.
  EXPECT_EQ(*handled, 1);
}

}  // namespace
}  // namespace pelmora
