#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Backend/SupervisedBackendTestSupport.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Process/Process.hpp"

namespace tovel::testing {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

class SupervisedBackend : public SupervisedBackendSandbox {
 protected:
  SupervisedBackend() { std::filesystem::create_directories(runtimeRoot); }

  void launch(const std::string& script, std::optional<std::string> appName = std::string("Notes")) {
    ::tovel::NodeBackend::launchSupervisedBackend(runtimeRoot, fixturePath(script), std::move(appName), std::nullopt);
  }

  /// The events of the backend's log, without metadata.
  std::vector<std::string> nodeEvents() const {
    std::vector<std::string> result;
    for (const auto& record : records()) {
      if (record.category == "macos-node") result.push_back(message(record));
    }
    return result;
  }

  std::filesystem::path runtimeRoot = path("runtime");
};

TEST_F(SupervisedBackend, ConnectsAnswersAndCleansUpAfterACleanExitWithoutRestarting) {
  launch("supervised.js");
  waitForConnections(1);
  EXPECT_TRUE(clientConnected());
  EXPECT_EQ(restarts(), 0);
  const auto configured = find("Configured tovel backend");
  ASSERT_TRUE(configured);
  const std::string nodeBin = ::tovel::NodeBackend::nodeBinaryURL().parent_path().string();
  EXPECT_NE(configured->text.find(nodeBin), std::string::npos) << configured->text;
  EXPECT_EQ(count("\u23F1\uFE0F [COLD_START] Tovel backend stdio bridge ready"), 1u);

  // The backend answers through the shared client.
  auto answer = platform::Task<std::vector<std::string>>([]() -> platform::Async<std::vector<std::string>> {
    auto value = co_await TovelIPC::nodeStdio()->sendData<std::vector<std::string>>("echo", R"(["pong"])");
    co_return value;
  });
  EXPECT_EQ(platform::MainRunLoop::waitFor(answer), std::vector<std::string>{"pong"});

  // Its pid file is removed after it has ended, and the client let go of it.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([] { return backendPid().has_value(); }));
  command("cmd:exit", R"({"code":0})");
  waitForLog("Tovel PID file cleaned up");
  EXPECT_EQ(count("Node backend process terminated with exit code: 0"), 1u);
  EXPECT_EQ(count("Cleaning up tovel backend resources"), 1u);
  EXPECT_FALSE(std::filesystem::exists(ownPidFile()));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([] { return !clientConnected(); }));
  EXPECT_EQ(count("Skipped stale backend transport cleanup after replacement connected"), 0u);
  ASSERT_TRUE(platform::MainRunLoop::runUntil(
      [&] { return count("Process nodeBackend terminated normally after running for ", true) == 1; }));
  EXPECT_EQ(count("Restarting process nodeBackend"), 0u);
  EXPECT_EQ(count(startMessage), 1u);
  EXPECT_EQ(restarts(), 0);
}

TEST_F(SupervisedBackend, AProductionBackendStartsWhetherOrNotItsNodeAcceptsInspectorHardening) {
  // Outside development the backend is hardened against SIGUSR1 where the
  // managed Node offers it; an older Node would stop at once on the option.
  pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
  launch("supervised.js");
  waitForConnections(1);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([] { return backendPid().has_value(); }));
  EXPECT_TRUE(clientConnected());
  EXPECT_EQ(restarts(), 0);
  command("cmd:exit", R"({"code":0})");
  waitForLog("Tovel PID file cleaned up");
  EXPECT_EQ(count("Node backend process terminated with exit code: 0"), 1u);
}

TEST_F(SupervisedBackend, CrashesRestartAtOnceAfterALongRunThenBackOffUntilTheCrashLoopAlertQuits) {
  platform::ManualClock clock;
  launch("supervised.js");

  // A run of 10 seconds: restarted at once, with the restart notice.
  waitForConnections(1);
  const auto ready = find("\u23F1\uFE0F [COLD_START] Tovel backend stdio bridge ready");
  ASSERT_TRUE(ready);
  EXPECT_NE(ready->text.find("timestamp: 2025-01-01T00:00:00Z"), std::string::npos) << ready->text;
  EXPECT_NE(ready->text.find("duration_ms: 0"), std::string::npos) << ready->text;
  // The client connects before the process is launched, and the run is timed
  // from the launch: the backend's pid file says it runs.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([] { return backendPid().has_value(); }));
  clock.advance(10s);
  command("cmd:crash");
  waitForConnections(2);
  waitForRestarts(1);
  EXPECT_EQ(clock.pendingSleeperCount(), 0u);
  EXPECT_TRUE(clientConnected());

  // Five quick crashes: four waits of 1, 2, 4 and 8 seconds, then the alert.
  std::chrono::seconds delay = 1s;
  for (int crash = 1; crash <= 5; ++crash) {
    SCOPED_TRACE(crash);
    command("cmd:crash");
    if (crash == 5) break;
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 1; }));
    clock.advance(delay - 1ms);
    EXPECT_EQ(clock.pendingSleeperCount(), 1u);  // not a moment early
    clock.advance(1ms);
    waitForConnections(2 + crash);
    waitForRestarts(1 + crash);
    delay *= 2;
  }
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return host_->seenTerminations() == 1; }));
  const auto alerts = host_->seenAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].messageText, "Notes failed to start");
  EXPECT_EQ(alerts[0].informativeText,
            "The background process kept crashing on launch. Restarting Tovel may help; if it keeps happening the "
            "app may be broken.");
  EXPECT_EQ(alerts[0].style, TovelAlert::Style::critical);
  EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"Quit"});
  EXPECT_TRUE(alerts[0].requestsCriticalAttention);
  const auto gaveUp = find("Backend crash-looped on launch \u2014 showing failure alert");
  ASSERT_TRUE(gaveUp);
  EXPECT_EQ(gaveUp->type, platform::OSLogType::error);
  EXPECT_NE(gaveUp->text.find("Notes"), std::string::npos);
  EXPECT_EQ(count(startMessage), 6u);
  EXPECT_EQ(connections(), 6);
  EXPECT_EQ(restarts(), 5);
}

