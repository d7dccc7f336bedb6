/*
 * Checks how a process is identified and later recognised, using this process, a forked child,
 * impossible process numbers, a hand-written stat line and a socket pair. An identity carries a
 * descriptor and a start time, and the tests take these away in turn to see what processStillRuns
 * falls back on.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "Platform/ProcessIdentity.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {


TEST(ProcessIdentity, NamesThisProcessWithItsExecutableAndStartTime) {
  const auto identity = identifyProcess(::getpid(), ::getuid(), ::getgid());
  ASSERT_TRUE(identity.startTime.has_value());
  EXPECT_EQ(identity.startTime, processStartTime(::getpid()));
  ASSERT_NE(identity.descriptor, nullptr);
  ASSERT_TRUE(identity.executable.has_value());
  // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_EQ(identity.executable->path, self);
  EXPECT_EQ(identity.executable, processExecutable(::getpid()));
  EXPECT_TRUE(processStillRuns(identity));
  EXPECT_FALSE(processIsEnding(::getpid()));
}

TEST(ProcessIdentity, AnEndedProcessNoLongerRunsAndAGoneOneHasNoStartTime) {
  // The child only waits for a signal, so it is sure to be running until the kill below.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto identity = identifyProcess(child, ::getuid(), ::getgid());
  ASSERT_TRUE(identity.startTime.has_value());
  EXPECT_TRUE(processStillRuns(identity));
  EXPECT_FALSE(processIsEnding(child));
  ::kill(child, SIGKILL);
  // Ended but not yet reaped: on its way out.
  siginfo_t ended{};
  // WNOWAIT blocks until the child has ended but leaves it a zombie, the state in which
  // processIsEnding must be true. The waitpid further down reaps it, and after that the number
  // names no process.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(processIsEnding(child));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(processIsEnding(child)) << "a process that is gone is not ending";
  EXPECT_FALSE(processStillRuns(identity));
  EXPECT_FALSE(processStartTime(child).has_value());
  EXPECT_FALSE(identifyProcess(child, ::getuid(), ::getgid()).startTime.has_value());
  EXPECT_FALSE(processExecutable(child).has_value());
}

TEST(ProcessIdentity, AnIdentityWithoutDescriptorChecksTheStartTime) {
  auto identity = identifyProcess(::getpid(), ::getuid(), ::getgid());
  // With no descriptor left, only the start time can tell this process from another one with the
  // same number.
  identity.descriptor.reset();
  EXPECT_TRUE(processStillRuns(identity));
  identity.startTime = *identity.startTime + 1;  // a later process with our number
  EXPECT_FALSE(processStillRuns(identity));
  // With neither descriptor nor start time nothing can be confirmed, so the answer is false even
  // though the process runs.
  identity.startTime.reset();
  EXPECT_FALSE(processStillRuns(identity));
}

TEST(ProcessIdentity, NumbersThatNameNoProcessGiveNothing) {
  // 4194305 lies just above 4194304, the highest limit Linux allows for process numbers, so no
  // process can hold it.
  for (pid_t pid : {0, -1, 4194305}) {
    EXPECT_FALSE(processStartTime(pid).has_value()) << pid;
    EXPECT_FALSE(processExecutable(pid).has_value()) << pid;
    EXPECT_FALSE(processIsEnding(pid)) << pid;
  }
}

TEST(ProcessIdentity, AStatLineIsReadFromTheEndOfItsCommandName) {
  // The command name may hold spaces and parentheses; field 22 follows it.
  const std::string stat =
      "4242 (odd) name (x)) S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1000 200\n";
  const auto fields = statLineFields(stat);
  ASSERT_TRUE(fields.has_value());
  ASSERT_EQ(fields->size(), 22u);
  EXPECT_EQ(fields->front(), "S");
  // The fields begin after the last closing parenthesis, with field 3 at index 0. Field n is
  // therefore at index n - 3, which puts the start time, field 22, at index 19.
  EXPECT_EQ(fields->at(22 - 3), "987654");
  EXPECT_EQ(fields->back(), "200");
  EXPECT_EQ(statLineFields("1 (short) S 1 2")->size(), 3u) << "no field 22";
  EXPECT_FALSE(statLineFields("no parenthesis").has_value());
}

TEST(ProcessIdentity, ASocketsPeerIsNamedByTheKernel) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // Both ends were created here, so the peer's credentials are our own.
  const auto peer = socketPeerCredentials(pair[0]);
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->uid, ::getuid());
  EXPECT_EQ(peer->gid, ::getgid());
  ::close(pair[0]);
  ::close(pair[1]);

  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  // Cleared so that ENOTSOCK can only come from the call below.
  errno = 0;
  EXPECT_FALSE(socketPeerCredentials(pipe[0]).has_value());
  EXPECT_EQ(errno, ENOTSOCK);
  ::close(pipe[0]);
  ::close(pipe[1]);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
