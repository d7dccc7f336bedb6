#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "TovelRuntimeCore/AppHost/AppTerminationRuntime.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppQuitMethods.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "../../Backend/BackendTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using std::chrono::seconds;

constexpr const char* quitParityVariable = "TOVEL_AUTOTEST_PARITY_SCENARIO";
constexpr const char* quitHookRefusal =
    "Execution failed: app.autotestRequestNativeQuit is only available during parity autotests";

/// Answers termination requests the way the app delegate's handshake does:
/// an approved termination goes through; while the backend is ready the
/// request starts the handshake (counted as the "app:quit" event the
/// delegate would send) and is refused; before that it goes through.
class HandshakeDelegate : public platform::ApplicationDelegate {
 public:
  platform::ApplicationTerminateReply applicationShouldTerminate(platform::Application&) override {
    ++requests;
    if (AppTerminationRuntime::consumeApprovedTermination()) {
      ++approved;
      return platform::ApplicationTerminateReply::terminateNow;
    }
    if (!backendReady) return platform::ApplicationTerminateReply::terminateNow;
    if (AppTerminationRuntime::beginBackendCoordinatedTermination()) ++quitEvents;
    return platform::ApplicationTerminateReply::terminateCancel;
  }

  bool backendReady = true;
  int requests = 0;
  int approved = 0;
  int quitEvents = 0;
};

