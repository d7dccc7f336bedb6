/*
 * Checks that an actor runs its calls one at a time, yet lets others in while one is suspended,
 * and that callers return to their own executor after a hop. `Journal` is the shared subject: its
 * calls record entries or count, and the tests compare what is left behind. Order is forced rather
 * than timed: a `Gate` or a `ManualClock` holds a call at its suspension, `runMainUntil` polls
 * until it is there, and only then does the test act. `SerialExecutor` is also driven directly,
 * through `runHereIfIdle`.
 */
#include "Platform/Concurrency/Actor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using testing::Gate;
using testing::runMainUntil;
using testing::runTask;

// Its vector and counter have no lock of their own: they rely on the actor's isolation, which is
// what the tests put under load.
class Journal : public Actor {
 public:
  // `destroyed` may be null; otherwise it must outlive the actor, whose destructor counts there,
  // possibly on another thread.
  explicit Journal(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~Journal() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }

  /// Writes `name`, waits at `gate` (giving the actor up), writes again.
  Async<void> slow(std::string name, Gate& gate) {
    assertIsolated();
    entries_.push_back(name + " begins");
    co_await gate.wait();
    // Checked again because the call gave the actor up at the gate and must have been brought back
    // to it.
    assertIsolated();
    entries_.push_back(name + " ends");
  }

  Async<void> quick(std::string name) {
    entries_.push_back(name);
    co_return;
  }

  /// A read-modify-write with a window in which a second thread, were one
  /// let in, would lose an update. (No suspension: at an await other calls
  /// may run by design.)
  Async<int> increment() {
    const int before = count_;
    std::atomic<int> spin{0};
    while (spin.fetch_add(1, std::memory_order_relaxed) < 2000) {
    }
    count_ = before + 1;
    co_return count_;
  }

  Async<std::vector<std::string>> entries() const { co_return entries_; }

 private:
  std::atomic<int>* destroyed_;
  std::vector<std::string> entries_;
  int count_ = 0;
};

TEST(Actor, CallsRunOneAtATimeButOtherCallsRunWhileOneAwaits) {
  auto journal = std::make_shared<Journal>();
  Gate gate;
  Task<void> first([&]() -> Async<void> { co_await journal->slow("first", gate); });
  // One waiter at the gate means "first begins" is written and the actor is free, so `quick` has
  // to land between the two entries of `slow`.
  runMainUntil([&] { return gate.waiting() == 1; });
  runTask([&]() -> Async<void> { co_await journal->quick("second"); });
  gate.open();
  MainRunLoop::waitFor(first);
  auto entries = runTask([&]() -> Async<std::vector<std::string>> { co_return co_await journal->entries(); });
  EXPECT_EQ(entries, (std::vector<std::string>{"first begins", "second", "first ends"}));
}

TEST(Actor, StateChangesFromManyTasksAreNeverLost) {
  auto journal = std::make_shared<Journal>();
  constexpr int kTasks = 200;
  int last = runTask([&]() -> Async<int> {
    auto call = withTaskGroup<int>([&](TaskGroup<int>& group) -> Async<int> {
      for (int i = 0; i < kTasks; ++i) {
        group.addTask([&]() -> Async<int> { co_return co_await journal->increment(); });
      }
      int highest = 0;
      for (;;) {
        std::optional<int> value = co_await group.next();
        if (!value) break;
        // Each call returns the count it stored, so the highest equals the number of calls only if
        // no update was lost: had two calls both read 41, both would return 42 and the highest
        // could reach 199 at most.
        highest = std::max(highest, *value);
      }
      co_return highest;
    });
    co_return co_await call;
  });
  EXPECT_EQ(last, kTasks);
}

TEST(Actor, ACallInFlightKeepsTheActorAliveAndItMayDieOnAnyThread) {
  std::atomic<int> destroyed{0};
  Gate gate;
  auto journal = std::make_shared<Journal>(&destroyed);
  // The call is created while `journal` still exists and moved into the task, so after the `reset`
  // below only the call can keep the actor alive.
  Task<void> call([call = journal->slow("kept", gate)]() mutable -> Async<void> { co_await std::move(call); });
  runMainUntil([&] { return gate.waiting() == 1; });
  journal.reset();
  EXPECT_EQ(destroyed, 0);
  gate.open();
  MainRunLoop::waitFor(call);
  // Polled, not checked at once: the last reference may go on another thread after the task has
  // already finished.
  runMainUntil([&] { return destroyed == 1; });
}

