// A service started by systemd for its socket unit: the listener serves the
// socket it was passed, holds the service's lock meanwhile and leaves the
// socket where it was; a listener started directly never replaces a socket
// that systemd keeps listening. A client that names the service's program
// takes the process that answers for the service, whoever made the socket.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Xpc/XPCCoding.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "Platform/Xpc/XPCSession.hpp"
#include "TovelTesting/Polling.hpp"
#include "XPCTestSupport.hpp"

extern char** environ;

namespace platform {
namespace TOVEL_UNITY_ID {

constexpr const char* kActivatedVariable = "TOVEL_XPC_TEST_ACTIVATED_SERVICE";
constexpr const char* kHandingOnVariable = "TOVEL_XPC_TEST_HANDING_ON_SERVICE";
constexpr const char* kHandedToVariable = "TOVEL_XPC_TEST_HANDED_TO_PROGRAM";

/// Starts `program` as the socket-activated service `name` with `socket` at
/// descriptor 3 and LISTEN_PID naming it, as systemd starts a service; 0
/// when it cannot.
pid_t startActivatedService(const std::string& name, int socket, const std::string& program) {
  std::string shell = "/bin/sh";
  std::string script = "LISTEN_PID=$$ LISTEN_FDS=1; export LISTEN_PID LISTEN_FDS; exec \"$0\"";
  std::string dashC = "-c";
  std::string copy = program;
  char* arguments[] = {shell.data(), dashC.data(), script.data(), copy.data(), nullptr};
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (!variable.starts_with(std::string(kHandingOnVariable) + "=")) variables.emplace_back(variable);
  }
  variables.push_back(std::string(kActivatedVariable) + "=" + name);
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, socket, 3);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, shell.c_str(), &actions, nullptr, arguments, environment.data());
  ::posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : 0;
}

// When this executable is started as the socket-activated service the
// variable names, it answers each message with its pid, and on "exit"
// cancels its listener and ends with status 0.
[[maybe_unused]] const bool activatedServiceMode = [] {
  const char* name = std::getenv(kActivatedVariable);
  if (name == nullptr) return false;
  try {
    static XPCListener listener(name, [](XPCListener::IncomingSessionRequest& request) {
      request.accept([](const XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
        if (message.dictionary().contains("exit")) {
          listener.cancel();
          std::_Exit(0);
        }
        return XPCDictionary{{"pid", static_cast<std::int64_t>(::getpid())}};
      });
    });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    std::_Exit(3);
  }
  for (;;) ::pause();
}();

// When this executable is started with a service name, it makes and binds
// that service's listening socket, starts the program the second variable
// names as the socket-activated service on it, and waits to be killed: the
// process that made the socket runs another program than the one that
// answers on it.
[[maybe_unused]] const bool handingOnMode = [] {
  const char* name = std::getenv(kHandingOnVariable);
  const char* program = std::getenv(kHandedToVariable);
  if (name == nullptr || program == nullptr) return false;
  const std::filesystem::path path = xpc::machServiceSocket(name);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    std::_Exit(2);
  }
  if (startActivatedService(name, ::fcntl(fd, F_DUPFD_CLOEXEC, 10), program) == 0) std::_Exit(3);
  for (;;) ::pause();
}();

