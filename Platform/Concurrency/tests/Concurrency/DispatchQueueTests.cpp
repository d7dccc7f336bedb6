/*
 * Checks serial queues, the main queue, delayed blocks, queues as actor executors, and the
 * separate pool for blocking work. Because a queue runs its blocks one at a time in order, the
 * tests use `sync` as a barrier: when it returns, everything submitted earlier has run. Work for
 * the main queue needs the test body to drive the main loop, and blocked jobs stay blocked until a
 * flag is set under the mutex and their condition variable is notified.
 */
#include "Platform/Concurrency/DispatchQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Concurrency/Pools.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"
#include "Platform/Diagnostics.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using testing::runMainUntil;
using testing::runTask;

TEST(DispatchQueue, RunsBlocksOneAtATimeInOrderAndKnowsWhenItIsCurrent) {
  DispatchQueue queue("app.tovel.tests.serial");
  EXPECT_EQ(queue.label(), "app.tovel.tests.serial");
  EXPECT_FALSE(queue.isCurrent());
  std::vector<int> order;  // touched only by the queue's blocks
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 100; ++i) {
    queue.async([&, i] {
      // A count above 1 means another block was inside at the same moment.
      if (++running > 1) overlapped = true;
      order.push_back(i);
      --running;
    });
  }
  // Queued behind the 100 blocks, so it sees all of them done. It also makes the later unlocked
  // reads of `order` valid, as no block touches the vector any more.
  auto [label, current, count] = queue.sync([&] {
    return std::tuple{DispatchQueue::currentLabel(), queue.isCurrent(), order.size()};
  });
  EXPECT_EQ(label, std::optional<std::string>("app.tovel.tests.serial"));
  EXPECT_TRUE(current);
  EXPECT_EQ(count, 100u);
  EXPECT_FALSE(overlapped);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  // A synchronous caller is there to receive the exception, so it is rethrown to it; a throwing
  // `async` block ends the process instead.
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("from the queue"); }), std::runtime_error);
}

TEST(DispatchQueue, DelayedBlocksWaitForTheManualClockAndRunInDeadlineOrder) {
  ManualClock clock;
  DispatchQueue queue("app.tovel.tests.delayed");
  std::mutex mutex;
  std::vector<std::string> ran;
  auto record = [&](std::string name) {
    // `name` is copied because the block runs after `record` has returned; the mutex and the
    // vector are referenced.
    return [&, name] {
      std::lock_guard lock(mutex);
      ran.push_back(name);
    };
  };
  // Submitted before the 1 s block, so the expected order can only come from the deadlines.
  queue.asyncAfter(2s, record("2s"));
  queue.asyncAfter(1s, record("1s"));
  queue.asyncAfter(SuspendingClock::now() + 3s, record("3s"));
  // No waiting is needed here: `asyncAfter` registers the sleeper before it returns.
  EXPECT_EQ(clock.pendingSleeperCount(), 3u);
  auto ranNames = [&] {
    queue.sync([] {});  // blocks submitted before this one have run
    std::lock_guard lock(mutex);
    return ran;
  };
  EXPECT_TRUE(ranNames().empty());
  clock.advance(1s);
  EXPECT_EQ(ranNames(), (std::vector<std::string>{"1s"}));
  // The clock now stands at 6 s, so the 2 s and 3 s blocks fall due in a single step and must
  // still run in deadline order.
  clock.advance(5s);
  EXPECT_EQ(ranNames(), (std::vector<std::string>{"1s", "2s", "3s"}));
}

TEST(DispatchQueue, TheMainQueueRunsBlocksFromOtherThreadsOnTheMainThread) {
  DispatchQueue main = DispatchQueue::main();
  EXPECT_TRUE(main.isCurrent());  // the test body runs on the main thread
  std::atomic<bool> asyncRanOnMain{false};
  std::atomic<int> syncResult{0};
  std::atomic<bool> done{false};
  std::thread background([&] {
    EXPECT_FALSE(main.isCurrent());
    main.async([&] { asyncRanOnMain = MainActor::isMainThread(); });
    syncResult = main.sync([] { return MainActor::isMainThread() ? 42 : -1; });
    done = true;
  });
  // The loop has to run before the join: the background thread is blocked in `main.sync` until the
  // main thread executes its block, so joining first would deadlock.
  runMainUntil([&] { return done.load(); });
  background.join();
  EXPECT_TRUE(asyncRanOnMain);  // submitted first, so it ran first
  EXPECT_EQ(syncResult, 42);
}

TEST(DispatchQueue, AnActorCanUseAQueueAsItsExecutor) {
  DispatchQueue queue("app.tovel.tests.actor-queue");
  // Hands the queue's executor to the Actor base, so its methods run as blocks of that queue.
  // `where` returns nullopt when it finds itself anywhere else.
  class Store : public Actor {
   public:
    explicit Store(const DispatchQueue& queue) : Actor(queue.executor()), queue_(queue) {}
    Async<std::optional<std::string>> where() {
      if (!queue_.isCurrent()) co_return std::nullopt;
      co_return DispatchQueue::currentLabel();
    }

   private:
    DispatchQueue queue_;
  };
  auto store = std::make_shared<Store>(queue);
  EXPECT_EQ(runTask([&]() -> Async<std::optional<std::string>> { co_return co_await store->where(); }),
            std::optional<std::string>("app.tovel.tests.actor-queue"));
}

