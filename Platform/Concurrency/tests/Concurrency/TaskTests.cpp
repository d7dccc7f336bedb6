/*
 * Pins down what a task handle promises: where and when the task runs, how its value, error and
 * cancellation travel, what it inherits from its creator, and how long its captures and state
 * live. The test bodies occupy the main thread, so jobs queued for the main actor run while a test
 * waits in `runMainUntil`, `runTask` or `MainRunLoop::waitFor`. Gates and a manual clock hold a
 * task at a known point, and the test waits for it to get there before it cancels or releases it.
 * Flags that a task must write often start with the wrong answer, so a write that never happens
 * fails the test.
 */
#include "Platform/Concurrency/Task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"
#include "Platform/Diagnostics.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using testing::Gate;
using testing::runMainUntil;
using testing::runOnMainActor;
using testing::runTask;

// Filled in by the task under test while it runs. Both fields false means that it ran neither on
// the actor nor on the main thread.
struct Where {
  bool onActor = false;
  bool onMainThread = false;
};

// Creates tasks from within its own isolation, so a test can tell the isolation given to a task
// from that of the code that created it.
class Spawner : public Actor {
 public:
  /// Starts, from inside this actor, a task that reports where it runs.
  Async<Task<Where>> spawn(Isolation isolation) {
    // The task may run after this call has returned, so it holds the actor by a shared pointer.
    // This needs a `Spawner` that is owned by a `shared_ptr`.
    std::shared_ptr<Spawner> self = std::static_pointer_cast<Spawner>(shared_from_this());
    co_return Task(
        [self]() -> Async<Where> { co_return Where{self->isIsolated(), MainActor::isMainThread()}; },
        TaskOptions().withIsolation(std::move(isolation)));
  }

  /// Starts a task isolated to this actor and reports whether it ran before
  /// this call returned.
  Async<bool> spawnOnSelfAndCheckNotStarted(std::shared_ptr<std::atomic<bool>> started) {
    // The flag is captured as a shared pointer because the task runs after this call is over. Its
    // handle is dropped on return, which does not cancel it.
    Task task([started]() -> Async<void> {
      *started = true;
      co_return;
    }, TaskOptions().withIsolation(*this));
    // This call occupies the actor until it returns and does not suspend in between, so a task
    // isolated to the same actor cannot have run yet.
    co_return started->load();
  }
};

