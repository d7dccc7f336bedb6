// Who a listener's peer is: the process the kernel named when it connected,
// held by its pidfd, and every byte of the session written by that process
// after it was named. Bytes written before the listener's challenge, by
// another process holding the socket, or after the connector has gone end
// the session unseen. A client that checks its listener names it by the
// writer of the challenge, and takes every later frame from it alone.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ProcessIdentity.hpp"
#include "Platform/Xpc/XPCCoding.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "Platform/Xpc/XPCSession.hpp"
#include "XPCTestSupport.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using xpctest::Handoff;

std::vector<std::uint8_t> messageFrame(const std::string& text) {
  return xpc::encodeFrame({xpc::FrameKind::message, 0, 1, 0, {{"text", text}}});
}

class XPCPeerTest : public xpctest::XPCFolderTest {
 protected:
  XPCPeerTest() {
    listener.emplace(service(), [this](XPCListener::IncomingSessionRequest& request) {
      {
        std::lock_guard lock(mutex);
        askedFor.push_back(request.peer().pid);
      }
      request.accept([this](const XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
        std::lock_guard lock(mutex);
        delivered.push_back(*message.dictionary().at("text").string());
        return std::nullopt;
      });
    });
  }

  /// What the listener was asked and given, once a real client's message
  /// went through after everything before it.
  std::vector<std::string> deliveredAfterARealClient() {
    XPCSession session = XPCSession::forMachService(service());
    session.send({{"text", "real"}});
    const auto deadline = std::chrono::steady_clock::now() + xpctest::kGuard;
    while (std::chrono::steady_clock::now() < deadline) {
      std::lock_guard lock(mutex);
      if (std::find(delivered.begin(), delivered.end(), "real") != delivered.end()) break;
      std::this_thread::yield();
    }
    std::lock_guard lock(mutex);
    return delivered;
  }

  std::mutex mutex;
  std::vector<pid_t> askedFor;
  std::vector<std::string> delivered;
  std::optional<XPCListener> listener;
};

TEST_F(XPCPeerTest, BytesNotWrittenByTheNamedPeerAfterItWasNamedEndTheSessionUnseen) {
  const std::filesystem::path path = xpc::machServiceSocket(service());
  struct Form {
    const char* name;
    // Leaves a raw socket whose forged message the listener must not see.
    std::function<int()> attack;
  };
  const std::vector<Form> forms = {
      // A process connects and writes at once, then executes another program
      // before the listener has named it: what it wrote must not pass for
      // the new program's.
      {"written before the challenge",
       [&] {
         const int fd = xpctest::connectedSocket(path);
         EXPECT_TRUE(xpctest::sendAll(fd, testing::preambleAnd(messageFrame("before the challenge"))));
         return fd;
       }},
      // The named process opens the session; a child holding the socket
      // writes.
      {"written by a child of the peer",
       [&] {
         const int fd = xpctest::connectedSocket(path);
         xpctest::openRawSession(fd);
         EXPECT_TRUE(testing::inForkedChild([&] { return xpctest::sendAll(fd, messageFrame("by a child")); }));
         return fd;
       }},
      // The connector ends before the session opens (its number free for
      // another process to take); whoever kept the socket writes.
      {"written after the connector ended",
       [&] {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         testing::connectFromEndedChild(fd, path);
         xpctest::sendAll(fd, testing::preambleAnd(messageFrame("after the connector")));
         return fd;
       }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const int fd = form.attack();
    EXPECT_TRUE(xpctest::closedByPeer(fd));
    ::close(fd);
  }
  EXPECT_EQ(deliveredAfterARealClient(), std::vector<std::string>{"real"});
  std::lock_guard lock(mutex);
  // The handler heard only of this process, never of the connector that ended.
  EXPECT_TRUE(std::all_of(askedFor.begin(), askedFor.end(), [](pid_t pid) { return pid == ::getpid(); }));
}

using XPCCheckedListenerTest = xpctest::XPCFolderTest;

TEST_F(XPCCheckedListenerTest, AClientTakesFramesOnlyFromTheProcessThatChallengedIt) {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  struct Case {
    const char* what;
    bool byAChild;  // the reply is written by a child holding the socket
  };
  for (const Case& test : {Case{"the challenger replies", false}, Case{"a child of the challenger replies", true}}) {
    SCOPED_TRACE(test.what);
    const std::string name = service(test.byAChild ? "-child" : "");
    const int listening = xpctest::listeningSocket(xpc::machServiceSocket(name), 1);
    ASSERT_GE(listening, 0);
    // This process, which runs the program named, challenges and reads the
    // message; the reply comes from it or from a child of it.
    auto listener = std::async(std::launch::async, [listening, &test] {
      const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      std::vector<std::uint8_t> preamble(xpc::kConnectionPreamble.size());
      EXPECT_TRUE(testing::readExactly(fd, preamble.data(), preamble.size()));
      EXPECT_TRUE(xpctest::sendAll(fd, testing::challengeFrame()));
      EXPECT_TRUE(testing::readFrame(fd));  // the answer
      const std::optional<xpc::Frame> message = testing::readFrame(fd);
      EXPECT_TRUE(message);
      const std::vector<std::uint8_t> reply =
          xpc::encodeFrame({xpc::FrameKind::reply, 0, 0, message ? message->id : 0, {{"text", "reply"}}});
      if (test.byAChild) {
        EXPECT_TRUE(testing::inForkedChild([&] { return xpctest::sendAll(fd, reply); }));
      } else {
        EXPECT_TRUE(xpctest::sendAll(fd, reply));
      }
      EXPECT_TRUE(xpctest::closedByPeer(fd));
      ::close(fd);
    });

    XPCSession session = XPCSession::forMachService(name, {}, {.listenerExecutable = program});
    Handoff<XPCReplyResult> reply;
    session.send({{"text", "message"}}, [reply](XPCReplyResult result) { reply.set(std::move(result)); });
    const XPCReplyResult result = reply.get();
    if (test.byAChild) {
      ASSERT_TRUE(std::holds_alternative<XPCRichError>(result));
      EXPECT_EQ(std::get<XPCRichError>(result).detail(),
                "Another process than the session's peer wrote to its connection");
    } else {
      ASSERT_TRUE(std::holds_alternative<XPCDictionary>(result));
      EXPECT_EQ(std::get<XPCDictionary>(result), (XPCDictionary{{"text", "reply"}}));
    }
    session.cancel("done");
    listener.get();
    ::close(listening);
  }
}

TEST(XPCSocketPeer, AConnectorThatEndedIsNamedWithoutAStartTime) {
  platform::testing::TemporaryDirectory folder;
  // The kernel names a connector that has ended by its pidfd: nothing of a
  // later process given its number is read.
  const std::filesystem::path path = folder.path() / "raw.sock";
  const int server = xpctest::listeningSocket(path, 1);
  ASSERT_GE(server, 0);
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  testing::connectFromEndedChild(client, path);
  const int accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  const std::optional<ProcessIdentity> gone = identifySocketPeer(accepted);
  ASSERT_TRUE(gone);
  EXPECT_GT(gone->pid, 0);
  EXPECT_FALSE(gone->startTime);
  const std::optional<ProcessIdentity> alive = identifySocketPeer(client);
  ASSERT_TRUE(alive);
  EXPECT_EQ(*alive, identifyProcess(::getpid(), ::getuid(), ::getgid()));
  EXPECT_TRUE(alive->descriptor);
  for (const int each : {accepted, client, server}) ::close(each);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
