#include "Platform/Concurrency/Shutdown.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"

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

}  // namespace
}  // namespace platform
