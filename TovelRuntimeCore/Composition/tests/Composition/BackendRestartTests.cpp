#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "Backend/SupervisedBackendTestSupport.hpp"
#include "IPC/NativeMethodTesting.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel::testing {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

/// A supervised backend (fixtures/replaced.js) that is killed and replaced
/// while its helper process keeps the killed backend's output open.
class BackendRestart : public SupervisedBackendSandbox {
 protected:
  BackendRestart() {
    std::filesystem::create_directories(runtimeRoot);
    ::tovel::NodeBackend::launchSupervisedBackend(runtimeRoot, fixturePath("replaced.js"), std::string("Notes"),
                                                  std::nullopt);
  }
  ~BackendRestart() override {
    if (const auto pid = helperPid()) ::kill(*pid, SIGKILL);
  }

  /// Starts the first backend's helper, which writes `calls` native calls
  /// when told to.
  void startHelper(int calls) {
    command("cmd:startHelper", R"({"pidFile":")" + helperPidFile.string() + R"(","calls":)" + std::to_string(calls) + "}");
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return helperPid().has_value(); }));
  }
  std::optional<pid_t> helperPid() const {
    std::ifstream file(helperPidFile);
    pid_t pid = 0;
    if (!(file >> pid) || pid <= 0) return std::nullopt;
    return pid;
  }
  /// Kills the running backend; the supervision starts the next one at once.
  void replaceBackend(int connectionsAfter) {
    clock.advance(10s);  // a long run: restarted without a pause
    command("cmd:crash");
    waitForConnections(connectionsAfter);
  }
  /// A round trip with the connected backend: every line it wrote before
  /// has been read when this returns.
  static void roundTrip() {
    auto answer = platform::Task<std::vector<std::string>>([]() -> platform::Async<std::vector<std::string>> {
      auto value = co_await TovelIPC::nodeStdio()->sendData<std::vector<std::string>>("echo", R"(["pong"])");
      co_return value;
    });
    EXPECT_EQ(platform::MainRunLoop::waitFor(answer), std::vector<std::string>{"pong"});
  }

  std::vector<std::string> nodeEvents() const {
    std::vector<std::string> result;
    for (const auto& record : records()) {
      if (record.category == "macos-node") result.push_back(message(record));
    }
    return result;
  }
  std::size_t nodeEventsContaining(const std::string& text) const {
    std::size_t result = 0;
    for (const auto& event : nodeEvents()) result += event.find(text) != std::string::npos ? 1 : 0;
    return result;
  }
  static std::size_t containing(const std::vector<std::string>& messages, const std::string& text) {
    std::size_t result = 0;
    for (const auto& message : messages) result += message.find(text) != std::string::npos ? 1 : 0;
    return result;
  }

  platform::ManualClock clock;
  std::filesystem::path runtimeRoot = path("runtime");
  std::filesystem::path helperPidFile = path("helper.pid");
};

TEST_F(BackendRestart, LinesOfAReplacedBackendAreLoggedNeverRunOrAnswered) {
  constexpr int strayCalls = 40;
  BridgeCapture bridge;
  auto runs = std::make_shared<std::atomic<int>>(0);
  ScopedNativeMethod method("test.replaced", [runs](const boost::json::object*) -> platform::Async<boost::json::value> {
    ++*runs;
    co_return boost::json::value(true);
  });
  waitForConnections(1);
  startHelper(strayCalls);
  replaceBackend(2);

  // The killed backend's output, still open, now carries native calls.
  ASSERT_EQ(::kill(*helperPid(), SIGUSR1), 0);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] {
    return nodeEventsContaining("\"stray-") == strayCalls || runs->load() == strayCalls;
  }));
  EXPECT_EQ(runs->load(), 0);

  // The new backend's own calls are run and answered; nothing of the old
  // backend's reached it.
  command("cmd:nativeCall", R"({"id":"own-1","name":"test.replaced"})");
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return containing(bridge.delivered(), "own-1") == 1; }));
  EXPECT_EQ(runs->load(), 1);
  EXPECT_EQ(containing(bridge.delivered(), "stray-"), 0u);
  ASSERT_EQ(::kill(*helperPid(), SIGUSR2), 0);
}

TEST_F(BackendRestart, TheEndOfAReplacedBackendsOutputLeavesItsReplacementsRecordAlone) {
  waitForConnections(1);
  startHelper(0);
  command("cmd:openRecord", R"({"text":"first backend's record"})");
  replaceBackend(2);
  command("cmd:openRecord", R"({"text":"second backend's record"})");
  roundTrip();

  // The helper ends, and with it the first backend's output: its own open
  // record is logged, the second backend's stays open until it closes it.
  ASSERT_EQ(::kill(*helperPid(), SIGUSR2), 0);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return nodeEventsContaining("first backend's record") == 1; }));
  command("cmd:closeRecord", R"({"text":"closed"})");
  ASSERT_TRUE(
      platform::MainRunLoop::runUntil([&] { return nodeEventsContaining("second backend's record") == 1; }));
  const auto events = nodeEvents();
  EXPECT_EQ(containing(events, "second backend's record\nclosed"), 1u);
  EXPECT_EQ(containing(events, "first backend's record\n"), 0u);
  EXPECT_EQ(count("Starting a log buffer while one is still open."), 0u);
  EXPECT_EQ(count("Ending an empty log buffer."), 0u);
}

