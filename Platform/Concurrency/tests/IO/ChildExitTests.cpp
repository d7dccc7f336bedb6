/*
 * Checks what `waitForChildExit` delivers for real `/bin/sh` children, awaited in tasks while the
 * main run loop turns. Two probes fix the order of events: the count of reactor waits tells that a
 * wait has begun, and `waitid` with `WNOWAIT` tells that a child has ended without collecting it.
 * With them the tests show that a finished wait reaps the child, that a cancelled one leaves it
 * for a later wait, and which errno an unsuitable pid gives.
 */
#include "Platform/IO/ChildExit.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

#include "IO/IOTesting.hpp"
#include "IO/ReactorWaits.hpp"
#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/IO/IOError.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform::io {
namespace TOVEL_UNITY_ID {

using platform::testing::runMainUntil;
using platform::testing::runTask;
using testing::spawnShell;

ExitStatus waitInTask(pid_t pid) {
  return runTask([pid]() -> Async<ExitStatus> { co_return co_await waitForChildExit(pid); });
}

/// Blocks until `pid` has exited, leaving it unreaped.
void waitUntilExitedButUnreaped(pid_t pid) {
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

// Once `pid` has been reaped, `waitid` fails and the result is false. A child that still runs
// gives true as well, because `WNOHANG` makes the call return 0 with nothing to report; a true
// result proves a zombie only after `waitUntilExitedButUnreaped`.
bool isUnreapedChild(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

TEST(ChildExit, ReportsExitCodesAndSignalsOfChildrenStillRunningOrAlreadyExited) {
  struct Case {
    const char* script;
    ExitStatus status;
  };
  const Case cases[] = {
      {"exit 0", ExitStatus::exited(0)},
      {"exit 42", ExitStatus::exited(42)},
      {"kill -KILL $$", ExitStatus::signaled(SIGKILL)},
      {"kill -TERM $$", ExitStatus::signaled(SIGTERM)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Still running when the wait starts: it waits for a line on its input.
    const std::size_t waitsBefore = detail::reactorWaitCount();
    PipeEnds input = makePipe();
    const pid_t running = spawnShell(std::string("read line; ") + c.script, input.readEnd.get());
    input.readEnd.reset();
    Task<ExitStatus> waiting([running]() -> Async<ExitStatus> { co_return co_await waitForChildExit(running); });
    // One more reactor wait than before means the task is now waiting. Letting the shell go any
    // earlier could turn this into the other case, a child that has exited before the wait starts.
    runMainUntil([waitsBefore] { return detail::reactorWaitCount() == waitsBefore + 1; });
    ASSERT_EQ(::write(input.writeEnd.get(), "go\n", 3), 3);
    EXPECT_EQ(MainRunLoop::waitFor(waiting), c.status);
    EXPECT_FALSE(isUnreapedChild(running));

    // Exited before the wait starts.
    const pid_t exited = spawnShell(c.script);
    waitUntilExitedButUnreaped(exited);
    EXPECT_EQ(waitInTask(exited), c.status);
    EXPECT_FALSE(isUnreapedChild(exited));
  }
  EXPECT_EQ(ExitStatus::exited(3).description(), "exit code 3");
  EXPECT_EQ(ExitStatus::signaled(9).description(), "signal 9");
}

pid_t pidAboveTheLargest() {
  std::ifstream file("/proc/sys/kernel/pid_max");
  pid_t largest = 0;
  file >> largest;
  return largest + 1;  // pids stay below pid_max
}

TEST(ChildExit, PidsThatAreNotWaitableChildrenGiveDefinedErrors) {
  const pid_t reaped = spawnShell("exit 0");
  EXPECT_EQ(waitInTask(reaped), ExitStatus::exited(0));
  struct Case {
    const char* name;
    pid_t pid;
    int error;
  };
  // ECHILD stands for a process that exists but is not our child, ESRCH for a pid that names no
  // process. To `waitpid`, 0 and -1 would mean a group of children or any child; here both have to
  // be refused with EINVAL.
  const Case cases[] = {
      {"this process", ::getpid(), ECHILD},
      {"the parent", ::getppid(), ECHILD},
      {"no such process", pidAboveTheLargest(), ESRCH},
      {"zero", 0, EINVAL},
      {"negative", -1, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      waitInTask(c.pid);
      ADD_FAILURE() << "no error";
    } catch (const IOError& error) {
      EXPECT_EQ(error.errnoValue(), c.error) << error.what();
    }
  }
}

TEST(ChildExit, ACancelledWaitLeavesTheChildUnreaped) {
  const std::size_t waitsBefore = detail::reactorWaitCount();
  PipeEnds input = makePipe();
  const pid_t pid = spawnShell("read line; exit 5", input.readEnd.get());
  input.readEnd.reset();
  Task<ExitStatus> waiting([pid]() -> Async<ExitStatus> { co_return co_await waitForChildExit(pid); });
  runMainUntil([waitsBefore] { return detail::reactorWaitCount() == waitsBefore + 1; });
  waiting.cancel();
  EXPECT_THROW(MainRunLoop::waitFor(waiting), CancellationError);
  // Back at the starting count: the cancelled wait has left nothing behind in the reactor.
  EXPECT_EQ(detail::reactorWaitCount(), waitsBefore);

  input.writeEnd.reset();  // end of input: `read` fails, the shell exits with 5
  waitUntilExitedButUnreaped(pid);
  EXPECT_TRUE(isUnreapedChild(pid));
  EXPECT_EQ(waitInTask(pid), ExitStatus::exited(5));

  // A task cancelled before it waits does not reap either.
  const pid_t other = spawnShell("exit 6");
  waitUntilExitedButUnreaped(other);
  platform::testing::Gate gate;
  Task<ExitStatus> cancelledFirst([&gate, other]() -> Async<ExitStatus> {
    co_await gate.wait();
    co_return co_await waitForChildExit(other);
  });
  // Cancelled while the gate is still shut, so the task cannot get to the child uncancelled. The
  // child has already exited, and a wait that ignored the cancellation could collect the 6 at
  // once.
  cancelledFirst.cancel();
  gate.open();
  EXPECT_THROW(MainRunLoop::waitFor(cancelledFirst), CancellationError);
  EXPECT_TRUE(isUnreapedChild(other));
  EXPECT_EQ(waitInTask(other), ExitStatus::exited(6));
}

}  // namespace
}  // namespace platform::io
