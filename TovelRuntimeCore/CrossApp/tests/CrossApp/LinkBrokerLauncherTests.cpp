/*
 * Checks how the launcher installs the link broker as a systemd user service and replaces it when
 * it changes, with a fake systemctl standing in for the real one. The fixture builds a private
 * home and an app bundle whose broker is a shell script. Tests and fake talk through files in the
 * fake's state folder: a test plans what the next runs of a verb do, makes an attempt, then
 * compares the recorded commands, the installed files and the version the running broker wrote. A
 * plan must be written before the attempt it steers, and recorded commands add up until a test
 * forgets them.
 */
#include "TovelRuntimeCore/CrossApp/LinkBrokerLauncher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/CrossApp/BrokerServiceName.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Launcher = LinkBrokerLauncher;

// Must stay the fixture's main identity plus ".link-broker.service"; the fake's pid and started
// files are looked up under this name too.
constexpr const char* unitName = "app.tovel.macos.main.link-broker.service";
// Logged when the first query answers "active", even if the broker is then replaced, so its count
// tells whether a service was found running.
constexpr const char* alreadyLoaded = "Link broker launch agent is already loaded";



/// Waits (real time, at most 30 s) until `condition` holds.
bool eventuallyHolds(const std::function<bool()>& condition) {
  // Real time, so the limit holds in tests that drive a ManualClock as well. The wait sleeps on
  // the calling thread and does not run the main loop, so what it waits for must come about on
  // other threads or in other processes.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    // Looked at after the condition has failed, so the condition is tested at least once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

/// The folder of the fake systemctl of the tests.
fs::path fakeSystemctlFolder() { return platform::testing::sourceTreePath("testing/fake-systemctl"); }

/// A private home, XDG folders and runtime folder, no session bus, the fake
/// systemctl first on the search path, the main identity, and a main bundle
/// carrying a broker that records its version when it starts and then
/// reports itself ready.
class LinkBrokerLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The main identity is a process-wide static; TearDown puts this value back so that later
    // tests see the one they expect.
    savedMainApp_ = pelmora::ReverseDNS::unsafeMainApp;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
    environment_.setDesktopFolders(root_.path());
    environment_.set("XDG_RUNTIME_DIR", runtime().string());
    environment_.unset("DBUS_SESSION_BUS_ADDRESS");
    const char* path = std::getenv("PATH");
    // The first match on the search path wins, so the fake hides an installed systemctl while the
    // other commands can still be found.
    environment_.set("PATH", fakeSystemctlFolder().string() + ":" + (path ? path : "/usr/bin:/bin"));
    fs::create_directories(runtime());
    // Sets the mode to exactly 0700, whatever the umask made of it; a runtime folder has to belong
    // to its owner alone.
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(bundle() / "Contents" / "Resources");
    writeSourceBroker("v1");
    platform::Bundle::setMain(platform::Bundle::withPath(bundle()));
  }

  void TearDown() override {
    // Nothing started by a test outlives it.
    const std::string pid = platform::testing::readFileText(state() / (std::string(unitName) + ".pid"));
    // Without a recorded pid the text is empty, and std::stoi would throw on it.
    if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    platform::Bundle::setMain(nullptr);
    pelmora::ReverseDNS::unsafeMainApp = savedMainApp_;
  }

  fs::path runtime() const { return root_.path() / "runtime"; }
  // Lies under XDG_RUNTIME_DIR. It holds the plans (on-VERB), the record of calls and the traces
  // that the fake leaves, such as started, hanging and signals.
  fs::path state() const { return runtime() / "fake-systemctl"; }
  fs::path bundle() const { return root_.path() / "Main.app"; }
  fs::path sourceBroker() const { return bundle() / "Contents" / "Resources" / "LinkBroker"; }
  // This folder and the unit file's must match the data and config folders that setDesktopFolders
  // sets up under the root.
  fs::path installFolder() const { return root_.path() / "home-data" / "app.tovel.macos.main" / "link-broker"; }
  fs::path installedBroker() const { return installFolder() / "LinkBroker"; }
  // Present from before an installed file changes until the restart has succeeded, so an attempt
  // that breaks off in between leaves a trace for the next one.
  fs::path marker() const { return installFolder() / "LinkBroker.reload-pending"; }
  fs::path unitFile() const { return root_.path() / "config" / "systemd" / "user" / unitName; }

  void writeSourceBroker(const std::string& version) {
    // The version in the text makes the file differ from the installed copy, which is how a test
    // asks for an update. The version is written before readiness is reported, and exec keeps the
    // shell's process id, so a single kill ends the broker.
    platform::testing::writeFileText(sourceBroker(), "#!/bin/sh\nprintf " + version +
                                  " > \"$XDG_RUNTIME_DIR/running-broker\"\nsystemd-notify --ready\nexec sleep 100000\n");
    fs::permissions(sourceBroker(), static_cast<fs::perms>(0755));
  }
  /// What the next runs of `verb` do (see the fake's header).
  void plan(const std::string& verb, const std::string& actions) { platform::testing::writeFileText(state() / ("on-" + verb), actions); }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream text(platform::testing::readFileText(state() / "calls"));
    // Cuts seven characters unchecked: "--user is-active --quiet x" becomes "is-active --quiet x".
    // A recorded line shorter than that would make substr throw.
    for (std::string line; std::getline(text, line);) lines.push_back(line.substr(std::string("--user ").size()));
    return lines;
  }
  // Removing a file that does not exist is no error, and calls() then reads an empty list.
  void forgetCalls() { fs::remove(state() / "calls"); }
  /// The version of the broker running now (waits for a fresh start to write it).
  std::string runningBroker() const { return platform::testing::readFileText(runtime() / "running-broker"); }
  bool brokerStarted(const std::string& version) const {
    // The file keeps the old version until the new broker overwrites it, so this compares for
    // equality rather than for any text at all.
    return eventuallyHolds([&] { return runningBroker() == version; });
  }

  /// One attempt through a coordinator of the test's own.
  void ensure() {
    // A new coordinator remembers nothing of earlier attempts, so what a second ensure() knows
    // comes from the disk and from systemctl.
    auto coordinator = std::make_shared<Launcher::LaunchCoordinator>();
    platform::testing::runTask([coordinator]() -> platform::Async<void> { co_await coordinator->ensureRunning(); });
  }
  /// The text of the `NativeMethodError` one attempt throws ("" when none).
  std::string failureOfEnsure() {
    // Catches just the launcher's own error type; a platform::Error passes through and fails the
    // test, which is why tests that expect one call ensure() directly.
    try {
      ensure();
    } catch (const NativeMethodError& error) {
      EXPECT_EQ(error.kind(), NativeMethodError::Kind::executionFailed);
      return error.text();
    }
    // Reached when the attempt succeeded. The failure is recorded here because "" alone could pass
    // for an expected text.
    ADD_FAILURE() << "no NativeMethodError";
    return "";
  }

  platform::testing::TemporaryDirectory root_;
  platform::testing::ScopedEnvironment environment_;
  std::optional<pelmora::ReverseDNS> savedMainApp_;
};

