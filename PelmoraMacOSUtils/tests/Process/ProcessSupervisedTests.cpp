/*
 * Drives the supervision of processes with real, short shell children under a manual clock, which
 * moves only when a test advances it, so run lengths and backoff delays come out exact.
 * Initializers and callbacks write to a shared Recorder, while captured log records tell a test
 * how far the supervisor has got. The usual cycle is to wait for the start record, advance the
 * clock by the length of the run, release the child through its standard input, wait for the end
 * record and for a pending sleeper, and then advance through the delay. Leaving out one of these
 * waits would let the clock move at the wrong point of the cycle.
 */
#include "PelmoraMacOSUtils/Process/ProcessSupervised.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/ManualClock.hpp"
#include "ProcessTestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using NSTask::Identifier;
using NSTask::InitializationReason;
using platform::Async;
using platform::Process;

/// What the initializers and callbacks of one test saw.
struct Recorder {
  // Guards the fields below: the supervision's callbacks write them while the test thread reads.
  // The seen functions therefore return copies.
  std::mutex mutex;
  std::vector<InitializationReason> reasons;
  std::vector<std::string> events;
  std::shared_ptr<platform::Pipe> input;  // standard input of the latest process
  int crashLoops = 0;

  void note(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::vector<InitializationReason> seenReasons() {
    std::lock_guard lock(mutex);
    return reasons;
  }
  int seenCrashLoops() {
    std::lock_guard lock(mutex);
    return crashLoops;
  }
  std::vector<std::string> seenEvents() {
    std::lock_guard lock(mutex);
    return events;
  }
  /// Lets the latest process (waiting for a line) go on.
  void release() {
    // Needs an initializer to have run, as the input is null until then, and works once for each
    // process because the writing end is closed afterwards. The pointer is copied under the lock
    // and used outside it, so a slow write cannot hold up an initializer.
    std::shared_ptr<platform::Pipe> pipe;
    {
      std::lock_guard lock(mutex);
      pipe = input;
    }
    pipe->fileHandleForWriting()->write(platform::Data::fromString("go\n"));
    pipe->fileHandleForWriting()->close();
  }
};

/// An initializer of `sh -c script` processes whose standard input is a pipe
/// the recorder keeps.
NSTask::Initializer shellInitializer(std::shared_ptr<Recorder> recorder, std::string script) {
  return [recorder, script](InitializationReason reason) -> Async<std::shared_ptr<Process>> {
    auto process = testing::shellProcess(script);
    auto input = platform::Pipe::make();
    process->setStandardInput(input);
    // No co_await follows, so the lock is taken and released on the same thread. The pipe is
    // stored before the process is handed over for launching, so after a start record release()
    // reaches the process that was started.
    std::lock_guard lock(recorder->mutex);
    recorder->reasons.push_back(reason);
    recorder->input = input;
    co_return process;
  };
}

NSTask::CrashLoopHandler countingCrashLoops(std::shared_ptr<Recorder> recorder) {
  return [recorder]() -> Async<void> {
    std::lock_guard lock(recorder->mutex);
    ++recorder->crashLoops;
    co_return;
  };
}

std::string text(const Log::Message& message) { return message.unredacted(); }

class SupervisionTest : public ::testing::Test {
 protected:
  // Ends the supervision a test may have left running. An identifier that is no longer supervised
  // is ignored, so this also fits tests that cancelled it themselves.
  void TearDown() override { NSTask::cancelSupervision(id); }

