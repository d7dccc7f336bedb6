// What a listener spends on peers that do not play along: a peer that never
// opens its session is closed after the opening time limit, a frame's
// announced length costs nothing until its bytes arrive, a peer that does
// not read its replies is dropped once they pile up, one process holds only
// so many connections, and a listener out of descriptors goes on serving
// its sessions and accepts again once one is free.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Xpc/XPCCoding.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "Platform/Xpc/XPCSession.hpp"
#include "XPCTestSupport.hpp"

extern char** environ;

namespace platform {
namespace TOVEL_UNITY_ID {

using xpctest::Handoff;

/// This process's resident memory in KiB.
std::size_t residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

constexpr const char* kFewDescriptorsVariable = "TOVEL_XPC_TEST_FEW_DESCRIPTORS_SERVICE";
constexpr rlim_t kFewDescriptors = 64;

// When this executable is started with a service name in the variable
// above, it serves that name with an echoing listener while allowed only
// kFewDescriptors descriptors, prints "ready" once listening, and ends when
// its standard input closes.
[[maybe_unused]] const bool fewDescriptorsMode = [] {
  const char* name = std::getenv(kFewDescriptorsVariable);
  if (name == nullptr) return false;
  rlimit limit{kFewDescriptors, kFewDescriptors};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
  try {
    XPCListener listener(name, [](XPCListener::IncomingSessionRequest& request) {
      request.accept([](const XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
        return message.dictionary();
      });
    });
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, "ready\n", 6);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
  } catch (...) {
    ::_exit(4);
  }
  ::_exit(0);
}();

class XPCResourceLimitsTest : public xpctest::XPCFolderTest {
 protected:
  static XPCListener::IncomingSessionHandler echoing() {
    return [](XPCListener::IncomingSessionRequest& request) {
      request.accept([](const XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
        return message.dictionary();
      });
    };
  }
};

TEST_F(XPCResourceLimitsTest, APeerThatNeverOpensItsSessionIsClosed) {
  XPCListener listener(service(), echoing());
  const std::filesystem::path path = xpc::machServiceSocket(service());
  const int silent = xpctest::connectedSocket(path);
  const int unanswering = xpctest::connectedSocket(path);
  ASSERT_TRUE(xpctest::sendAll(unanswering, {xpc::kConnectionPreamble.begin(), xpc::kConnectionPreamble.end()}));
  EXPECT_TRUE(xpctest::closedByPeer(silent)) << "nothing sent";
  EXPECT_TRUE(xpctest::closedByPeer(unanswering)) << "the challenge never answered";
  ::close(silent);
  ::close(unanswering);
  EXPECT_EQ(XPCSession::forMachService(service()).sendSync({{"still", true}}), (XPCDictionary{{"still", true}}));
}

TEST_F(XPCResourceLimitsTest, AnAnnouncedLengthCostsNothingBeforeItsBytesArrive) {
  XPCListener listener(service(), echoing());
  XPCSession probe = XPCSession::forMachService(service());
  probe.sendSync({});
  const std::size_t before = residentKiB();
  // Forty peers each announce a frame of the largest length and send a byte.
  constexpr int kPeers = 40;
  std::vector<int> peers;
  const std::uint32_t length = xpc::kMaximumFrameLength;
  const std::vector<std::uint8_t> announcement = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                                  static_cast<std::uint8_t>(length >> 16),
                                                  static_cast<std::uint8_t>(length >> 24), 1};
  for (int index = 0; index < kPeers; ++index) {
    const int fd = xpctest::connectedSocket(xpc::machServiceSocket(service()));
    xpctest::openRawSession(fd);
    ASSERT_TRUE(xpctest::sendAll(fd, announcement));
    peers.push_back(fd);
  }
  // The listener has read what they sent once a later client is answered
  // (twice: reading is fair between connections).
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(XPCSession::forMachService(service()).sendSync({{"round", round}}), (XPCDictionary{{"round", round}}));
  }
  const std::size_t grown = residentKiB() - std::min(before, residentKiB());
  EXPECT_LT(grown, 64u * 1024u) << "KiB for " << kPeers << " announced frames of 16 MiB";
  for (const int fd : peers) ::close(fd);
}