/// A running application with the handshake delegate and a backend
/// connection whose native calls are fed in as lines and answered through a
/// recording writer, as the backend host answers its backend.
class AppQuitMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.unset(quitParityVariable);
    AppTerminationRuntime::resetForTesting();
    freshApplication();
    auto connecting = client;
    auto handle = backend.stdinHandle();
    testing::onMain([connecting, handle]() -> platform::Async<void> { co_await connecting->connect(handle); });
  }
  void TearDown() override {
    auto closing = client;
    testing::onMain([closing]() -> platform::Async<void> { co_await closing->disconnect(); });
    AppTerminationRuntime::resetForTesting();
    platform::Application::install(nullptr);
  }

  /// A new, running application object with a new delegate; the handshake
  /// state is left as it is.
  void freshApplication() {
    application = std::make_shared<platform::HeadlessApplication>();
    delegate = std::make_shared<HandshakeDelegate>();
    platform::Application::install(application);
    application->setDelegate(delegate);
  }

  /// What the user's Quit does.
  void quitCommand() {
    testing::onMain([app = application]() -> platform::Async<void> {
      app->terminate();
      co_return;
    });
  }

  /// Calls "native:" + `method` with `params` (raw JSON; none when absent)
  /// and returns the answer written back.
  json::object backendCall(const std::string& method, const std::optional<std::string>& params = std::nullopt) {
    const std::string id = "call-" + std::to_string(++calls_);
    std::string line = R"({"id":")" + id + R"(","method":"native:)" + method + '"';
    if (params) line += R"(,"params":)" + *params;
    line += '}';
    auto target = client;
    EXPECT_TRUE(testing::onMain([target, line]() -> platform::Async<bool> {
      co_return co_await target->handleLineData(line);
    }));
    json::object answer;
    testing::runMainUntil([&] {
      for (const auto& frame : writer.frames()) {
        auto message = testing::parseJSON(frame).as_object();
        if (message.at("id") == id.c_str()) {
          answer = message;
          return true;
        }
      }
      return false;
    });
    return answer;
  }

  /// Lets the main loop run, moves the clock on by `duration` and lets the
  /// woken timers act.
  void advance(seconds duration) {
    platform::MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(20));
    clock.advance(duration);
    platform::MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(20));
  }

  static const json::value& successAnswer() {
    static const json::value answer = json::parse(R"({"value": true})");
    return answer;
  }

  pelmora::testing::LogCapture logs;
  platform::ManualClock clock;
  platform::testing::ScopedEnvironment environment;
  testing::ControlledWriter writer;
  testing::PipeBackend backend;
  std::shared_ptr<TovelStdioClient> client = TovelStdioClient::make("app-quit-test", writer.writer());
  std::shared_ptr<platform::HeadlessApplication> application;
  std::shared_ptr<HandshakeDelegate> delegate;

 private:
  int calls_ = 0;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(AppQuitMethodsTest, EachMethodIgnoresItsParamsAnswersTrueAndMovesTheHandshakeAsItSays) {
  environment.set(quitParityVariable, "menus");
  struct Case {
    const char* method;
    bool quitPending;    // the user's Quit waits for the backend before the call
    bool awaitingAfter;  // a fallback is armed after the call
    int generationStep;  // how far the call moves the fallback generation
    int quitEvents;      // "app:quit" events the call causes
    bool terminated;
  };
  const Case cases[] = {
      {"app.acknowledgePendingQuit", true, true, 1, 0, false},
      {"app.acknowledgePendingQuit", false, false, 0, 0, false},
      {"app.cancelPendingQuit", true, false, 1, 0, false},
      {"app.cancelPendingQuit", false, false, 1, 0, false},
      {"app.quit", true, false, 1, 0, true},
      {"app.quit", false, false, 1, 0, true},
      // The hook asks as the Quit command does: the delegate starts the
      // handshake, and while one is pending a second request is dropped.
      {"app.autotestRequestNativeQuit", false, true, 1, 1, false},
      {"app.autotestRequestNativeQuit", true, true, 0, 0, false},
  };
  const std::optional<std::string> paramsVariants[] = {
      std::nullopt, "{}", R"({"exitCode": 3, "junk": [1, {"a": null}]})", R"("text")", "[1, 2]", "null",
  };
  for (const auto& c : cases) {
    for (const auto& params : paramsVariants) {
      SCOPED_TRACE(std::string(c.method) + (c.quitPending ? " pending " : " idle ") + params.value_or("(absent)"));
      AppTerminationRuntime::resetForTesting();
      freshApplication();
      if (c.quitPending) quitCommand();
      ASSERT_EQ(AppTerminationRuntime::isAwaitingBackendApproval(), c.quitPending);
      const std::int64_t generation = AppTerminationRuntime::fallbackGeneration();
      const int eventsBefore = delegate->quitEvents;

      const json::object answer = backendCall(c.method, params);
      EXPECT_EQ(answer.if_contains("result") ? *answer.if_contains("result") : json::value(), successAnswer())
          << json::serialize(answer);
      EXPECT_EQ(AppTerminationRuntime::isAwaitingBackendApproval(), c.awaitingAfter);
      EXPECT_EQ(AppTerminationRuntime::fallbackGeneration() - generation, c.generationStep);
      EXPECT_EQ(delegate->quitEvents - eventsBefore, c.quitEvents);
      EXPECT_EQ(application->isTerminated(), c.terminated);
      EXPECT_EQ(delegate->approved, c.terminated ? 1 : 0);
    }
  }
}

TEST_F(AppQuitMethodsTest, TheNativeQuitHookWorksOnlyWhileTheParityVariableIsPresentReadAtEachCall) {
  struct Step {
    std::optional<std::string> variable;
    bool allowed;
  };
  const Step steps[] = {{std::nullopt, false}, {"", true}, {"scenario-7", true}, {std::nullopt, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.variable ? "'" + *step.variable + "'" : std::string("absent"));
    AppTerminationRuntime::resetForTesting();
    freshApplication();
    environment.set(quitParityVariable, step.variable);

    const json::object answer = backendCall("app.autotestRequestNativeQuit", R"({"force": true})");
    if (step.allowed) {
      EXPECT_EQ(answer.at("result"), successAnswer());
      EXPECT_EQ(delegate->quitEvents, 1);
      EXPECT_TRUE(AppTerminationRuntime::isAwaitingBackendApproval());
    } else {
      ASSERT_TRUE(answer.contains("error")) << json::serialize(answer);
      EXPECT_EQ(answer.at("error").at("message"), quitHookRefusal);
      EXPECT_FALSE(answer.contains("result"));
      // Refused before anything happened: no termination was asked for.
      EXPECT_EQ(delegate->requests, 0);
      EXPECT_EQ(AppTerminationRuntime::fallbackGeneration(), 0);
      EXPECT_FALSE(application->isTerminated());
    }
  }

  // Before the backend is ready the request goes through at once.
  AppTerminationRuntime::resetForTesting();
  freshApplication();
  delegate->backendReady = false;
  environment.set(quitParityVariable, "");
  EXPECT_EQ(backendCall("app.autotestRequestNativeQuit").at("result"), successAnswer());
  EXPECT_TRUE(application->isTerminated());
  EXPECT_EQ(delegate->quitEvents, 0);
}

