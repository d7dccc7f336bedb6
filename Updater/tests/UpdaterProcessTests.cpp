// The built `updater` program on private runtime, temporary and home
// folders, started directly and once as systemd starts it for its socket
// unit (systemd-socket-activate). A client that is not the main application
// (this test, in no bundle) is refused for its code signature and the agent
// waits on; the fixture main application (the probe as the executable of a
// bundle "app.tovel.macos.main") is served, after which the agent ends with
// status 0. The units pass systemd's own checks.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Xpc/XPCSession.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/Polling.hpp"
#include "Updater/ServiceActor.hpp"

extern char** environ;

namespace tovel::updater {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::testing::eventually;
using platform::testing::readFileText;
using platform::testing::writeFileText;

std::optional<std::string> installedProgram(std::initializer_list<const char*> candidates) {
  for (const char* candidate : candidates) {
    if (::access(candidate, X_OK) == 0) return std::string(candidate);
  }
  return std::nullopt;
}

ino_t socketInode(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return 0;
  return status.st_ino;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class UpdaterProcessTest : public ::testing::Test {
 protected:
  UpdaterProcessTest() {
    for (const char* folder : {"runtime", "tmp", "home"}) {
      fs::create_directory(root_ / folder);
      fs::permissions(root_ / folder, fs::perms::owner_all);
    }
    environment_.set("XDG_RUNTIME_DIR", runtime().string());
  }
  ~UpdaterProcessTest() override {
    for (pid_t child : children_) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }

  fs::path runtime() const { return root_ / "runtime"; }
  fs::path socketPath() const { return runtime() / "tovel-xpc" / (std::string(kAgentIdentifier) + ".sock"); }

  /// The private folders as the agent's environment sets them.
  std::vector<std::string> privateVariables() const {
    return {"XDG_RUNTIME_DIR=" + runtime().string(), "TMPDIR=" + (root_ / "tmp").string(),
            "HOME=" + (root_ / "home").string()};
  }

  /// This process's environment with the private folders, without socket
  /// activation's variables.
  std::vector<std::string> childVariables() const {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view variable(*entry);
      if (variable.starts_with("XDG_RUNTIME_DIR=") || variable.starts_with("TMPDIR=") ||
          variable.starts_with("HOME=") || variable.starts_with("LISTEN_") || variable.starts_with("NOTIFY_SOCKET=") ||
          variable.starts_with("TOVEL_XPC_")) {
        continue;
      }
      variables.emplace_back(variable);
    }
    for (std::string& variable : privateVariables()) variables.push_back(std::move(variable));
    return variables;
  }

  /// Starts `arguments` with its standard output and error in files named
  /// after `name`.
  pid_t spawn(std::vector<std::string> arguments, const std::string& name) {
    std::vector<std::string> variables = childVariables();
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const fs::path output = outputOf(name);
    const fs::path error = errorsOf(name);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << arguments[0];
    if (spawned == 0) children_.push_back(child);
    return child;
  }
  fs::path outputOf(const std::string& name) const { return root_ / (name + ".out"); }
  fs::path errorsOf(const std::string& name) const { return root_ / (name + ".err"); }

  /// The exit status of `child`, or -1 when it did not exit normally (or in
  /// time).
  int waitFor(pid_t child) {
    int status = 0;
    if (!eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; })) return -1;
    std::erase(children_, child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  /// The fixture main application's executable: the probe, copied into a
  /// bundle "app.tovel.macos.main" (a copy, so that /proc names the bundle).
  fs::path mainApplication() {
    const fs::path bundle = root_ / "apps" / "Tovel.app";
    fs::create_directories(bundle / "Contents" / "MacOS");
    for (const fs::path& folder : {root_ / "apps", bundle, bundle / "Contents", bundle / "Contents" / "MacOS"}) {
      ::chmod(folder.c_str(), 0755);
    }
    const fs::path executable = bundle / "Contents" / "MacOS" / "Tovel";
    fs::copy_file(TOVEL_UPDATER_PROBE, executable, fs::copy_options::overwrite_existing);
    ::chmod(executable.c_str(), 0755);
    writeFileText(bundle / "Contents" / "Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                  "  <key>CFBundleIdentifier</key>\n  <string>app.tovel.macos.main</string>\n"
                  "  <key>CFBundleExecutable</key>\n  <string>Tovel</string>\n</dict>\n</plist>\n");
    ::chmod((bundle / "Contents" / "Info.plist").c_str(), 0644);
    return executable;
  }

  /// What the main application hears after asking for an update from an
  /// image that does not exist: the steps announced, then "ended: <reason>".
  std::vector<std::string> updateFromTheMainApplication() {
    const fs::path executable = mainApplication();
    const std::string bundle = executable.parent_path().parent_path().parent_path().string();
    const pid_t probe = spawn({executable.string(), bundle, (root_ / "missing.tzst").string(), bundle}, "probe");
    EXPECT_EQ(waitFor(probe), 0) << readFileText(errorsOf("probe"));
    return linesOf(readFileText(outputOf("probe")));
  }

  /// The session of this process, which is in no bundle, made once the agent
  /// listens: the agent refuses it for its code signature.
  void expectThisProcessRefused() {
    struct Ending {
      std::mutex mutex;
      std::optional<platform::XPCRichError> error;
    };
    std::shared_ptr<Ending> ending;
    std::optional<platform::XPCSession> session;
    ASSERT_TRUE(eventually([&] {
      // A session that cannot activate ends too: each attempt has its own.
      auto attempt = std::make_shared<Ending>();
      try {
        session = platform::XPCSession::forMachService(
            std::string(kAgentIdentifier), {}, {}, [attempt](const platform::XPCRichError& error) {
              std::lock_guard lock(attempt->mutex);
              attempt->error = error;
            });
      } catch (const platform::XPCRichError&) {
        return false;  // not listening yet
      }
      ending = attempt;
      return true;
    }));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(ending->mutex);
      return ending->error.has_value();
    }));
    std::lock_guard lock(ending->mutex);
    EXPECT_EQ(ending->error->kind(), platform::XPCRichError::Kind::codeSigningRequirementFailed)
        << ending->error->detail();
  }

  /// Whether the agent logs to its standard error (no system journal).
  static bool logsToStandardError() { return ::access("/run/systemd/journal/socket", W_OK) != 0; }

  platform::testing::TemporaryDirectory root_;
  platform::testing::ScopedEnvironment environment_;
  std::vector<pid_t> children_;
};

