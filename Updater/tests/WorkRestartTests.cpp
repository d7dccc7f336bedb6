/*
 * Runs bundle verification, shutdown, launch and a whole restart request against fixture bundles
 * and real child processes. The shutdown tests share a fixture that starts shutdownApp in a
 * detached task, waits until it sleeps on a manual clock and then moves that clock, so limits of
 * several seconds pass without real waiting. Ended children are noticed through processEnded,
 * which also reaps them. The last test plays the requesting application itself: it starts the
 * service in this process, opens a session to it and collects the announced steps until the
 * session is cancelled.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelTesting/AppBundleTesting.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/Polling.hpp"
#include "Updater/Restart.hpp"
#include "Platform/Security/CodeIdentity.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "Updater/Service.hpp"
#include "Updater/ServiceActor.hpp"
#include "UpdaterTestSupport.hpp"

namespace tovel::updater {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::eventually;

using updatertest::failureOf;

// Reaps the child as well as testing it: waitpid gives 0 while the process runs, its pid once
// after it has ended, and -1 from then on. A true result therefore comes at most once per process.
bool processEnded(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

TEST(UpdaterRestart, OnlyAnApplicationBundleWithAnIdentifierPasses) {
  pelmora::testing::LogCapture log(kAgentIdentifier);
  platform::testing::TemporaryDirectory folder;
  platform::testing::FixtureAppBundle app("Main", "app.tovel.macos.main");
  EXPECT_EQ(verifyBundle(platform::URL::fileURLWithPath(app.root().string())).bundleIdentifier,
            "app.tovel.macos.main");

  const fs::path plain = folder.path() / "Plain";
  fs::create_directories(plain);
  const auto [plainReason, plainAnchor] = failureOf([&] { verifyBundle(platform::URL::fileURLWithPath(plain.string())); });
  EXPECT_EQ(plainReason, "Bundle doesn't represent an application.");
  EXPECT_EQ(plainAnchor, "Bundle URL: " + plain.string());

  const fs::path bare = folder.path() / "Bare.app";
  fs::create_directories(bare / "Contents");
  // The unnamed stream is destroyed at the end of this statement, so the file is written out
  // before verifyBundle reads it. The empty dictionary is well formed but holds no identifier.
  std::ofstream(bare / "Contents" / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
  const auto [bareReason, bareAnchor] = failureOf([&] { verifyBundle(platform::URL::fileURLWithPath(bare.string())); });
  EXPECT_EQ(bareReason, "Couldn't retrieve bundle identifier.");
  EXPECT_EQ(bareAnchor, "Bundle URL: " + bare.string());

  // A bundle that does not exist surfaces as a system error instead of one of the texts above.
  EXPECT_THROW(verifyBundle(platform::URL::fileURLWithPath((folder.path() / "Gone.app").string())), std::system_error);
}

class UpdaterShutdownTest : public ::testing::Test {
 protected:
  /// Starts `shutdownApp` for the fixture's identifier in a task.
  platform::Task<void> shutdown() {
    const platform::URL url = platform::URL::fileURLWithPath(app.root().string());
    // The task gets its own copies of the URL and the identifier, because it goes on running after
    // this function has returned.
    return platform::Task<void>::detached([url, id = identifier] { return shutdownApp(url, id); });
  }
  /// Waits until the shutdown sleeps in its next wait.
  void awaitWait() {
    // ASSERT_TRUE returns from the enclosing function, so this helper has to be void, and a
    // failure here ends the helper but not the test that called it.
    ASSERT_TRUE(eventually([&] { return clock.pendingSleeperCount() > 0; }));
  }
  // Blocks until the task has ended instead of polling it, so the clock must already have been
  // moved past every wait the task still has to make.
  bool finished(const platform::Task<void>& task) {
    return platform::testing::runTask([task]() -> platform::Async<bool> {
      co_await task.value();
      co_return true;
    });
  }
  /// Starts the bundle's executable with SIGTERM ignored.
  pid_t launchIgnoringTerm() {
    // An ignored signal stays ignored across exec, while a handler would be reset, so the empty
    // trap carries over to the bundle's program. The exec also keeps the pid, which makes the
    // spawned pid that of the program itself.
    const std::string script = "trap '' TERM; exec \"" + (app.root() / "Contents/MacOS/Main").string() + "\" 60";
    std::string shell = "/bin/sh";
    std::string dashC = "-c";
    char* arguments[] = {shell.data(), dashC.data(), const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, shell.c_str(), nullptr, nullptr, arguments, environ), 0);
    // Recorded before the wait below, so the destructor ends the process even when that wait
    // fails.
    started.push_back(pid);
    // The shell has become the bundle's program.
    EXPECT_TRUE(eventually([&] {
      // While the link cannot be read the result is an empty path, which compares unequal and
      // leads to another try instead of an exception.
      std::error_code error;
      return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == app.root() / "Contents/MacOS/Main";
    }));
    return pid;
  }
  // The body runs before the members are destroyed, so the programs end while their bundle still
  // exists. SIGKILL cannot be ignored, so the blocking waitpid also returns for a copy that
  // ignores SIGTERM.
  ~UpdaterShutdownTest() override {
    for (pid_t pid : started) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }

  pelmora::testing::LogCapture log{kAgentIdentifier};
  // An identifier of this test's own: the shutdown looks among all of the
  // user's processes, where other tests run copies of the main application.
  const std::string identifier = "app.tovel.test.shutdown-" + std::to_string(::getpid());
  // Has to stay below identifier, since members are initialised in the order of their declaration.
  platform::testing::FixtureAppBundle app{"Main", identifier};
  std::vector<pid_t> started;
  // The waits of shutdownApp show up here as pending sleepers, although shutdown() does not hand
  // the clock over.
  platform::ManualClock clock;
};

// The clock is never moved here, so the test would hang in finished() if the shutdown waited with
// nothing to end.
TEST_F(UpdaterShutdownTest, NothingRunningIsAlreadyTerminated) {
  auto task = shutdown();
  EXPECT_TRUE(finished(task));
  EXPECT_EQ(log.count(platform::OSLogType::info, "Main app is already terminated"), 1u);
}

// The first wait lasts one second: at 900 ms the polite copy still runs, and at 900 + 100 = 1000
// ms both are asked to terminate. After 5 s more the stubborn copy is forced.
TEST_F(UpdaterShutdownTest, EveryCopyIsAskedThenForcedWithinItsLimits) {
  const pid_t polite = app.launch();
  const pid_t stubborn = launchIgnoringTerm();
  auto task = shutdown();
  awaitWait();
  clock.advance(900ms);
  EXPECT_FALSE(processEnded(polite));  // nothing sent within the first second
  clock.advance(100ms);
  // Asked to terminate: the polite copy ends, the stubborn one stays.
  ASSERT_TRUE(eventually([&] { return processEnded(polite); }));
  // The shutdown must be asleep again before the five seconds are added, or they would pass before
  // its second wait has begun.
  awaitWait();
  EXPECT_EQ(::kill(stubborn, 0), 0);
  clock.advance(5s);
  ASSERT_TRUE(eventually([&] { return processEnded(stubborn); }));
  EXPECT_TRUE(finished(task));
  EXPECT_EQ(log.count(platform::OSLogType::info, "Main app didn't self-terminated in the allocated time"), 1u);
  EXPECT_EQ(log.count(platform::OSLogType::info, "Main app couldn't be normally terminated, force terminating..."), 1u);
}

TEST(UpdaterLaunch, RegistrationFailuresHaveTheirOwnTexts) {
  pelmora::testing::LogCapture log(kAgentIdentifier);
  platform::testing::TemporaryDirectory folder;
  struct Case {
    const char* info;
    const char* reason;
  };
  // The first text fails as a property list; the second parses, but gives an identifier and
  // nothing else.
  const Case cases[] = {
      {"not a property list", "App property list is malformed"},
      {"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>a.b</string></dict>"
       "</plist>",
       "App doesn't contain info required for registration"},
  };
  for (const Case& c : cases) {
    const fs::path bundle = folder.path() / "Broken.app";
    fs::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist", std::ios::trunc) << c.info;
    const platform::URL url = platform::URL::fileURLWithPath(bundle.string());
    const std::string reason = platform::testing::runTask([url]() -> platform::Async<std::string> {
      try {
        co_await launchApp(url);
      } catch (const pelmora::PelmoraError& error) {
        co_return error.failureReason().formatted(false);
      }
      // Matches neither expected reason, so a launch that succeeds fails the test.
      co_return "";
    });
    EXPECT_EQ(reason, c.reason);
  }
}

TEST_F(UpdaterShutdownTest, ARestartRequestQuitsAndRelaunchesTheApplication) {
  platform::testing::TemporaryDirectory runtime;
  platform::testing::ScopedEnvironment environment;
  environment.set("XDG_RUNTIME_DIR", runtime.path().string());
  auto provider = std::make_shared<platform::NamedCodeIdentityProvider>();
  // The test process is both client and service, so it is its own pid that gets the main
  // application's identifier.
  provider->nameProcess(platform::identifyProcess(::getpid(), ::getuid(), ::getgid()),
                        {.information = {.identifier = std::string(kMainApplicationIdentifier)}});
  platform::installCodeIdentityProvider(provider);
  auto exits = std::make_shared<std::atomic<int>>(0);
  ServiceEnvironment env;
  // Counts instead of exiting, since a real exit would end the test program. The counter is shared
  // by value because the service keeps this function.
  env.exitProcess = [exits](int) { exits->fetch_add(1); };
  auto service = Service::start("test.updater", std::move(env));

  const pid_t running = app.launch();
  std::mutex mutex;
  std::vector<std::string> steps;
  std::optional<std::string> ended;
  // Created inactive so that both handlers are in place before the first message can arrive.
  auto session = platform::XPCSession::forMachService("test.updater", {}, {.inactive = true});
  session.setIncomingMessageHandler([&](const platform::XPCReceivedMessage& message) {
    std::lock_guard lock(mutex);
    // A step is a dictionary with a single key naming its case, so the first key is the step's
    // name, for example "awaitingRestart".
    steps.push_back(message.dictionary().at("step").dictionary()->begin()->first);
    return std::optional<platform::XPCDictionary>();
  });
  session.setCancellationHandler([&](const platform::XPCRichError& error) {
    std::lock_guard lock(mutex);
    ended = error.detail();
  });
  session.activate();
  platform::sendMessage(session, pelmora::Updater::Request::Restart::make(
                                     platform::URL::fileURLWithPath(app.root().string()), std::nullopt));
  // The agent's idle limit and the first wait of the shutdown.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return clock.pendingSleeperCount() >= 1 && !steps.empty();
  }));
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return processEnded(running); }));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return ended.has_value();
  }));
  {
    std::lock_guard lock(mutex);
    // Comparing the whole list also checks the order and that no "preparation" step was announced.
    EXPECT_EQ(steps, (std::vector<std::string>{"awaitingRestart", "succceeded"}));
    EXPECT_NE(ended->find("Successful restart"), std::string::npos) << *ended;
  }
  EXPECT_TRUE(eventually([&] { return exits->load() >= 1; }));
  platform::installCodeIdentityProvider(nullptr);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::updater
