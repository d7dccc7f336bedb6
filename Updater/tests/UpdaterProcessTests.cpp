// The built `updater` program on private runtime, temporary and home
// folders, started directly and once as systemd starts it for its socket
// unit (systemd-socket-activate). A client that is not the main application
// (this test, in no bundle) is refused for its code signature and the agent
// waits on; the fixture main application (the probe as the executable of a
// bundle "app.tovel.macos.main") is served, after which the agent ends with
// status 0, and one told that the agent runs another program writes nothing
// to it. The units pass systemd's own checks.
//
// Real updates and restarts: the signed fixture application runs when it
// asks; the agent shuts it down, swaps the bundle from a signed image,
// relaunches it and cleans up, refuses a forged payload with the old copy
// still running, and restarts a copy that ignores SIGTERM.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ProcessIdentity.hpp"
#include "Platform/Security/BundleSigner.hpp"
#include "Platform/Security/SignedCode.hpp"
#include "Platform/Xpc/XPCSession.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/Polling.hpp"
#include "TovelTesting/SignedBundleTesting.hpp"
#include "Updater/ServiceActor.hpp"
#include "UpdaterTestSupport.hpp"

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

using updatertest::contains;
using updatertest::linesOf;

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
  /// activation's variables and the user's XDG folders.
  std::vector<std::string> childVariables() const {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view variable(*entry);
      if (variable.starts_with("XDG_") || variable.starts_with("TMPDIR=") ||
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
  /// after `name`, with `extra` variables besides the private folders.
  pid_t spawn(std::vector<std::string> arguments, const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> variables = childVariables();
    for (std::string& variable : extra) variables.push_back(std::move(variable));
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
    const pid_t probe = spawn({executable.string(), bundle, (root_ / "missing.tzst").string(), bundle}, "probe",
                              {agentVariable(TOVEL_UPDATER_EXECUTABLE)});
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

  /// What tells the probe the agent's executable, which it takes the agent's
  /// listener for.
  static std::string agentVariable(const fs::path& agent) { return "TOVEL_UPDATER_PROBE_AGENT=" + agent.string(); }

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

  // A main application that takes another program for the agent leaves the
  // agent's listener without writing to it, and the agent waits on.
  const fs::path doubting = mainApplication();
  const std::string bundle = doubting.parent_path().parent_path().parent_path().string();
  const pid_t refusing = spawn({doubting.string(), bundle}, "refusing", {agentVariable(TOVEL_UPDATER_PROBE)});
  EXPECT_EQ(waitFor(refusing), 2);
  EXPECT_TRUE(contains(readFileText(errorsOf("refusing")),
                       "The listener of the XPC service \"" + std::string(kAgentIdentifier) +
                           "\" is not that service: it does not run " + TOVEL_UPDATER_PROBE))
      << readFileText(errorsOf("refusing"));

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

/// An exclusive lock on a file, held while the object lives.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

/// Real updates and restarts of a running main application: the probe, the
/// executable of a signed bundle "app.tovel.macos.main", asks the agent (a
/// copy beside its disk-image tool and its settings, which trust this test's
/// signing chain) as the main application does. Each copy of the application
/// writes what it heard to a record named by its pid, which also tells the
/// test which copies the agent started.
class UpdaterRealUpdateTest : public UpdaterProcessTest {
 protected:
  UpdaterRealUpdateTest() {
    fs::create_directory(records());
    fs::permissions(records(), fs::perms::owner_all);
    const fs::path agent = root_ / "agent";
    fs::create_directory(agent);
    fs::permissions(agent, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    const fs::path built(TOVEL_UPDATER_EXECUTABLE);
    for (const fs::path& program : {built, built.parent_path() / "tovel-diskimage"}) {
      std::error_code linked;
      fs::create_hard_link(program, agent / program.filename(), linked);
      if (linked) fs::copy_file(program, agent / program.filename());
    }
    updatertest::writeTrustingSettings(agent / "updater-settings.json", chain_);

    writeBundle(installed(), "old");
  }
  ~UpdaterRealUpdateTest() override {
    // The copies the agent started are no children of this process.
    for (pid_t copy : applicationCopies()) {
      const int process = static_cast<int>(::syscall(SYS_pidfd_open, copy, 0));
      if (process < 0) continue;
      if (executableOf(copy).string().starts_with(root_.path().string())) {
        ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
        pollfd ended{.fd = process, .events = POLLIN, .revents = 0};
        ::poll(&ended, 1, 10000);
      }
      ::close(process);
    }
  }

  fs::path records() const { return root_ / "records"; }
  fs::path installed() const { return root_ / "Applications" / "Tovel.app"; }
  fs::path executable() const { return installed() / "Contents" / "MacOS" / "Tovel"; }
  fs::path agentProgram() const { return root_ / "agent" / "updater"; }
  /// The variables of the fixture application's copies (the agent's, which
  /// the copies it relaunches inherit, too): where each writes its record,
  /// and the agent's executable.
  std::vector<std::string> applicationVariables() const {
    return {"TOVEL_UPDATER_PROBE_RECORDS=" + records().string(), agentVariable(agentProgram())};
  }

  /// A signed application at `bundle` whose executable is the probe and
  /// whose resource "version.txt" holds `version`.
  void writeBundle(const fs::path& bundle, const std::string& version) {
    platform::testing::writeTestAppBundle(bundle, std::string(kMainApplicationIdentifier));
    const fs::path program = bundle / "Contents" / "MacOS" / "Tovel";
    fs::copy_file(TOVEL_UPDATER_PROBE, program, fs::copy_options::overwrite_existing);
    writeFileText(bundle / "Contents" / "Resources" / "version.txt", version + "\n");
    for (const auto& entry : fs::recursive_directory_iterator(bundle.parent_path())) {
      if (!entry.is_symlink()) ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    ::chmod(bundle.parent_path().c_str(), 0755);
    for (const fs::path& tool : {program, bundle / "Contents" / "Frameworks" / "Helper.app" / "Contents" / "MacOS" / "Helper"}) {
      ::chmod(tool.c_str(), 0755);
    }
    platform::signBundle(bundle, *chain_.identity(),
                         {.identifier = std::string(kMainApplicationIdentifier), .flags = platform::kCodeSignatureRuntime});
  }

  /// A newer signed application packed as an update image; `forged` changes
  /// it after signing.
  fs::path updateImage(bool forged) {
    const fs::path stage = root_ / "stage";
    writeBundle(stage / "Tovel.app", "new");
    if (forged) writeFileText(stage / "Tovel.app" / "Contents" / "Resources" / "version.txt", "forged\n");
    const fs::path image = root_ / "update.tzst";
    updatertest::pack(stage, image, "Tovel.app");
    return image;
  }

  /// Starts the agent and waits until it listens.
  pid_t startAgent() {
    const pid_t agent = spawn({agentProgram().string()}, "agent", applicationVariables());
    expectThisProcessRefused();
    return agent;
  }

  /// The pids of the application copies that wrote a record.
  std::vector<pid_t> applicationCopies() const {
    std::vector<pid_t> copies;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(records(), error)) {
      copies.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return copies;
  }
  /// The copies other than `first`, once one has written a record.
  std::vector<pid_t> relaunchedCopies(pid_t first) const {
    std::vector<pid_t> copies = applicationCopies();
    std::erase(copies, first);
    return copies;
  }
  std::vector<std::string> recordOf(pid_t copy) const {
    return linesOf(readFileText(records() / std::to_string(copy)));
  }
  /// How the session of `copy` ended ("ended: <reason>" or "failed:
  /// <error>"), once it has.
  std::optional<std::string> sessionEnd(pid_t copy) const {
    const std::vector<std::string> lines = recordOf(copy);
    if (lines.empty() || !(lines.back().starts_with("ended: ") || lines.back().starts_with("failed: "))) {
      return std::nullopt;
    }
    return lines.back();
  }
  static fs::path executableOf(pid_t process) {
    const auto running = platform::processExecutable(process);
    return running ? fs::path(running->path) : fs::path();
  }
  static bool isRunning(pid_t process) {
    return platform::processStartTime(process).has_value() && !platform::processIsEnding(process);
  }

  /// How the child `process` ended: its exit status, or minus the signal.
  std::optional<int> endOf(pid_t process) {
    int status = 0;
    if (!eventually([&] { return ::waitpid(process, &status, WNOHANG) == process; })) return std::nullopt;
    std::erase(children_, process);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  /// Whether `process` waits for a file lock.
  static bool waitsForALock(pid_t process) {
    for (const std::string& line : linesOf(readFileText("/proc/locks"))) {
      if (contains(line, " -> FLOCK ") && contains(line, " " + std::to_string(process) + " ")) return true;
    }
    return false;
  }

  /// The images the disk-image tool has attached for this user.
  std::string attachedImages() {
    const pid_t info = spawn({(root_ / "agent" / "tovel-diskimage").string(), "info", "-plist"}, "info");
    EXPECT_EQ(waitFor(info), 0) << readFileText(errorsOf("info"));
    return readFileText(outputOf("info"));
  }

  /// What the agent left in its temporary directory.
  std::vector<fs::path> leftovers() const {
    return updatertest::everythingBelow(updatertest::agentFolderIn(root_ / "home" / ".cache"));
  }
  void expectOnlyTheBackupsEmptyFolderLeft() {
    updatertest::expectOnlyAnEmptyFolder(leftovers());
    const std::string images = attachedImages();
    EXPECT_TRUE(contains(images, "<key>images</key>")) << images;
    EXPECT_FALSE(contains(images, "image-path")) << images;
  }

  platform::testing::TestSigningChain chain_ = platform::testing::TestSigningChain::make({.team = updatertest::kTeam});
};

TEST_F(UpdaterRealUpdateTest, TheRunningApplicationIsShutDownSwappedRelaunchedAndCleanedUp) {
  const fs::path image = updateImage(false);
  // The agent takes this lock to register the bundle before it relaunches
  // it: while the test holds it, the update stays at its relaunch step.
  const fs::path registry = root_ / "home" / ".local" / "share" / "tovel";
  fs::create_directories(registry);
  fs::permissions(registry, fs::perms::owner_all);
  std::optional<HeldLock> registryLock;
  registryLock.emplace(registry / "registered-applications.json.lock");
  ASSERT_TRUE(registryLock->held());

  const pid_t agent = startAgent();
  const pid_t old = spawn({executable().string(), installed().string(), image.string(), installed().string()}, "old",
                          applicationVariables());
  EXPECT_EQ(endOf(old), 0) << "SIGTERM ends the old copy, which handles it";
  ASSERT_TRUE(eventually([&] { return waitsForALock(agent); })) << readFileText(errorsOf("agent"));

  // A copy of the new application started now joins the update; once the
  // agent has refused this process, which asked after it, it has decided.
  const pid_t joining = spawn({executable().string()}, "joining", applicationVariables());
  ASSERT_TRUE(eventually([&] { return !recordOf(joining).empty(); }));
  ASSERT_EQ(recordOf(joining).front(), "connected");
  expectThisProcessRefused();
  registryLock.reset();

  EXPECT_EQ(waitFor(agent), 0) << readFileText(errorsOf("agent"));
  EXPECT_EQ(recordOf(old), (std::vector<std::string>{"connected", "verifyingArchive", "verifyingHostApplication",
                                                     "verifyingLoadedDiskImages", "backingUpBundle",
                                                     "mountingDiskImage", "verifyingDiskImage", "shuttingDownApp",
                                                     "terminated"}));
  // It heard the rest, the end of its session with its reason last: the
  // agent wrote that before it ended.
  ASSERT_TRUE(eventually([&] { return recordOf(joining).size() >= 3; }));
  EXPECT_EQ(recordOf(joining), (std::vector<std::string>{"connected", "finishedSuccessfully",
                                                         "ended: The peer cancelled the session: Successful update"}));

  // The copy the agent relaunched runs from the new bundle in place. It came
  // after the update had finished: refused, or the agent was gone.
  ASSERT_TRUE(eventually([&] { return applicationCopies().size() == 3; }));
  std::vector<pid_t> relaunched = relaunchedCopies(old);
  std::erase(relaunched, joining);
  ASSERT_EQ(relaunched.size(), 1u);
  EXPECT_TRUE(isRunning(relaunched[0]));
  EXPECT_EQ(executableOf(relaunched[0]), executable());
  ASSERT_TRUE(eventually([&] { return sessionEnd(relaunched[0]).has_value(); }));
  EXPECT_TRUE(contains(*sessionEnd(relaunched[0]), "Update process has already complete") ||
              sessionEnd(relaunched[0])->starts_with("failed: "))
      << *sessionEnd(relaunched[0]);

  EXPECT_EQ(readFileText(installed() / "Contents" / "Resources" / "version.txt"), "new\n");
  EXPECT_TRUE(fs::exists(installed() / "Contents" / "Signature" / "manifest.p7s"));
  expectOnlyTheBackupsEmptyFolderLeft();
  EXPECT_EQ(updatertest::namesIn(installed().parent_path()), (std::vector<fs::path>{"Tovel.app"}));
}

TEST_F(UpdaterRealUpdateTest, AForgedPayloadIsRefusedWithTheOldApplicationRunning) {
  const fs::path image = updateImage(true);
  const pid_t agent = startAgent();
  const pid_t old = spawn({executable().string(), installed().string(), image.string(), installed().string()}, "old",
                          applicationVariables());

  EXPECT_EQ(waitFor(agent), 0) << readFileText(errorsOf("agent"));
  // The cancellation, written just before the agent ended, reached it.
  ASSERT_TRUE(eventually([&] { return recordOf(old).size() >= 8; }));
  const std::vector<std::string> heard = recordOf(old);
  EXPECT_EQ(std::vector<std::string>(heard.begin(), heard.end() - 1),
            (std::vector<std::string>{"connected", "verifyingArchive", "verifyingHostApplication", "verifyingLoadedDiskImages",
                                      "backingUpBundle", "mountingDiskImage", "verifyingDiskImage"}));
  EXPECT_TRUE(heard.back().starts_with("ended: The peer cancelled the session: ")) << heard.back();
  EXPECT_TRUE(contains(heard.back(), "Update payload code signature is not trusted")) << heard.back();

  EXPECT_TRUE(isRunning(old));
  EXPECT_EQ(applicationCopies(), std::vector<pid_t>{old});
  EXPECT_EQ(readFileText(installed() / "Contents" / "Resources" / "version.txt"), "old\n");
  expectOnlyTheBackupsEmptyFolderLeft();
}

TEST_F(UpdaterRealUpdateTest, ARestartEndsACopyThatIgnoresTerminationAndStartsANewOne) {
  const pid_t agent = startAgent();
  std::vector<std::string> ignoringTermination = applicationVariables();
  ignoringTermination.emplace_back("TOVEL_UPDATER_PROBE_TERM=ignore");
  const pid_t old = spawn({executable().string(), installed().string()}, "old", ignoringTermination);

  EXPECT_EQ(waitFor(agent), 0) << readFileText(errorsOf("agent"));
  // Asked to terminate, it stayed: it was forced.
  EXPECT_EQ(endOf(old), -SIGKILL);
  EXPECT_EQ(recordOf(old), (std::vector<std::string>{"connected", "awaitingRestart"}));
  ASSERT_TRUE(eventually([&] { return !relaunchedCopies(old).empty(); }));
  const std::vector<pid_t> relaunched = relaunchedCopies(old);
  ASSERT_EQ(relaunched.size(), 1u);
  EXPECT_TRUE(isRunning(relaunched[0]));
  EXPECT_EQ(executableOf(relaunched[0]), executable());
  // A restart takes no second client: the new copy was refused, or found
  // the agent gone.
  ASSERT_TRUE(eventually([&] { return sessionEnd(relaunched[0]).has_value(); }));
  const std::string heard = *sessionEnd(relaunched[0]);
  EXPECT_TRUE(contains(heard, "Another client is currently restarting the application") || heard.starts_with("failed: "))
      << heard;
  if (logsToStandardError()) {
    const std::string log = readFileText(errorsOf("agent"));
    EXPECT_TRUE(contains(log, "Main app couldn't be normally terminated, force terminating...")) << log;
  }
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
