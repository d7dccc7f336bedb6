// The built LinkBroker program in a private runtime folder: it tells a
// notification socket of the test that it is ready once it listens, refuses
// a caller outside any app bundle, stops with status 0 on SIGTERM, and ends
// with status 1 (never ready) when it cannot listen.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LinkBroker/LinkBrokerProtocol.hpp"
#include "Platform/Xpc/XPCRemoteCall.hpp"
#include "TovelTesting/FileTesting.hpp"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace tovel::linkbroker {
namespace TOVEL_UNITY_ID {

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
 public:
  // Binds at once, so the path can receive datagrams before the broker is started.
  explicit NotifySocket(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; as the address was zeroed, the path stays
    // terminated.
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind the notification socket");
    }
  }
  ~NotifySocket() { ::close(fd_); }
  const std::string& path() const { return path_; }

  /// The next datagram within `limitMilliseconds`, or nothing.
  std::optional<std::string> receive(int limitMilliseconds) {
    pollfd ready{fd_, POLLIN, 0};
    // poll returns 0 when the time runs out and -1 on an error; both count as no datagram.
    if (::poll(&ready, 1, limitMilliseconds) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
    if (size < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(size));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The broker program, started with a private runtime folder and the test's
// notification socket, its standard error kept in a file.
class BrokerProcess {
 public:
  // Starts the program with a copy of the test's environment in which the two variables are
  // replaced.
  BrokerProcess(const std::filesystem::path& runtime, const std::string& notifySocket,
                const std::filesystem::path& errorFile) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view variable(*entry);
      // The inherited values are left out, as otherwise the child would see two entries of the
      // same name.
      if (variable.starts_with("XDG_RUNTIME_DIR=") || variable.starts_with("NOTIFY_SOCKET=")) continue;
      variables.emplace_back(variable);
    }
    variables.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    variables.push_back("NOTIFY_SOCKET=" + notifySocket);
    // Holds pointers into the strings of `variables`, so it is filled only after the last
    // push_back there, which could move them.
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    // posix_spawn finds the end of the list by this null pointer.
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opens the file as descriptor 2 in the child only; the test's own standard error is
    // untouched.
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = TOVEL_LINK_BROKER_EXECUTABLE;
    char* arguments[] = {program.data(), nullptr};
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start LinkBroker");
  }
  // Kills and reaps a broker that is still held, for instance when a failed assertion leaves the
  // test early.
  ~BrokerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }
  // Must come before wait(), which sets pid_ to -1; kill takes -1 to mean every process it may
  // signal.
  void terminate() const { ::kill(pid_, SIGTERM); }
  /// The exit status, or -1 when it did not exit normally.
  int wait() {
    int status = 0;
    // Waits again when a signal interrupts the call.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Marks the child as reaped, so the destructor does not signal a number the system may have
    // given to another process.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string fileText(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The tests look at the broker's standard error only when the journal socket cannot be written to.
bool systemJournalExists() { return ::access("/run/systemd/journal/socket", W_OK) == 0; }

TEST(BrokerProcess, StartsReadyRefusesAnUnbundledCallerAndStopsOnSIGTERM) {
  platform::testing::TemporaryDirectory folder;
  platform::testing::ScopedEnvironment environment;
  // Set in the test's own process as well, so its client session uses the same runtime folder as
  // the broker.
  environment.set("XDG_RUNTIME_DIR", (folder / "runtime").string());
  std::filesystem::create_directory(folder / "runtime");
  std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
  // Bound before the broker starts, so its ready message cannot arrive too early.
  NotifySocket notify((folder / "notify").string());
  BrokerProcess broker(folder / "runtime", notify.path(), folder / "stderr");

  // Also holds the test back until the broker listens, as the connection below needs that.
  EXPECT_EQ(notify.receive(60'000), "READY=1");
  {
    auto session = platform::XPCSession::forMachService(std::string(kServiceName));
    // Names a bundle identifier because registerSelfSession refuses a request without one before
    // it reads any signature.
    const std::string request = R"({"bundleIdentifier":"app.tovel.macos.main"})";
    auto outcome = platform::callRemoteSync(
        session, {std::string(kRegisterSelfSessionMethod),
                  {platform::XPCData(request.begin(), request.end()),
                   platform::XPCEndpoint{"anonymous.00000000000000000000000000000000"}}});
    // An assertion, not an expectation: std::get below would throw on any other outcome.
    ASSERT_TRUE(std::holds_alternative<platform::XPCRemoteReply>(outcome));
    const auto& reply = std::get<platform::XPCRemoteReply>(outcome);
    // The refusal comes as an ordinary reply with an error text and no value, not as a failed
    // call.
    EXPECT_FALSE(reply.value);
    EXPECT_EQ(reply.error, "Rejected invalid code signature for cross-app peer (audit token)");
  }
  broker.terminate();
  EXPECT_EQ(broker.wait(), 0);
  if (!systemJournalExists()) {
    EXPECT_NE(fileText(folder / "stderr").find("[LinkBroker] Starting app.tovel.macos.main.link-broker\n"),
              std::string::npos);
  }
}

TEST(BrokerProcess, ABrokerThatCannotListenEndsWithStatusOneAndIsNeverReady) {
  platform::testing::TemporaryDirectory folder;
  std::filesystem::create_directory(folder / "runtime");
  std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
  // The socket folder's name is taken by a file.
  std::ofstream(folder / "runtime" / "tovel-xpc") << "not a folder";
  NotifySocket notify((folder / "notify").string());
  BrokerProcess broker(folder / "runtime", notify.path(), folder / "stderr");
  // Waits for the end first; whatever the broker sent is then already queued, so the next line can
  // look without waiting.
  EXPECT_EQ(broker.wait(), 1);
  EXPECT_EQ(notify.receive(0), std::nullopt);
  if (!systemJournalExists()) {
    EXPECT_NE(fileText(folder / "stderr").find("[LinkBroker] Could not listen for app.tovel.macos.main.link-broker: "),
              std::string::npos)
        << fileText(folder / "stderr");
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::linkbroker