TEST(Task, RunsWhereItsIsolationSaysNeverOnTheCreatorsActor) {
  auto spawner = std::make_shared<Spawner>();
  struct Case {
    const char* name;
    std::function<Isolation()> isolation;
    bool onActor;
    bool onMainThread;
  };
  // The first case is the telling one: a task created on the spawner with no isolation must run
  // off that actor and off the main thread.
  const Case cases[] = {
      {"none", [] { return Isolation(); }, false, false},
      {"the creating actor", [&] { return Isolation(spawner); }, true, false},
      {"the main actor", [] { return Isolation(MainActor::shared()); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outer task only fetches the handle; the inner task it names may still be running, hence
    // the second wait below.
    Task<Where> task = runTask([&]() -> Async<Task<Where>> { co_return co_await spawner->spawn(c.isolation()); });
    Where where = MainRunLoop::waitFor(task);
    EXPECT_EQ(where.onActor, c.onActor);
    EXPECT_EQ(where.onMainThread, c.onMainThread);
  }
}

TEST(Task, IsEnqueuedWhenCreatedNeverRunInline) {
  std::atomic<bool> started{false};
  // The main thread is busy with this test, so a task of the main actor cannot start before
  // `waitFor` lets the loop run.
  Task task([&]() -> Async<void> {
    started = true;
    co_return;
  }, TaskOptions().withIsolation(MainActor::shared()));
  EXPECT_FALSE(started);
  MainRunLoop::waitFor(task);
  EXPECT_TRUE(started);

  // On an actor: the new task waits for the creating call to give the actor up.
  auto spawner = std::make_shared<Spawner>();
  auto startedOnActor = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(runTask([&]() -> Async<bool> { co_return co_await spawner->spawnOnSelfAndCheckNotStarted(startedOnActor); }));
  // No handle to this task is left to wait for, so the flag is the only sign that it ran.
  runMainUntil([&] { return startedOnActor->load(); });
}

TEST(Task, AnImmediateTaskStartsInsideTheCreatingCallOnlyOnItsOwnExecutor) {
  // On the main thread, a task of the main actor runs until it first
  // suspends before its creation returns, as its own task; the rest runs
  // later, and the creating code gets its context back.
  std::vector<std::string> steps;
  // Compared as an address only and never dereferenced, so it does not matter how long the state
  // lives.
  const detail::TaskState* inside = nullptr;
  Task task([&]() -> Async<void> {
    inside = detail::currentTask();
    steps.push_back("started");
    // The first suspension hands control back to the creating code. That puts "created" between
    // "started" and "resumed".
    co_await yield();
    steps.push_back("resumed");
  }, TaskOptions().withIsolation(MainActor::shared()).startingImmediately());
  steps.push_back("created");
  EXPECT_EQ(inside, task.identity());
  // The test body is not a task, so once the immediate task has suspended there must be no current
  // task again.
  EXPECT_EQ(detail::currentTask(), nullptr);
  MainRunLoop::waitFor(task);
  EXPECT_EQ(steps, (std::vector<std::string>{"started", "created", "resumed"}));

  // Created off its executor, it is enqueued as any task: it runs on the
  // main thread (which may take it at once), never inside the creating call
  // on the pool's thread.
  const std::thread::id mainThread = std::this_thread::get_id();
  std::optional<std::thread::id> startedOn;
  Task<Task<void>> creator([&]() -> Async<Task<void>> {
    Task created([&]() -> Async<void> {
      startedOn = std::this_thread::get_id();
      co_return;
    }, TaskOptions().withIsolation(MainActor::shared()).startingImmediately());
    co_return created;
  });
  // Two waits are needed: the first gives the handle made by the creator, the second makes sure
  // that task has written `startedOn`.
  Task<void> created = MainRunLoop::waitFor(creator);
  MainRunLoop::waitFor(created);
  EXPECT_EQ(startedOn, mainThread);
}

TEST(Task, SeveralTasksAwaitOneTasksValueOrError) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "error" : "value");
    Gate gate;
    Task<int> awaited([&]() -> Async<int> {
      co_await gate.wait();
      if (fails) throw std::runtime_error("broken");
      co_return 42;
    });
    std::vector<Task<std::string>> awaiters;
    for (int i = 0; i < 3; ++i) {
      // Each awaiter holds its own copy of the handle, and turns value or error into text so that
      // both rounds can be compared alike.
      awaiters.emplace_back([awaited]() -> Async<std::string> {
        try {
          co_return std::to_string(co_await awaited.value());
        } catch (const std::runtime_error& error) {
          co_return error.what();
        }
      });
    }
    // Only the awaited task is known to be waiting here. An awaiter may ask before or after the
    // gate opens, and must get the same outcome either way.
    runMainUntil([&] { return gate.waiting() == 1; });
    gate.open();
    for (const auto& awaiter : awaiters) EXPECT_EQ(MainRunLoop::waitFor(awaiter), fails ? "broken" : "42");
  }
}

