/*
 * Exercises endpoints, peer records, session identity and refusals over real Unix-domain sockets,
 * with listener and client in the same process. Handlers run apart from the test's own thread, so
 * results come back through `Handoff` objects, whose copies share one value, or through variables
 * guarded by a mutex. Where the library would not produce the wanted bytes itself, a test plays
 * one side by hand on a raw socket. The last test opens sessions in bulk and compares the number
 * of open descriptors before and after.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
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

using Kind = XPCRichError::Kind;
using xpctest::Handoff;

// Shared helpers for the tests below: a listener that gives a fixed answer, a hand-driven client
// and a count of this process's descriptors.
class XPCEndpointTest : public xpctest::XPCFolderTest {
 protected:
  // Both lambdas hold their own copy of `answer`, because they run long after this function has
  // returned.
  static XPCListener::IncomingSessionHandler answering(std::string answer) {
    return [answer](XPCListener::IncomingSessionRequest& request) {
      request.accept([answer](const XPCReceivedMessage&) -> std::optional<XPCDictionary> {
        return XPCDictionary{{"answer", answer}};
      });
    };
  }

  /// A raw socket connected to `path`, the session opened.
  static int rawConnect(const std::filesystem::path& path) {
    // The caller owns the returned descriptor and closes it. A failed connect is recorded as a
    // test failure, but the descriptor is returned all the same.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    xpctest::openRawSession(fd);
    return fd;
  }

  static std::size_t openDescriptors() {
    std::size_t count = 0;
    // Walking the folder opens a descriptor of its own, which is counted too. It is there in every
    // call, so two counts can still be compared.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
  }
};

TEST_F(XPCEndpointTest, AnAnonymousListenerIsReachedThroughTheEndpointAMessageCarries) {
  XPCListener anonymous = XPCListener::anonymous(answering("from the endpoint"));
  const XPCEndpoint endpoint = anonymous.endpoint();
  // The name is "anonymous." followed by 32 hexadecimal digits, which also satisfies the rules for
  // service names.
  EXPECT_TRUE(std::regex_match(endpoint.name, std::regex("anonymous\\.[0-9a-f]{32}"))) << endpoint.name;
  EXPECT_EQ(anonymous.service(), endpoint.name);
  EXPECT_EQ(anonymous.socketPath(), xpc::socketDirectory() / (endpoint.name + ".sock"));
  EXPECT_NE(XPCListener::anonymous(answering("")).endpoint(), endpoint) << "every listener has its own name";

  // The receiver of a message holding the endpoint connects to it.
  XPCListener relay(service(), [](XPCListener::IncomingSessionRequest& request) {
    request.accept([](const XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
      const XPCEndpoint* received = message.dictionary().at("endpoint").endpoint();
      if (received == nullptr) return XPCDictionary{{"failed", "no endpoint"}};
      // The endpoint is just a name, so the receiver opens its own connection with it. The handler
      // then blocks in `sendSync`, so the anonymous listener must be able to answer while this one
      // is busy.
      XPCSession onward = XPCSession::forEndpoint(*received);
      return XPCDictionary{{"relayed", onward.sendSync({}).at("answer")}};
    });
  });
  XPCSession client = XPCSession::forMachService(service());
  // The handler's returned dictionary is the reply. Had the endpoint been lost on the way, the
  // "failed" entry would show up in this comparison.
  EXPECT_EQ(client.sendSync({{"endpoint", endpoint}}), (XPCDictionary{{"relayed", "from the endpoint"}}));

  // Once its listener is cancelled the endpoint leads nowhere.
  anonymous.cancel();
  // Checked straight after `cancel`, so the socket file must be gone by the time that call
  // returns.
  EXPECT_FALSE(std::filesystem::exists(xpc::socketDirectory() / (endpoint.name + ".sock")));
  try {
    // A dead endpoint is reported by an exception from the factory itself, not later through a
    // cancellation handler.
    XPCSession::forEndpoint(endpoint);
    ADD_FAILURE() << "connected to a cancelled listener";
  } catch (const XPCRichError& error) {
    EXPECT_EQ(error.kind(), Kind::connectionInvalid);
    EXPECT_EQ(error.detail(), "The XPC endpoint \"" + endpoint.name + "\" has no live listener");
  }
  // This name fails the service name check, before any connection is tried.
  EXPECT_THROW(XPCSession::forEndpoint(XPCEndpoint{"../elsewhere"}), XPCRichError);
}

TEST_F(XPCEndpointTest, BothSidesReadThePeerRecordFromTheKernel) {
  const ProcessIdentity self = identifyProcess(::getpid(), ::getuid(), ::getgid());
  // The start time is dereferenced at the end of the test, so its absence has to stop the test
  // here.
  ASSERT_TRUE(self.startTime);
  Handoff<XPCPeerCredentials> listenerSaw;
  XPCListener listener = XPCListener::anonymous([listenerSaw](XPCListener::IncomingSessionRequest& request) {
    // The peer is already known when the request arrives, so a listener can judge it before
    // accepting.
    listenerSaw.set(request.peer());
    request.accept([](const XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
      const XPCPeerCredentials& peer = message.peer();
      // A missing start time becomes 0 and then fails the comparison of the reply below.
      return XPCDictionary{{"pid", peer.pid}, {"start", peer.startTime.value_or(0)}};
    });
  });
  XPCSession session = XPCSession::forEndpoint(listener.endpoint());
  const XPCDictionary reply = session.sendSync({});
  const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
  // Both ends are this process, so the record the listener saw and the one the client saw must
  // both match what we know of ourselves.
  for (const XPCPeerCredentials& peer : {listenerSaw.get(), *session.peer()}) {
    EXPECT_EQ(peer.pid, ::getpid());
    EXPECT_EQ(peer.uid, ::getuid());
    EXPECT_EQ(peer.startTime, self.startTime);
    ASSERT_TRUE(peer.executable);
    EXPECT_EQ(peer.executable->path, executable);
    EXPECT_EQ(peer.executable, self.executable);
    EXPECT_NE(peer.descriptor, nullptr);
    EXPECT_TRUE(processStillRuns(peer));
  }
  EXPECT_EQ(reply, (XPCDictionary{{"pid", ::getpid()}, {"start", *self.startTime}}));
}

TEST_F(XPCEndpointTest, AMessageKnowsTheSessionThatDeliveredIt) {
  std::mutex mutex;
  // The handlers write these variables while the test reads them, so each access on either side
  // holds `mutex`.
  std::vector<XPCSession> accepted;
  std::map<std::int64_t, std::optional<XPCSession>> delivering;  // by the message's number
  std::optional<XPCReceivedMessage> kept;                         // the second client's
  Handoff<bool> twoSeen;
  XPCListener listener(service(), [&, twoSeen](XPCListener::IncomingSessionRequest& request) {
    XPCSession session = request.accept([&, twoSeen](const XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
      std::lock_guard lock(mutex);
      const std::int64_t number = *message.dictionary().at("n").int64();
      delivering[number] = message.session();
      if (number == 2) kept = message;
      // The map is keyed by the message's number, so its size reaches 2 only when both clients
      // have been heard.
      if (delivering.size() == 2) twoSeen.set(true);
      return std::nullopt;
    });
    std::lock_guard lock(mutex);
    accepted.push_back(session);
  });

  XPCSession first = XPCSession::forMachService(service());
  first.send({{"n", 1}});
  XPCSession second = XPCSession::forMachService(service());
  // The client's own session is the one a message from the listener names.
  Handoff<std::optional<XPCSession>> clientSide;
  // The session is already active here, but the listener sends to this client only after message 2
  // has arrived, so the handler is in place in time.
  second.setIncomingMessageHandler([clientSide](const XPCReceivedMessage& message) {
    clientSide.set(message.session());
    return std::optional<XPCDictionary>();
  });
  second.send({{"n", 2}});
  twoSeen.get();
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(accepted.size(), 2u);
    // Both are dereferenced below, so a missing session must end the test here.
    ASSERT_TRUE(delivering[1] && delivering[2]);
    // Each message names the accepted session of its own client (the two
    // connections may be accepted in either order): the one that delivered
    // the second client's message reaches that client.
    const auto isAccepted = [&](const XPCSession& session) { return session == accepted[0] || session == accepted[1]; };
    EXPECT_TRUE(isAccepted(*delivering[1]));
    EXPECT_TRUE(isAccepted(*delivering[2]));
    // Together with the two checks above, this means that each message names a different one of
    // the two accepted sessions.
    EXPECT_FALSE(*delivering[1] == *delivering[2]);
    // Sending through the session that message 2 named proves where it leads: only the second
    // client has a handler waiting for this.
    delivering[2]->send({{"to", "second"}});
  }
  std::optional<XPCSession> named = clientSide.get();
  ASSERT_TRUE(named);
  EXPECT_TRUE(*named == second);
  EXPECT_FALSE(*named == first);
  named.reset();

  // A message outliving its session names none. The listener's end of the
  // second client's session is the one that delivered its message, whichever
  // of the two connections was accepted first.
  Handoff<bool> ended;
  {
    std::lock_guard lock(mutex);
    // Set on the listener's end, because the message belongs to that end; the client's own
    // cancellation would not show that the listener has noticed.
    delivering[2]->setCancellationHandler([ended](const XPCRichError&) { ended.set(true); });
  }
  second.cancel("done");
  ended.get();
  std::lock_guard lock(mutex);
  // `accepted` and `delivering` still hold handles on that session, so the empty result comes from
  // its having ended, not from the last handle being released.
  EXPECT_EQ(kept->session(), std::nullopt);
}

TEST_F(XPCEndpointTest, ACodeSigningRefusalSaysSo) {
  XPCListener listener = XPCListener::anonymous([](XPCListener::IncomingSessionRequest& request) {
    request.rejectForCodeSigning("Cross-app peer is not the main application");
  });
  Handoff<XPCRichError> cancelled;
  // The connection itself succeeds and the refusal arrives afterwards. Passing the handler to the
  // factory installs it before activation, so the refusal cannot be missed.
  XPCSession session = XPCSession::forEndpoint(listener.endpoint(), {}, {},
                                               [cancelled](const XPCRichError& error) { cancelled.set(error); });
  const XPCRichError error = cancelled.get();
  EXPECT_EQ(error.kind(), Kind::codeSigningRequirementFailed);
  EXPECT_EQ(error.bridgedCode(), 6);
  EXPECT_FALSE(error.canRetry());
  // The fixed text is followed by the reason the listener gave, so that reason does travel to the
  // client.
  EXPECT_EQ(error.detail(),
            "The listener refused the session for its code signature: Cross-app peer is not the main application");
  try {
    session.sendSync({});
    ADD_FAILURE() << "answered";
  } catch (const XPCRichError& late) {
    // A call on the ended session must throw the original cause, not a general error about a lost
    // connection.
    EXPECT_EQ(late.kind(), Kind::codeSigningRequirementFailed);
  }
}

TEST_F(XPCEndpointTest, RefusalsOfUnknownKindAndBadEndpointsAreMalformed) {
  // A listener socket that answers each client with a frame of its own.
  const std::filesystem::path path = xpc::machServiceSocket(service());
  // The test listens at the path of an ordinary Mach service, so that `forMachService` finds it
  // without knowing the difference.
  const int server = xpctest::listeningSocket(path, 4);
  ASSERT_GE(server, 0);
  struct Case {
    const char* name;
    XPCDictionary payload;
    Kind kind;
    std::string detail;
  };
  // Without a "failure" entry the refusal is a plain one. An entry that is present must be the
  // known string; another string or the number 6 makes the frame malformed instead of being
  // ignored.
  const Case cases[] = {
      {"code signing", {{"reason", "no"}, {"failure", "codeSigningRequirement"}}, Kind::codeSigningRequirementFailed,
       "The listener refused the session for its code signature: no"},
      {"plain", {{"reason", "no"}}, Kind::connectionInvalid, "The listener refused the session: no"},
      {"unknown failure", {{"reason", "no"}, {"failure", "other"}}, Kind::connectionInvalid,
       "Malformed frame from the peer: an unknown kind of refusal"},
      {"failure not a string", {{"reason", "no"}, {"failure", 6}}, Kind::connectionInvalid,
       "Malformed frame from the peer: an unknown kind of refusal"},
  };
  for (const Case& each : cases) {
    Handoff<XPCRichError> cancelled;
    XPCSession session =
        XPCSession::forMachService(service(), {}, {}, [cancelled](const XPCRichError& error) { cancelled.set(error); });
    // The same thread connects first and accepts afterwards. This works because the kernel queues
    // the connection on the listening socket and the factory returns without waiting for the first
    // frame.
    const int peer = ::accept(server, nullptr, nullptr);
    std::vector<std::uint8_t> frame = platform::testing::challengeFrame();
    const std::vector<std::uint8_t> refusal = xpc::encodeFrame({xpc::FrameKind::reject, 0, 0, 0, each.payload});
    // The challenge goes first, then the refusal, in one write; the client may therefore receive
    // both frames in a single read and has to separate them.
    frame.insert(frame.end(), refusal.begin(), refusal.end());
    ASSERT_EQ(::write(peer, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    const XPCRichError error = cancelled.get();
    EXPECT_EQ(error.kind(), each.kind) << each.name;
    EXPECT_EQ(error.detail(), each.detail) << each.name;
    ::close(peer);
  }
  ::close(server);
  ::unlink(path.c_str());

  // A client sending an endpoint with a name no listener may have.
  Handoff<XPCRichError> ended;
  XPCListener listener = XPCListener::anonymous([ended](XPCListener::IncomingSessionRequest& request) {
    request.accept([](const XPCReceivedMessage&) { return std::optional<XPCDictionary>(); },
                   [ended](const XPCRichError& error) { ended.set(error); });
  });
  std::vector<std::uint8_t> frame = xpc::encodeFrame({xpc::FrameKind::message, 0, 1, 0, {{"e", "../x"}}});
  // The encoder refuses such an endpoint, so a string is encoded and relabelled. It ends the frame
  // with a tag (1), a length (4) and "../x" (4), which puts its tag 9 bytes from the end.
  frame[frame.size() - 9] = 10;  // the string's tag becomes the endpoint's
  const int fd = rawConnect(listener.socketPath());
  ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  // The bad frame ends the accepted session on the listener's side, and its cancellation handler
  // receives the decoder's text behind a common prefix.
  const XPCRichError error = ended.get();
  EXPECT_EQ(error.kind(), Kind::connectionInvalid);
  EXPECT_EQ(error.detail(), "Malformed frame from the peer: An endpoint whose name is not a service name");
  ::close(fd);
}

TEST_F(XPCEndpointTest, ThousandsOfSessionsOnOneListenerLeaveNothingBehind) {
  XPCListener listener = XPCListener::anonymous(answering("ok"));
  const XPCEndpoint endpoint = listener.endpoint();
  // One session is used up before counting, so that whatever is set up once on first use does not
  // look like a leak.
  XPCSession{XPCSession::forEndpoint(endpoint)}.sendSync({});  // the runtime's own threads and descriptors
  const std::size_t before = openDescriptors();
  constexpr int kSessions = 2000;
  constexpr int kOpenAtOnce = 50;
  // Makes 40 rounds of 50 sessions. Those of a round are open together, and leaving the loop body
  // releases them all.
  for (int round = 0; round < kSessions / kOpenAtOnce; ++round) {
    std::vector<XPCSession> open;
    for (int index = 0; index < kOpenAtOnce; ++index) open.push_back(XPCSession::forEndpoint(endpoint));
    // Waiting for each answer makes sure that the session was really served and not merely queued
    // at the socket.
    for (const XPCSession& session : open) ASSERT_EQ(session.sendSync({}), (XPCDictionary{{"answer", "ok"}}));
  }
  // Both ends close on the I/O thread after the release.
  const auto deadline = std::chrono::steady_clock::now() + xpctest::kGuard;
  while (openDescriptors() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Fewer descriptors than before are fine. A leak of a single one per session would leave about
  // 2000 too many.
  EXPECT_LE(openDescriptors(), before);
}

}  // namespace
}  // namespace platform
