// A service started by systemd for its socket unit: the listener serves the
// socket it was passed, holds the service's lock meanwhile and leaves the
// socket where it was; a listener started directly never replaces a socket
// that systemd keeps listening.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "Platform/Xpc/XPCSession.hpp"
#include "TovelTesting/Polling.hpp"
#include "XPCTestSupport.hpp"

extern char** environ;

namespace platform {
namespace TOVEL_UNITY_ID {

constexpr const char* kActivatedVariable = "TOVEL_XPC_TEST_ACTIVATED_SERVICE";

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

  /// Starts this executable as the service `name` with the socket at
  /// descriptor 3 and LISTEN_PID naming it, as systemd starts a service.
  void startActivated(const std::string& name) {
    environment_.set(kActivatedVariable, name);
    std::string shell = "/bin/sh";
    std::string script = "LISTEN_PID=$$ LISTEN_FDS=1; export LISTEN_PID LISTEN_FDS; exec \"$0\"";
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string dashC = "-c";
    char* arguments[] = {shell.data(), dashC.data(), script.data(), program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, socket_, 3);
    const int spawned = ::posix_spawn(&child_, shell.c_str(), &actions, nullptr, arguments, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    environment_.unset(kActivatedVariable);
    ASSERT_EQ(spawned, 0);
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