TEST(Task, HandlesCompareByIdentityAndDroppingThemDoesNotCancel) {
  Gate gate;
  // Starts true, so the final check passes only if the task ran on and wrote false.
  std::atomic<bool> sawCancellation{true};
  std::atomic<bool> finished{false};
  std::optional<Task<void>> task(std::in_place, [&]() -> Async<void> {
    co_await gate.wait();
    sawCancellation = isCurrentTaskCancelled();
    finished = true;
  });
  Task<void> copy = *task;
  Task<void> other([]() -> Async<void> { co_return; });
  EXPECT_EQ(copy, *task);
  EXPECT_EQ(std::hash<Task<void>>{}(copy), std::hash<Task<void>>{}(*task));
  EXPECT_FALSE(copy == other);
  // Three handles but two tasks: `copy` and `*task` are equal and hash alike, so the set keeps one
  // of them.
  std::unordered_set<Task<void>> set{copy, *task, other};
  EXPECT_EQ(set.size(), 2u);
  set.clear();

  // The set held a handle as well, so it had to be emptied first. After this reset `copy` is the
  // only one left; the block below moves that role to `last` and ends it.
  task.reset();
  {
    Task<void> last = copy;
    copy = other;
  }  // the last handle to the gated task is gone
  gate.open();
  runMainUntil([&] { return finished.load(); });
  EXPECT_FALSE(sawCancellation);
  MainRunLoop::waitFor(other);
}

TEST(Task, CancellationReachesGroupChildrenButNotUnstructuredTasks) {
  ManualClock clock;
  std::atomic<bool> childCancelled{false};
  std::atomic<bool> unstructuredEnded{false};
  std::atomic<bool> unstructuredSawCancellation{true};
  std::optional<Task<void>> unstructured;
  std::mutex unstructuredMutex;

  Task<void> parent([&]() -> Async<void> {
    auto call = withTaskGroup<void>([&](TaskGroup<void>& group) -> Async<void> {
      // The group waits for this child before the parent can end, so `childCancelled` is settled
      // once the parent has been waited for.
      group.addTask([&]() -> Async<void> {
        try {
          co_await ContinuousClock().sleep(1h);
        } catch (const CancellationError&) {
          childCancelled = true;
        }
      });
      // Guards the optional, which is filled on the parent's thread and read on the test's. No
      // `co_await` may follow in this body while the lock is held: a coroutine can resume on
      // another thread, and a mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(unstructuredMutex);
      unstructured.emplace([&]() -> Async<void> {
        co_await ContinuousClock().sleep(10s);
        unstructuredSawCancellation = isCurrentTaskCancelled();
        unstructuredEnded = true;
      });
      co_return;
    });
    co_await call;
  });
  // One sleeper is the group's child at 1 h, the other the unstructured task at 10 s.
  runMainUntil([&] { return clock.pendingSleeperCount() == 2; });
  parent.cancel();
  MainRunLoop::waitFor(parent);
  EXPECT_TRUE(childCancelled);
  // The sleeper that remains is the unstructured task: the parent ended without waiting for it and
  // without cancelling it.
  EXPECT_EQ(clock.pendingSleeperCount(), 1u);

  // Held through the wait below, which cannot deadlock because the unstructured task does not take
  // this mutex.
  std::lock_guard lock(unstructuredMutex);
  EXPECT_FALSE(unstructured->isCancelled());
  clock.advance(10s);
  MainRunLoop::waitFor(*unstructured);
  EXPECT_TRUE(unstructuredEnded);
  EXPECT_FALSE(unstructuredSawCancellation);
}