  /// How many records so far read `expected`.
  std::size_t count(const std::string& expected) const {
    // Compares whole texts, so a record with another duration, status or attempt number does not
    // count.
    const auto texts = log.texts();
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), expected));
  }
  /// Waits until `expected` has been logged `times` times.
  void waitForLog(const std::string& expected, std::size_t times = 1) const {
    // A fatal failure leaves only this helper and the test goes on. At least as many records are
    // accepted, since more may arrive between two polls.
    ASSERT_TRUE(testing::eventually([&] { return count(expected) >= times; }))
        << "never logged " << times << "x: " << expected;
  }
  void waitForSleepers(std::size_t sleepers) const {
    // A pending sleeper means that the supervisor has begun its delay, so an advance that follows
    // is counted against it.
    ASSERT_TRUE(testing::eventually([&] { return clock.pendingSleeperCount() == sleepers; }));
  }

  // The expected texts are built by Log::Message from typed pieces, so numbers such as 2.0 are
  // formatted as Log::Message formats them and not by a second rule written here.
  std::string started() const { return text(Log::Message{"Started process ", id.rawValue}); }
  std::string failedWithStatus(std::int64_t status, double duration) const {
    return text(Log::Message{"Process ", id.rawValue, " terminated with status: ", status, " after running for ",
                             duration, " seconds"});
  }
  std::string crashedQuickly(std::int64_t attempt, double delay) const {
    return text(Log::Message{"Process ", id.rawValue, " crashed quickly (attempt ", attempt,
                             "). Applying backoff delay of ", delay, " seconds"});
  }
  std::string restarting() const { return text(Log::Message{"Restarting process ", id.rawValue}); }
  std::string gaveUp(std::int64_t count) const {
    return text(Log::Message{"Process ", id.rawValue, " crash-looped ", count, " times; giving up"});
  }

  testing::LogCapture log;
  platform::ManualClock clock;
  // An identifier of this run of the test alone: a cancelled supervision
  // still logs its process's end after the test, which a later run of the
  // same test in this process must not count.
  Identifier id{"supervised-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(++runs)};
  // Counts the fixtures made in this process: the first identifier ends in "-1", the next in "-2",
  // even when the same test is repeated.
  static inline int runs = 0;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(SupervisionTest, AnExitWithStatusZeroEndsTheSupervision) {
  NSTask::supervise(id, shellInitializer(recorder, "exit 0"), countingCrashLoops(recorder));
  // The duration is exactly 0.0 because nothing has advanced the clock.
  waitForLog(text(Log::Message{"Process ", id.rawValue, " terminated normally after running for ", 0.0, " seconds"}));
  EXPECT_EQ(count(started()), 1u);
  EXPECT_EQ(count(restarting()), 0u);
  EXPECT_EQ(recorder->seenReasons(), std::vector{InitializationReason::initial()});
  EXPECT_EQ(clock.pendingSleeperCount(), 0u);
}

TEST_F(SupervisionTest, QuickCrashesBackOffOneTwoFourEightSecondsThenGiveUpOnTheFifth) {
  NSTask::supervise(id, shellInitializer(recorder, "read line; exit 1"), countingCrashLoops(recorder));
  // Doubled at the end of each round, which gives 1, 2, 4 and 8 seconds.
  double delay = 1.0;
  for (std::int64_t attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE(attempt);
    waitForLog(started(), static_cast<std::size_t>(attempt));
    // Has to come between the start record and the release. Earlier it would not count towards the
    // run, and later the run could end with a length of 0.
    clock.advance(2s);  // the run lasts 2 seconds
    recorder->release();
    waitForLog(failedWithStatus(1, 2.0), static_cast<std::size_t>(attempt));
    // The fifth crash leads to giving up, so there is no delay left to wait for.
    if (attempt == 5) break;
    waitForLog(crashedQuickly(attempt, delay));
    waitForSleepers(1);
    EXPECT_EQ(count(restarting()), static_cast<std::size_t>(attempt - 1));
    // Not a moment early.
    clock.advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(delay)) - 1ms);
    // In round 3, for example, the delay is 4 seconds and the clock has moved 3.999 of them, so
    // the supervisor must still be asleep.
    EXPECT_EQ(clock.pendingSleeperCount(), 1u);
    clock.advance(1ms);
    waitForLog(restarting(), static_cast<std::size_t>(attempt));
    delay *= 2;
  }
  waitForLog(gaveUp(5));
  // The handler may run a little after the record about giving up, so its count is polled.
  ASSERT_TRUE(testing::eventually([&] { return recorder->seenCrashLoops() == 1; }));
  EXPECT_EQ(count(restarting()), 4u);
  EXPECT_EQ(count(started()), 5u);
  std::vector<InitializationReason> expected{InitializationReason::initial()};
  // The reason carries the length of the run that ended, 2 seconds, and not the delay before the
  // restart.
  for (int restart = 0; restart < 4; ++restart) expected.push_back(InitializationReason::restart(2.0));
  EXPECT_EQ(recorder->seenReasons(), expected);
  EXPECT_EQ(clock.pendingSleeperCount(), 0u);
}