TEST(DispatchQueue, BlockingWorkNeverStarvesTheTaskPool) {
  // More blocked calls than the task pool has threads, released only by a
  // task that needs the pool.
  const int blockers = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 2;
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  std::atomic<int> blocked{0};
  Task<int> waiters([&]() -> Async<int> {
    auto call = withTaskGroup<int>([&](TaskGroup<int>& group) -> Async<int> {
      for (int i = 0; i < blockers; ++i) {
        group.addTask([&]() -> Async<int> {
          // The closure blocks a thread of the blocking pool while the awaiting child merely
          // suspends. If it blocked the task pool instead, `opener` would find no thread and
          // nothing would ever be released.
          auto call = performBlocking([&] {
            std::unique_lock lock(mutex);
            ++blocked;
            released.wait(lock, [&] { return open; });
            return 1;
          });
          co_return co_await call;
        });
      }
      int total = 0;
      // `next` returns an empty optional once all children are done. Each child returns 1, so the
      // total equals `blockers`.
      for (;;) {
        std::optional<int> value = co_await group.next();
        if (!value) break;
        total += *value;
      }
      co_return total;
    });
    co_return co_await call;
  });
  runMainUntil([&] { return blocked == blockers; });
  Task<void> opener([&]() -> Async<void> {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    released.notify_all();
    co_return;
  });
  MainRunLoop::waitFor(opener);
  EXPECT_EQ(MainRunLoop::waitFor(waiters), blockers);
}

TEST(DispatchQueueDeathTest, SyncFromTheQueueItselfStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(DispatchQueue::main().sync([] {}), "would wait forever");
  DispatchQueue queue("app.tovel.tests.self");
  // The outer block occupies the queue while it waits for an inner block that could only run after
  // it.
  EXPECT_DEATH(queue.sync([&] { queue.sync([] {}); }), "would wait forever");
}

TEST(DispatchQueue, TheBlockingPoolStopsGrowingAtItsLimitAndWarnsOnce) {
  // More blocked jobs than the limit: the extra ones wait in the queue. Every
  // blocked job waits for a dispatch queue with `sync`, which must still run.
  const std::size_t limit = blockingPoolThreadLimit();
  const std::size_t jobs = limit + 5;
  // The pool warns once a process; an earlier test may have used that up.
  detail::rearmBlockingPoolLimitWarning();
  std::vector<std::string> warnings;
  std::mutex warningsMutex;
  setDiagnosticHandler([&](DiagnosticLevel level, std::string_view message) {
    std::lock_guard lock(warningsMutex);
    if (level == DiagnosticLevel::warning) warnings.emplace_back(message);
  });
  DispatchQueue queue("app.tovel.tests.behind-blocked-work");
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::size_t running = 0;
  std::size_t mostRunning = 0;
  std::atomic<std::size_t> finished{0};
  for (std::size_t i = 0; i < jobs; ++i) {
    blockingExecutor()->enqueue(Job([&] {
      {
        std::unique_lock lock(mutex);
        // Counted under the mutex, so `mostRunning` is the true peak. Jobs that start after `open`
        // is set pass the wait at once.
        mostRunning = std::max(mostRunning, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --running;
      }
      // Called after the mutex is released, from a thread of the full blocking pool. It returns
      // only if the queue can run its block without needing a free thread of that pool.
      const int answer = queue.sync([] { return 42; });
      if (answer == 42) ++finished;
    }));
  }
  {
    std::unique_lock lock(mutex);
    // Exactly `limit` jobs can be inside while the other five stay queued; they start as earlier
    // jobs finish.
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return running == limit; }));
    open = true;
  }
  changed.notify_all();
  // Each job touches the test's locals for the last time when it increments `finished`, so they
  // must stay alive until all jobs have done so.
  runMainUntil([&] { return finished == jobs; });
  setDiagnosticHandler({});
  EXPECT_EQ(mostRunning, limit);
  std::lock_guard lock(warningsMutex);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("blocking pool has all of its " + std::to_string(limit) + " threads busy"),
            std::string::npos)
      << warnings[0];
}

TEST(DispatchQueueDeathTest, ABlockThatThrowsStopsTheProcessNamingTheQueue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An `async` block has no caller to rethrow to. The never-true condition keeps the child process
  // alive for up to 10 s so that the queue's thread can reach the throw.
  EXPECT_DEATH(
      {
        DispatchQueue queue("app.tovel.tests.thrower");
        queue.async([] { throw std::runtime_error("no such file"); });
        MainRunLoop::runUntil([] { return false; }, 10s);
      },
      "block submitted to \"app.tovel.tests.thrower\" \\(code outside any task\\): no such file");
}

}  // namespace
}  // namespace platform
