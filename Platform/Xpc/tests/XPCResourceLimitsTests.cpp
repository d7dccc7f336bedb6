// What a listener spends on peers that do not play along: a peer that never
// opens its session is closed after the opening time limit, a frame's
// announced length costs nothing until its bytes arrive, and a peer that
// does not read its replies is dropped once they pile up.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Xpc/XPCCoding.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "Platform/Xpc/XPCSession.hpp"
#include "XPCTestSupport.hpp"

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
  const XPCRichError error = ended.get();
  EXPECT_EQ(error.detail(), "The peer does not read what is sent to it");
  ::close(fd);
  EXPECT_EQ(XPCSession::forMachService(service()).sendSync({{"still", true}}), (XPCDictionary{{"still", true}}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