TEST_F(UpdaterProcessTest, StartedDirectlyItRefusesOtherClientsServesTheMainApplicationAndEnds) {
  const pid_t agent = spawn({TOVEL_UPDATER_EXECUTABLE}, "agent");
  expectThisProcessRefused();
  EXPECT_TRUE(fs::exists(socketPath()));

  const std::vector<std::string> heard = updateFromTheMainApplication();
  ASSERT_FALSE(heard.empty());
  EXPECT_TRUE(heard.back().starts_with("ended: ")) << heard.back();
  EXPECT_EQ(waitFor(agent), 0);
  EXPECT_FALSE(fs::exists(socketPath())) << "a socket the agent made goes with it";

  if (logsToStandardError()) {
    const std::string log = readFileText(errorsOf("agent"));
    EXPECT_TRUE(contains(log, "LaunchAgent has been started")) << log;
    EXPECT_TRUE(contains(log, "Refused a session request from process " + std::to_string(::getpid()) + ": ")) << log;
    EXPECT_TRUE(contains(log, "Client sent a session request")) << log;
  }
}

TEST_F(UpdaterProcessTest, StartedForItsSocketUnitItServesThePassedSocketAndLeavesItInPlace) {
  const std::optional<std::string> activate =
      installedProgram({"/usr/bin/systemd-socket-activate", "/bin/systemd-socket-activate"});
  if (!activate) GTEST_SKIP() << "systemd-socket-activate is not installed (Debian package systemd)";
  fs::create_directory(runtime() / "tovel-xpc");
  fs::permissions(runtime() / "tovel-xpc", fs::perms::owner_all);

  // systemd-socket-activate hands its program only the variables it is told.
  std::vector<std::string> arguments = {*activate, "--listen=" + socketPath().string()};
  for (const std::string& variable : privateVariables()) arguments.push_back("--setenv=" + variable);
  for (const char* sanitizer : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(sanitizer)) arguments.push_back("--setenv=" + std::string(sanitizer) + "=" + value);
  }
  arguments.emplace_back(TOVEL_UPDATER_EXECUTABLE);
  const pid_t activated = spawn(arguments, "activated");
  ASSERT_TRUE(eventually([&] { return contains(readFileText(errorsOf("activated")), "Listening on "); }))
      << readFileText(errorsOf("activated"));
  const ino_t passed = socketInode(socketPath());
  ASSERT_NE(passed, 0u);

  // The first connection starts the agent on the passed socket.
  expectThisProcessRefused();

  // Started directly meanwhile, an agent finds the service's lock held: it
  // says that it cannot listen and ends with status 1, the socket untouched.
  const pid_t direct = spawn({TOVEL_UPDATER_EXECUTABLE}, "direct");
  EXPECT_EQ(waitFor(direct), 1);
  EXPECT_EQ(socketInode(socketPath()), passed);
  if (logsToStandardError()) {
    EXPECT_TRUE(contains(readFileText(errorsOf("direct")), "LaunchAgent could not listen for its service"))
        << readFileText(errorsOf("direct"));
  }

  const std::vector<std::string> heard = updateFromTheMainApplication();
  ASSERT_FALSE(heard.empty());
  EXPECT_TRUE(heard.back().starts_with("ended: ")) << heard.back();
  EXPECT_EQ(waitFor(activated), 0);
  EXPECT_EQ(socketInode(socketPath()), passed) << "the passed socket stays for the next start";
}

TEST(UpdaterUnits, SystemdAcceptsTheSocketAndServiceUnits) {
  const std::optional<std::string> analyze =
      installedProgram({"/usr/bin/systemd-analyze", "/bin/systemd-analyze"});
  if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
  platform::testing::TemporaryDirectory root;
  platform::testing::ScopedEnvironment environment;
  fs::create_directory(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
  environment.set("XDG_RUNTIME_DIR", (root / "runtime").string());
  const std::string socketUnit = std::string(kAgentIdentifier) + ".socket";
  const std::string serviceUnit = std::string(kAgentIdentifier) + ".service";
  const fs::path units = platform::testing::sourceTreePath("Updater/systemd");
  fs::copy_file(units / socketUnit, root / socketUnit);
  // As the installer does: the agent's path in place of the placeholder.
  std::string service = readFileText(units / serviceUnit);
  const std::string placeholder = "@UPDATER_EXECUTABLE@";
  ASSERT_TRUE(contains(service, "\nExecStart=" + placeholder + "\n"));
  service.replace(service.find(placeholder), placeholder.size(), TOVEL_UPDATER_EXECUTABLE);
  writeFileText(root / serviceUnit, service);
  EXPECT_TRUE(contains(service, "\nKillMode=process\n"));

  const std::string command = *analyze + " --user verify '" + (root / socketUnit).string() + "' '" +
                              (root / serviceUnit).string() + "' > '" + (root / "verify.log").string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << readFileText(root / "verify.log");
  EXPECT_EQ(readFileText(root / "verify.log"), "") << "no setting was ignored";
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::updater
