#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "PelmoraMacOSUtils/Process/Process.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "ProcessTestSupport.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using platform::URL;
using NSTask::Error;
using NSTask::Outcome;
using NSTask::ReaderWait;
using NSTask::TimeLimit;

std::string fileText(const std::filesystem::path& path) {
  std::ifstream stream(path);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

/// A shell run under `limit`, started as a task of its own.
platform::Task<Outcome> startLimitedShell(std::string script, TimeLimit limit) {
  return platform::Task<Outcome>([script, limit]() -> platform::Async<Outcome> {
    std::vector<std::string> arguments{"-c", script};
    Outcome outcome = co_await NSTask::run(URL::fileURLWithPath("/bin/sh"), arguments, std::nullopt, {},
                                           platform::TaskPriority::medium, limit);
    co_return outcome;
  });
}

/// The error the finished `task` threw (a failure when it threw none).
Error errorOf(const platform::Task<Outcome>& task) {
  try {
    platform::MainRunLoop::waitFor(task);
    ADD_FAILURE() << "no NSTask::Error";
  } catch (const Error& error) {
    return error;
  }
  return Error(Error::Stage::unableToStart(), {}, {}, std::nullopt, Log::SourceCodeLocation("", "", 0, 0));
}

/// Kills the process whose pid the file at `path` holds, when there is one.
void killRecordedProcess(const std::filesystem::path& path) {
  const std::string text = fileText(path);
  if (!text.empty()) ::kill(std::stoi(text), SIGKILL);
}

/// Moves the clock on in `step`s until `task` has finished; how far it went.
platform::Duration advanceUntilFinished(platform::ManualClock& clock, const platform::Task<Outcome>& task,
                                        platform::Duration step) {
  const auto start = clock.now();
  EXPECT_TRUE(testing::eventually([&] {
    if (task.state()->isFinished()) return true;
    clock.advance(step);
    return false;
  }));
  return clock.now() - start;
}

const TimeLimit launchLimit(4s, ReaderWait::unlimited(), ReaderWait::upTo(1s));

TEST(ProcessTimeLimitTest, AProgramIgnoringSigtermIsKilledASecondLaterAndItsStreamsGivenASecondMore) {
  testing::LogCapture log;
  platform::ManualClock clock;
  platform::testing::TemporaryDirectory folder;
  const auto ready = folder.path() / "ready";
  const auto signals = folder.path() / "signals";
  const auto leftover = folder.path() / "leftover";
  const auto shell = folder.path() / "shell";
  // A child left behind keeps both pipes open after the shell is killed.
  const std::string script = "echo $$ > \"" + shell.string() + "\"; trap 'echo TERM >> \"" + signals.string() +
                             "\"' TERM; sleep 30 & echo $! > \"" +
                             leftover.string() + "\"; printf started; printf warn >&2; touch \"" + ready.string() +
                             "\"; while :; do sleep 0.05 </dev/null >/dev/null 2>&1; done";
  platform::Task<Outcome> task = startLimitedShell(script, launchLimit);
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(ready) && clock.pendingSleeperCount() == 1; }));

  clock.advance(3900ms);
  EXPECT_FALSE(std::filesystem::exists(signals));
  clock.advance(100ms);
  // SIGTERM, then a second's wait for the end that never comes.
  ASSERT_TRUE(testing::eventually([&] { return fileText(signals) == "TERM\n" && clock.pendingSleeperCount() == 1; }));
  clock.advance(999ms);
  ASSERT_EQ(::kill(std::stoi(fileText(shell)), 0), 0);
  clock.advance(1ms);
  // SIGKILL ends the shell; its streams, held open by the child, are awaited
  // one second more (after at most the second that waits for the end).
  ASSERT_TRUE(testing::eventually([&] { return ::kill(std::stoi(fileText(shell)), 0) != 0; }));
  const platform::Duration afterKill = advanceUntilFinished(clock, task, 10ms);
  EXPECT_GE(afterKill, 1s);
  EXPECT_LE(afterKill, 2010ms);
  const Error error = errorOf(task);
  EXPECT_EQ(error.stage(), Error::Stage::timedOut());
  EXPECT_EQ(error.failureReason().unredacted(), "Child process did not end within its time limit");
  EXPECT_FALSE(error.termination());
  EXPECT_EQ(error.stdout(), platform::Data::fromString("started"));
  EXPECT_EQ(error.stderr(), platform::Data::fromString("warn"));
  EXPECT_EQ(clock.pendingSleeperCount(), 0u);
  killRecordedProcess(leftover);
}

