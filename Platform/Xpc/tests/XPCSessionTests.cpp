/*
 * Tests XPC sessions end to end: opening, messages and replies, refusal, cancellation, broken
 * peers, flushing before exit, and checks of which process is listening. Listener and client
 * mostly share this process, so the expected peer is the process itself. Where a second process is
 * needed, the executable starts itself again with an environment variable set, and an initializer
 * at namespace scope takes over before the tests can run. Handlers run on other threads and hand
 * results over through Handoff objects, whose get() also orders the steps. Raw sockets stand in
 * for peers that break the protocol.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Xpc/XPCCoding.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "Platform/Xpc/XPCSession.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "XPCTestSupport.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Kind = XPCRichError::Kind;
using platform::testing::TemporaryDirectory;
using xpctest::Handoff;
// Serves three purposes: the name a client asks for, the file name of the link placed in the test
// bundle, and the value the started process compares with its environment.
constexpr const char* kEchoService = "test.echo-service";

// When this executable is started as the bundled echo service, it serves
// until told to exit and never runs the tests.
[[maybe_unused]] const bool echoServiceMode = [] {
  const char* name = std::getenv("TOVEL_XPC_SERVICE_NAME");
  if (name == nullptr || std::string_view(name) != kEchoService) return false;
  // Static, so the listener lasts as long as the process, while the main thread does nothing but
  // sleep.
  static XPCListener listener(kEchoService, [](XPCListener::IncomingSessionRequest& request) {
    request.accept([](const XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
      // Ends the process without answering, so the tests send "exit" one way and wait for no
      // reply.
      if (message.dictionary().contains("exit")) std::_Exit(0);
      // The pid lets a test tell that the answer came from another process, and whether two
      // sessions reached the same one.
      return XPCDictionary{{"pid", static_cast<std::int64_t>(::getpid())}, {"echo", message.dictionary()}};
    });
  });
  // pause() returns after a signal handler has run, hence the loop.
  for (;;) ::pause();
}();

constexpr const char* kAppModeVariable = "TOVEL_XPC_TEST_APP_SERVICES";

// When this executable is started as an app with bundled services in the
// folder the variable names, it starts the echo service, prints the
// service's pid and waits to be killed.
[[maybe_unused]] const bool appMode = [] {
  const char* services = std::getenv(kAppModeVariable);
  // A service started by the app can inherit the app's variable. The second condition keeps a
  // process that carries a service name from taking the app's role and starting services itself.
  if (services == nullptr || std::getenv("TOVEL_XPC_SERVICE_NAME") != nullptr) return false;
  setBundledServicesDirectory(std::filesystem::path(services));
  // Static, so the session stays open while the app waits; releasing it would cancel it.
  static XPCSession session = XPCSession::forXPCService(kEchoService);
  // The synchronous call returns once the service has answered, so the printed pid belongs to a
  // service that is up.
  const std::string line = std::to_string(*session.sendSync({}).at("pid").int64()) + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
  for (;;) ::pause();
}();

constexpr const char* kListenerModeVariable = "TOVEL_XPC_TEST_LISTENER_SOCKET";
constexpr const char* kListenerUserVariable = "TOVEL_XPC_TEST_LISTENER_UID";

// When this executable is started with a socket path, it listens there (as
// the user the second variable names, when set), prints its pid and waits to
// be killed, never taking a connection.
[[maybe_unused]] const bool listenerMode = [] {
  const char* path = std::getenv(kListenerModeVariable);
  if (path == nullptr) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and at most one byte less than its size is copied, so the path stays
  // terminated.
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::_Exit(2);
  // Binding comes before the change of user because the socket's folder is private to the original
  // user. The group is changed before the user, since a process that has given up root may no
  // longer change its group.
  if (const char* user = std::getenv(kListenerUserVariable)) {
    const auto uid = static_cast<uid_t>(std::stoul(user));
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) std::_Exit(3);
  }
  if (::listen(fd, 8) != 0) std::_Exit(4);  // the kernel names the listener as of now
  // Printed after listen(), so a parent that has read the line can connect.
  const std::string line = std::to_string(::getpid()) + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
  for (;;) ::pause();
}();

constexpr const char* kLastWordsVariable = "TOVEL_XPC_TEST_LAST_WORDS_SERVICE";
// 8 MiB is far more than a socket buffer takes at once, so part of the message is still queued
// when send() returns. It stays below the frame limit of 16777216 bytes.
constexpr std::size_t kLastWordsSize = 8u * 1024u * 1024u;

// When this executable is started with a service name, it sends that
// service a large message, cancels its session, waits for both to be
// written, prints its pid and ends at once with `_exit`, running no
// destructors, as a service process that has done its work does.
[[maybe_unused]] const bool lastWordsMode = [] {
  const char* service = std::getenv(kLastWordsVariable);
  if (service == nullptr) return false;
  try {
    XPCSession session = XPCSession::forMachService(service);
    session.send({{"data", XPCData(kLastWordsSize, 0x2a)}});
    session.cancel("Last words");
    // send() and cancel() may leave bytes queued in this process, and `_exit` would discard them;
    // this wait is what gets them out.
    const bool flushed = flushXPCWrites(xpctest::kGuard);
    const std::string line = std::to_string(::getpid()) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
    ::_exit(flushed ? 0 : 5);
  } catch (...) {
    ::_exit(6);
  }
}();

/// This process as the kernel names it: start time and executable included.
XPCPeerCredentials ourselves() { return identifyProcess(::getpid(), ::getuid(), ::getgid()); }

class XPCSessionTest : public xpctest::XPCFolderTest {
 protected:
  /// A raw client socket connected to the listener of `name`.
  static int rawConnect(const std::string& name) {
    const std::filesystem::path path = xpc::machServiceSocket(name);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // Not an ASSERT, because those macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }
  // Expects a single write to take everything, which suits the few bytes the tests here pass.
  // Large data goes through other helpers.
  static void writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  static std::vector<std::uint8_t> preamble() {
    return {xpc::kConnectionPreamble.begin(), xpc::kConnectionPreamble.end()};
  }

  /// This executable started with `variables` set, and the number it prints
  /// on its first line of output.
  struct Started {
    // Both numbers stay 0 when starting or reading fails. They can also name different processes:
    // in app mode the printed pid is that of the service the app started, not of the app.
    pid_t process = 0;
    pid_t printed = 0;
  };
  // The variables are set in this process for the moment of the spawn, inherited by the child and
  // then unset. The child's output goes through a pipe, and the call returns after its first line,
  // so the child has reached that point. The caller still has to reap the child with waitpid.
  Started startThisProgram(const std::vector<std::pair<std::string, std::string>>& variables) {
    int output[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child, which gets just the
    // duplicate on its standard output.
    EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    for (const auto& [name, value] : variables) environment_.set(name, value);
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    char* arguments[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    Started started;
    const int spawned = ::posix_spawn(&started.process, program.c_str(), &actions, nullptr, arguments, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // Unset before anything is checked, so a failed spawn cannot leave the variables for children
    // started later. The parent's write end is closed next; otherwise a child that died silently
    // would not show up as end of file.
    for (const auto& [name, value] : variables) environment_.unset(name);
    ::close(output[1]);
    EXPECT_EQ(spawned, 0);
    std::string line;
    // Reads byte by byte up to the newline: "4242\n" takes five reads and gives 4242. The time
    // limit applies to each byte, and a line cut short leaves `printed` at 0.
    for (char byte = 0; spawned == 0 && (line.empty() || line.back() != '\n');) {
      pollfd ready{output[0], POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(xpctest::kGuard).count())) != 1 ||
          ::read(output[0], &byte, 1) != 1) {
        ADD_FAILURE() << "the program printed no line";
        break;
      }
      line += byte;
    }
    ::close(output[0]);
    if (!line.empty() && line.back() == '\n') started.printed = static_cast<pid_t>(std::stol(line));
    return started;
  }

  /// Kills `process` through a pidfd, so that no later process given its
  /// number is hit.
  static void killProcess(pid_t process) {
    // A failed start leaves the pid at 0, and there is nothing to kill.
    if (process <= 0) return;
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
    if (descriptor < 0) return;
    ::syscall(SYS_pidfd_send_signal, descriptor, SIGKILL, nullptr, 0);
    ::close(descriptor);
  }
};

TEST_F(XPCSessionTest, RepliesOneWayMessagesAndKernelCredentials) {
  Handoff<XPCPeerCredentials> requestPeer;
  std::mutex mutex;
  std::vector<std::int64_t> oneWay;
  std::vector<XPCPeerCredentials> messagePeers;
  Handoff<bool> allOneWay;
  constexpr int kOneWay = 100;
  // The handlers use the mutex and the vectors by reference; these are declared before the
  // listener and therefore outlive it.
  XPCListener listener(service(), [&, requestPeer, allOneWay](XPCListener::IncomingSessionRequest& request) {
    requestPeer.set(request.peer());
    request.accept([&, allOneWay](const XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
      std::lock_guard lock(mutex);
      messagePeers.push_back(message.peer());
      // One-way messages carry "n" and calls carry "value". Reading the wrong key would throw from
      // at(), so the branch has to come first.
      if (!message.expectsReply()) {
        oneWay.push_back(*message.dictionary().at("n").int64());
        if (oneWay.size() == kOneWay) allOneWay.set(true);
        return std::nullopt;
      }
      return XPCDictionary{{"echo", message.dictionary().at("value")}, {"sync", message.isSync()}};
    });
  });

  XPCSession session = XPCSession::forMachService(service());
  // The client claims another process; the listener must not believe it.
  XPCDictionary reply = session.sendSync({{"value", "hello"}, {"pid", 1}});
  // "sync" tells the two ways of asking apart: true for sendSync here, false for the send with a
  // reply handler below.
  EXPECT_EQ(reply, (XPCDictionary{{"echo", "hello"}, {"sync", true}}));

  Handoff<XPCReplyResult> asyncReply;
  session.send({{"value", XPCData{1, 2}}}, [asyncReply](XPCReplyResult result) { asyncReply.set(std::move(result)); });
  XPCReplyResult result = asyncReply.get();
  ASSERT_TRUE(std::holds_alternative<XPCDictionary>(result));
  EXPECT_EQ(std::get<XPCDictionary>(result), (XPCDictionary{{"echo", XPCData{1, 2}}, {"sync", false}}));

  for (int index = 0; index < kOneWay; ++index) session.send({{"n", index}});
  allOneWay.get();
  std::lock_guard lock(mutex);
  // Messages must arrive in the order sent, so position 0 holds 0 and position 99 holds 99. A lost
  // or swapped message shows at the first wrong position, where the test stops.
  for (int index = 0; index < kOneWay; ++index) ASSERT_EQ(oneWay[index], index);
  EXPECT_EQ(requestPeer.get(), ourselves());
  // Covers 102 messages: the synchronous call, the asynchronous one and the hundred one-way ones.
  // The call that claimed pid 1 is among them and must still show this process.
  for (const XPCPeerCredentials& peer : messagePeers) EXPECT_EQ(peer, ourselves());
  EXPECT_EQ(session.peer(), ourselves());
}

TEST_F(XPCSessionTest, AListenerSideSessionSendsToItsClient) {
  Handoff<XPCSession> accepted;
  XPCListener listener(service(), [accepted](XPCListener::IncomingSessionRequest& request) {
    accepted.set(request.accept([](const XPCReceivedMessage&) { return std::optional<XPCDictionary>(); }));
  });
  // Created inactive so that the message handler is in place before the listener's side can send
  // anything.
  XPCSession client = XPCSession::forMachService(service(), {}, {.inactive = true});
  client.setIncomingMessageHandler([](const XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
    return XPCDictionary{{"seen", message.dictionary().at("step")}};
  });
  client.activate();
  client.send({{"hello", true}});
  XPCSession server = accepted.get();
  // The roles are reversed here: the session that accept() returned asks, and the client's handler
  // answers.
  EXPECT_EQ(server.sendSync({{"step", "mounting"}}), (XPCDictionary{{"seen", "mounting"}}));
}

TEST_F(XPCSessionTest, ARefusedPeerLearnsTheReason) {
  XPCListener listener(service(), [](XPCListener::IncomingSessionRequest& request) { request.reject("Wrong team"); });
  Handoff<XPCRichError> cancelled;
  XPCSession session = XPCSession::forMachService(service(), {}, {},
                                                  [cancelled](const XPCRichError& error) { cancelled.set(error); });
  // Waits for the refusal to arrive. After that, send() throws with the same reason, so a late
  // caller learns why the session ended and not just that it did.
  XPCRichError error = cancelled.get();
  EXPECT_EQ(error.kind(), Kind::connectionInvalid);
  EXPECT_EQ(error.detail(), "The listener refused the session: Wrong team");
  EXPECT_FALSE(error.canRetry());
  try {
    session.send({{"late", true}});
    ADD_FAILURE() << "sent on a refused session";
  } catch (const XPCRichError& late) {
    EXPECT_EQ(late.detail(), error.detail());
  }
}

TEST_F(XPCSessionTest, AListenerThatDecidesNothingRefuses) {
  // The handler returns without calling accept() or reject(), which counts as a refusal with a
  // standard reason.
  XPCListener listener(service(), [](XPCListener::IncomingSessionRequest&) {});
  // Created outside the try block: connecting succeeds, and the refusal surfaces with the first
  // call.
  XPCSession session = XPCSession::forMachService(service());
  try {
    session.sendSync({});
    ADD_FAILURE() << "answered";
  } catch (const XPCRichError& error) {
    EXPECT_EQ(error.detail(), "The listener refused the session: The listener did not accept the session");
  }
}

// The same reason reaches both ends in different words. The side that cancels reads "The session
// was cancelled", for its waiting reply and its handler alike, and the other reads "The peer
// cancelled the session".
TEST_F(XPCSessionTest, CancellingTellsThePeerAndFailsWaitingReplies) {
  Handoff<XPCRichError> serverSaw;
  // The detached thread in the handler holds a copy of the message until this promise is
  // fulfilled. Without that copy the call would fail as unanswered before the cancellation could
  // reach it.
  std::promise<void> holdReply;
  std::shared_future<void> replyHeld = holdReply.get_future().share();
  Handoff<bool> received;
  XPCListener listener(service(), [&, received, serverSaw](XPCListener::IncomingSessionRequest& request) {
    request.accept(
        [&, received](const XPCReceivedMessage& message) {
          // Keep the message unanswered until the test is done.
          std::thread([message, replyHeld] { replyHeld.wait(); }).detach();
          received.set(true);
          return std::optional<XPCDictionary>();
        },
        [serverSaw](const XPCRichError& error) { serverSaw.set(error); });
  });
  Handoff<XPCRichError> clientSaw;
  XPCSession session = XPCSession::forMachService(service(), {}, {},
                                                  [clientSaw](const XPCRichError& error) { clientSaw.set(error); });
  Handoff<XPCReplyResult> reply;
  session.send({{"slow", true}}, [reply](XPCReplyResult result) { reply.set(std::move(result)); });
  // The listener must have the message before the client cancels, or the cancellation would not be
  // tested against a call in progress.
  received.get();
  session.cancel("Client is done");

  XPCReplyResult failed = reply.get();
  ASSERT_TRUE(std::holds_alternative<XPCRichError>(failed));
  EXPECT_EQ(std::get<XPCRichError>(failed).detail(), "The session was cancelled: Client is done");
  EXPECT_EQ(clientSaw.get().detail(), "The session was cancelled: Client is done");
  XPCRichError server = serverSaw.get();
  EXPECT_EQ(server.kind(), Kind::connectionInvalid);
  EXPECT_EQ(server.detail(), "The peer cancelled the session: Client is done");
  EXPECT_THROW(session.send({}), XPCRichError);
  EXPECT_THROW(session.activate(), XPCRichError);
  session.cancel("again");  // nothing more happens
  // Lets the detached thread end and give up its copy of the message.
  holdReply.set_value();
}

TEST_F(XPCSessionTest, AMessageLeftUnansweredFailsItsSender) {
  std::mutex mutex;
  std::optional<XPCReceivedMessage> kept;
  XPCListener listener(service(), [&](XPCListener::IncomingSessionRequest& request) {
    request.accept([&](const XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
      // Returning nullopt does not by itself fail the sender: a stored copy keeps the call open.
      // It fails with replyInvalid once no copy is left, as for "drop", and also when the handler
      // throws.
      if (message.dictionary().contains("later")) {
        std::lock_guard lock(mutex);
        kept = message;
      }
      if (message.dictionary().contains("throw")) throw std::runtime_error("handler failed");
      return std::nullopt;
    });
  });
  XPCSession session = XPCSession::forMachService(service());
  for (const char* key : {"drop", "throw"}) {
    try {
      session.sendSync({{key, true}});
      ADD_FAILURE() << key << ": answered";
    } catch (const XPCRichError& error) {
      EXPECT_EQ(error.kind(), Kind::replyInvalid) << key;
    }
  }
  // A message kept by the receiver is answered later.
  Handoff<XPCReplyResult> reply;
  session.send({{"later", true}}, [reply](XPCReplyResult result) { reply.set(std::move(result)); });
  // Polls until the handler has stored the message. The lock is released at the end of each pass,
  // which gives the handler its chance to take it.
  for (;;) {
    std::lock_guard lock(mutex);
    if (kept) break;
  }
  {
    std::lock_guard lock(mutex);
    kept->reply({{"done", true}});
    // A message takes one reply. A second is a mistake in the calling code and so throws
    // std::logic_error, not an XPCRichError.
    EXPECT_THROW(kept->reply({{"twice", true}}), std::logic_error);
  }
  XPCReplyResult result = reply.get();
  EXPECT_EQ(std::get<XPCDictionary>(result), (XPCDictionary{{"done", true}}));
}

TEST_F(XPCSessionTest, OneLiveListenerPerServiceAndStaleSocketsAreReplaced) {
  auto acceptAll = [](XPCListener::IncomingSessionRequest& request) {
    request.accept([](const XPCReceivedMessage&) { return std::optional<XPCDictionary>(XPCDictionary{{"ok", 1}}); });
  };
  // Held in an optional so that the test can end the listener with reset() partway through.
  std::optional<XPCListener> first(std::in_place, service(), acceptAll);
  try {
    XPCListener second(service(), acceptAll);
    ADD_FAILURE() << "two live listeners";
  } catch (const XPCRichError& error) {
    EXPECT_EQ(error.kind(), Kind::connectionInvalid);
    EXPECT_EQ(error.detail(), "The XPC service \"" + service() + "\" already has a live listener");
  }
  // The failed second listener must not have removed or replaced the first one's socket.
  EXPECT_EQ(XPCSession::forMachService(service()).sendSync({}), (XPCDictionary{{"ok", 1}})) << "the first still serves";
  first.reset();
  EXPECT_THROW(XPCSession::forMachService(service()), XPCRichError) << "nothing listens after cancel";

  // A socket left behind by a listener that died.
  const int stale = xpctest::boundSocket(xpc::machServiceSocket(service()));
  // Closing a Unix socket does not delete its file, so the path stays behind with nobody
  // listening, as after a crash. The next listener has to recognise this and take the path over.
  ASSERT_GE(stale, 0);
  ::close(stale);
  XPCListener replacement(service(), acceptAll);
  EXPECT_EQ(XPCSession::forMachService(service()).sendSync({}), (XPCDictionary{{"ok", 1}}));
  replacement.cancel();

  // Something that is not a socket is never removed.
  const std::filesystem::path other = xpc::machServiceSocket(service("-file"));
  std::ofstream(other) << "keep";
  // A plain file occupies the path. The listener fails instead of clearing it away, and the check
  // below makes sure the file is still there.
  EXPECT_THROW(XPCListener(service("-file"), acceptAll), XPCRichError);
  EXPECT_TRUE(std::filesystem::is_regular_file(other));
}

TEST_F(XPCSessionTest, SessionsWithoutAListenerOrNotActive) {
  try {
    XPCSession::forMachService(service());
    ADD_FAILURE() << "activated";
  } catch (const XPCRichError& error) {
    EXPECT_EQ(error.detail(), "The XPC service \"" + service() + "\" has no live listener");
  }
  // Creating an inactive session needs no listener, since nothing connects until activate(). Until
  // then it has no peer and send() throws.
  XPCSession inactive = XPCSession::forMachService(service(), {}, {.inactive = true});
  EXPECT_EQ(inactive.peer(), std::nullopt);
  EXPECT_THROW(inactive.send({}), XPCRichError);
  EXPECT_THROW(XPCSession::forMachService("../escape"), XPCRichError);
}

TEST_F(XPCSessionTest, BrokenPeersEndTheSessionWithTheirFault) {
  // One listener serves all the cases, so this names the Handoff that the current case is waiting
  // on. The mutex guards it, because the listener's handler reads it on another thread.
  std::optional<Handoff<XPCRichError>> current;
  std::mutex mutex;
  XPCListener listener(service(), [&](XPCListener::IncomingSessionRequest& request) {
    request.accept([](const XPCReceivedMessage&) { return std::optional<XPCDictionary>(); },
                   [&](const XPCRichError& error) {
                     // Copies the Handoff under the lock and sets it after unlocking, so the test
                     // is not woken while the handler still holds the mutex.
                     std::unique_lock lock(mutex);
                     std::optional<Handoff<XPCRichError>> seen = current;
                     lock.unlock();
                     if (seen) seen->set(error);
                   });
  });
  // Builds the four length bytes that precede a frame, lowest byte first: 100 becomes 64 00 00 00
  // in hexadecimal.
  auto header = [](std::uint32_t length) {
    std::vector<std::uint8_t> bytes(4);
    for (int index = 0; index < 4; ++index) bytes[index] = static_cast<std::uint8_t>(length >> (8 * index));
    return bytes;
  };
  std::vector<std::uint8_t> garbageBody = header(5);
  // The length is right, so the body is read in full and decoded. Its first byte is the frame
  // kind, and 0xde is the 222 in the expected text.
  garbageBody.insert(garbageBody.end(), {0xde, 0xad, 0xbe, 0xef, 0x00});
  // Two of the four length bytes, after which the connection ends.
  std::vector<std::uint8_t> midHeader = {0x10, 0x00};
  std::vector<std::uint8_t> midBody = header(100);
  // The header announces 100 bytes and 10 follow.
  midBody.insert(midBody.end(), 10, 0x01);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    Kind kind;
    const char* detail;
  };
  // A frame that breaks the format gives connectionInvalid, and a connection that just ends gives
  // connectionInterrupted. The oversized case sends a header and no body, so its length must be
  // refused before any body arrives.
  const Case cases[] = {
      {"garbage frame", garbageBody, Kind::connectionInvalid, "Malformed frame from the peer: Unknown frame kind 222"},
      {"oversized frame", header(0xFFFFFFFF), Kind::connectionInvalid,
       "Malformed frame from the peer: A frame of 4294967295 bytes exceeds the limit of 16777216 bytes"},
      {"gone inside a header", midHeader, Kind::connectionInterrupted,
       "The peer closed the connection in the middle of a frame"},
      {"gone inside a body", midBody, Kind::connectionInterrupted,
       "The peer closed the connection in the middle of a frame"},
      {"gone between frames", {}, Kind::connectionInterrupted, "The peer closed the connection"},
  };
  for (const Case& each : cases) {
    Handoff<XPCRichError> seen;
    {
      std::lock_guard lock(mutex);
      // Set before connecting, so that the end of this case's session is reported to this case.
      current = seen;
    }
    const int fd = rawConnect(service());
    xpctest::openRawSession(fd);
    // Shutting down the writing side afterwards makes the listener see the end of the stream right
    // behind these bytes. The case without bytes relies on that alone.
    writeAll(fd, each.bytes);
    ::shutdown(fd, SHUT_WR);
    XPCRichError error = seen.get();
    EXPECT_EQ(error.kind(), each.kind) << each.name;
    EXPECT_EQ(error.detail(), each.detail) << each.name;
    // Retrying makes sense after a lost connection but not after a malformed frame, so the answer
    // follows from the kind.
    EXPECT_EQ(error.canRetry(), each.kind == Kind::connectionInterrupted) << each.name;
    ::close(fd);
  }
}

TEST_F(XPCSessionTest, APeerWithoutThePreambleIsDroppedUnseen) {
  Handoff<bool> asked;
  XPCListener listener(service(), [asked](XPCListener::IncomingSessionRequest& request) {
    asked.set(true);
    request.reject("unexpected");
  });
  const int fd = rawConnect(service());
  // The opening bytes of an HTTP request, as a program that mistook the socket for something else
  // might send.
  writeAll(fd, {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T'});
  char byte = 0;
  // A result of 0 is the end of the stream, which shows that the listener closed without sending a
  // single byte.
  EXPECT_EQ(::read(fd, &byte, 1), 0) << "closed without an answer";
  ::close(fd);
  // The listener still serves real clients, and only those reach its handler.
  XPCSession session = XPCSession::forMachService(service());
  EXPECT_TRUE(asked.get());
}

TEST_F(XPCSessionTest, AClientRefusesGarbageFromItsService) {
  // A service socket whose owner answers with garbage.
  const int server = xpctest::listeningSocket(xpc::machServiceSocket(service()), 1);
  ASSERT_GE(server, 0);
  Handoff<XPCRichError> cancelled;
  XPCSession session =
      XPCSession::forMachService(service(), {}, {}, [cancelled](const XPCRichError& error) { cancelled.set(error); });
  const int peer = ::accept(server, nullptr, nullptr);
  // The length 3, lowest byte first, and then three bytes of body. The body is complete as
  // announced but too short for the fields of a frame, so the fault is a malformed frame and not
  // an interrupted connection.
  writeAll(peer, {3, 0, 0, 0, 1, 2, 3});
  XPCRichError error = cancelled.get();
  EXPECT_EQ(error.kind(), Kind::connectionInvalid);
  EXPECT_EQ(error.detail(), "Malformed frame from the peer: The frame ends in the middle of a 64-bit integer");
  ::close(peer);
  ::close(server);
}

TEST_F(XPCSessionTest, AProcessEndingRightAfterFlushingLosesNoFrame) {
  Handoff<std::size_t> received;
  Handoff<XPCRichError> ended;
  XPCListener listener(service(), [received, ended](XPCListener::IncomingSessionRequest& request) {
    request.accept(
        [received](const XPCReceivedMessage& message) {
          const XPCData* data = message.dictionary().at("data").data();
          // A value of another type has no data and is reported as size 0, which fails the
          // comparison below instead of dereferencing null.
          received.set(data != nullptr ? data->size() : 0);
          return std::optional<XPCDictionary>();
        },
        [ended](const XPCRichError& error) { ended.set(error); });
  });
  const Started child = startThisProgram({{kLastWordsVariable, service()}});
  int status = 0;
  // Once this returns the sender no longer exists, so whatever arrives afterwards had already left
  // it.
  ASSERT_EQ(::waitpid(child.process, &status, 0), child.process);
  // Status 0 confirms that the child's flush succeeded, so a missing frame could not be put down
  // to a flush that ran out of time.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(received.get(), kLastWordsSize);
  // The cancellation was queued behind the 8 MiB message, so receiving it shows that the frames
  // kept their order to the last one.
  EXPECT_EQ(ended.get().detail(), "The peer cancelled the session: Last words");
}

TEST_F(XPCSessionTest, FlushingWaitsForThePeerWithinALimit) {
  EXPECT_TRUE(flushXPCWrites(std::chrono::milliseconds(0))) << "nothing is pending";
  // A service socket whose owner takes the connection but reads nothing yet.
  const int server = xpctest::listeningSocket(xpc::machServiceSocket(service()), 1);
  ASSERT_GE(server, 0);
  XPCSession session = XPCSession::forMachService(service());
  const int peer = ::accept(server, nullptr, nullptr);
  // The test plays the listener and sends the challenge by hand, so that the client can go on to
  // open its session.
  ASSERT_TRUE(xpctest::sendAll(peer, platform::testing::challengeFrame()));
  session.send({{"data", XPCData(kLastWordsSize, 0x2a)}});
  // Nobody reads yet, so the 8 MiB cannot all leave this process. The flush must give up after 100
  // ms and say so instead of blocking.
  EXPECT_FALSE(flushXPCWrites(std::chrono::milliseconds(100))) << "the socket's buffer is full";

  std::size_t read = 0;
  // Drains the socket until it ends. The counter needs no lock, because the test reads it after
  // join().
  std::thread reader([&] {
    std::vector<char> buffer(64 * 1024);
    for (ssize_t count = 0; (count = ::read(peer, buffer.data(), buffer.size())) > 0;) {
      read += static_cast<std::size_t>(count);
    }
  });
  EXPECT_TRUE(flushXPCWrites(xpctest::kGuard));
  session.cancel("Done");
  EXPECT_TRUE(flushXPCWrites(xpctest::kGuard));
  ::shutdown(peer, SHUT_RDWR);
  reader.join();
  // The total exceeds the payload because the opening exchange and the frames around the data are
  // counted too.
  EXPECT_GT(read, kLastWordsSize) << "the preamble, the answer, the message and the cancellation";
  ::close(peer);
  ::close(server);
}

TEST_F(XPCSessionTest, ReleasingAClientSessionCancelsIt) {
  Handoff<XPCRichError> serverSaw;
  XPCListener listener(service(), [serverSaw](XPCListener::IncomingSessionRequest& request) {
    request.accept([](const XPCReceivedMessage&) { return std::optional<XPCDictionary>(XPCDictionary{}); },
                   [serverSaw](const XPCRichError& error) { serverSaw.set(error); });
  });
  {
    XPCSession session = XPCSession::forMachService(service());
    // A completed call shows that the listener has accepted the session, so its handler is there
    // to see the end. Leaving the block then destroys the client's session, which cancels it with
    // a standard reason.
    session.sendSync({});
  }
  EXPECT_EQ(serverSaw.get().detail(), "The peer cancelled the session: The session was released");
}

TEST_F(XPCSessionTest, ABundledServiceStartsOnDemandAndServesThisApp) {
  TemporaryDirectory bundle;
  // The layout a bundled service is looked up in: for a service x, the executable is
  // x.xpc/Contents/MacOS/x.
  const std::filesystem::path executables = bundle.path() / (std::string(kEchoService) + ".xpc") / "Contents" / "MacOS";
  std::filesystem::create_directories(executables);
  // The link in /proc is resolved first. Linking to "/proc/self/exe" itself would point at
  // whichever process opens it.
  std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), executables / kEchoService);
  setBundledServicesDirectory(bundle.path());

  XPCSession first = XPCSession::forXPCService(kEchoService);
  XPCDictionary reply = first.sendSync({{"n", 1}});
  const std::int64_t servicePid = *reply.at("pid").int64();
  EXPECT_NE(servicePid, ::getpid());
  EXPECT_EQ(reply.at("echo"), XPCObject(XPCDictionary{{"n", 1}}));
  EXPECT_EQ(first.peer()->pid, servicePid) << "the kernel names the service process";
  // A pid can be reused, so the start time is compared as well to pin down the process.
  EXPECT_EQ(first.peer()->startTime, processStartTime(static_cast<pid_t>(servicePid)));
  ASSERT_TRUE(first.peer()->executable);
  EXPECT_EQ(first.peer()->executable->path, std::filesystem::read_symlink("/proc/self/exe").string());
  // The socket's name contains the pid of the app, here this process, so each app reaches its own
  // instance of a service.
  EXPECT_TRUE(std::filesystem::exists(xpc::bundledServiceSocket(kEchoService, ::getpid())));

  XPCSession second = XPCSession::forXPCService(kEchoService);
  // The second session finds the running service and gets the same pid instead of starting another
  // process.
  EXPECT_EQ(*second.sendSync({}).at("pid").int64(), servicePid) << "one instance serves the app";
  second.send({{"exit", true}});

  EXPECT_THROW(XPCSession::forXPCService("test.missing-service"), XPCRichError);
  // The setting applies to the whole process. It is cleared because the temporary bundle is
  // deleted when the test ends.
  setBundledServicesDirectory(std::nullopt);
}

/// The refusal of a session to the bundled service `name`: how activating
/// it failed, after checking that its cancellation said the same and that
/// it takes no message.
XPCRichError refusedSession(const std::string& name) {
  Handoff<XPCRichError> cancelled;
  // Created inactive so that the failure comes from activate(). The session object then still
  // exists and can be examined after the refusal.
  XPCSession session = XPCSession::forXPCService(name, {}, {.inactive = true},
                                                 [cancelled](const XPCRichError& error) { cancelled.set(error); });
  try {
    session.activate();
  } catch (const XPCRichError& error) {
    EXPECT_EQ(cancelled.get().detail(), error.detail());
    EXPECT_EQ(session.peer(), std::nullopt);
    EXPECT_THROW(session.send({}), XPCRichError);
    return error;
  }
  // Reached when activate() did not throw. A value must still be returned, and its kind differs
  // from the one the callers expect.
  ADD_FAILURE() << name << ": the listener was taken for the service";
  return XPCRichError(Kind::connectionInvalid, "connected");
}

TEST_F(XPCSessionTest, ABundledServiceIsTheProcessRunningItsExecutable) {
  TemporaryDirectory bundle;
  setBundledServicesDirectory(bundle.path());
  const std::filesystem::path ourExecutable = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path otherFile = bundle.path() / "other-file";
  std::ofstream(otherFile) << "not the program";
  auto link = [&](const std::string& name, const std::filesystem::path& target) {
    const std::filesystem::path executables = bundle.path() / (name + ".xpc") / "Contents" / "MacOS";
    std::filesystem::create_directories(executables);
    // create_symlink fails when the name is taken, so an earlier link is removed first. This
    // removes the link and leaves its target alone, which lets the test repoint a service several
    // times.
    std::filesystem::remove(executables / name);
    std::filesystem::create_symlink(target, executables / name);
  };
  auto expectRefused = [](const std::string& name, const std::string& why) {
    const XPCRichError error = refusedSession(name);
    EXPECT_EQ(error.kind(), Kind::codeSigningRequirementFailed) << why;
    EXPECT_EQ(error.detail(), "The listener of the XPC service \"" + name + "\" is not that service: " + why);
  };

  // The service runs, and then its executable is replaced or removed: the
  // process no longer runs the service's file.
  link(kEchoService, ourExecutable);
  XPCSession first = XPCSession::forXPCService(kEchoService);
  const std::int64_t servicePid = *first.sendSync({}).at("pid").int64();
  const std::string serviceExecutable =
      (bundle.path() / (std::string(kEchoService) + ".xpc") / "Contents" / "MacOS" / kEchoService).string();
  // The service keeps running while its path now leads to another file. The check compares the
  // process with what the path holds at the time of each activation, not when the service was
  // started.
  link(kEchoService, otherFile);
  expectRefused(kEchoService, "it does not run " + serviceExecutable);
  std::filesystem::remove(std::filesystem::path(serviceExecutable));
  expectRefused(kEchoService, "the service has no executable at " + serviceExecutable);
  link(kEchoService, ourExecutable);
  // The unchanged pid shows that the refusals in between neither ended the service nor caused a
  // new one to start.
  EXPECT_EQ(*XPCSession::forXPCService(kEchoService).sendSync({}).at("pid").int64(), servicePid)
      << "the same service is taken again once it runs the service's file";
  first.send({{"exit", true}});

  // This process listens at the service's socket and challenges the
  // client: it learns nothing but the constant preamble, not even the
  // answer.
  const std::string ours = service("-ours");
  // The service's file is a text file while this process is the one listening, so the two cannot
  // match.
  link(ours, otherFile);
  const int listening = xpctest::listeningSocket(xpc::bundledServiceSocket(ours, ::getpid()), 1);
  ASSERT_GE(listening, 0);
  // Answers the client from another thread and collects what it writes, because the activation
  // below blocks this one.
  auto heard = testing::challengeOneClient(listening);
  expectRefused(ours, "it does not run " + (bundle.path() / (ours + ".xpc") / "Contents" / "MacOS" / ours).string());
  EXPECT_EQ(heard.get(), testing::preambleAlone()) << "the client wrote to a listener that is not the service";
  ::close(listening);

  // A listening socket of another user, whose process runs the service's
  // file: refused as soon as connected, before the preamble.
  if (::geteuid() == 0) {
    const std::string foreign = service("-user");
    // The service's file is the very program that the other process runs. That leaves the user as
    // the reason for the refusal.
    link(foreign, ourExecutable);
    const Started other = startThisProgram(
        {{kListenerModeVariable, xpc::bundledServiceSocket(foreign, ::getpid()).string()}, {kListenerUserVariable, "65534"}});
    expectRefused(foreign, "it runs as another user");
    // The listener waits for ever by design, so it is killed and then reaped.
    killProcess(other.process);
    ::waitpid(other.process, nullptr, 0);
  }
  setBundledServicesDirectory(std::nullopt);
}

TEST_F(XPCSessionTest, ASessionNamingItsListenersExecutableTakesOnlyAProcessRunningThatFile) {
  TemporaryDirectory files;
  const std::filesystem::path ourExecutable = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path otherFile = files.path() / "other-file";
  std::ofstream(otherFile) << "not the program";
  const std::filesystem::path linked = files.path() / "linked-program";
  std::filesystem::create_symlink(ourExecutable, linked);
  const std::filesystem::path missing = files.path() / "missing-program";

  // Who listens: a listener of this process (which runs this test's
  // program), or a bare socket this process listens on and challenges from
  // (which shows what was written to it).
  enum class Listener { served, bare };
  struct Case {
    const char* what;
    bool endpoint;
    Listener listener;
    std::filesystem::path executable;
    std::string refusal;  // empty: the session is served
  };
  // In all six cases the listening process is this one. Naming this program, directly or through a
  // link, must therefore be accepted, and naming another or a missing file refused, for services
  // and endpoints alike.
  const std::vector<Case> cases = {
      {"a Mach service's listener runs the file", false, Listener::served, ourExecutable, ""},
      {"the file is named through a link", false, Listener::served, linked, ""},
      {"an endpoint's listener runs the file", true, Listener::served, ourExecutable, ""},
      {"a Mach service's listener runs another file", false, Listener::bare, otherFile,
       "it does not run " + otherFile.string()},
      {"an endpoint's listener runs another file", true, Listener::bare, otherFile,
       "it does not run " + otherFile.string()},
      {"the file is missing", false, Listener::bare, missing, "the service has no executable at " + missing.string()},
  };
  const auto echo = [](XPCListener::IncomingSessionRequest& request) {
    request.accept([](const XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
      return XPCDictionary{{"echo", message.dictionary()}};
    });
  };
  int index = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    ++index;
    // A new name for each case, so that no case meets the socket of an earlier one.
    std::string name = "test.listener-" + std::to_string(index);
    std::optional<XPCListener> listener;
    int bare = -1;
    std::future<std::vector<std::uint8_t>> heard;
    if (test.listener == Listener::served) {
      listener.emplace(test.endpoint ? XPCListener::anonymous(echo) : XPCListener(name, echo));
      // An anonymous listener is given its name on creation, so it is read back here. For a named
      // listener this changes nothing.
      name = listener->service();
    } else {
      // An endpoint name made up for the bare socket: 31 zeros and a single digit give 32
      // characters after the dot, for instance ending in 5 for the fifth case.
      if (test.endpoint) name = "anonymous." + std::string(31, '0') + std::to_string(index);
      bare = xpctest::listeningSocket(xpc::machServiceSocket(name), 1);
      ASSERT_GE(bare, 0);
      // Must be started before activate(), which waits for the listener's challenge.
      heard = testing::challengeOneClient(bare);
    }

    Handoff<XPCRichError> cancelled;
    const XPCSession::InitializationOptions options{.inactive = true, .listenerExecutable = test.executable};
    const auto onCancel = [cancelled](const XPCRichError& error) { cancelled.set(error); };
    XPCSession session = test.endpoint ? XPCSession::forEndpoint(XPCEndpoint{name}, {}, options, onCancel)
                                       : XPCSession::forMachService(name, {}, options, onCancel);
    if (test.refusal.empty()) {
      session.activate();
      EXPECT_EQ(session.sendSync({{"n", index}}), (XPCDictionary{{"echo", XPCDictionary{{"n", index}}}}));
      EXPECT_EQ(session.peer(), ourselves());
      // An accepted case ends here, and what follows is for refusals. The session and the listener
      // are destroyed with this pass.
      continue;
    }
    try {
      session.activate();
      ADD_FAILURE() << "the listener was taken for the service";
    } catch (const XPCRichError& error) {
      EXPECT_EQ(error.kind(), Kind::codeSigningRequirementFailed);
      EXPECT_EQ(error.detail(), std::string("The listener of the XPC ") + (test.endpoint ? "endpoint" : "service") +
                                    " \"" + name + "\" is not that service: " + test.refusal);
      EXPECT_EQ(cancelled.get().detail(), error.detail());
    }
    EXPECT_EQ(session.peer(), std::nullopt);
    EXPECT_THROW(session.send({}), XPCRichError);
    if (bare >= 0) {
      // get() waits until the client's side has been read to its end, so the comparison covers all
      // that the client wrote.
      EXPECT_EQ(heard.get(), testing::preambleAlone()) << "the client wrote to a listener that is not the service";
      ::close(bare);
    }
  }

  // A bundled service runs its own executable, and a privileged one is
  // checked by its user: naming another is a mistake of the caller.
  const XPCSession::InitializationOptions naming{.inactive = true, .listenerExecutable = ourExecutable};
  EXPECT_THROW(XPCSession::forXPCService(kEchoService, {}, naming), std::invalid_argument);
  EXPECT_THROW(XPCSession::forPrivilegedMachService(service(), {}, naming), std::invalid_argument);
}

TEST_F(XPCSessionTest, AListenerThatNeverChallengesFailsTheActivationInTime) {
  // It runs the named file, but a listener is only taken for the service
  // once the process that writes its challenge is known: activation does not
  // wait forever for one that never comes.
  const int bare = xpctest::listeningSocket(xpc::machServiceSocket(service()), 1);
  ASSERT_GE(bare, 0);
  XPCSession session = XPCSession::forMachService(
      service(), {}, {.inactive = true, .listenerExecutable = std::filesystem::read_symlink("/proc/self/exe")});
  try {
    // The kernel completes the connection from the listen queue although nobody calls accept(), so
    // connecting succeeds. What is missing is the challenge, and the wait for it must end with an
    // error.
    session.activate();
    ADD_FAILURE() << "the listener was taken for the service";
  } catch (const XPCRichError& error) {
    EXPECT_EQ(error.kind(), Kind::connectionInvalid);
    EXPECT_EQ(error.detail(), "The listener of the XPC service \"" + service() + "\" did not open the session in time");
  }
  EXPECT_THROW(session.send({}), XPCRichError);
  ::close(bare);
}

TEST_F(XPCSessionTest, ABundledServiceEndsWithItsApp) {
  TemporaryDirectory bundle;
  const std::filesystem::path executables = bundle.path() / (std::string(kEchoService) + ".xpc") / "Contents" / "MacOS";
  std::filesystem::create_directories(executables);
  std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), executables / kEchoService);

  // The app: this executable in app mode, telling the service's pid on its
  // standard output.
  const Started app = startThisProgram({{kAppModeVariable, bundle.path().string()}});
  // The chain has three processes: this test, the app it started, and the service the app started.
  // The app prints the service's pid, so `printed` is the service and `process` the app.
  const pid_t service = app.printed;
  ASSERT_GT(service, 0) << "the app never told the service's pid";
  // Opened while the service is known to run. The descriptor keeps naming that process even if its
  // number is reused, and it can be waited on although the service is no child of this test.
  const int serviceDescriptor = static_cast<int>(::syscall(SYS_pidfd_open, service, 0));
  ASSERT_GE(serviceDescriptor, 0) << "the service runs while its app does";

  ::kill(app.process, SIGKILL);
  ::waitpid(app.process, nullptr, 0);
  // The app was killed with SIGKILL and could not clean up, so the service has to end without its
  // help. A pidfd becomes readable when its process ends.
  pollfd ended{serviceDescriptor, POLLIN, 0};
  if (::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(xpctest::kGuard).count())) != 1) {
    // The service is killed after the failure is recorded, so that a failing test leaves no
    // process behind.
    ADD_FAILURE() << "the service outlived its app";
    ::syscall(SYS_pidfd_send_signal, serviceDescriptor, SIGKILL, nullptr, 0);
  }
  ::close(serviceDescriptor);
}

}  // namespace
}  // namespace platform