class XPCPassedSocketTest : public xpctest::XPCFolderTest {
 protected:
  ~XPCPassedSocketTest() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (socket_ >= 0) ::close(socket_);
  }

  /// What systemd does for a socket unit: binds and listens at `path`, and
  /// keeps its own copy open.
  void listenLikeSystemd(const std::filesystem::path& path) {
    const int fd = xpctest::listeningSocket(path, SOMAXCONN);
    ASSERT_GE(fd, 0);
    // Far from 3, so that placing it there in the child clears close-on-exec.
    socket_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
  }

  /// Starts `program` (this executable unless named) as the service `name`
  /// with the socket at descriptor 3 and LISTEN_PID naming it, as systemd
  /// starts a service.
  void startActivated(const std::string& name, std::string program = ourProgram().string()) {
    child_ = startActivatedService(name, socket_, program);
    ASSERT_GT(child_, 0);
  }

  static std::filesystem::path ourProgram() { return std::filesystem::read_symlink("/proc/self/exe"); }

  /// A copy of this executable: the same program, but another file than the
  /// one this process runs.
  std::filesystem::path copyOfOurProgram() {
    const std::filesystem::path copy = files_.path() / "service-program";
    std::filesystem::copy_file(ourProgram(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    return copy;
  }

  /// The child's exit status, or -1 when it did not exit normally (or in
  /// time).
  int waitForChild() {
    int status = 0;
    if (!platform::testing::eventually([&] { return ::waitpid(child_, &status, WNOHANG) == child_; })) return -1;
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static ino_t inodeAt(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return 0;
    return status.st_ino;
  }

  static XPCListener::IncomingSessionHandler acceptAll() {
    return [](XPCListener::IncomingSessionRequest& request) {
      request.accept([](const XPCReceivedMessage&) { return std::optional<XPCDictionary>(XPCDictionary{{"ok", 1}}); });
    };
  }

  /// The pid that answers on `session`; a service that never answers fails
  /// the test rather than leaving the call waiting in the socket's queue.
  static std::int64_t answeringPid(const XPCSession& session) {
    xpctest::Handoff<XPCReplyResult> reply;
    session.send({}, [reply](XPCReplyResult result) { reply.set(std::move(result)); });
    XPCReplyResult result = reply.get();
    if (auto* error = std::get_if<XPCRichError>(&result)) {
      ADD_FAILURE() << error->detail();
      return -1;
    }
    return *std::get<XPCDictionary>(result).at("pid").int64();
  }

  static void expectLiveListenerRefusal(const std::string& name) {
    try {
      XPCListener direct(name, acceptAll());
      ADD_FAILURE() << "a second listener started";
    } catch (const XPCRichError& error) {
      EXPECT_EQ(error.detail(), "The XPC service \"" + name + "\" already has a live listener");
    }
  }

  platform::testing::TemporaryDirectory files_;
  int socket_ = -1;
  pid_t child_ = -1;
};

TEST_F(XPCPassedSocketTest, TheServiceServesThePassedSocketHoldsTheLockAndLeavesTheSocket) {
  const std::filesystem::path path = xpc::machServiceSocket(service());
  listenLikeSystemd(path);
  // The socket keeps its file's inode while it lives, so no later file at
  // the path can have its number.
  const ino_t passed = inodeAt(path);
  ASSERT_NE(passed, 0u);
  startActivated(service());

  // The connection waits in the passed socket's queue until the service
  // takes it.
  XPCSession session = XPCSession::forMachService(service());
  EXPECT_EQ(answeringPid(session), child_);
  expectLiveListenerRefusal(service());
  EXPECT_EQ(inodeAt(path), passed);

  session.send({{"exit", true}});
  EXPECT_EQ(waitForChild(), 0);
  EXPECT_EQ(inodeAt(path), passed) << "the cancelled listener left the passed socket in place";

  // systemd still listens there for the next start on demand.
  expectLiveListenerRefusal(service());
  EXPECT_EQ(inodeAt(path), passed);

  // Once nobody listens, the socket is a stale one like any other.
  ::close(socket_);
  socket_ = -1;
  XPCListener direct(service(), acceptAll());
  EXPECT_EQ(XPCSession::forMachService(service()).sendSync({}), (XPCDictionary{{"ok", 1}}));
}

TEST_F(XPCPassedSocketTest, ASocketPassedForAnotherPathIsLeftAlone) {
  const std::filesystem::path other = xpc::machServiceSocket(service("-other"));
  listenLikeSystemd(other);
  const ino_t passed = inodeAt(other);
  startActivated(service());

  const std::filesystem::path own = xpc::machServiceSocket(service());
  ASSERT_TRUE(platform::testing::eventually([&] { return inodeAt(own) != 0; }));
  XPCSession session = XPCSession::forMachService(service());
  EXPECT_EQ(answeringPid(session), child_);
  session.send({{"exit", true}});
  EXPECT_EQ(waitForChild(), 0);
  EXPECT_EQ(inodeAt(own), 0u) << "the service's own socket goes with it";
  EXPECT_EQ(inodeAt(other), passed);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

namespace platform {
namespace TOVEL_UNITY_ID {

TEST_F(XPCPassedSocketTest, ASessionNamingTheProgramTakesTheActivatedService) {
  // The socket is this process's, as it is the service manager's: the
  // service that answers on it runs the program named.
  const std::filesystem::path program = copyOfOurProgram();
  listenLikeSystemd(xpc::machServiceSocket(service()));
  startActivated(service(), program.string());

  XPCSession session = XPCSession::forMachService(service(), {}, {.listenerExecutable = program});
  EXPECT_EQ(answeringPid(session), child_);
  ASSERT_TRUE(session.peer());
  EXPECT_EQ(session.peer()->pid, child_) << "the service is the session's peer, not the socket's maker";
  session.send({{"exit", true}});
  EXPECT_EQ(waitForChild(), 0);
}

TEST_F(XPCPassedSocketTest, ASessionNamingTheProgramRefusesAnotherThatAnswers) {
  // The named program makes the socket, and hands it on to another program
  // (this one) that answers: that one's challenge ends the session, and the
  // handler hears nothing.
  const std::filesystem::path program = copyOfOurProgram();
  environment_.set(kHandingOnVariable, service());
  environment_.set(kHandedToVariable, ourProgram().string());
  std::string programText = program.string();
  char* arguments[] = {programText.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&child_, programText.c_str(), nullptr, nullptr, arguments, environ), 0);
  environment_.unset(kHandingOnVariable);
  environment_.unset(kHandedToVariable);
  const std::filesystem::path path = xpc::machServiceSocket(service());
  ASSERT_TRUE(platform::testing::eventually([&] { return inodeAt(path) != 0; }));

  xpctest::Handoff<XPCRichError> cancelled;
  XPCSession session = XPCSession::forMachService(
      service(), {}, {.inactive = true, .listenerExecutable = program},
      [cancelled](const XPCRichError& error) { cancelled.set(error); });
  try {
    session.activate();
    ADD_FAILURE() << "the listener was taken for the service";
  } catch (const XPCRichError& error) {
    EXPECT_EQ(error.kind(), XPCRichError::Kind::codeSigningRequirementFailed);
    EXPECT_EQ(error.detail(),
              "The listener of the XPC service \"" + service() + "\" is not that service: it does not run " +
                  program.string());
    EXPECT_EQ(cancelled.get().detail(), error.detail());
  }
  EXPECT_EQ(session.peer(), std::nullopt);
  EXPECT_THROW(session.send({}), XPCRichError);

  // The program that answered is told to end by a session that takes any
  // listener; the one that made the socket is killed.
  XPCSession unchecked = XPCSession::forMachService(service());
  const std::int64_t answering = answeringPid(unchecked);
  EXPECT_NE(answering, child_);
  unchecked.send({{"exit", true}});
  const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(answering), 0));
  if (descriptor >= 0) {
    pollfd ended{descriptor, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(xpctest::kGuard).count())), 1);
    ::close(descriptor);
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