// Quotes the path with the launcher's own function, so it checks the layout of the unit; the
// quoting itself is checked against literal texts elsewhere.
std::string expectedUnit(const fs::path& executable) {
  return "[Unit]\nDescription=app.tovel.macos.main.link-broker\n\n[Service]\nType=notify\nExecStart=" +
         Launcher::quotedCommandWord(executable.string()) + "\nRestart=always\n\n[Install]\nWantedBy=default.target\n";
}

TEST_F(LinkBrokerLauncherTest, TheServiceNameIsTheMainIdentityWithLinkBrokerAppended) {
  EXPECT_EQ(brokerServiceName(), "app.tovel.macos.main.link-broker");
  // Changing the identity between two calls shows that the name is worked out at each call and not
  // kept from the first.
  pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("com.example.main-app");
  EXPECT_EQ(brokerServiceName(), "com.example.main-app.link-broker");
}

TEST_F(LinkBrokerLauncherTest, AFirstInstallCopiesTheBrokerWritesTheUnitAndStartsIt) {
  pelmora::testing::LogCapture log;
  ensure();
  // Nothing was active, so there is no disable between the query and the start.
  EXPECT_EQ(calls(), (std::vector<std::string>{"is-active --quiet " + std::string(unitName),
                                               "enable --now " + std::string(unitName)}));
  EXPECT_EQ(platform::testing::readFileText(installedBroker()), platform::testing::readFileText(sourceBroker()));
  struct stat info {};
  ASSERT_EQ(::stat(installedBroker().c_str(), &info), 0);
  // The mask keeps the setuid, setgid and sticky bits along with the permissions, so the mode must
  // be 0755 and nothing more.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(platform::testing::readFileText(unitFile()),
            "[Unit]\nDescription=app.tovel.macos.main.link-broker\n\n[Service]\nType=notify\nExecStart=\"" +
                installedBroker().string() + "\"\nRestart=always\n\n[Install]\nWantedBy=default.target\n");
  EXPECT_TRUE(brokerStarted("v1"));
  // The fake records the path it started, which shows that the quoted word in ExecStart reads back
  // as the plain path.
  EXPECT_EQ(platform::testing::readFileText(state() / (std::string(unitName) + ".started")), installedBroker().string() + "\n");
  EXPECT_FALSE(fs::exists(marker()));
  // Log lines reach the capture through a queue; counting before it is drained could miss some.
  pelmora::logger::drainSinkQueue();
  EXPECT_EQ(log.count(platform::OSLogType::info, alreadyLoaded), 0u);
}