TEST_F(BackendRestart, AnAnswerForAReplacedBackendIsDroppedWithAWarning) {
  // A call of the first backend is still running when the second connects.
  struct Held {
    std::mutex mutex;
    std::optional<platform::CheckedContinuation<void>> call;
  };
  auto held = std::make_shared<Held>();
  ScopedNativeMethod method("test.held", [held](const boost::json::object*) -> platform::Async<boost::json::value> {
    auto wait = platform::withCheckedContinuation<void>([held](platform::CheckedContinuation<void> continuation) {
      std::lock_guard lock(held->mutex);
      held->call.emplace(std::move(continuation));
    });
    co_await wait;
    co_return boost::json::value(true);
  });
  BridgeCapture bridge;
  waitForConnections(1);
  command("cmd:nativeCall", R"({"id":"before-1","name":"test.held"})");
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] {
    std::lock_guard lock(held->mutex);
    return held->call.has_value();
  }));
  replaceBackend(2);

  auto release = [held] {
    std::optional<platform::CheckedContinuation<void>> call;
    {
      std::lock_guard lock(held->mutex);
      call = std::exchange(held->call, std::nullopt);
    }
    if (call) call->resume();
  };
  release();
  waitForLog("[TovelStdio] Dropping native call answer for a replaced backend");
  const auto dropped = find("[TovelStdio] Dropping native call answer for a replaced backend");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->type, platform::OSLogType::default_);
  EXPECT_NE(dropped->text.find("request_id: before-1"), std::string::npos) << dropped->text;

  // The second backend's own call is answered; it never hears of the first
  // backend's.
  command("cmd:nativeCall", R"({"id":"after-1","name":"test.held"})");
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] {
    std::lock_guard lock(held->mutex);
    return held->call.has_value();
  }));
  release();
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return containing(bridge.delivered(), "after-1") == 1; }));
  EXPECT_EQ(containing(bridge.delivered(), "before-1"), 0u);
}

TEST(NativeCallsOfAGoneBackend, ThoseNotStartedAreDroppedWithOneWarning) {
  pelmora::testing::LogCapture logs;
  auto runs = std::make_shared<std::atomic<int>>(0);
  ScopedNativeMethod counted("test.counted", [runs](const boost::json::object*) -> platform::Async<boost::json::value> {
    ++*runs;
    co_return boost::json::value(true);
  });
  std::shared_ptr<TovelStdioClient> client = TovelStdioClient::make("restart-test");
  PipeBackend first;
  PipeBackend second;
  auto firstHandle = first.stdinHandle();
  auto secondHandle = second.stdinHandle();

  // In one turn of the client: the first backend's calls arrive, then it is
  // gone and the second connects before any of them could start.
  platform::MainRunLoop::waitFor(platform::Task(
      [client, firstHandle, secondHandle]() -> platform::Async<void> {
        co_await client->connect(firstHandle);
        for (int index = 0; index < 100; ++index) {
          const std::string call = R"({"id":"old-)" + std::to_string(index) + R"(","method":"native:test.counted"})";
          co_await client->handleLineData(call, firstHandle);
        }
        co_await client->disconnect(firstHandle);
        co_await client->connect(secondHandle);
        co_await client->handleLineData(R"({"id":"new-1","method":"native:test.counted"})", secondHandle);
      },
      platform::TaskOptions().withIsolation(client)));

  const auto answers = second.sink.waitForLines(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(parseJSON(answers[0]).at("id"), "new-1");
  EXPECT_EQ(runs->load(), 1);
  EXPECT_TRUE(first.sink.lines().empty());
  EXPECT_EQ(logs.count(platform::OSLogType::default_, "[TovelStdio] Dropping native calls of a backend that is gone"),
            1u);
  bool counted100 = false;
  for (const auto& record : logs.records()) {
    if (record.text.rfind("[TovelStdio] Dropping native calls", 0) == 0) {
      counted100 = record.text.find("count: 100") != std::string::npos;
    }
  }
  EXPECT_TRUE(counted100);
  EXPECT_EQ(logs.count(platform::OSLogType::default_, "[TovelStdio] Dropping native call answer for a replaced backend"),
            0u);
}

}  // namespace
}  // namespace tovel::testing