TEST_F(XPCResourceLimitsTest, APeerThatDoesNotReadItsRepliesIsDropped) {
  Handoff<XPCRichError> ended;
  const XPCData large(4u * 1024u * 1024u, 0x33);
  XPCListener listener(service(), [ended, large](XPCListener::IncomingSessionRequest& request) {
    request.accept(
        [large](const XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
          if (message.dictionary().contains("still")) return message.dictionary();
          return XPCDictionary{{"data", large}};
        },
        [ended](const XPCRichError& error) { ended.set(error); });
  });
  const int fd = xpctest::connectedSocket(xpc::machServiceSocket(service()));
  xpctest::openRawSession(fd);
  // Calls whose replies of 4 MiB each are never read.
  for (std::uint64_t id = 1; id <= 50; ++id) {
    if (!xpctest::sendAll(fd, xpc::encodeFrame({xpc::FrameKind::message, xpc::kFlagExpectsReply, id, 0, {}}))) break;
  }
  // Some 200 MiB of replies are made before the bound is passed: slow in a
  // sanitized build on a loaded machine.
  const XPCRichError error = ended.get(std::chrono::seconds(180));
  EXPECT_EQ(error.detail(), "The peer does not read what is sent to it");
  ::close(fd);
  EXPECT_EQ(XPCSession::forMachService(service()).sendSync({{"still", true}}), (XPCDictionary{{"still", true}}));
}

TEST_F(XPCResourceLimitsTest, OnePeerHoldsAtMostSixtyFourConnections) {
  XPCListener listener(service(), echoing());
  const std::filesystem::path path = xpc::machServiceSocket(service());
  std::vector<int> held;
  for (int index = 0; index < 64; ++index) {
    held.push_back(xpctest::connectedSocket(path));
    xpctest::openRawSession(held.back());
  }
  const int refused = xpctest::connectedSocket(path);
  ASSERT_TRUE(xpctest::sendAll(refused, {xpc::kConnectionPreamble.begin(), xpc::kConnectionPreamble.end()}));
  const std::optional<xpc::Frame> challenge = platform::testing::readFrame(refused);
  EXPECT_FALSE(challenge) << "the 65th connection is closed unanswered";
  ::close(refused);
  // Once one closes, the next one is served.
  ::close(held.back());
  held.pop_back();
  bool served = false;
  const auto deadline = std::chrono::steady_clock::now() + xpctest::kGuard;
  while (!served && std::chrono::steady_clock::now() < deadline) {
    try {
      served = XPCSession::forMachService(service()).sendSync({{"again", true}}) == XPCDictionary{{"again", true}};
    } catch (const XPCRichError&) {
      // the listener has not yet seen the close
    }
  }
  EXPECT_TRUE(served);
  for (const int fd : held) ::close(fd);
}

TEST_F(XPCResourceLimitsTest, AListenerOutOfDescriptorsServesItsSessionsAndAcceptsAgainWhenOneIsFree) {
  const std::string name = "test.fewfds";  // its socket's path must fit in sun_path
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  environment_.set(kFewDescriptorsVariable, name);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  char* arguments[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  environment_.unset(kFewDescriptorsVariable);
  ::close(input[0]);
  ::close(output[1]);
  ASSERT_EQ(spawned, 0);
  char ready[6] = {};
  pollfd readable{output[0], POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(xpctest::kGuard).count())), 1);
  ASSERT_EQ(::read(output[0], ready, sizeof ready), 6);

  XPCSession session = XPCSession::forMachService(name);
  EXPECT_EQ(session.sendSync({{"n", 0}}), (XPCDictionary{{"n", 0}}));
  // Far more peers than the listener has descriptors for.
  std::vector<int> peers;
  for (int index = 0; index < 200; ++index) {
    const int fd = xpctest::connectedSocket(xpc::machServiceSocket(name));
    if (fd < 0) break;
    xpctest::sendAll(fd, {xpc::kConnectionPreamble.begin(), xpc::kConnectionPreamble.end()});
    peers.push_back(fd);
  }
  for (int round = 1; round <= 20; ++round) {
    EXPECT_EQ(session.sendSync({{"n", round}}), (XPCDictionary{{"n", round}})) << "at the limit";
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the listener still runs";
  for (const int fd : peers) ::close(fd);
  bool served = false;
  const auto deadline = std::chrono::steady_clock::now() + xpctest::kGuard;
  while (!served && std::chrono::steady_clock::now() < deadline) {
    try {
      served = XPCSession::forMachService(name).sendSync({{"later", true}}) == XPCDictionary{{"later", true}};
    } catch (const XPCRichError&) {
      // still out of descriptors
    }
  }
  EXPECT_TRUE(served);
  ::close(input[1]);
  ::close(output[0]);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