TEST_F(LinkBrokerLauncherTest, AnActiveUnchangedServiceCostsOneQueryAndLosesItsQuarantine) {
  ensure();
  ASSERT_TRUE(brokerStarted("v1"));
  // A quarantine attribute on the installed copy goes; its absence is no error.
  const bool attributes = ::setxattr(installedBroker().c_str(), "user.com.apple.quarantine", "1", 1, 0) == 0;
  forgetCalls();
  pelmora::testing::LogCapture log;
  ensure();
  // With both files unchanged and the service active, the attempt ends after the query.
  EXPECT_EQ(calls(), std::vector<std::string>{"is-active --quiet " + std::string(unitName)});
  pelmora::logger::drainSinkQueue();
  EXPECT_EQ(log.count(platform::OSLogType::info, alreadyLoaded), 1u);
  // Some file systems refuse user attributes; then there was nothing to remove and nothing to
  // check.
  if (attributes) {
    // A null buffer of size 0 asks just for the attribute's length; -1 with ENODATA means that it
    // is gone.
    EXPECT_EQ(::getxattr(installedBroker().c_str(), "user.com.apple.quarantine", nullptr, 0), -1);
    EXPECT_EQ(errno, ENODATA);
  }
  EXPECT_NO_THROW(Launcher::removeQuarantine(installedBroker()));
  try {
    // A missing attribute is forgiven, a missing file is not.
    Launcher::removeQuarantine(root_.path() / "missing");
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.code(), ENOENT);
  }
}