TEST(SerialExecutor, RunsAJobOnTheCallingThreadOnlyWhileItHasNothingElseToDo) {
  auto executor = SerialExecutor::make("lent thread");
  const std::thread::id caller = std::this_thread::get_id();

  // Idle: the job runs here, now, as the executor's job; what it enqueues
  // runs afterwards, in order, not inside it.
  std::mutex mutex;
  std::vector<std::string> order;
  // Locked because the enqueued jobs may run on a different thread from the one that lends itself
  // to the first.
  auto note = [&](std::string entry) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(entry));
  };
  bool ranHere = false;
  bool isolated = false;
  std::size_t seenInside = 0;
  std::atomic<int> later{0};
  Job first([&] {
    ranHere = std::this_thread::get_id() == caller;
    isolated = executor->isCurrent();
    note("first");
    for (const char* name : {"second", "third"}) {
      executor->enqueue(Job([&, name] {
        // The entry is written before the count goes up, so once the test sees `later == 2` it can
        // read `order` without the mutex.
        note(name);
        ++later;
      }));
    }
    // Taken only after `note` and the loop have released it; the mutex is not recursive. A size of
    // 1 here proves that neither enqueued job ran inside this one.
    std::lock_guard lock(mutex);
    seenInside = order.size();
  });
  EXPECT_TRUE(executor->runHereIfIdle(first));
  EXPECT_TRUE(ranHere);
  EXPECT_TRUE(isolated);
  EXPECT_FALSE(executor->isCurrent());
  EXPECT_EQ(seenInside, 1u);
  runMainUntil([&] { return later == 2; });
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));

  // Busy (a job runs, another waits behind it): nothing runs here, the job
  // stays with the caller, and the executor goes on as before.
  std::atomic<bool> release{false};
  std::atomic<bool> blocking{false};
  std::atomic<int> queuedRan{0};
  executor->enqueue(Job([&] {
    blocking = true;
    while (!release) std::this_thread::yield();
  }));
  // Without this wait the executor might still look idle, and the job below could be accepted.
  runMainUntil([&] { return blocking.load(); });
  bool refusedRan = false;
  Job refused([&] { refusedRan = true; });
  EXPECT_FALSE(executor->runHereIfIdle(refused));
  executor->enqueue(Job([&] { ++queuedRan; }));
  // The case above has a job running and none queued; this one has a job queued as well.
  Job behindQueued([&] { refusedRan = true; });
  EXPECT_FALSE(executor->runHereIfIdle(behindQueued));
  release = true;
  // The queued job runs after the blocking one, so its count also shows that both are done with
  // the locals they capture by reference.
  runMainUntil([&] { return queuedRan == 1; });
  EXPECT_FALSE(refusedRan);

  // Other executors never lend the caller's thread.
  Job onPool([] {});
  EXPECT_FALSE(globalConcurrentExecutor()->runHereIfIdle(onPool));
}

TEST(MainActor, HopsRunInOrderOnTheMainThreadAndReturnToTheCallersExecutor) {
  auto journal = std::make_shared<Journal>();
  struct Seen {
    std::vector<int> order;
    bool ranOnMainThread = true;
    bool backOnPool = false;
    bool backOnActor = false;
  };
  std::vector<int> order;
  Seen seen = runTask([&]() -> Async<Seen> {
    Seen result;
    for (int i = 0; i < 20; ++i) {
      auto call = MainActor::run([&, i] {
        // Accumulates over all 20 hops, so a single one off the main thread leaves it false.
        result.ranOnMainThread = result.ranOnMainThread && MainActor::isMainThread();
        MainActor::assertIsolated();
        order.push_back(i);
      });
      co_await call;
    }
    // Looks at the executor as well as the thread: being off the main thread alone would not prove
    // a return to the pool.
    result.backOnPool = !MainActor::isMainThread() && currentExecutor() == globalConcurrentExecutor().get();
    co_return result;
  });
  EXPECT_TRUE(seen.ranOnMainThread);
  EXPECT_TRUE(seen.backOnPool);
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);

  // From an actor: the caller is back on its actor after the hop.
  class Caller : public Actor {
   public:
    Async<bool> hopAndReturn() {
      auto call = MainActor::run([] { return MainActor::isMainThread() ? 1 : 0; });
      int fromMain = co_await call;
      co_return fromMain == 1 && isIsolated();
    }
  };
  auto caller = std::make_shared<Caller>();
  EXPECT_TRUE(runTask([&]() -> Async<bool> { co_return co_await caller->hopAndReturn(); }));
}

TEST(MainActor, AClassIsolatedToTheMainActorRunsItsCallsOnTheMainThread) {
  class Window : public Actor {
   public:
    // Sharing the main actor's executor makes both checks in `resize` hold together: isolation to
    // the main actor and to this window.
    Window() : Actor(MainActor::shared().executor()) {}
    Async<bool> resize() {
      MainActor::assertIsolated();
      co_await ContinuousClock().sleep(1s);
      co_return MainActor::isMainThread() && isIsolated();
    }
  };
  ManualClock clock;
  auto window = std::make_shared<Window>();
  Task<bool> task([&]() -> Async<bool> { co_return co_await window->resize(); });
  // The sleep has to be registered before the clock moves; a sleep begun after `advance` would
  // wait for a further second that never comes.
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(1s);
  EXPECT_TRUE(MainRunLoop::waitFor(task));
}

TEST(ActorDeathTest, AssertIsolatedOutsideTheActorStopsTheProcess) {
  // This style starts the child by running the test program anew instead of continuing from a
  // plain fork, which matters where other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto journal = std::make_shared<Journal>();
  EXPECT_DEATH(journal->assertIsolated(), "Incorrect actor executor assumption");
  // The task's body runs on the pool unless given an isolation, so the assertion inside it has to
  // fail.
  EXPECT_DEATH(runTask([]() -> Async<void> {
                 MainActor::assertIsolated();
                 co_return;
               }),
               "not running on the main actor");
}

}  // namespace
}  // namespace platform