TEST(ProcessTimeLimitTest, AProgramEndingOnSigtermNeedsNoKillAndStillTimesOut) {
  platform::ManualClock clock;
  platform::testing::TemporaryDirectory folder;
  const auto ready = folder.path() / "ready";
  // Exits with 0 on SIGTERM: the limit passed all the same.
  const std::string script = "trap 'exit 0' TERM; touch \"" + ready.string() +
                             "\"; while :; do sleep 0.05 </dev/null >/dev/null 2>&1; done";
  platform::Task<Outcome> task = startLimitedShell(script, launchLimit);
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(ready) && clock.pendingSleeperCount() == 1; }));
  clock.advance(4s);
  EXPECT_EQ(errorOf(task).stage(), Error::Stage::timedOut());
  EXPECT_EQ(clock.pendingSleeperCount(), 0u);
}

TEST(ProcessTimeLimitTest, AProgramEndingInTimeGivesItsOutcomeOrStatusAndLeavesNoWaitBehind) {
  platform::ManualClock clock;
  platform::Task<Outcome> succeeding = startLimitedShell("printf out; printf err >&2", launchLimit);
  const Outcome outcome = platform::MainRunLoop::waitFor(succeeding);
  EXPECT_EQ(outcome.stdout(), "out");
  EXPECT_EQ(outcome.stderr(), "err");

  platform::Task<Outcome> failing = startLimitedShell("printf detail >&2; exit 3", launchLimit);
  const Error error = errorOf(failing);
  EXPECT_EQ(error.stage(), Error::Stage::nonZeroTermination(3, NSTask::TerminationReason::exit));
  EXPECT_EQ(error.stderr(), platform::Data::fromString("detail"));
  EXPECT_TRUE(testing::eventually([&] { return clock.pendingSleeperCount() == 0; }));
}

TEST(ProcessTimeLimitTest, StreamsHeldOpenAfterTheExitEndTheWaitAsTheReaderWaitSays) {
  platform::ManualClock clock;
  platform::testing::TemporaryDirectory folder;
  const auto leftover = folder.path() / "leftover";
  const std::string script = "sleep 30 & echo $! > \"" + leftover.string() + "\"; printf done";

  // Given up after the wait: the streams did not end. (The limit is far
  // off, so the clock may run on while the exit is on its way to the run.)
  platform::Task<Outcome> abandoned =
      startLimitedShell(script, TimeLimit(100h, ReaderWait::upTo(5s), ReaderWait::upTo(1s)));
  ASSERT_TRUE(testing::eventually([&] { return !fileText(leftover).empty(); }));
  EXPECT_GE(advanceUntilFinished(clock, abandoned, 100ms), 5s);
  const Error error = errorOf(abandoned);
  EXPECT_EQ(error.stage(), Error::Stage::outputUnfinished());
  EXPECT_EQ(error.failureReason().unredacted(), "Child process' output did not end after it exited");
  EXPECT_EQ(error.stdout(), platform::Data::fromString("done"));
  killRecordedProcess(leftover);
  std::filesystem::remove(leftover);

  // Closing the reading ends after the wait lets the reads end: what came
  // before is the outcome.
  platform::Task<Outcome> closed =
      startLimitedShell(script, TimeLimit(100h, ReaderWait::upToThenClosing(5s, 1s), ReaderWait::upTo(1s)));
  ASSERT_TRUE(testing::eventually([&] { return !fileText(leftover).empty(); }));
  EXPECT_GE(advanceUntilFinished(clock, closed, 100ms), 5s);
  EXPECT_EQ(platform::MainRunLoop::waitFor(closed).stdout(), "done");
  EXPECT_EQ(clock.pendingSleeperCount(), 0u);
  killRecordedProcess(leftover);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