TEST(Task, CancellationHandlerRunsOnceOnTheCancellingThreadOrAtOnce) {
  // Already cancelled: the handler runs before the operation.
  std::vector<std::string> order;
  Task<void> cancelledFirst([&]() -> Async<void> {
    // The operation's closure must outlive the call it starts.
    auto operation = [&]() -> Async<void> {
      order.push_back("operation");
      co_return;
    };
    // Calling `operation()` does not run its body yet. If it did, "operation" would be logged
    // before the handler was even passed on.
    auto call = withTaskCancellationHandler(operation(), [&] { order.push_back("handler"); });
    co_await call;
  }, TaskOptions().withIsolation(MainActor::shared()));
  // The task is queued for the main thread, which this test occupies, so the cancellation comes
  // before its first step.
  cancelledFirst.cancel();
  MainRunLoop::waitFor(cancelledFirst);
  EXPECT_EQ(order, (std::vector<std::string>{"handler", "operation"}));

  // Cancelled while the operation waits: once, on the thread that cancels.
  Gate gate;
  std::atomic<int> calls{0};
  std::thread::id handlerThread;
  Task<void> waiting([&]() -> Async<void> {
    auto call = withTaskCancellationHandler(gate.wait(), [&] {
      ++calls;
      handlerThread = std::this_thread::get_id();
    });
    co_await call;
  });
  runMainUntil([&] { return gate.waiting() == 1; });
  waiting.cancel();
  // The task is already cancelled, so this second call must not run the handler again.
  waiting.cancel();
  // Checked without any waiting, as the handler runs inside `cancel`. That also makes it fine to
  // read the plain `handlerThread` here.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
  // Cancelling does not end a wait on the gate, so the task finishes only once the gate is opened.
  gate.open();
  MainRunLoop::waitFor(waiting);
  EXPECT_EQ(calls, 1);

  // Not cancelled: never runs.
  bool ran = false;
  runTask([&]() -> Async<void> {
    // The operation's closure is a temporary that is gone before `call` is awaited. That works
    // only because it captures nothing for the coroutine to read.
    auto call = withTaskCancellationHandler([]() -> Async<void> { co_return; }(), [&] { ran = true; });
    co_await call;
  });
  EXPECT_FALSE(ran);
}

TEST(Task, CurrentTaskCancellationChecks) {
  // Outside a task there is nothing to cancel, so the checks answer false and do not throw.
  EXPECT_FALSE(isCurrentTaskCancelled());
  EXPECT_NO_THROW(checkCancellation());

  Gate gate;
  Task<std::string> task([&]() -> Async<std::string> {
    // Returns normally even though the task is cancelled meanwhile; the task learns of the
    // cancellation only by asking for it below.
    co_await gate.wait();
    if (!isCurrentTaskCancelled()) co_return "not cancelled";
    try {
      checkCancellation();
    } catch (const CancellationError& error) {
      co_return error.what();
    }
    co_return "no error";
  });
  runMainUntil([&] { return gate.waiting() == 1; });
  task.cancel();
  EXPECT_TRUE(task.isCancelled());
  gate.open();
  EXPECT_EQ(MainRunLoop::waitFor(task), "CancellationError()");
}

TEST(Task, OrdinaryTasksInheritLocalsAndPriorityDetachedTasksDoNot) {
  // Static storage lets the closure `report` use it without a capture.
  static TaskLocal<std::string> requestId("none");
  struct Seen {
    std::string local;
    TaskPriority priority;
    std::optional<std::string> name;
  };
  auto report = []() -> Async<Seen> { co_return Seen{requestId.get(), currentTaskPriority(), currentTaskName()}; };

  auto [ordinary, detached, child] = runTask([&]() -> Async<std::tuple<Seen, Seen, Seen>> {
    // The lambda is called on the spot and its coroutine passed on. The closure lives to the end
    // of this full expression, so its captures outlast the awaited call.
    co_return co_await requestId.withValue("r-17", [&]() -> Async<std::tuple<Seen, Seen, Seen>> {
      Seen a = co_await Task(report).value();
      Seen b = co_await Task<Seen>::detached(report, TaskOptions().withName("worker")).value();
      auto call = withTaskGroup<Seen>([&](TaskGroup<Seen>& group) -> Async<Seen> {
        group.addTask(report);
        // The group has exactly one child and nothing taken from it yet, so the optional holds a
        // value here.
        co_return *(co_await group.next());
      });
      Seen c = co_await call;
      co_return std::tuple{a, b, c};
    }());
  });
  (void)ordinary;
  EXPECT_EQ(ordinary.local, "r-17");
  EXPECT_EQ(child.local, "r-17");
  EXPECT_EQ(detached.local, "none");
  EXPECT_EQ(detached.name, std::optional<std::string>("worker"));
  EXPECT_EQ(ordinary.name, std::nullopt);
  // The value was bound inside the task only; code outside it still sees the default.
  EXPECT_EQ(requestId.get(), "none");

  Task<std::pair<Seen, Seen>> high([&]() -> Async<std::pair<Seen, Seen>> {
    Seen inherited = co_await Task(report).value();
    // With no options given, a detached task falls back to medium instead of taking the creator's
    // high priority.
    Seen detachedDefault = co_await Task<Seen>::detached(report).value();
    co_return std::pair{inherited, detachedDefault};
  }, TaskOptions().withPriority(TaskPriority::high));
  auto [inherited, detachedDefault] = MainRunLoop::waitFor(high);
  EXPECT_EQ(inherited.priority, TaskPriority::high);
  EXPECT_EQ(detachedDefault.priority, TaskPriority::medium);
}