TEST_F(SupervisionTest, ARunOfFiveSecondsOrMoreRestartsAtOnceAndResetsTheCount) {
  // 5.0 is the shortest run that counts as long, and 7.0 lies clearly above it.
  for (double length : {5.0, 7.0}) {
    SCOPED_TRACE(length);
    // The first round ends with its supervision in a backoff delay. Cancelling it keeps that
    // sleeper out of the second round's counts. In the first round there is nothing to cancel.
    NSTask::cancelSupervision(id);
    recorder = std::make_shared<Recorder>();
    NSTask::supervise(id, shellInitializer(recorder, "read line; exit 1"), countingCrashLoops(recorder));
    const std::size_t startsBefore = count(started());
    const std::size_t quickBefore = count(crashedQuickly(1, 1.0));
    // A quick crash first, so there is a count to reset.
    waitForLog(started(), startsBefore + 1);
    // Released without moving the clock, so this run lasts 0 seconds, which is the reason the
    // first restart reports below.
    recorder->release();
    waitForLog(crashedQuickly(1, 1.0), quickBefore + 1);
    waitForSleepers(1);
    clock.advance(1s);
    // The long run: restarted without a wait, with its duration as the reason.
    waitForLog(started(), startsBefore + 2);
    // Advanced while the second process waits for its line, so the whole step belongs to its run.
    clock.advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(length)));
    recorder->release();
    waitForLog(started(), startsBefore + 3);
    // The third process has started although the clock has not moved since the second one ended,
    // so there was no backoff.
    EXPECT_EQ(clock.pendingSleeperCount(), 0u);
    // The next quick crash is the first again, with a delay of 1 second.
    recorder->release();
    waitForLog(crashedQuickly(1, 1.0), quickBefore + 2);
    // Without the reset, this crash would have been logged as attempt 2 with a delay of 2 seconds.
    EXPECT_EQ(count(crashedQuickly(2, 2.0)), 0u);
    std::vector<InitializationReason> reasons = recorder->seenReasons();
    // Asserted before the indexing below. The supervisor is now in the 1 second delay, so a fourth
    // initialization cannot have happened.
    ASSERT_EQ(reasons.size(), 3u);
    EXPECT_EQ(reasons[1], InitializationReason::restart(0.0));
    EXPECT_EQ(reasons[2], InitializationReason::restart(length));
  }
}

TEST_F(SupervisionTest, StartsThatFailGiveUpAfterFiveAttemptsAndFourWaits) {
  struct Case {
    const char* name;
    bool throws;
  };
  for (const Case c : {Case{"throwing initializer", true}, Case{"missing executable", false}}) {
    SCOPED_TRACE(c.name);
    NSTask::cancelSupervision(id);
    // Callbacks of the previous case hold their own pointer to the old recorder, so a late one
    // cannot disturb these counts.
    recorder = std::make_shared<Recorder>();
    const std::size_t gaveUpBefore = count(gaveUp(5));
    NSTask::supervise(
        id,
        [recorder = recorder, throws = c.throws](InitializationReason reason) -> Async<std::shared_ptr<Process>> {
          {
            std::lock_guard lock(recorder->mutex);
            recorder->reasons.push_back(reason);
          }
          // The reason is recorded before the throw, so failed attempts are counted too. In the
          // other case the initializer succeeds and it is the launch that fails.
          if (throws) throw std::runtime_error("no backend today");
          auto process = Process::make();
          process->setExecutableURL(platform::URL::fileURLWithPath("/no/such/node"));
          co_return process;
        },
        countingCrashLoops(recorder));
    for (int wait = 1; wait <= 4; ++wait) {
      waitForSleepers(1);
      // The shift gives 1, 2, 4 and 8 seconds: in round 3, 1 << 2 is 4.
      clock.advance(std::chrono::seconds(1 << (wait - 1)));
    }
    waitForLog(gaveUp(5), gaveUpBefore + 1);
    ASSERT_TRUE(testing::eventually([&] { return recorder->seenCrashLoops() == 1; }));
    std::vector<InitializationReason> expected{InitializationReason::initial()};
    // A process that never started has no running time, so each restart reports 0.0.
    for (int restart = 0; restart < 4; ++restart) expected.push_back(InitializationReason::restart(0.0));
    EXPECT_EQ(recorder->seenReasons(), expected);
  }
  const std::string failed = text(Log::Message{"Failed to start or run process ", id.rawValue});
  std::vector<std::string> failures;
  for (const std::string& each : log.texts()) {
    // Matched by its beginning only, because the description of the error follows in the same
    // record.
    if (each.rfind(failed, 0) == 0) failures.push_back(each);
  }
  // Five attempts in each of the two cases. The first record comes from the throwing initializer
  // and the last from the missing executable, whose code 2 is ENOENT.
  ASSERT_EQ(failures.size(), 10u);
  // The thrown error and the launch error are logged beneath.
  EXPECT_NE(failures.front().find("Description: no backend today"), std::string::npos) << failures.front();
  EXPECT_NE(failures.back().find("Domain: NSPOSIXErrorDomain\n\t\tCode: 2\n"), std::string::npos) << failures.back();
  EXPECT_EQ(count(started()), 0u);
}

