/*
 * Drives termination observers through their life: nothing to watch, watching, told of an end,
 * done, destroyed. One test launches real processes from a fixture bundle, while others use
 * in-process fakes whose end the test triggers. A wait runs as a task on the main actor that turns
 * its outcome into a bool, true for cancelled and false for a normal return, so tests compare
 * values instead of catching errors. The tests run the main loop themselves, so a task gets its
 * turn when a helper such as stillWaiting() or finishes() runs that loop.
 */
#include "PelmoraMacOSUtils/Application/NSRunningApplicationTermination.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "TestSupport.hpp"
#include "TovelTesting/AppBundleTesting.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace pelmora::NSRunningApplication {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using platform::RunningApplication;

/// An application whose end the test decides.
class FakeApplication : public RunningApplication {
 public:
  // The pid is just a number handed to the base class; no process is launched for it.
  explicit FakeApplication(int pid) : RunningApplication("com.example.fake", pid) {}
  void end() { markTerminated(); }
};

/// A task on the main actor: once the main loop has run what was queued, it
/// has reached its first wait.
platform::TaskOptions onMain() { return platform::TaskOptions().withIsolation(platform::MainActor::shared()); }

/// Waits on `observer` in a task of the main actor; the task's value tells
/// whether the wait was cancelled.
platform::Task<bool> startWaiting(const std::shared_ptr<TerminationObserver>& observer) {
  // The lambda holds a shared_ptr to the observer, so a task started here keeps the observer alive
  // while it waits. A test about destroying the observer has to build its own task.
  return platform::Task<bool>([observer]() -> platform::Async<bool> {
    try {
      // The wait is created inside the try as well, so a cancellation thrown on creation or on
      // co_await ends up as true.
      auto wait = observer->waitForTermination();
      co_await std::move(wait);
    } catch (const platform::CancellationError&) {
      co_return true;
    }
    co_return false;
  }, onMain());
}

// The time limit turns a lost wake-up into a failed assertion instead of a test that hangs.
bool finishes(const platform::Task<bool>& task) {
  return platform::MainRunLoop::runUntil([&] { return task.state()->isFinished(); }, 10000ms);
}

/// Still running once the main loop has run what was queued.
bool stillWaiting(const platform::Task<bool>& task) {
  // Draining comes first because a task that has not started yet is unfinished too and would pass
  // for a waiting one.
  platform::testing::drainMainActor(2);
  return !task.state()->isFinished();
}

// The pid keeps test processes running side by side from seeing each other's applications. Within
// one process the same stem gives the same string, which lets a test build the identifier again
// instead of storing it.
std::string uniqueIdentifier(const std::string& stem) { return "com.example." + stem + "." + std::to_string(::getpid()); }

class TerminationObserverTest : public ::testing::Test {
 protected:
  testing::LogCapture log;
};

TEST_F(TerminationObserverTest, NoRunningApplicationMeansDoneAtOnceEvenForACancelledWaiter) {
  auto observer = terminationObserver(uniqueIdentifier("nothing"));
  EXPECT_TRUE(observer->isTerminated());
  EXPECT_TRUE(observer->runningApplications().empty());
  auto waiting = startWaiting(observer);
  // Cancelled before the main loop is run for the task. The expected false shows that an observer
  // with nothing left to wait for returns normally, even to a cancelled task.
  waiting.cancel();
  EXPECT_FALSE(platform::MainRunLoop::waitFor(waiting));
}

TEST_F(TerminationObserverTest, WaitersReturnWhenEveryProcessOfTheBundleHasEnded) {
  platform::testing::FixtureAppBundle bundle("Watched", uniqueIdentifier("watched"));
  const pid_t first = bundle.launch();
  const pid_t second = bundle.launch();
  std::shared_ptr<TerminationObserver> observer;
  // A launched process may not be listed at once, so each poll makes a new observer until one has
  // found both processes. The last one made is the observer used below.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] {
    observer = terminationObserver({uniqueIdentifier("watched"), uniqueIdentifier("watched")});  // counted once
    return observer->runningApplications().size() == 2;
  }));
  std::vector<platform::Task<bool>> waiters{startWaiting(observer), startWaiting(observer), startWaiting(observer)};
  for (const auto& waiter : waiters) EXPECT_TRUE(stillWaiting(waiter));

  bundle.end(first);
  // The end of a process is noticed while the main loop runs, so the set is polled rather than
  // read once after bundle.end().
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return observer->runningApplications().size() == 1; }));
  EXPECT_EQ((*observer->runningApplications().begin())->processIdentifier(), second);
  EXPECT_FALSE(observer->isTerminated());
  for (const auto& waiter : waiters) EXPECT_TRUE(stillWaiting(waiter));

  bundle.end(second);
  for (const auto& waiter : waiters) {
    // Checks completion with a limit first, so that reading the value afterwards cannot block on a
    // waiter that was never released.
    ASSERT_TRUE(finishes(waiter));
    EXPECT_FALSE(platform::MainRunLoop::waitFor(waiter));
  }
  EXPECT_TRUE(observer->isTerminated());
  EXPECT_TRUE(log.records().empty());
}

