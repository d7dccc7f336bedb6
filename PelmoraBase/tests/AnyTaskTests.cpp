/*
 * Exercises the type-erased task handle: cancellation when its last copy goes, equality by
 * underlying task, untyped values and errors, and the different ways to create a task. Sleeping
 * operations wait on a manual clock that these tests don't advance, so their sleep can end only
 * through cancellation. runMainUntil waits for a condition that another task brings about, while
 * runTask runs a coroutine and hands back its result.
 */
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "PelmoraBase/Tasks/AnyTask.hpp"
#include "PelmoraBase/Tasks/CancellableTask.hpp"
#include "TaskTestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using platform::Async;
using testing::runMainUntil;
using testing::runTask;

/// An operation that sleeps for an hour on the manual clock and records how
/// its sleep ended.
struct Sleeper {
  // Shared with the running operation, so the outcome can be read after the handles are gone. It
  // stays 0 until the sleep ends.
  std::shared_ptr<std::atomic<int>> outcome = std::make_shared<std::atomic<int>>(0);  // 1 woke, 2 cancelled
  auto operation() const {
    // Captures a copy of the pointer instead of `this`, so the operation doesn't depend on the
    // Sleeper's lifetime.
    return [outcome = outcome]() -> Async<void> {
      try {
        co_await platform::ContinuousClock().sleep(1h);
        *outcome = 1;
      } catch (const platform::CancellationError&) {
        *outcome = 2;
      }
    };
  }
};

TEST(AnyTaskTest, TheLastDroppedCopyCancelsTheTask) {
  platform::ManualClock clock;
  Sleeper sleeper;
  std::optional<AnyTask> handle(std::in_place, sleeper.operation());
  // Makes sure the sleep is registered, so that the cancellation below reaches a suspended task
  // and not one that has yet to start.
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });

  // Two handles now share one task. Dropping the first must neither set the flag nor end the
  // sleep.
  std::optional<AnyTask> copy = handle;
  handle.reset();
  EXPECT_FALSE(copy->isCancelled());
  EXPECT_EQ(*sleeper.outcome, 0);

  copy.reset();
  runMainUntil([&] { return *sleeper.outcome != 0; });
  EXPECT_EQ(*sleeper.outcome, 2);
}

TEST(AnyTaskTest, WrapsAnExistingTaskAndComparesByTaskIdentity) {
  platform::ManualClock clock;
  Sleeper sleeper;
  platform::Task<void> task(sleeper.operation());
  // Finishes at once; it only provides a second task identity to compare with.
  platform::Task<void> other([]() -> Async<void> { co_return; });
  {
    // Handles wrapped separately around one task must be equal and hash alike, so the set below
    // keeps two entries out of three.
    AnyTask first(task), second(task), third(other);
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::hash<AnyTask>{}(first), std::hash<AnyTask>{}(second));
    EXPECT_FALSE(first == third);
    std::unordered_set<AnyTask> set{first, second, third};
    EXPECT_EQ(set.size(), 2u);
    // The handles and the set's copies are all still alive here, so nothing may have cancelled the
    // task yet.
    EXPECT_FALSE(task.isCancelled());
  }
  // Both handles are gone: the task is cancelled although `task` still holds it.
  EXPECT_TRUE(task.isCancelled());
  // Cancellation is only a request; this waits until the sleep has really been interrupted, while
  // the clock still exists.
  runMainUntil([&] { return *sleeper.outcome == 2; });
}

TEST(CancellableTaskTest, CancelRequestsCancellationAndGivesUpTheHandle) {
  platform::ManualClock clock;
  Sleeper sleeper;
  platform::Task<void> task(sleeper.operation());
  CancellableTask<void> cancellable(task);
  // Calls cancel through the interface, as code that knows only Cancellable would.
  Cancellable& asCancellable = cancellable;
  asCancellable.cancel();
  EXPECT_TRUE(task.isCancelled());
  EXPECT_FALSE(cancellable.task().has_value());
  asCancellable.cancel();  // nothing left to cancel
  runMainUntil([&] { return *sleeper.outcome == 2; });
}

TEST(AnyTaskTest, ValueAndResultReportTheOutcomeUntyped) {
  AnyTask seven([]() -> Async<int> { co_return 7; });
  // With no co_await or co_return in its body this lambda is a plain function: it throws when
  // called, before an Async exists. The task has to turn that into its failure as well.
  AnyTask failing([]() -> Async<int> { throw std::runtime_error("broken"); });
  AnyTask nothing([]() -> Async<void> { co_return; });

  std::any value = runTask([seven]() -> Async<std::any> { co_return co_await seven.value(); });
  EXPECT_EQ(std::any_cast<int>(value), 7);
  // A void operation yields an empty any.
  EXPECT_FALSE(runTask([nothing]() -> Async<std::any> { co_return co_await nothing.value(); }).has_value());

  // result() delivers the error as a value, whereas value() throws it; in both cases the original
  // exception type survives the type erasure.
  Result<std::any> result = runTask([failing]() -> Async<Result<std::any>> { co_return co_await failing.result(); });
  ASSERT_TRUE(result.isFailure());
  EXPECT_THROW(std::rethrow_exception(result.failureError()), std::runtime_error);
  EXPECT_THROW(runTask([failing]() -> Async<std::any> { co_return co_await failing.value(); }), std::runtime_error);
  EXPECT_TRUE(runTask([seven]() -> Async<Result<std::any>> { co_return co_await seven.result(); }).isSuccess());
}

// What a task finds out about itself while running, kept for the checks made after it has ended.
struct Seen {
  std::optional<std::string> name;
  platform::TaskPriority priority = platform::TaskPriority::medium;
  int local = 0;
  bool onPreferredExecutor = false;
};

