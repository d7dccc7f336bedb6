#include "Platform/Concurrency/Shutdown.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"
#include "Platform/Diagnostics.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

// Shutdown is once per process: each case runs in a child process that ends
// with exit status 0 only when everything went as expected.
void expectCleanExit(void (*scenario)(), const char* expectedOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        scenario();
        std::fflush(stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), expectedOutput);
}

void fail(const char* what) {
  std::fprintf(stderr, "scenario failed: %s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

TEST(RootTaskScopeDeathTest, CancelsAndAwaitsLongLivedTasksThenJoinsTheThreads) {
  expectCleanExit(
      [] {
        static std::atomic<int> ended{0};
        // One sleeping on the pool, one waiting on the main actor, one not yet
        // started when the shutdown begins.
        Task<void> sleeper([]() -> Async<void> {
          try {
            co_await ContinuousClock().sleep(1h);
          } catch (const CancellationError&) {
            ++ended;
          }
        });
        Task<void> onMain([]() -> Async<void> {
          try {
            co_await SuspendingClock().sleep(1h);
          } catch (const CancellationError&) {
            ++ended;
          }
        }, TaskOptions().withIsolation(MainActor::shared()));
        RootTaskScope::shared().add(sleeper);
        RootTaskScope::shared().add(onMain);
        MainRunLoop::runUntil([] { return false; }, 20ms);
        Task<void> starting([]() -> Async<void> {
          checkCancellation();
          co_return;
        });
        RootTaskScope::shared().add(starting);

        RootTaskScope::Outcome outcome = RootTaskScope::shared().shutdown(std::chrono::steady_clock::now() + 10s);
        if (!outcome.clean()) fail("not clean");
        if (ended != 2 || !starting.isCancelled()) fail("tasks not cancelled");
        // A second call reports the first outcome; a late task is cancelled.
        if (!RootTaskScope::shared().shutdown(std::chrono::steady_clock::now()).clean()) fail("second call");
        Task<void> late([]() -> Async<void> { co_return; });
        if (RootTaskScope::shared().add(late) || !late.isCancelled()) fail("late task");
        // Work after the shutdown is dropped with one warning.
        DispatchQueue("app.tovel.tests.after").async([] { fail("ran after shutdown"); });
        blockingExecutor()->enqueue(Job([] { fail("ran after shutdown"); }));
      },
      "after the process shut its executors down; it is dropped");
}

TEST(RootTaskScopeDeathTest, ATaskThatIgnoresCancellationCostsOnlyTheDeadline) {
  expectCleanExit(
      [] {
        Task<void> stubborn([]() -> Async<void> {
          auto call = performBlocking([] {
            for (;;) ::pause();  // never ends; the process exits around it
          });
          co_await call;
        });
        RootTaskScope::shared().add(stubborn);
        MainRunLoop::runUntil([] { return false; }, 20ms);
        RootTaskScope::Outcome outcome =
            RootTaskScope::shared().shutdown(std::chrono::steady_clock::now() + 200ms);
        if (outcome.tasksStillRunning != 1 || outcome.threadsJoined) fail("wrong outcome");
        std::fflush(stderr);
        std::_Exit(0);  // a thread is still busy: leave without static destructors
      },
      "1 long-lived task\\(s\\) had not ended when the process shut down");
}

// Parked where no cancellation reaches it, and so never ends in time. The
// flag tells the main thread, which polls it, that the park is in place.
std::optional<CheckedContinuation<void>> stubbornWake;
std::atomic<bool> stubbornParked{false};

TEST(RootTaskScopeDeathTest, IdleThreadsAreJoinedEvenWhenATaskThatIgnoresCancellationUsedUpTheDeadline) {
  expectCleanExit(
      [] {
        auto token = std::make_shared<int>(0);
        const std::weak_ptr<int> watched = token;
        Task<void> stubborn([token]() -> Async<void> {
          auto park = withCheckedContinuation<void>(
              [](CheckedContinuation<void> continuation) {
                stubbornWake.emplace(std::move(continuation));
                stubbornParked.store(true, std::memory_order_release);
              });
          co_await park;
          fail("ran after the shutdown");
        });
        token.reset();
        RootTaskScope::shared().add(stubborn);
        MainRunLoop::runUntil([] { return stubbornParked.load(std::memory_order_acquire); }, 30s);
        if (!stubbornParked.load(std::memory_order_acquire)) fail("the task never parked");
        RootTaskScope::Outcome outcome =
            RootTaskScope::shared().shutdown(std::chrono::steady_clock::now() + 200ms);
        if (outcome.tasksStillRunning != 1) fail("the stubborn task was not counted");
        if (!outcome.threadsJoined) fail("idle threads were left unjoined");
        // Woken after the shutdown: refused, given up and destroyed at once.
        stubbornWake->resume();
        if (!watched.expired()) fail("the task was never destroyed");
        std::fprintf(stderr, "threads joined\n");
      },
      "threads joined");
}

// Suspends its coroutine as the runtime's waits do (capture, publish, arm),
// then stays inside `await_suspend` until `leave` is set: a thread preempted
// right after arming, with the rest of the suspension still to run on it.
std::atomic<detail::Resumption*> armedResumption{nullptr};
std::atomic<bool> leaveSuspension{false};

struct ArmedThenSlow {
  detail::Resumption resumption;

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> caller) noexcept {
    resumption.capture(caller);
    armedResumption.store(&resumption);
    const bool armed = resumption.arm();
    // From here on the frame may be gone: touch nothing of it.
    while (!leaveSuspension.load()) std::this_thread::yield();
    return armed;
  }
  void await_resume() const noexcept {}
};

Async<void> suspendArmedThenSlow() {
  ArmedThenSlow suspension;
  co_await suspension;
}

TEST(RootTaskScopeDeathTest, ATaskAbandonedWhileItsJobStillSuspendsIsDestroyedOnceTheThreadsAreJoined) {
  expectCleanExit(
      [] {
        static std::atomic<bool> executorsShutDown{false};
        setDiagnosticHandler([](DiagnosticLevel, std::string_view text) {
          if (text.find("after the process shut its executors down") != std::string_view::npos) {
            executorsShutDown = true;
          }
        });
        auto token = std::make_shared<int>(0);
        const std::weak_ptr<int> watched = token;
        static std::optional<Task<void>> task;
        task.emplace([token]() -> Async<void> {
          auto call = withTaskCancellationHandler(suspendArmedThenSlow(), [] { armedResumption.load()->resume(); });
          co_await call;
        });
        token.reset();

        // While the shutdown waits for the task pool, the task is registered
        // (and so cancelled): its resumption is refused by the shut-down pool
        // while its own thread is still inside the suspension.
        std::thread registrar([] {
          while (armedResumption.load() == nullptr) std::this_thread::yield();
          while (!executorsShutDown) {
            globalConcurrentExecutor()->enqueue(Job([] {}));
            std::this_thread::sleep_for(1ms);
          }
          if (RootTaskScope::shared().add(*task)) fail("registered during the shutdown");
          leaveSuspension = true;
        });
        while (armedResumption.load() == nullptr) std::this_thread::yield();
        RootTaskScope::Outcome outcome = RootTaskScope::shared().shutdown(std::chrono::steady_clock::now() + 30s);
        registrar.join();
        if (!outcome.clean()) fail("not clean");
        if (!watched.expired()) fail("the abandoned task's coroutines were never destroyed");
        std::fprintf(stderr, "abandoned task destroyed\n");
      },
      "abandoned task destroyed");
}

// An actor that owns the task of its own loop, parked on a continuation.
std::optional<CheckedContinuation<void>> parkedLoop;
std::atomic<bool> loopParked{false};

class LoopOwner : public Actor {
 public:
  void start() {
    loop_.emplace([this] { return run(); }, TaskOptions().withIsolation(*this));
  }

 private:
  Async<void> run() {
    auto park = withCheckedContinuation<void>([](CheckedContinuation<void> continuation) {
      parkedLoop.emplace(std::move(continuation));
      loopParked = true;
    });
    co_await park;
  }
  std::optional<Task<void>> loop_;
};

TEST(RootTaskScopeDeathTest, AnAbandonedTaskLetsGoOfTheActorThatOwnsIt) {
  expectCleanExit(
      [] {
        auto owner = std::make_shared<LoopOwner>();
        owner->start();
        const std::weak_ptr<LoopOwner> watched = owner;
        owner.reset();
        MainRunLoop::runUntil([] { return loopParked.load(); }, 30s);
        if (!loopParked) fail("the loop never ran");
        if (!RootTaskScope::shared().shutdown(std::chrono::steady_clock::now() + 30s).clean()) fail("not clean");
        // Woken after the shutdown: the loop can never run again.
        parkedLoop->resume();
        if (!watched.expired()) fail("the abandoned loop keeps its actor alive");
        std::fprintf(stderr, "actor released\n");
      },
      "actor released");
}

// Woken together by the cancellation of `registered`: its own end makes the
// shutdown stop running the main loop, and the main-actor job behind it is
// still queued when the loop shuts down.
std::optional<CheckedContinuation<void>> registeredWake;
std::optional<CheckedContinuation<void>> queuedWake;
std::atomic<int> parkedOnMain{0};

Async<void> parkOnMain(std::optional<CheckedContinuation<void>>& slot) {
  auto park = withCheckedContinuation<void>([&slot](CheckedContinuation<void> continuation) {
    slot.emplace(std::move(continuation));
    ++parkedOnMain;
  });
  co_await park;
}

TEST(RootTaskScopeDeathTest, MainActorJobsStillQueuedWhenTheMainLoopShutsDownAreAbandoned) {
  expectCleanExit(
      [] {
        auto token = std::make_shared<int>(0);
        const std::weak_ptr<int> watched = token;
        Task<void> queued(
            [token]() -> Async<void> {
              co_await parkOnMain(queuedWake);
              fail("ran after the shutdown");
            },
            TaskOptions().withIsolation(MainActor::shared()));
        token.reset();
        Task<void> registered(
            []() -> Async<void> {
              auto call = withTaskCancellationHandler(parkOnMain(registeredWake), [] {
                registeredWake->resume();
                queuedWake->resume();
              });
              co_await call;
            },
            TaskOptions().withIsolation(MainActor::shared()));
        MainRunLoop::runUntil([] { return parkedOnMain == 2; }, 30s);
        if (parkedOnMain != 2) fail("the tasks never parked");
        RootTaskScope::shared().add(registered);

        if (!RootTaskScope::shared().shutdown(std::chrono::steady_clock::now() + 30s).clean()) fail("not clean");
        if (!registered.state()->isFinished()) fail("the registered task did not end");
        if (!watched.expired()) fail("the queued main-actor job was never abandoned");
        std::fprintf(stderr, "queued job abandoned\n");
      },
      "queued job abandoned");
}

// Tasks that each had a job run by the main loop in its last turn before the
// shutdown, which must not count as work still queued there: one that ended
// and was freed, one still running on the pool, and one parked until a
// callback that comes after the shutdown.
std::atomic<bool> spinningOnPool{false};
std::atomic<bool> releasePool{false};
std::optional<CheckedContinuation<void>> parkedAfterMain;

Async<void> visitMain() { co_await MainActor::hop(); }

// Sets `releasePool` once the runtime's executors refuse work, from a thread
// of its own, while the shutdown waits for the task pool.
std::thread releasePoolOnceShutDown() {
  static std::atomic<bool> executorsShutDown{false};
  setDiagnosticHandler([](DiagnosticLevel, std::string_view text) {
    if (text.find("after the process shut its executors down") != std::string_view::npos) executorsShutDown = true;
  });
  return std::thread([] {
    while (!executorsShutDown) {
      globalConcurrentExecutor()->enqueue(Job([] {}));
      std::this_thread::sleep_for(1ms);
    }
    releasePool = true;
  });
}

void jobOfATaskThatEndedAndWasFreed() {
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> watched = token;
  Task<void>([token]() -> Async<void> { co_return; }, TaskOptions().withIsolation(MainActor::shared()));
  token.reset();
  MainRunLoop::runUntil([&] { return watched.expired(); }, 30s);
  if (!watched.expired()) fail("the task never ended");
  if (!RootTaskScope::shared().shutdown(std::chrono::steady_clock::now() + 30s).clean()) fail("not clean");
  std::fprintf(stderr, "shut down\n");
}

void jobOfATaskStillRunning() {
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> watched = token;
  Task<void>([token]() -> Async<void> {
    co_await visitMain();
    spinningOnPool = true;
    while (!releasePool) std::this_thread::yield();
  });
  token.reset();
  MainRunLoop::runUntil([] { return spinningOnPool.load(); }, 30s);
  if (!spinningOnPool) fail("the task never left the main actor");
  std::thread releaser = releasePoolOnceShutDown();
  const RootTaskScope::Outcome outcome = RootTaskScope::shared().shutdown(std::chrono::steady_clock::now() + 30s);
  releaser.join();
  if (!outcome.clean()) fail("not clean");
  if (!watched.expired()) fail("the task that ran to its end was not freed");
  std::fprintf(stderr, "shut down\n");
}

void jobOfATaskResumedLate() {
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> watched = token;
  Task<void>(
      [token]() -> Async<void> {
        auto park = withCheckedContinuation<void>(
            [](CheckedContinuation<void> continuation) { parkedAfterMain.emplace(std::move(continuation)); });
        co_await park;
        fail("ran after the shutdown");
      },
      TaskOptions().withIsolation(MainActor::shared()));
  token.reset();
  MainRunLoop::runUntil([] { return parkedAfterMain.has_value(); }, 30s);
  if (!parkedAfterMain) fail("the task never parked");
  if (!RootTaskScope::shared().shutdown(std::chrono::steady_clock::now() + 30s).clean()) fail("not clean");
  if (watched.expired()) fail("a parked task was given up before anything refused it");
  parkedAfterMain->resume();  // refused: the task is given up and destroyed now
  if (!watched.expired()) fail("the task refused after the shutdown was never destroyed");
  std::fprintf(stderr, "shut down\n");
}

TEST(RootTaskScopeDeathTest, JobsTheMainLoopHasRunAreNotAbandonedAtShutdown) {
  for (void (*scenario)() : {&jobOfATaskThatEndedAndWasFreed, &jobOfATaskStillRunning, &jobOfATaskResumedLate}) {
    expectCleanExit(scenario, "shut down");
  }
}

// An actor that owns an endless loop task of its own, not registered: a
// little work, then a yield, over and over.
std::atomic<int> busyActorsStarted{0};

class BusyActor : public Actor {
 public:
  void start() {
    loop_.emplace([this] { return run(); }, TaskOptions().withIsolation(*this));
  }

 private:
  Async<void> run() {
    ++busyActorsStarted;
    for (;;) {
      std::this_thread::sleep_for(1ms);
      co_await yield();
    }
  }
  std::optional<Task<void>> loop_;
};

TEST(RootTaskScopeDeathTest, JobsStillQueuedOnTheTaskPoolAtShutdownAreAbandoned) {
  expectCleanExit(
      [] {
        constexpr int kActors = 200;
        std::vector<std::weak_ptr<BusyActor>> watched;
        for (int index = 0; index < kActors; ++index) {
          auto actor = std::make_shared<BusyActor>();
          actor->start();
          watched.push_back(actor);
        }
        MainRunLoop::runUntil([] { return busyActorsStarted == kActors; }, 60s);
        if (busyActorsStarted != kActors) fail("the actors never all ran");
        if (!RootTaskScope::shared().shutdown(std::chrono::steady_clock::now() + 30s).clean()) fail("not clean");
        int alive = 0;
        for (const auto& actor : watched) alive += actor.expired() ? 0 : 1;
        if (alive > 0) std::fprintf(stderr, "%d actor(s) still alive\n", alive);
        if (alive == 0) std::fprintf(stderr, "every actor released\n");
      },
      "every actor released");
}

// A task nobody holds runs a group whose children park; callbacks resume them
// only after the shutdown, when they can never run again.
std::vector<CheckedContinuation<void>> parkedChildren;
std::mutex parkedChildrenMutex;

TEST(RootTaskScopeDeathTest, AnAbandonedGroupChildLeavesItsGroupAndTheGroupsTaskIsGivenUp) {
  expectCleanExit(
      [] {
        auto parentToken = std::make_shared<int>(0);
        auto childToken = std::make_shared<int>(0);
        const std::weak_ptr<int> parentWatched = parentToken;
        const std::weak_ptr<int> childWatched = childToken;
        Task<void>([parentToken, childToken]() -> Async<void> {
          auto call = withTaskGroup<void>([childToken](TaskGroup<void>& group) -> Async<void> {
            for (int index = 0; index < 2; ++index) {
              group.addTask([childToken]() -> Async<void> {
                auto park = withCheckedContinuation<void>([](CheckedContinuation<void> continuation) {
                  std::lock_guard lock(parkedChildrenMutex);
                  parkedChildren.push_back(std::move(continuation));
                });
                co_await park;
                fail("a child ran after the shutdown");
              });
            }
            co_return;
          });
          co_await call;
          fail("the group's task ran after the shutdown");
        });
        parentToken.reset();
        childToken.reset();
        const auto bothParked = [] {
          std::lock_guard lock(parkedChildrenMutex);
          return parkedChildren.size() == 2;
        };
        MainRunLoop::runUntil(bothParked, 30s);
        if (!bothParked()) fail("the children never parked");
        if (!RootTaskScope::shared().shutdown(std::chrono::steady_clock::now() + 30s).clean()) fail("not clean");
        for (const auto& continuation : parkedChildren) continuation.resume();
        if (!childWatched.expired()) fail("an abandoned child is still held");
        if (!parentWatched.expired()) fail("the group's task was never given up");
        std::fprintf(stderr, "group released\n");
      },
      "group released");
}

}  // namespace
}  // namespace platform
