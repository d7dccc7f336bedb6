/*
 * Checks `AsyncStream` and `AsyncThrowingStream` from both ends: what `yield` reports to the
 * producer, and what `next` delivers to the consumer. The cases go from buffering limits and
 * direct handover to errors, termination, several producers and the executor on which a consumer
 * resumes. A stream and its continuation are made together by `makeStream`, then split between the
 * test's thread and a task or another thread. Where a consumer must already be waiting, the test
 * either polls until that is certain or keeps offering an element until it is taken.
 */
#include "Platform/Concurrency/AsyncStream.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Platform/Concurrency/AsyncSequence.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using testing::runMainUntil;
using testing::runTask;

static_assert(AsyncSequence<AsyncStream<int>>);
static_assert(AsyncSequence<AsyncThrowingStream<std::string>>);
static_assert(!isThrowingSequence<AsyncStream<int>>);
static_assert(isThrowingSequence<AsyncThrowingStream<int>>);

// Turns a result into text, so that a whole run of yields can be compared as a list of strings. A
// drop that carries no element shows as -1, which the tests here do not yield.
std::string describe(const YieldResult<int>& result) {
  switch (result.kind) {
    case YieldResult<int>::Kind::enqueued:
      return result.remaining == std::numeric_limits<std::size_t>::max()
                 ? "enqueued(max)"
                 : "enqueued(" + std::to_string(result.remaining) + ")";
    case YieldResult<int>::Kind::dropped:
      return "dropped(" + std::to_string(result.droppedElement.value_or(-1)) + ")";
    case YieldResult<int>::Kind::terminated:
      return "terminated";
  }
  return "?";
}

// Collects elements until `next` returns nothing, so it completes only once the stream has ended.
// The stream is taken by value and therefore lives in the coroutine's frame for as long as the
// iterator is used.
template <class Stream>
Async<std::vector<typename Stream::Element>> drain(Stream stream) {
  std::vector<typename Stream::Element> elements;
  auto iterator = stream.makeAsyncIterator();
  for (;;) {
    std::optional<typename Stream::Element> element = co_await iterator.next();
    if (!element) break;
    elements.push_back(*element);
  }
  co_return elements;
}

struct PolicyCase {
  const char* name;
  StreamBufferingPolicy policy;
  std::vector<std::string> yieldResults;  // for yielding 1, 2, 3, 4, 5
  std::vector<int> delivered;
};

TEST(AsyncStream, BufferingPoliciesKeepAndDropElementsAndFinishedStreamsStillDeliverThem) {
  const std::string m = "enqueued(max)";
  // With "oldest 2", yielding 3 into a buffer of 1 and 2 drops 3 itself. With "newest 2" the same
  // yield evicts 1 and keeps 2 and 3, so the result names the evicted element, not the yielded
  // one. With room for 0 and no consumer waiting, both policies drop what was just yielded.
  const PolicyCase cases[] = {
      {"unbounded", StreamBufferingPolicy::unbounded(), {m, m, m, m, m}, {1, 2, 3, 4, 5}},
      {"oldest 2",
       StreamBufferingPolicy::bufferingOldest(2),
       {"enqueued(1)", "enqueued(0)", "dropped(3)", "dropped(4)", "dropped(5)"},
       {1, 2}},
      {"newest 2",
       StreamBufferingPolicy::bufferingNewest(2),
       {"enqueued(1)", "enqueued(0)", "dropped(1)", "dropped(2)", "dropped(3)"},
       {4, 5}},
      {"oldest 0", StreamBufferingPolicy::bufferingOldest(0),
       {"dropped(1)", "dropped(2)", "dropped(3)", "dropped(4)", "dropped(5)"}, {}},
      {"newest 0", StreamBufferingPolicy::bufferingNewest(0),
       {"dropped(1)", "dropped(2)", "dropped(3)", "dropped(4)", "dropped(5)"}, {}},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto [stream, continuation] = AsyncStream<int>::makeStream(c.policy);
    std::vector<std::string> results;
    for (int i = 1; i <= 5; ++i) results.push_back(describe(continuation.yield(i)));
    // Finishing before anything is read shows that buffered elements survive the end, and lets
    // `drain` return instead of waiting for more.
    continuation.finish();
    EXPECT_EQ(results, c.yieldResults);
    EXPECT_EQ(describe(continuation.yield(6)), "terminated");
    EXPECT_EQ(runTask([&]() -> Async<std::vector<int>> { co_return co_await drain(stream); }), c.delivered);
  }
}

TEST(AsyncStream, AnElementYieldedToAWaitingConsumerIsHandedOver) {
  // With a buffer of 0, `enqueued` can only mean that a waiting consumer took the element, which
  // makes the result a proof of handover.
  auto [stream, continuation] = AsyncStream<int>::makeStream(StreamBufferingPolicy::bufferingNewest(0));
  std::atomic<bool> waiting{false};
  Task<std::optional<int>> consumer([&, stream = stream]() -> Async<std::optional<int>> {
    auto iterator = stream.makeAsyncIterator();
    waiting = true;
    co_return co_await iterator.next();
  });
  runMainUntil([&] { return waiting.load(); });
  // The consumer may not have suspended yet; until then the element is dropped.
  std::optional<YieldResult<int>> result;
  // Dropped attempts leave nothing behind, and the loop stops at the first accepted one, so the
  // consumer receives 7 exactly once.
  runMainUntil([&] {
    result = continuation.yield(7);
    return result->kind == YieldResult<int>::Kind::enqueued;
  });
  EXPECT_EQ(result->remaining, 0u);
  EXPECT_EQ(MainRunLoop::waitFor(consumer), 7);
}