TEST_F(LinkBrokerLauncherTest, AChangedBrokerIsStoppedAwaitedThroughPollsAndStartedAgain) {
  ensure();
  ASSERT_TRUE(brokerStarted("v1"));
  writeSourceBroker("v2");
  // The stop takes three more answers of "active".
  plan("disable", "linger 3\n");
  forgetCalls();
  pelmora::testing::LogCapture log;
  ensure();
  const std::string query = "is-active --quiet " + std::string(unitName);
  // After the disable, three queries still answer "active" and the fourth does not, so four
  // queries come before the enable. Starting sooner could meet the old broker still on its way
  // out.
  EXPECT_EQ(calls(), (std::vector<std::string>{query, "disable --now " + std::string(unitName), query, query, query,
                                               query, "enable --now " + std::string(unitName)}));
  EXPECT_TRUE(brokerStarted("v2"));
  EXPECT_EQ(platform::testing::readFileText(installedBroker()), platform::testing::readFileText(sourceBroker()));
  pelmora::logger::drainSinkQueue();
  EXPECT_EQ(log.count(platform::OSLogType::info, alreadyLoaded), 1u);

  // A unit still active after twenty polls.
  writeSourceBroker("v3");
  // Fifty lingering answers outlast the twenty polls, so the attempt gives up instead of starting
  // the new broker.
  plan("disable", "linger 50\n");
  EXPECT_EQ(failureOfEnsure(), "Timed out waiting for the previous link broker to unload");
}

TEST_F(LinkBrokerLauncherTest, AFailedStartWithTheServiceActiveAfterwardsIsSuccess) {
  // The fake starts the service and still exits with 1, as when a start is reported as failed
  // although the service came up.
  plan("enable", "act-then-exit 1 err start job failed\n");
  ensure();
  const std::string query = "is-active --quiet " + std::string(unitName);
  // The query after the failed start finds the service active, so there is neither a disable nor a
  // second start.
  EXPECT_EQ(calls(), (std::vector<std::string>{query, "enable --now " + std::string(unitName), query}));
  EXPECT_TRUE(brokerStarted("v1"));
}

TEST_F(LinkBrokerLauncherTest, AFailingSystemctlReportsStandardErrorElseStandardOutput) {
  struct Case {
    const char* name;
    const char* action;
    std::string detail;
  };
  // The doubled backslashes leave escapes in the plan for the fake to turn into bytes. In the
  // first case newline, tab, "boom" and newline arrive, and the report keeps "boom".
  const Case cases[] = {
      {"standard error, trimmed", "exit 1 raw-err \\n\\tboom\\n", "boom"},
      {"standard output when standard error is empty", "exit 1 raw-out \\tfrom stdout\\n", "from stdout"},
      {"nothing at all", "exit 1", ""},
      {"bytes that are not UTF-8", "exit 1 raw-err \\377\\376", "unknown error"},
      {"killed by a signal", "die TERM", ""},
  };
  const std::string prefix = "systemctl --user enable --now " + std::string(unitName) + " failed: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first start fails with nothing to say; the retry says it.
    plan("enable", std::string("exit 1\n") + c.action + "\n");
    // The detail comes from the second start, not from the silent first one.
    EXPECT_EQ(failureOfEnsure(), prefix + c.detail);
    const std::vector<std::string> all = calls();
    // Guards the iterator arithmetic below. Calls pile up over the cases, so just the last three
    // are compared: stop, start again, and a last look whether the service is active after all.
    ASSERT_GE(all.size(), 3u);
    const std::vector<std::string> tail(all.end() - 3, all.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"disable --now " + std::string(unitName),
                                              "enable --now " + std::string(unitName),
                                              "is-active --quiet " + std::string(unitName)}));
  }
  // The status of a query is its answer; a query killed by a signal fails.
  const auto query = [] {
    return platform::testing::runTask([]() -> platform::Async<bool> {
      const bool loaded = co_await Launcher::isLaunchAgentLoaded(unitName);
      co_return loaded;
    });
  };
  // Each line of a plan serves one run: the first query exits with 3 and means "not loaded", the
  // second is killed and has no status to read an answer from.
  plan("is-active", "exit 3 err inactive\ndie KILL\n");
  EXPECT_FALSE(query());
  try {
    query();
    ADD_FAILURE() << "no error";
  } catch (const NativeMethodError& error) {
    EXPECT_EQ(error.text(), "systemctl --user is-active --quiet " + std::string(unitName) + " failed: ");
  }
}