TEST_F(SupervisionTest, TheInitializersOwnTerminationHandlerRunsFirstOnEveryExit) {
  NSTask::supervise(
      id,
      [this, recorder = recorder](InitializationReason reason) -> Async<std::shared_ptr<Process>> {
        auto process = testing::shellProcess("exit 2");
        // The note holds the number of exits logged so far. If the supervisor logged first, the
        // first note would say 1 and not 0. The handler uses the fixture through this, so the test
        // must not end while a process could still call it; waiting for the supervisor to give up
        // sees to that.
        process->setTerminationHandler([this, recorder](Process& ended) {
          // The supervisor has not logged this exit yet.
          recorder->note("exit " + std::to_string(ended.terminationStatus()) + " after " +
                         std::to_string(count(failedWithStatus(2, 0.0))) + " logged");
        });
        std::lock_guard lock(recorder->mutex);
        recorder->reasons.push_back(reason);
        co_return process;
      },
      countingCrashLoops(recorder));
  for (int wait = 1; wait <= 4; ++wait) {
    waitForSleepers(1);
    clock.advance(std::chrono::seconds(1 << (wait - 1)));
  }
  waitForLog(gaveUp(5));
  EXPECT_EQ(recorder->seenEvents(), (std::vector<std::string>{"exit 2 after 0 logged", "exit 2 after 1 logged",
                                                             "exit 2 after 2 logged", "exit 2 after 3 logged",
                                                             "exit 2 after 4 logged"}));
}

TEST_F(SupervisionTest, SupervisingAgainStopsTheOldProcessBeforeTheNewOneStarts) {
  auto first = std::make_shared<Recorder>();
  NSTask::supervise(
      id,
      [first](InitializationReason) -> Async<std::shared_ptr<Process>> {
        // exec replaces the shell with sleep, so SIGTERM ends the sleep itself and leaves no child
        // behind.
        auto process = testing::shellProcess("exec sleep 30");
        process->setTerminationHandler([first](Process& ended) {
          first->note("first ended by " + std::to_string(ended.terminationStatus()));
        });
        co_return process;
      },
      countingCrashLoops(first));
  // The second call must find a running process, otherwise there would be nothing for it to stop.
  waitForLog(started());
  NSTask::supervise(
      id,
      [first](InitializationReason) -> Async<std::shared_ptr<Process>> {
        first->note("second initialized");
        co_return testing::shellProcess("exit 0");
      },
      countingCrashLoops(first));
  waitForLog(text(Log::Message{"Process ", id.rawValue, " terminated normally after running for ", 0.0, " seconds"}));
  // Both supervisions write to one recorder, so the order of the events shows that the old process
  // had ended before the new initializer ran.
  EXPECT_EQ(first->seenEvents(),
            (std::vector<std::string>{"first ended by " + std::to_string(SIGTERM), "second initialized"}));
  EXPECT_EQ(count(failedWithStatus(SIGTERM, 0.0)), 1u);
  EXPECT_EQ(count(restarting()), 0u);  // the stopped supervision never restarts
  EXPECT_EQ(count(started()), 2u);
}

TEST_F(SupervisionTest, CancellingStopsTheProcessAndAnUnknownIdentifierIsIgnored) {
  NSTask::cancelSupervision(Identifier("never-supervised"));
  NSTask::supervise(id, shellInitializer(recorder, "read line; exit 1"), countingCrashLoops(recorder));
  waitForLog(started());
  NSTask::cancelSupervision(id);
  // The child is blocked reading its input and would exit with 1 by itself, so the status SIGTERM
  // shows that the cancellation ended it.
  waitForLog(failedWithStatus(SIGTERM, 0.0));
  NSTask::cancelSupervision(id);  // gone already
  EXPECT_EQ(count(restarting()), 0u);
  EXPECT_EQ(clock.pendingSleeperCount(), 0u);
  // Only the first initialization took place, and being stopped on purpose does not count as a
  // crash loop.
  EXPECT_EQ(recorder->seenReasons().size(), 1u);
  EXPECT_EQ(recorder->seenCrashLoops(), 0);
}

TEST_F(SupervisionTest, EndingAfterTheCurrentRunLeavesTheProcessAloneAndNeverRestarts) {
  NSTask::endSupervisionAfterCurrentRun(Identifier("never-supervised"));
  NSTask::supervise(id, shellInitializer(recorder, "read line; exit 3"), countingCrashLoops(recorder));
  waitForLog(started());
  // Called while the child still waits for its line, so it applies to a run in progress.
  NSTask::endSupervisionAfterCurrentRun(id);
  // The process ends its own way (not by a signal), and a failure no longer
  // counts as a crash.
  recorder->release();
  // Status 3 is the script's own exit code. A stopped process would report SIGTERM here instead.
  waitForLog(failedWithStatus(3, 0.0));
  // Under continued supervision, this failure after 0 seconds would have been the first quick
  // crash, with a delay of 1 second and then a restart.
  EXPECT_EQ(count(crashedQuickly(1, 1.0)), 0u);
  EXPECT_EQ(count(restarting()), 0u);
  EXPECT_EQ(clock.pendingSleeperCount(), 0u);
  EXPECT_EQ(recorder->seenReasons().size(), 1u);
  EXPECT_EQ(recorder->seenCrashLoops(), 0);
}

}  // namespace
}  // namespace pelmora