TEST(AsyncThrowingStream, DeliversBufferedElementsThenTheErrorOnceThenTheEnd) {
  auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
  continuation.yield(1);
  continuation.yield(2);
  continuation.finish(std::runtime_error("disk gone"));
  auto seen = runTask([stream = stream]() -> Async<std::vector<std::string>> {
    std::vector<std::string> log;
    auto iterator = stream.makeAsyncIterator();
    // The `try` is inside the loop so that the call after the error is made too: calls 1 and 2
    // return elements, call 3 throws and call 4 reports the end.
    for (int call = 0; call < 4; ++call) {
      try {
        std::optional<int> element = co_await iterator.next();
        log.push_back(element ? std::to_string(*element) : "end");
      } catch (const std::runtime_error& error) {
        log.push_back(error.what());
      }
    }
    co_return log;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "disk gone", "end"}));
}

TEST(AsyncStream, TerminationHandlerRunsOnceWithTheReasonOnTheEndingThreadAndIsReleased) {
  using Termination = AsyncStream<int>::Termination;
  // `consumerWaits` selects whether a task is suspended in `next` when `end` runs. It is false
  // where the stream itself is dropped, since an iterator would keep the stream alive.
  struct Case {
    const char* name;
    Termination expected;
    bool consumerWaits;
    // Ends the stream, given the consumer task (if any) and the two sides.
    std::function<void(std::optional<Task<void>>&, std::optional<AsyncStream<int>>&,
                       std::optional<AsyncStream<int>::Continuation>&)>
        end;
  };
  const Case cases[] = {
      {"finish", Termination::finished, true, [](auto&, auto&, auto& continuation) { continuation->finish(); }},
      {"last continuation dropped", Termination::finished, true,
       [](auto&, auto&, auto& continuation) { continuation.reset(); }},
      {"consumer cancelled", Termination::cancelled, true, [](auto& consumer, auto&, auto&) { consumer->cancel(); }},
      {"stream dropped", Termination::cancelled, false, [](auto&, auto& stream, auto&) { stream.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = AsyncStream<int>::makeStream();
    // Both sides are held in optionals so that a case can end the stream by destroying one of
    // them.
    std::optional<AsyncStream<int>> stream(std::move(parts.stream));
    std::optional<AsyncStream<int>::Continuation> continuation(std::move(parts.continuation));
    std::vector<Termination> reasons;
    std::thread::id handlerThread;
    // The handler becomes the sole owner of this object, so `watch` expires exactly when the
    // stream lets go of the handler.
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    continuation->yield(1);
    continuation->setOnTermination([&, sentinel = std::move(sentinel)](Termination reason) {
      reasons.push_back(reason);
      handlerThread = std::this_thread::get_id();
    });

    std::optional<Task<void>> consumer;
    std::atomic<int> received{0};
    std::atomic<bool> ended{false};
    if (c.consumerWaits) {
      // On the main actor, so that once the loop has seen the first element
      // the consumer's job has gone on to wait in `next()` again.
      consumer.emplace([&, iterator = stream->makeAsyncIterator()]() -> Async<void> {
        for (;;) {
          std::optional<int> element = co_await iterator.next();
          if (!element) break;
          ++received;
        }
        ended = true;
      }, TaskOptions().withIsolation(MainActor::shared()));
      stream.reset();  // the consumer's iterator keeps the stream alive
      runMainUntil([&] { return received == 1; });
    }
    // The handler has to run inside this call, on this thread. That is why its unlocked variables
    // can be read straight afterwards, with no waiting in between.
    c.end(consumer, stream, continuation);
    EXPECT_EQ(reasons, std::vector<Termination>{c.expected});
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_TRUE(watch.expired());
    if (consumer) {
      MainRunLoop::waitFor(*consumer);
      // Holds for cancellation too: the waiting `next` returns nothing, as at a normal end, and
      // does not throw.
      EXPECT_TRUE(ended);
    }
    // Empty in the case that dropped the last continuation. In the others a further `finish` must
    // neither change the outcome nor call the handler again.
    if (continuation) {
      continuation->finish();
      EXPECT_EQ(continuation->yield(2).kind, YieldResult<int>::Kind::terminated);
    }
    EXPECT_EQ(reasons.size(), 1u);
  }
}

TEST(AsyncStream, AHandlerInstalledAfterTerminationRunsAtOnce) {
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  continuation.finish();
  std::optional<AsyncStream<int>::Termination> reason;
  // Installed too late to see the end happen, the handler is called within `setOnTermination` with
  // the reason the stream kept, so the check below needs no wait.
  continuation.setOnTermination([&](AsyncStream<int>::Termination r) { reason = r; });
  EXPECT_EQ(reason, AsyncStream<int>::Termination::finished);
}

TEST(AsyncStream, YieldsFromManyThreadsArriveInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  Task<std::vector<int>> consumer([stream = stream]() -> Async<std::vector<int>> { co_return co_await drain(stream); });
  {
    // The inner scope joins the producers before `finish`; finishing earlier would turn their
    // remaining yields into `terminated` and lose elements.
    std::vector<std::jthread> producers;
    for (int t = 0; t < kThreads; ++t) {
      producers.emplace_back([t, c = continuation] {
        // Each thread has its own range of 500 values, so an element tells who sent it: 1203 is
        // number 203 from thread 2.
        for (int i = 0; i < kPerThread; ++i) c.yield(t * kPerThread + i);
      });
    }
  }
  continuation.finish();
  std::vector<int> elements = MainRunLoop::waitFor(consumer);
  ASSERT_EQ(elements.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Starts at -1 because 0 is a valid first element of thread 0. Values must rise strictly for
  // each producer, so a duplicate fails as well as a swap; together with the total count this
  // rules out losses.
  std::vector<int> last(kThreads, -1);
  for (int element : elements) {
    const int producer = element / kPerThread;
    EXPECT_LT(last[producer], element);
    last[producer] = element;
  }
}

TEST(AsyncStream, NextWithAnIsolationResumesTheConsumerThere) {
  auto actor = std::make_shared<Actor>();
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  continuation.yield(1);
  bool isolated = runTask([&, stream = stream]() -> Async<bool> {
    auto iterator = stream.makeAsyncIterator();
    std::optional<int> first = co_await iterator.next();
    (void)first;
    // Detached, so it owns a copy of the continuation and touches nothing else of the test. The
    // element may arrive before or after the consumer suspends; both ways must resume on the
    // actor.
    std::thread([c = continuation] { c.yield(2); }).detach();
    std::optional<int> second = co_await iterator.next(actor);
    co_return second == 2 && actor->isIsolated();
  });
  EXPECT_TRUE(isolated);
}

TEST(AsyncStream, NextWithAnIsolationResumesThereAlsoWhenTheElementArrivesWhileTheConsumerSuspends) {
  // The stream keeps no element and the producer offers each one without
  // pause until it is taken: it is handed over the moment the consumer has
  // registered, often before the consumer has finished suspending.
  constexpr int kRounds = 3000;
  std::array<std::shared_ptr<Actor>, 2> actors{std::make_shared<Actor>(), std::make_shared<Actor>()};
  auto [stream, continuation] = AsyncStream<int>::makeStream(StreamBufferingPolicy::bufferingOldest(0));
  std::jthread producer([c = continuation](std::stop_token stop) {
    // Moves on only after `enqueued`, so a refused number is offered again and none is skipped.
    // The stop token ends the loop when the `jthread` is destroyed early; without it the join
    // would hang once nobody consumes.
    for (int next = 0; next < kRounds && !stop.stop_requested();) {
      if (c.yield(next).kind == YieldResult<int>::Kind::enqueued) ++next;
    }
  });
  // Counts failures in the task and leaves the assertions to the test body, so a bad run reports
  // two totals instead of up to 6000 separate failures.
  struct Outcome {
    int offIsolation = 0;
    int outOfOrder = 0;
  };
  Outcome outcome = runTask([&, stream = stream]() -> Async<Outcome> {
    Outcome seen;
    auto iterator = stream.makeAsyncIterator();
    for (int round = 0; round < kRounds; ++round) {
      // Alternating actors: every call must hop.
      const std::shared_ptr<Actor>& actor = actors[round % 2];
      std::optional<int> element = co_await iterator.next(actor);
      if (!actor->isIsolated()) ++seen.offIsolation;
      // An early end of the stream counts here as well, since an empty optional differs from every
      // round number.
      if (element != round) ++seen.outOfOrder;
    }
    co_return seen;
  });
  EXPECT_EQ(outcome.offIsolation, 0);
  EXPECT_EQ(outcome.outOfOrder, 0);
}

// Both tasks take iterators of one stream and wait in `next` at the same time. Nothing is ever
// yielded and `parts` keeps the continuation alive, so neither wait can end normally; waiting for
// the first task just keeps the process going until the second `next` stops it.
void consumeWithTwoTasksAtOnce() {
  auto parts = AsyncStream<int>::makeStream();
  auto consume = [stream = parts.stream]() -> Async<void> {
    auto iterator = stream.makeAsyncIterator();
    std::optional<int> element = co_await iterator.next();
    (void)element;
  };
  Task<void> first(consume);
  Task<void> second(consume);
  MainRunLoop::waitFor(first);
}

TEST(AsyncStreamDeathTest, TwoConsumersAtOnceStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text is a regular expression, so the parentheses are escaped to match literally.
  EXPECT_DEATH(consumeWithTwoTasksAtOnce(), "next\\(\\) awaited by more than one task");
}

}  // namespace
}  // namespace platform