TEST_F(LinkBrokerLauncherTest, AHangingSystemctlIsTerminatedKilledAndReportedAsTimedOut) {
  // The launcher's time limits run on this clock, so the four seconds pass without real waiting.
  platform::ManualClock clock;
  plan("is-active", "hang-ignoring-term\n");
  auto coordinator = std::make_shared<Launcher::LaunchCoordinator>();
  // Runs as a task of its own, since this thread has to stay free to move the clock while the
  // attempt hangs.
  platform::Task<void> attempt([coordinator]() -> platform::Async<void> { co_await coordinator->ensureRunning(); });
  // The limit's wait, and the run ready for signals.
  ASSERT_TRUE(eventuallyHolds([&] { return fs::exists(state() / "hanging") && clock.pendingSleeperCount() == 1; }));
  clock.advance(3999ms);
  // At 3999 ms, one short of the limit, no signal may have been sent.
  EXPECT_FALSE(fs::exists(state() / "signals"));
  clock.advance(1ms);
  ASSERT_TRUE(eventuallyHolds([&] { return platform::testing::readFileText(state() / "signals") == "TERM\n"; }));
  // The wait between TERM and KILL must have begun before the clock moves; an advance made earlier
  // would not count towards it.
  ASSERT_TRUE(eventuallyHolds([&] { return clock.pendingSleeperCount() == 1; }));
  clock.advance(1s);
  // Killed: the attempt ends once its end (or the second after the kill) is seen.
  ASSERT_TRUE(eventuallyHolds([&] {
    // Tested before the clock moves again. Steps of 10 ms get past a further second in about a
    // hundred rounds, should the attempt be waiting on the clock after the kill.
    if (attempt.state()->isFinished()) return true;
    clock.advance(10ms);
    return false;
  }));
  try {
    platform::MainRunLoop::waitFor(attempt);
    ADD_FAILURE() << "no error";
  } catch (const NativeMethodError& error) {
    EXPECT_EQ(error.text(), "systemctl --user is-active --quiet " + std::string(unitName) + " timed out after 4 seconds");
  }
  // A query that timed out is not repeated, and no start follows it.
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(LinkBrokerLauncherTest, ConcurrentRequestsShareOneAttemptAndALaterOneStartsAnother) {
  // Holds the query until a file named release appears, which keeps the first attempt open for the
  // second request to join.
  plan("is-active", "wait-for release\n");
  auto coordinator = std::make_shared<Launcher::LaunchCoordinator>();
  const auto request = [coordinator] {
    return platform::Task<void>([coordinator]() -> platform::Async<void> { co_await coordinator->ensureRunning(); });
  };
  platform::Task<void> first = request();
  ASSERT_TRUE(eventuallyHolds([&] { return calls().size() == 1; }));
  platform::Task<void> second = request();
  // Waits until the second request is counted; releasing the query earlier could end the attempt
  // first, and the second would start its own.
  ASSERT_TRUE(eventuallyHolds([&] { return coordinator->pendingRequestCount() == 2; }));
  platform::testing::writeFileText(state() / "release", "");
  platform::MainRunLoop::waitFor(first);
  platform::MainRunLoop::waitFor(second);
  // One query and one enable for two requests; separate attempts would have recorded more.
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_TRUE(brokerStarted("v1"));

  // Both receive a failure alike.
  fs::remove(state() / "release");
  plan("is-active", "wait-for release\n");
  plan("disable", "exit 1 err refused\n");
  writeSourceBroker("v2");
  platform::Task<void> third = request();
  // The two calls from before plus the new query make three, so the third request's attempt is now
  // the one being held.
  ASSERT_TRUE(eventuallyHolds([&] { return calls().size() == 3; }));
  platform::Task<void> fourth = request();
  ASSERT_TRUE(eventuallyHolds([&] { return coordinator->pendingRequestCount() == 2; }));
  platform::testing::writeFileText(state() / "release", "");
  for (const platform::Task<void>* task : {&third, &fourth}) {
    try {
      platform::MainRunLoop::waitFor(*task);
      ADD_FAILURE() << "no error";
    } catch (const NativeMethodError& error) {
      EXPECT_EQ(error.text(), "systemctl --user disable --now " + std::string(unitName) + " failed: refused");
    }
  }
  // A failed attempt must drop its requests too, or a later request would join an attempt that is
  // already over.
  EXPECT_EQ(coordinator->pendingRequestCount(), 0u);
}

TEST_F(LinkBrokerLauncherTest, AnUpdateThatFailedBeforeTheRestartIsFinishedByTheNextAttempt) {
  ensure();
  ASSERT_TRUE(brokerStarted("v1"));
  writeSourceBroker("v2");
  // The old broker cannot be stopped: the copy is in place, the restart is not.
  plan("disable", "exit 1 err refused\n");
  EXPECT_EQ(failureOfEnsure(), "systemctl --user disable --now " + std::string(unitName) + " failed: refused");
  EXPECT_EQ(platform::testing::readFileText(installedBroker()), platform::testing::readFileText(sourceBroker()));
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_EQ(runningBroker(), "v1");

  // Both files match now, yet the pending reload restarts the broker.
  forgetCalls();
  // The plan to refuse was used up by the failed attempt, so this disable works.
  ensure();
  const std::string query = "is-active --quiet " + std::string(unitName);
  // The stop takes effect at once here, so a single query lies between disable and enable.
  EXPECT_EQ(calls(), (std::vector<std::string>{query, "disable --now " + std::string(unitName), query,
                                               "enable --now " + std::string(unitName)}));
  EXPECT_TRUE(brokerStarted("v2"));
  EXPECT_FALSE(fs::exists(marker()));

  // Marked before the unit file changes, too.
  fs::remove(unitFile());
  plan("disable", "exit 1 err refused\n");
  EXPECT_FALSE(failureOfEnsure().empty());
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(LinkBrokerLauncherTest, OddInstallFoldersAreQuotedSoTheServiceManagerReadsTheSamePath) {
  // Each escape the word needs reads back as the byte it stands for.
  EXPECT_EQ(Launcher::quotedCommandWord("/a b/100%/$HOME/\xC3\xBC"), "\"/a b/100%%/$HOME/\xC3\xBC\"");
  // The double quote and the backslash each gain a backslash, while the apostrophe stays, as it
  // has no meaning inside double quotes.
  EXPECT_EQ(Launcher::quotedCommandWord("/q\"uo'te\\d"), "\"/q\\\"uo'te\\\\d\"");
  // Newline and DEL become \x0a and \x7f, and so does a byte that is not valid UTF-8, here \xff;
  // the two bytes of a valid letter such as \xC3\xBC are kept as they are.
  EXPECT_EQ(Launcher::quotedCommandWord("/line\nfeed\x7F/\xFF"), "\"/line\\x0afeed\\x7f/\\xff\"");

  struct Case {
    const char* name;
    const char* folder;
    bool runnable;  // the service manager runs no executable with quotes or backslashes in its path
  };
  const Case cases[] = {
      {"spaces, percent, dollar, non-ASCII", "my data 100% $HOME \xC3\xBC", true},
      {"quotes", "it's \"quoted\"", false},
      {"backslash", "back\\slash", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = root_.path() / c.folder;
    // Moves the installed copy but not the unit file, so each case rewrites the same unit with
    // another path.
    environment_.set("XDG_DATA_HOME", data.string());
    const fs::path installed = data / "app.tovel.macos.main" / "link-broker" / "LinkBroker";
    if (c.runnable) {
      ensure();
      EXPECT_TRUE(brokerStarted("v1"));
      EXPECT_EQ(platform::testing::readFileText(state() / (std::string(unitName) + ".started")), installed.string() + "\n");
      // An empty plan leaves disable to its normal behaviour, so the service is really stopped
      // before the next case.
      plan("disable", "");
      platform::testing::runTask([]() -> platform::Async<void> {
        const std::vector<std::string> stop{"--user", "disable", "--now", unitName};
        co_await Launcher::runSystemctl(stop, false);
      });
      // Removes the record of this start, so that a later case cannot read it as its own.
      fs::remove(state() / (std::string(unitName) + ".started"));
    } else {
      EXPECT_EQ(failureOfEnsure(), "systemctl --user enable --now " + std::string(unitName) +
                                       " failed: Failed to start " + unitName + ": Unit " + unitName +
                                       " has a bad unit file setting.");
    }
    // Holds for the refused paths too: the unit is written in full before the start is tried.
    EXPECT_EQ(platform::testing::readFileText(unitFile()), expectedUnit(installed));
  }
}

TEST_F(LinkBrokerLauncherTest, TheServiceManagerAcceptsTheUnitFile) {
  // Looked up by absolute path because the search path begins with the folder of the fakes; this
  // test needs the real parser.
  const char* candidates[] = {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"};
  std::string analyzer;
  for (const char* candidate : candidates) {
    if (fs::exists(candidate)) analyzer = candidate;
  }
  if (analyzer.empty()) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
  environment_.set("XDG_DATA_HOME", (root_.path() / "my data 100% $HOME \xC3\xBC").string());
  ensure();
  // The single quotes suffice because the unit file lies in the config folder, not in the oddly
  // named data folder.
  const std::string command = analyzer + " --user verify '" + unitFile().string() + "' > '" +
                              (root_.path() / "verify.log").string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << platform::testing::readFileText(root_.path() / "verify.log");
}

TEST_F(LinkBrokerLauncherTest, AMissingBrokerOrSystemctlFailsThePlatformsOrTheLaunchersWay) {
  fs::remove(sourceBroker());
  EXPECT_EQ(failureOfEnsure(), "Link broker executable is missing from the app bundle");
  // The missing executable is noticed before systemctl is asked anything.
  EXPECT_TRUE(calls().empty());

  writeSourceBroker("v1");
  const fs::path empty = root_.path() / "empty-path";
  fs::create_directories(empty);
  environment_.set("PATH", empty.string());
  try {
    ensure();
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& error) {
    // A systemctl that cannot be found surfaces as the platform's own error, not as a
    // NativeMethodError.
    EXPECT_EQ(error.code(), ENOENT);
  }
}

TEST_F(LinkBrokerLauncherTest, SystemctlInTheWorkingFolderIsNeverTakenThroughAnEmptyOrRelativePathEntry) {
  // The fake systemctl would answer; reached only through the working
  // folder, it must not be run.
  const fs::path saved = fs::current_path();
  // Gives the search path an absolute entry in which nothing can be found.
  const fs::path empty = root_.path() / "empty-path";
  fs::create_directories(empty);
  struct Case {
    fs::path workingFolder;
    std::string searchPath;
  };
  // An empty entry, leading or trailing, traditionally means the working folder, as "." does. The
  // last case stands one level up and names the fake's folder relatively.
  const std::vector<Case> cases = {
      {fakeSystemctlFolder(), ":" + empty.string()},
      {fakeSystemctlFolder(), empty.string() + ":"},
      {fakeSystemctlFolder(), "."},
      {fakeSystemctlFolder().parent_path(), fakeSystemctlFolder().filename().string() + ":" + empty.string()},
  };
  for (const auto& [workingFolder, searchPath] : cases) {
    // The working folder belongs to the whole process, so it is put back after each case.
    fs::current_path(workingFolder);
    environment_.set("PATH", searchPath);
    try {
      ensure();
      ADD_FAILURE() << "no error with PATH=" << searchPath;
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.code(), ENOENT) << "PATH=" << searchPath;
    }
    fs::current_path(saved);
  }
  // The fake records its calls under an absolute folder, so an empty record means that it did not
  // run from any of the working folders.
  EXPECT_TRUE(calls().empty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