TEST_F(AppQuitMethodsTest, AnAcknowledgementAtFourSecondsKeepsTheAppAliveUntilThirtyFourSeconds) {
  quitCommand();
  ASSERT_EQ(delegate->quitEvents, 1);
  advance(seconds(4));
  EXPECT_EQ(backendCall("app.acknowledgePendingQuit").at("result"), successAnswer());
  advance(seconds(1));  // the first deadline has passed
  advance(seconds(28));
  EXPECT_FALSE(application->isTerminated());  // 33 s after the request
  const std::string acknowledgeWarning(AppTerminationRuntime::acknowledgeTimeoutMessage);
  EXPECT_EQ(logs.count(platform::OSLogType::default_, acknowledgeWarning), 0u);
  advance(seconds(1));
  EXPECT_TRUE(application->isTerminated());  // 34 s: the completion fallback
  EXPECT_EQ(delegate->approved, 1);
  const std::string completionWarning(AppTerminationRuntime::completionTimeoutMessage);
  EXPECT_EQ(logs.count(platform::OSLogType::default_, completionWarning), 1u);
}

TEST_F(AppQuitMethodsTest, AfterACancelTheAppRunsOnAndTheNextQuitAsksTheBackendAgain) {
  quitCommand();
  EXPECT_EQ(backendCall("app.acknowledgePendingQuit").at("result"), successAnswer());
  EXPECT_EQ(backendCall("app.cancelPendingQuit").at("result"), successAnswer());
  advance(seconds(60));
  EXPECT_FALSE(application->isTerminated());
  EXPECT_EQ(delegate->requests, 1);  // the refused request is not retried

  quitCommand();
  EXPECT_EQ(delegate->quitEvents, 2);
  EXPECT_TRUE(AppTerminationRuntime::isAwaitingBackendApproval());
  EXPECT_EQ(backendCall("app.quit").at("result"), successAnswer());
  EXPECT_TRUE(application->isTerminated());
  EXPECT_EQ(delegate->approved, 1);
  advance(seconds(60));  // the disarmed fallback stays silent
  EXPECT_EQ(delegate->requests, 3);
}

TEST_F(AppQuitMethodsTest, TheFourMethodsAreRegisteredUnderTheirNamesWithTheirTypes) {
  using Table = NativeMethodRegistry::Table;
  const Table* methods = testing::onMain([]() -> platform::Async<const Table*> {
    co_return &NativeMethodRegistry::shared().methods;
  });
  EXPECT_TRUE(std::dynamic_pointer_cast<AppAcknowledgePendingQuitMethod>(methods->at("app.acknowledgePendingQuit")));
  EXPECT_TRUE(std::dynamic_pointer_cast<AppQuitMethod>(methods->at("app.quit")));
  EXPECT_TRUE(std::dynamic_pointer_cast<AppCancelPendingQuitMethod>(methods->at("app.cancelPendingQuit")));
  EXPECT_TRUE(std::dynamic_pointer_cast<AppAutotestRequestNativeQuitMethod>(
      methods->at("app.autotestRequestNativeQuit")));
}

}  // namespace tovel