// Isolated to `actor` through its first parameter.
Async<bool> reportIsolation(Actor& actor) { co_return actor.isIsolated(); }

TEST(Task, WorkNotBoundToAnActorRunsOnTheExecutorPreference) {
  DispatchQueue queue("app.tovel.tests.preferred");
  auto actor = std::make_shared<Actor>();
  // Asks about the thread that calls it, so its answer depends on the place in the task where it
  // is called.
  auto onQueue = [&queue] { return queue.isCurrent(); };
  Task<std::vector<bool>> task([&]() -> Async<std::vector<bool>> {
    std::vector<bool> seen{onQueue()};
    seen.push_back(co_await reportIsolation(*actor));
    seen.push_back(onQueue());  // back from the actor
    auto call = withTaskGroup<bool>([&](TaskGroup<bool>& group) -> Async<bool> {
      // Added without options of its own, so it reaches the queue only if the preference passes
      // from the parent task to a group's children.
      group.addTask([&]() -> Async<bool> { co_return onQueue(); });
      co_return *(co_await group.next());
    });
    seen.push_back(co_await call);
    co_return seen;
  }, TaskOptions().withExecutorPreference(queue.executor()));
  EXPECT_EQ(MainRunLoop::waitFor(task), (std::vector<bool>{true, true, true, true}));
}

TEST(Task, YieldLetsOtherJobsOfTheExecutorRun) {
  std::vector<std::string> log;
  auto worker = [&](std::string name) {
    // `name` is copied because the parameter is gone when the task runs. `log` needs no lock, as
    // both tasks write it on the main actor.
    return Task([&log, name]() -> Async<void> {
      log.push_back(name + "1");
      co_await yield();
      log.push_back(name + "2");
    }, TaskOptions().withIsolation(MainActor::shared()));
  };
  Task<void> a = worker("a");
  Task<void> b = worker("b");
  MainRunLoop::waitFor(a);
  MainRunLoop::waitFor(b);
  // Each yield puts its task behind the one already queued: a1 runs, a goes behind b, b1 runs, b
  // goes behind a, then a2 and b2 follow.
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
}

TEST(Task, OperationCapturesLiveUntilTheTaskEnds) {
  ManualClock clock;
  auto captured = std::make_shared<std::string>("kept");
  std::weak_ptr<std::string> watch = captured;
  // The pointer is moved in, so the closure holds the only strong reference and `watch` tells
  // exactly when the closure is destroyed.
  Task<std::string> task([captured = std::move(captured)]() -> Async<std::string> {
    co_await ContinuousClock().sleep(1s);
    co_return *captured;
  });
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  EXPECT_FALSE(watch.expired());
  clock.advance(1s);
  EXPECT_EQ(MainRunLoop::waitFor(task), "kept");
  EXPECT_TRUE(watch.expired());  // released before the outcome was published
}

}  // namespace
}  // namespace platform