// The default of 0 tells a task that copied nothing from one that copied the 42 bound below.
platform::TaskLocal<int> requestID(0);

TEST(AnyTaskTest, CreationKindsCarryNamesPrioritiesLocalsAndExecutors) {
  auto preferred = platform::SerialExecutor::make("preferred");
  auto observe = [preferred](std::shared_ptr<std::optional<Seen>> out) {
    return [out, preferred]() -> Async<void> {
      // These queries describe the task that is running, so they have to be made in the
      // operation's body and not where it is created.
      out->emplace(Seen{platform::currentTaskName(), platform::currentTaskPriority(), requestID.get(),
                        platform::currentExecutor() == preferred.get()});
      co_return;
    };
  };
  auto ordinary = std::make_shared<std::optional<Seen>>();
  auto detached = std::make_shared<std::optional<Seen>>();
  auto withPreference = std::make_shared<std::optional<Seen>>();
  // Optionals let the handles be created inside the binding below and still outlive it. Dropping a
  // handle early would cancel its task.
  std::optional<AnyTask> tasks[3];
  // The binding is in force only during this call, so a task that sees 42 later must have copied
  // it at creation.
  requestID.withValue(42, [&] {
    tasks[0].emplace(observe(ordinary), platform::TaskOptions().withName("reader").withPriority(platform::TaskPriority::utility));
    tasks[1] = AnyTask::detached(observe(detached), platform::TaskOptions().withPriority(platform::TaskPriority::high));
    tasks[2].emplace(observe(withPreference), platform::TaskOptions().withExecutorPreference(preferred));
  });
  // Awaiting the tasks (not polling what they wrote) orders their writes
  // before the reads below.
  for (auto& task : tasks) runTask([&task]() -> Async<std::any> { co_return co_await task->value(); });

  EXPECT_EQ((*ordinary)->name, "reader");
  EXPECT_EQ((*ordinary)->priority, platform::TaskPriority::utility);
  EXPECT_EQ((*ordinary)->local, 42);  // task-local values copied
  EXPECT_FALSE((*ordinary)->onPreferredExecutor);
  EXPECT_EQ((*detached)->name, std::nullopt);
  EXPECT_EQ((*detached)->priority, platform::TaskPriority::high);
  EXPECT_EQ((*detached)->local, 0);  // nothing copied
  EXPECT_TRUE((*withPreference)->onPreferredExecutor);
}

TEST(AnyTaskTest, ImmediateIsAnOrdinaryTaskThatHasNotStartedWhenTheCallReturns) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto operation = [started]() -> Async<int> {
    *started = true;
    co_return 3;
  };
  // Isolated to the main actor, whose jobs run only while the run loop runs.
  auto options = [] { return platform::TaskOptions().withIsolation(platform::MainActor::shared()); };
  AnyTask handle = AnyTask::immediate(operation, options());
  platform::Task<int> raw = _immediate(operation, options());
  // The run loop hasn't turned since the two calls, so a true flag would mean that the body ran
  // inside one of them.
  EXPECT_FALSE(*started);
  EXPECT_EQ(platform::MainRunLoop::waitFor(raw), 3);
  EXPECT_TRUE(*started);
  // The erased handle is a separate task from `raw`, so it is awaited on its own and must give the
  // same 3.
  EXPECT_EQ(std::any_cast<int>(runTask([handle]() -> Async<std::any> { co_return co_await handle.value(); })), 3);
}

TEST(AnyTaskTest, AGroupThatThrowsCancelsAndAwaitsItsChildrenFirst) {
  platform::ManualClock clock;
  auto ended = std::make_shared<std::atomic<int>>(0);
  // Both creation forms must treat a throwing body alike.
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached);
    *ended = 0;
    // Capturing the clock by reference holds because the group task is awaited before the clock
    // goes out of scope.
    auto body = [ended, &clock](platform::ThrowingTaskGroup<void>& group) -> Async<int> {
      for (int i = 0; i < 2; ++i) {
        group.addTask([ended]() -> Async<void> {
          try {
            co_await platform::ContinuousClock().sleep(1h);
          } catch (const platform::CancellationError&) {
          }
          // Reached after the cancellation was caught, so the count shows that the child ran to
          // its end and wasn't just abandoned.
          ++*ended;
        });
      }
      while (clock.pendingSleeperCount() < 2) co_await platform::yield();
      // Thrown only once both children sleep, so leaving the group has to cancel them to finish at
      // all.
      throw std::invalid_argument("body failed");
    };
    AnyTask task = detached ? AnyTask::detachedGroup<void>(body) : AnyTask::group<void>(body);
    Result<std::any> result = runTask([task]() -> Async<Result<std::any>> { co_return co_await task.result(); });
    EXPECT_EQ(*ended, 2);  // both children ended before the group task finished
    ASSERT_TRUE(result.isFailure());
    EXPECT_THROW(std::rethrow_exception(result.failureError()), std::invalid_argument);
  }

  AnyTask sum = AnyTask::group<int>([](platform::ThrowingTaskGroup<int>& group) -> Async<int> {
    group.addTask([]() -> Async<int> { co_return 20; });
    group.addTask([]() -> Async<int> { co_return 22; });
    int total = 0;
    // next() gives nullopt once no child is left. The order in which the children finish doesn't
    // matter: 20 + 22 is 42 either way.
    for (;;) {
      std::optional<int> value = co_await group.next();
      if (!value) break;
      total += *value;
    }
    co_return total;
  });
  EXPECT_EQ(std::any_cast<int>(runTask([sum]() -> Async<std::any> { co_return co_await sum.value(); })), 42);
}

}  // namespace
}  // namespace pelmora
