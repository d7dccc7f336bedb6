/*
 * Runs the stale-backend cleanup against real child processes and checks which of them die. A test
 * copies a harmless program to the managed node path, starts it in a chosen folder, hands its pid
 * over directly or through the pid file, and then looks at the process and the log. A process is
 * killed when both its executable path and its working directory match the expected identity.
 * Processes end and shells write files in their own time, so the tests poll for such events.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <fstream>
#include <thread>

#include "Backend/BackendFixtures.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Process/Process.hpp"
#include "TovelRuntimeCore/Backend/SupportProcess.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::OSLogType;

// The tests find log entries by these two texts. If the logged wording changed and these did not,
// a check for a count of zero would still pass and prove nothing.
constexpr const char* identityChanged = "Process identity changed, skipping kill";
constexpr const char* identityUnreadable = "Process identity unreadable, skipping kill";

/// Polls `condition` for up to ten seconds.
template <class Condition>
bool eventually(Condition condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    // The condition is tried before the limit is looked at, so it runs at least once and a late
    // success still counts.
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A file that cannot be opened gives "", the same as an empty one, so callers can poll for a file
// another process has yet to write.
std::string readText(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// The state letter of /proc/<pid>/stat ("Z" for a zombie); "" when gone.
std::string processState(pid_t pid) {
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself hold spaces or ")", so the search runs
  // from the end: in "12 (a) b) S 1" the last ")" is followed by a space and then the state "S",
  // two places on.
  const auto close = stat.rfind(')');
  // The test for npos comes first because npos + 2 would wrap round to 1 and pass the size check.
  return close == std::string::npos || close + 2 >= stat.size() ? "" : stat.substr(close + 2, 1);
}

TEST(SupportProcessPidFile, ReadsASigned32BitNumberBetweenWhiteSpace) {
  pelmora::testing::LogCapture log;
  platform::testing::TemporaryDirectory dir;
  const auto file = dir / "backend.pid";
  struct Case {
    std::string contents;
    std::optional<std::int32_t> pid;
  };
  // The edges of the range: 2147483647 loads, while 2147483648 is refused rather than wrapped. One
  // sign is allowed, so "+42" gives 42 and "+-5" gives nothing. Zero and negative numbers do load;
  // refusing them is left to kill.
  const Case cases[] = {
      {"1234\n", 1234},       {"  +42  ", 42},        {"\t-1\r\n", -1},    {"0", 0},
      {"2147483647", 2147483647}, {"2147483648", std::nullopt}, {"12a", std::nullopt}, {"", std::nullopt},
      {" \n ", std::nullopt}, {"+-5", std::nullopt},  {"+", std::nullopt}, {"1 2", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::writeFile(file, c.contents);
    EXPECT_EQ(SupportProcess::loadPid(file), c.pid) << "\"" << c.contents << "\"";
  }
  EXPECT_EQ(SupportProcess::loadPid(dir / "missing.pid"), std::nullopt);
  EXPECT_EQ(log.count(OSLogType::error, "Failed to load pid"), 0u);

  // Only a file that exists but cannot be read as UTF-8 text is logged.
  testing::writeFile(file, "12\xff");
  // The byte 0xff occurs in no valid UTF-8, so the file is refused although it begins with digits.
  EXPECT_EQ(SupportProcess::loadPid(file), std::nullopt);
  fs::create_directories(dir / "folder.pid");
  EXPECT_EQ(SupportProcess::loadPid(dir / "folder.pid"), std::nullopt);
  // The count runs over the whole test. As it was zero before, these two entries belong to the bad
  // byte and the folder.
  EXPECT_EQ(log.count(OSLogType::error, "Failed to load pid: "), 2u);
}

TEST(SupportProcessDirectory, CreatesParentsAcceptsAnExistingFolderAndThrowsOtherwise) {
  platform::testing::TemporaryDirectory dir;
  SupportProcess::createSupportDirectory(dir / "a/b/node");
  EXPECT_TRUE(fs::is_directory(dir / "a/b/node"));
  EXPECT_NO_THROW(SupportProcess::createSupportDirectory(dir / "a/b/node"));
  testing::writeFile(dir / "file", "");
  // A regular file stands where a parent folder is needed, so creation fails whatever rights the
  // test runs with.
  EXPECT_THROW(SupportProcess::createSupportDirectory(dir / "file/node"), std::system_error);
}

/// Real child processes standing in for backends: copies of harmless programs
/// at the managed node path, started in a chosen working directory.
class SupportProcessKill : public testing::BackendSandbox {
 protected:
  SupportProcessKill() {
    becomeApp(testing::mainAppIdentifier);
    writeVersionFile("1.0.0");
    managedNode_ = NodeBackend::nodeBinaryURL();
    runtimeRoot_ = path("Apps/runtime");
    fs::create_directories(runtimeRoot_);
    fs::create_directories(path("OtherApp/runtime"));
    pidFile_ = NodeBackend::supportDirectory() / "backend.pid";
  }
  // Ends what a test left running, such as the processes meant to survive, and gives each up to
  // ten seconds to go before the sandbox below is torn down.
  ~SupportProcessKill() override {
    for (const auto& process : started_) {
      process->terminate();
      eventually([&] { return !process->isRunning(); });
    }
  }

  // This has to be a copy: the kernel resolves a symbolic link, and the process would then report
  // the original program as its executable.
  void placeManagedNode(const fs::path& program) {
    fs::create_directories(managedNode_.parent_path());
    fs::copy_file(program, managedNode_, fs::copy_options::overwrite_existing);
  }

  std::shared_ptr<platform::Process> start(const fs::path& executable, std::vector<std::string> arguments,
                                           const fs::path& workingDirectory) {
    auto process = platform::Process::make();
    process->setExecutableURL(platform::URL::fileURLWithPath(executable.string()));
    process->setArguments(std::move(arguments));
    process->setCurrentDirectoryURL(platform::URL::fileURLWithPath(workingDirectory.string(), true));
    process->launch();
    // Recorded after the launch, so a launch that throws leaves nothing for the destructor to
    // terminate.
    started_.push_back(process);
    return process;
  }

  void writePid(pid_t pid) { testing::writeFile(pidFile_, std::to_string(pid) + "\n"); }

  SupportProcessIdentity expected() const { return {managedNode_, runtimeRoot_}; }

  // Reason and status are checked together, because a program that simply exits with code 9 has
  // the same status as one ended by SIGKILL.
  static bool killedBySIGKILL(const std::shared_ptr<platform::Process>& process) {
    if (!eventually([&] { return !process->isRunning(); })) return false;
    return process->terminationReason() == platform::ProcessTerminationReason::uncaughtSignal &&
           process->terminationStatus() == SIGKILL;
  }

  /// Still running half a second after the check.
  static bool survives(const std::shared_ptr<platform::Process>& process) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return process->isRunning();
  }

  fs::path managedNode_;
  fs::path runtimeRoot_;
  fs::path pidFile_;
  std::vector<std::shared_ptr<platform::Process>> started_;
};

TEST_F(SupportProcessKill, ThisAppsOwnStaleBackendIsKilledAndThePidFileStays) {
  placeManagedNode("/usr/bin/sleep");
  const auto backend = start(managedNode_, {"30"}, runtimeRoot_);
  writePid(backend->processIdentifier());
  // Checks both halves of the identity first; if one were read differently, the kill would be
  // skipped and the failure below would not show why.
  EXPECT_EQ(SupportProcess::executablePath(backend->processIdentifier()), managedNode_.string());
  EXPECT_EQ(SupportProcess::workingDirectory(backend->processIdentifier()), runtimeRoot_.string());

  NodeBackend::killProcessIfNeeded(pidFile_, expected());

  EXPECT_TRUE(killedBySIGKILL(backend));
  EXPECT_TRUE(fs::exists(pidFile_));
  // A skipped kill also returns 0, so this entry alone does not prove a kill. The SIGKILL check
  // above and the absent warning below do.
  EXPECT_EQ(log_.count(OSLogType::debug, "Attempted killing process with pid: " +
                                             std::to_string(backend->processIdentifier()) + "\n\tKill exit code: 0"),
            1u);
  EXPECT_EQ(log_.count(OSLogType::default_, identityChanged), 0u);
}

TEST_F(SupportProcessKill, AnotherAppsBackendOrAnotherProgramIsLeftRunning) {
  placeManagedNode("/usr/bin/sleep");
  // The same shared node executable, but another app's runtime root.
  const auto otherBackend = start(managedNode_, {"30"}, path("OtherApp/runtime"));
  // This app's runtime root, but not the managed executable.
  const auto otherProgram = start("/usr/bin/sleep", {"30"}, runtimeRoot_);

  for (const auto& process : {otherBackend, otherProgram}) {
    writePid(process->processIdentifier());
    NodeBackend::killProcessIfNeeded(pidFile_, expected());
    EXPECT_EQ(NodeBackend::kill(process->processIdentifier(), expected()), 0);
  }
  EXPECT_TRUE(survives(otherBackend));
  EXPECT_TRUE(survives(otherProgram));
  // Two processes, each tried through the pid file and by a direct call, make four warnings.
  EXPECT_EQ(log_.count(OSLogType::default_, identityChanged), 4u);
  const auto texts = log_.texts();
  const auto warning = std::find_if(texts.begin(), texts.end(),
                                    [](const auto& text) { return text.find(identityChanged) != std::string::npos; });
  ASSERT_NE(warning, texts.end());
  // The first warning comes from otherBackend, which leads the loop, so the text has to name that
  // process's folder.
  EXPECT_NE(warning->find(path("OtherApp/runtime").string()), std::string::npos) << *warning;
}

TEST_F(SupportProcessKill, ProcessWhoseIdentityCannotBeReadIsNeverKilled) {
  // A zombie: a background child exits once its parent runs on as `sleep`,
  // which never waits for it. Its executable and folder are gone. The child
  // must outlive the shell: a shell reaps a child that ended before its
  // `exec`, and then no zombie is left.
  const fs::path zombieFile = path("zombie.pid");
  // `exec` keeps the pid, so the child sees its parent's name turn into `sleep`. The single quotes
  // put around this text below leave $PPID to the inner shell; the outer one would insert its own
  // parent.
  const std::string waitForExec = "while [ \"$(cat /proc/$PPID/comm)\" != sleep ]; do sleep 0.01; done";
  const auto parent = start(
      "/bin/sh", {"-c", "/bin/sh -c '" + waitForExec + "' & echo $! > " + zombieFile.string() + "; exec sleep 30"},
      runtimeRoot_);
  // The shell creates the file before `echo` fills it, so the wait is for contents; std::stoi
  // throws on empty text.
  ASSERT_TRUE(eventually([&] { return !readText(zombieFile).empty(); }));
  const pid_t zombie = std::stoi(readText(zombieFile));
  ASSERT_TRUE(eventually([&] { return processState(zombie) == "Z"; }));
  EXPECT_EQ(SupportProcess::executablePath(zombie), std::nullopt);

  EXPECT_EQ(SupportProcess::kill(zombie, expected()), 0);
  EXPECT_EQ(log_.count(OSLogType::default_, identityUnreadable), 1u);
  EXPECT_EQ(processState(zombie), "Z");
  EXPECT_TRUE(parent->isRunning());
}

TEST_F(SupportProcessKill, NoProcessOrNoPidGivesMinusOneAndSignalsNothing) {
  // For the system call, 0 means the caller's own process group and -1 every process it may
  // signal, so neither may be passed on.
  EXPECT_EQ(SupportProcess::kill(0, expected()), -1);
  EXPECT_EQ(SupportProcess::kill(-1, expected()), -1);

  placeManagedNode("/usr/bin/sleep");
  const auto gone = start(managedNode_, {"0"}, runtimeRoot_);
  // While `sleep 0` still runs its identity matches and the kill would return 0, so its end has to
  // come first.
  ASSERT_TRUE(eventually([&] { return !gone->isRunning(); }));
  writePid(gone->processIdentifier());
  EXPECT_EQ(SupportProcess::kill(gone->processIdentifier(), expected()), -1);

  // A missing or empty pid file: nothing is attempted.
  NodeBackend::killProcessIfNeeded(path("missing.pid"), expected());
  testing::writeFile(pidFile_, "\n");
  NodeBackend::killProcessIfNeeded(pidFile_, expected());
  EXPECT_EQ(log_.count(OSLogType::debug, "Attempted killing process"), 0u);
}

TEST_F(SupportProcessKill, GroupLeaderIsKilledWithItsGroup) {
  // The managed program is a shell here because it must start a child. setsid replaces itself with
  // it under the same pid, so the leader's executable is still the managed path.
  placeManagedNode("/bin/sh");
  const fs::path childFile = path("child.pid");
  // setsid makes the managed program the leader of a new group (without a
  // fork: the spawned child leads no group yet), and it starts a child there.
  const auto leader = start("/usr/bin/setsid",
                            {managedNode_.string(), "-c", "sleep 30 & echo $! > " + childFile.string() + "; wait"},
                            runtimeRoot_);
  ASSERT_TRUE(eventually([&] { return !readText(childFile).empty(); }));
  const pid_t child = std::stoi(readText(childFile));
  ASSERT_EQ(::getpgid(leader->processIdentifier()), leader->processIdentifier());

  EXPECT_EQ(SupportProcess::kill(leader->processIdentifier(), expected()), 0);
  EXPECT_TRUE(killedBySIGKILL(leader));
  // The child (another program, in the same group) ends too.
  EXPECT_TRUE(eventually([&] {
    // With its parent shell dead the child passes to another process, which may not have collected
    // it yet, so a zombie counts as ended too.
    const auto state = processState(child);
    return state.empty() || state == "Z";
  }));
}

TEST_F(SupportProcessKill, SignalReachesOnlyARunningTask) {
  auto idle = platform::Process::make();
  EXPECT_FALSE(SupportProcess::sendSignalIfRunning(*idle, SIGTERM));

  const auto task = start("/usr/bin/sleep", {"30"}, runtimeRoot_);
  EXPECT_TRUE(SupportProcess::sendSignalIfRunning(*task, SIGTERM));
  ASSERT_TRUE(eventually([&] { return !task->isRunning(); }));
  EXPECT_EQ(task->terminationStatus(), SIGTERM);
  // Once a task has ended its pid may belong to another process, so no signal may go out.
  EXPECT_FALSE(SupportProcess::sendSignalIfRunning(*task, SIGTERM));
}

}  // namespace
}  // namespace tovel