namespace platform {
namespace TOVEL_UNITY_ID {

// Finishes without suspending and gives 1 for an odd number, 0 for an even one.
Async<int> parity(int i) { co_return i & 1; }

TEST(Task, LongLoopsOfCallsThatFinishAtOnceDoNotGrowTheStack) {
  long sum = runTask([]() -> Async<long> {
    long total = 0;
    // If each finished call resumed its caller through a nested function call, the frames of
    // 100000 rounds would pile up on the stack.
    for (int i = 0; i < 100000; ++i) total += co_await parity(i);
    co_return total;
  });
  // Half of the numbers from 0 to 99999 are odd, and each of them adds 1.
  EXPECT_EQ(sum, 50000);
}

TEST(Task, AnActorHoldingItsOwnFinishedTaskIsFreed) {
  // The usual shape of a service: an actor owns the handle of its own loop.
  class Service : public Actor {
   public:
    void start() {
      // The handle is a member of the very object the task is isolated to. A strong reference kept
      // by the finished task would close a cycle, and the actor would never be freed.
      loop_.emplace([this]() -> Async<void> { co_return co_await tick(); },
                    TaskOptions().withIsolation(*this));
    }
    std::optional<Task<void>>& loop() { return loop_; }

   private:
    Async<void> tick() { co_return; }
    std::optional<Task<void>> loop_;
  };
  auto service = std::make_shared<Service>();
  service->start();
  MainRunLoop::waitFor(*service->loop());
  std::weak_ptr<Service> watch = service;
  service.reset();
  // `service` was the last reference outside, so expiry shows that the finished task had let go of
  // its actor.
  EXPECT_TRUE(watch.expired());
}

TEST(Task, AnErrorNobodyTakesIsReportedWithTheTasksName) {
  std::vector<std::string> errors;
  std::mutex mutex;
  // A report may come from whichever thread frees the task's state, so the list is guarded by the
  // mutex.
  setDiagnosticHandler([&](DiagnosticLevel level, std::string_view message) {
    std::lock_guard lock(mutex);
    if (level == DiagnosticLevel::error) errors.emplace_back(message);
  });
  std::vector<std::weak_ptr<void>> states;
  {
    // Of the three failures only this one is reported: the second is a cancellation, and the third
    // is taken by the `waitFor` that rethrows it.
    Task<void> failing([]() -> Async<void> { throw std::runtime_error("disk full"); },
                       TaskOptions().withName("saver"));
    Task<void> cancelled([]() -> Async<void> { throw CancellationError(); }, TaskOptions().withName("quiet"));
    Task<int> taken([]() -> Async<int> { throw std::runtime_error("taken"); });
    EXPECT_THROW(MainRunLoop::waitFor(taken), std::runtime_error);
    states = {failing.state(), cancelled.state(), taken.state()};
  }
  // A weak pointer expires before the state's destructor (which makes the report) has run, so
  // wait for the report too.
  runMainUntil([&] {
    std::lock_guard lock(mutex);
    return !errors.empty() &&
           std::all_of(states.begin(), states.end(), [](const auto& state) { return state.expired(); });
  });
  // The handler refers to locals of this test, so it is replaced before they go away, and before
  // an assertion that can return early.
  setDiagnosticHandler({});
  std::lock_guard lock(mutex);
  // Stops the test here when the list is empty, since the next line reads its first element.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "The error of task \"saver\" was never taken: disk full");
}

TEST(TaskDeathTest, AThrowingCancellationHandlerStopsTheProcessNamingTheTask) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Gate gate;
        Task<void> task([&]() -> Async<void> {
          // The test waits until the task is at the gate, so the handler is in place when `cancel`
          // runs it.
          auto call = withTaskCancellationHandler(gate.wait(), [] { throw std::logic_error("bad handler"); });
          co_await call;
        }, TaskOptions().withName("uploader"));
        MainRunLoop::runUntil([&] { return gate.waiting() == 1; });
        task.cancel();
      },
      "A cancellation handler of task \"uploader\" threw: bad handler");
}

}  // namespace
}  // namespace platform