TEST_F(SupervisedBackend, TheCrashLoopAlertNamesThisAppWithoutAnAppName) {
  platform::ManualClock clock;
  // A runtime root that is a file: every start fails at the launch.
  runtimeRoot = path("not-a-folder");
  writeFile(runtimeRoot, "");
  launch("supervised.js", std::nullopt);
  // Each wait of 1, 2, 4 and 8 seconds is passed by its own length. A longer
  // step would also pass the next wait whenever the restart began while the
  // step was still waking the sleeper (the time then stands at its deadline),
  // and the alert would come before the test had made its four steps.
  std::chrono::seconds delay = 1s;
  for (int wait = 0; wait < 4; ++wait) {
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 1; }));
    clock.advance(delay);
    delay *= 2;
  }
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return host_->seenTerminations() == 1; }));
  ASSERT_EQ(host_->seenAlerts().size(), 1u);
  EXPECT_EQ(host_->seenAlerts()[0].messageText, "This app failed to start");
  // Each start connected the client to its own standard input.
  waitForConnections(5);
  EXPECT_EQ(connections(), 5);
}

TEST_F(SupervisedBackend, OutputLinesReachTheLogAndARecordLeftOpenIsLoggedWhenTheStreamEnds) {
  launch("output.js");
  waitForLog("Node backend process terminated with exit code: 0");
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return nodeEvents().size() >= 9; }));
  std::vector<std::string> stdoutEvents;
  std::vector<std::string> stderrEvents;
  for (const auto& event : nodeEvents()) (event.rfind("err", 0) == 0 ? stderrEvents : stdoutEvents).push_back(event);
  EXPECT_EQ(stdoutEvents, (std::vector<std::string>{"plain crlf", "plain two carriage returns\r", "framed\nsecond",
                                                    "left open\nstill open"}));
  EXPECT_EQ(stderrEvents,
            (std::vector<std::string>{"err crlf", "err cr", "err lf", "err framed", "err last without feed"}));
  EXPECT_EQ(count("Restarting process nodeBackend"), 0u);
}

TEST_F(SupervisedBackend, AStaleBackendOfThisAppIsKilledBeforeTheStart) {
  // A backend left behind: the managed node, in this app's runtime root.
  auto stale = platform::Process::make();
  stale->setExecutableURL(platform::URL::fileURLWithPath(::tovel::NodeBackend::nodeBinaryURL().string()));
  stale->setArguments({"-e", "setInterval(() => {}, 1000)"});
  stale->setCurrentDirectoryURL(platform::URL::fileURLWithPath(runtimeRoot.string(), true));
  stale->launch();
  std::filesystem::create_directories(::tovel::NodeBackend::supportDirectory());
  const auto stalePidFile = ::tovel::NodeBackend::supportDirectory() / ::tovel::NodeBackend::stalePidFileName;
  writeFile(stalePidFile, std::to_string(stale->processIdentifier()) + "\n");

  launch("supervised.js");
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return !stale->isRunning(); }));
  EXPECT_EQ(stale->terminationStatus(), SIGKILL);
  waitForConnections(1);
  EXPECT_TRUE(std::filesystem::exists(stalePidFile));  // read, never removed
}

TEST_F(SupervisedBackend, ABackendThatExitsAfterTheClientWasDisconnectedIsNotRestarted) {
  launch("supervised.js");
  waitForConnections(1);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([] { return backendPid().has_value(); }));
  // What the application host does at quit.
  runOnMainActor([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  ASSERT_EQ(::kill(*backendPid(), SIGUSR2), 0);
  waitForLog("Skipped stale backend transport cleanup after replacement connected");
  EXPECT_EQ(count("Node backend process terminated with exit code: 0"), 1u);
  EXPECT_EQ(count("Restarting process nodeBackend"), 0u);
  EXPECT_FALSE(clientConnected());
}

}  // namespace
}  // namespace tovel::testing
