/*
 * Checks waiting for the end of a process through a descriptor from `openProcess`, which also
 * works for processes that are not our children. Such a wait collects no exit status, so the tests
 * call `waitpid` afterwards, both to prove that the status is still there and to clean up. Each
 * descriptor is moved through a shared holder into the task, where the wait takes it over.
 */
#include "Platform/IO/ProcessExit.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "IO/IOTesting.hpp"
#include "Platform/IO/IOError.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform::io {
namespace TOVEL_UNITY_ID {

using platform::testing::runMainUntil;

/// Reads the process id a child writes on `descriptor`.
pid_t readPid(int descriptor) {
  // Reads single bytes so that nothing after the newline is taken from the pipe. If the child
  // writes no number, `std::stoi` throws and the test fails there.
  std::string text;
  char byte = 0;
  while (::read(descriptor, &byte, 1) == 1 && byte != '\n') text += byte;
  return static_cast<pid_t>(std::stoi(text));
}

TEST(ProcessExit, WaitsForAProcessThatIsNotAChildWithoutReapingAnything) {
  // The shell's background job is its child, not ours.
  PipeEnds output = makePipe();
  // `$!` is the pid of the background `sleep`, and `wait` keeps the shell alive until that job
  // ends, so the shell and not this process is the one to reap it.
  const pid_t shell = testing::spawnShell("sleep 60 & echo $!; wait", -1, output.writeEnd.get());
  output.writeEnd.reset();
  const pid_t grandchild = readPid(output.readEnd.get());

  FileDescriptor process = openProcess(grandchild);
  EXPECT_FALSE(hasProcessExited(process));
  auto held = std::make_shared<FileDescriptor>(std::move(process));
  Task<void> waiting([held]() -> Async<void> {
    auto wait = waitForProcessExit(std::move(*held));
    co_await std::move(wait);
  });
  // The condition is never true, so the loop runs for the full 20 ms. That gives the task time to
  // begin its wait, and a wait that returned too early would show up in the next check.
  MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_FALSE(waiting.state()->isFinished());
  ::kill(grandchild, SIGKILL);
  MainRunLoop::waitFor(waiting);

  // The shell reaps its job and ends; it is still ours to reap.
  int status = 0;
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
}

TEST(ProcessExit, AnEndedProcessReturnsAtOnceAndStaysUnreaped) {
  const pid_t child = testing::spawnShell("exit 3");
  FileDescriptor process = openProcess(child);
  siginfo_t info{};
  // `WNOWAIT` leaves a zombie: the process has ended, but its pid and status remain for the
  // `waitpid` below.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(hasProcessExited(process));
  auto held = std::make_shared<FileDescriptor>(std::move(process));
  platform::testing::runTask([held]() -> Async<void> {
    auto wait = waitForProcessExit(std::move(*held));
    co_await std::move(wait);
  });
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(ProcessExit, ACancelledWaitEndsAndBadNumbersAreErrors) {
  PipeEnds input = makePipe();
  const pid_t child = testing::spawnShell("read line", input.readEnd.get());
  input.readEnd.reset();
  auto held = std::make_shared<FileDescriptor>(openProcess(child));
  Task<void> waiting([held]() -> Async<void> {
    auto wait = waitForProcessExit(std::move(*held));
    co_await std::move(wait);
  });
  MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(20));
  waiting.cancel();
  EXPECT_THROW(MainRunLoop::waitFor(waiting), CancellationError);
  // End of input makes `read` fail and the shell exit; without it the `waitpid` below would block
  // for good.
  input.writeEnd.reset();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  // ESRCH depends on the `waitpid` above, because an unreaped child would still hold its pid.
  for (auto [pid, error] : {std::pair{pid_t{0}, EINVAL}, std::pair{child, ESRCH}}) {  // reaped: gone
    try {
      openProcess(pid);
      ADD_FAILURE() << "no error for " << pid;
    } catch (const IOError& failure) {
      EXPECT_EQ(failure.errnoValue(), error);
    }
  }
}

}  // namespace
}  // namespace platform::io