TEST_F(TerminationObserverTest, ACancelledWaiterFailsAloneAndALateOneOnADoneObserverReturns) {
  auto application = std::make_shared<FakeApplication>(101);
  auto observer = observing({application});
  auto cancelled = startWaiting(observer);
  auto kept = startWaiting(observer);
  // Makes sure the task is suspended in its wait, so that the cancel below hits a waiting task and
  // not one that has yet to start.
  ASSERT_TRUE(stillWaiting(cancelled));
  cancelled.cancel();
  EXPECT_TRUE(platform::MainRunLoop::waitFor(cancelled));

  // No drain between start and cancel this time: while the observer still has a running
  // application, an early cancel must fail the wait too, unlike on an observer that is done.
  auto cancelledEarly = startWaiting(observer);
  cancelledEarly.cancel();  // before it reaches the wait
  EXPECT_TRUE(platform::MainRunLoop::waitFor(cancelledEarly));
  EXPECT_TRUE(stillWaiting(kept));

  application->end();
  EXPECT_FALSE(platform::MainRunLoop::waitFor(kept));
  // The observer is done now, so the same early cancel that gave true above gives false here.
  auto late = startWaiting(observer);
  late.cancel();
  EXPECT_FALSE(platform::MainRunLoop::waitFor(late));
}

TEST_F(TerminationObserverTest, OnlyANewValueOfTrueOrATerminatedApplicationCounts) {
  // Its answer can change without markTerminated() being called, so the observer hears of the
  // change only through the observeValue() calls made by hand below.
  class Reporting final : public FakeApplication {
   public:
    using FakeApplication::FakeApplication;
    bool isTerminated() const override { return reportsTerminated; }
    std::atomic<bool> reportsTerminated{false};
  };
  auto application = std::make_shared<Reporting>(102);
  auto observer = observing({application});
  // Set after observing() so that the observer starts with a running application. From here the
  // application says true while the first change says false, which shows which of the two is
  // believed.
  application->reportsTerminated = true;
  platform::KeyValueChange change;
  change.newValue = platform::kCFBooleanFalse();
  observer->observeValue("terminated", *application, change, nullptr);
  EXPECT_FALSE(observer->isTerminated());  // the change said no

  observer->observeValue("terminated", *application, platform::KeyValueChange(), nullptr);
  EXPECT_TRUE(observer->isTerminated());  // no value in the change: the application decides
}

TEST_F(TerminationObserverTest, AnApplicationThatHasEndedAlreadyIsNotObserved) {
  auto ended = std::make_shared<FakeApplication>(103);
  // Ended before observing() sees it, so only the other application may land in the observed set.
  ended->end();
  auto running = std::make_shared<FakeApplication>(104);
  auto observer = observing({ended, running});
  EXPECT_EQ(observer->runningApplications(), (std::set<std::shared_ptr<RunningApplication>>{running}));
}

TEST_F(TerminationObserverTest, AnEndBetweenTheCheckAndTheObservationIsNotLost) {
  // The application ends just after it was last asked whether it had.
  class EndsWhenAsked final : public FakeApplication {
   public:
    using FakeApplication::FakeApplication;
    bool isTerminated() const override {
      const bool answer = FakeApplication::isTerminated();
      // The answer is read before the end is triggered, so the first caller hears false about an
      // application that has ended by the time the call returns. The flag is set before end()
      // runs, so a nested call to isTerminated() does not end it again. The const_cast is valid
      // because the object itself is not const.
      if (!asked_.exchange(true)) const_cast<EndsWhenAsked*>(this)->end();
      return answer;
    }

   private:
    mutable std::atomic<bool> asked_{false};
  };
  auto application = std::make_shared<EndsWhenAsked>(105);
  auto observer = observing({application});
  EXPECT_TRUE(observer->isTerminated());
  EXPECT_FALSE(platform::MainRunLoop::waitFor(startWaiting(observer), 5000ms));
}

TEST_F(TerminationObserverTest, EndsOnOtherThreadsReleaseEveryWaiter) {
  // Repeated because the outcome could depend on thread timing; the round number in the failure
  // message tells which attempt failed.
  for (int round = 0; round < 50; ++round) {
    auto application = std::make_shared<FakeApplication>(200 + round);
    auto observer = observing({application});
    auto waiting = startWaiting(observer);
    std::thread ending([application] { application->end(); });
    // After join() the end has been reported in full from the other thread, while this thread has
    // not run the main loop in between. The waiter must still be released once finishes() runs it.
    ending.join();
    ASSERT_TRUE(finishes(waiting)) << "round " << round;
    EXPECT_FALSE(platform::MainRunLoop::waitFor(waiting));
  }
}

TEST_F(TerminationObserverTest, DestroyingTheObserverFailsItsWaiters) {
  auto application = std::make_shared<FakeApplication>(106);
  auto observer = observing({application});
  // A waiter that holds the wait but not the observer.
  auto wait = std::make_shared<platform::Async<void>>(observer->waitForTermination());
  // Captures the wait through a shared_ptr because the Async has to be moved out when awaited: the
  // captured pointer is const inside the lambda, but what it points to is not.
  platform::Task<bool> waiting([wait]() -> platform::Async<bool> {
    try {
      co_await std::move(*wait);
    } catch (const platform::CancellationError&) {
      co_return true;
    }
    co_return false;
  }, onMain());
  ASSERT_TRUE(stillWaiting(waiting));
  // The task holds no reference to the observer, so this reset can destroy it while the task is
  // suspended. The waiter must then get a CancellationError instead of waiting forever.
  observer.reset();
  EXPECT_TRUE(platform::MainRunLoop::waitFor(waiting));
  application->end();  // observed by nobody now
}

}  // namespace
}  // namespace pelmora::NSRunningApplication
