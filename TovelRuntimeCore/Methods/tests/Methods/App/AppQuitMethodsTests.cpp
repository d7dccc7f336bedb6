#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "TovelRuntimeCore/AppHost/AppTerminationRuntime.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethods.hpp"
#include "TovelRuntimeCore/Methods/App/AppQuitMethods.hpp"
#include "TovelRuntimeCore/Methods/App/AppRelaunchController.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "Backend/BackendTestSupport.hpp"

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
/// recording writer, as the backend host answers its backend. The calls
/// reach the process's registry, which holds the app family.
class AppQuitMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::onMain([]() -> platform::Async<void> {
      registerAppMethods(NativeMethodRegistry::shared());
      co_return;
    });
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

  /// Moves the clock on by `duration` once the armed fallback (if any) is
  /// asleep, then lets the woken fallback act.
  void advance(seconds duration) {
    testing::runMainUntil([&] {
      return clock.pendingSleeperCount() == (AppTerminationRuntime::isAwaitingBackendApproval() ? 1u : 0u);
    });
    clock.advance(duration);
    // The woken fallback was queued on the main actor before this job.
    testing::onMain([]() -> platform::Async<void> { co_return; });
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

TEST_F(AppQuitMethodsTest, TheQuitExitAndRelaunchMethodsAreRegisteredUnderTheirNamesWithTheirTypes) {
  using Table = NativeMethodRegistry::Table;
  const Table* methods = testing::onMain([]() -> platform::Async<const Table*> {
    co_return &NativeMethodRegistry::shared().methods;
  });
  EXPECT_TRUE(std::dynamic_pointer_cast<AppAcknowledgePendingQuitMethod>(methods->at("app.acknowledgePendingQuit")));
  EXPECT_TRUE(std::dynamic_pointer_cast<AppQuitMethod>(methods->at("app.quit")));
  EXPECT_TRUE(std::dynamic_pointer_cast<AppCancelPendingQuitMethod>(methods->at("app.cancelPendingQuit")));
  EXPECT_TRUE(std::dynamic_pointer_cast<AppAutotestRequestNativeQuitMethod>(
      methods->at("app.autotestRequestNativeQuit")));
  EXPECT_TRUE(std::dynamic_pointer_cast<AppExitMethod>(methods->at("app.exit")));
  EXPECT_TRUE(std::dynamic_pointer_cast<AppRelaunchMethod>(methods->at("app.relaunch")));
}

namespace TOVEL_UNITY_ID {

/// What the process end saw: the codes it was given, and the steps that ran
/// before it, in order.
struct ProcessEndRecord {
  std::vector<std::string> events;
};

std::shared_ptr<ProcessEndRecord> processEndRecord() {
  static auto record = [] {
    auto made = std::make_shared<ProcessEndRecord>();
    AppTerminationRuntime::addStepBeforeProcessEnd([made] { made->events.push_back("step"); });
    return made;
  }();
  return record;
}

/// The quit fixture with a process end that records and returns, and a
/// relaunch controller with nothing scheduled.
class AppRelaunchMethodsTest : public AppQuitMethodsTest {
 protected:
  void SetUp() override {
    AppQuitMethodsTest::SetUp();
    AppRelaunchController::shared().resetForTesting();
    processEndRecord()->events.clear();
    AppTerminationRuntime::setProcessEnd(
        [record = processEndRecord()](int code) { record->events.push_back("end " + std::to_string(code)); });
  }
  void TearDown() override {
    AppRelaunchController::shared().resetForTesting();
    platform::ProcessInfo::setArguments({});
    platform::Bundle::setMain(nullptr);
    AppQuitMethodsTest::TearDown();
  }

  /// Installs a main bundle in `folder` whose executable is "App", or one
  /// without an executable.
  std::string installMainBundle(const std::filesystem::path& folder, bool withExecutable) {
    const auto app = folder / (withExecutable ? "App.app" : "Bare.app");
    std::filesystem::create_directories(app / "Contents" / "MacOS");
    std::ofstream(app / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << (withExecutable ? "<key>CFBundleExecutable</key><string>App</string>" : "") << "</dict></plist>\n";
    if (withExecutable) std::ofstream(app / "Contents" / "MacOS" / "App") << "#!/bin/sh\n";
    platform::Bundle::setMain(platform::Bundle::withPath(app));
    return (app / "Contents" / "MacOS" / "App").string();
  }

  static std::string errorText(const json::object& answer) {
    const auto* error = answer.if_contains("error");
    return error ? std::string(error->at("message").as_string()) : std::string();
  }

  platform::testing::TemporaryDirectory folder;
};

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::int64_t realtimeNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

/// Waits (up to `limit`) until `condition` holds.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

/// Whether a child of this process sleeps in a session of its own: a
/// relaunch that waits for this process to end.
bool hasWaitingRelaunchChild() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = readWhole(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    long parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    if (parent == ::getpid() && state == 'S' && std::to_string(session) == entry.path().filename().string()) {
      return true;
    }
  }
  return false;
}

}  // namespace TOVEL_UNITY_ID

TEST_F(AppRelaunchMethodsTest, ARelaunchTakesItsProgramAndArgumentsFromTheParamsOrTheProcessAndRefusesBadOnes) {
  platform::ProcessInfo::setArguments({"/opt/app/bin/app", "--flag", "two words"});
  const std::string bundleExecutable = installMainBundle(folder.path(), true);
  const std::vector<std::string> inherited{"--flag", "two words"};
  struct Case {
    std::optional<std::string> params;
    std::optional<ScheduledAppRelaunch> scheduled;  // none: refused with `error`
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, ScheduledAppRelaunch{bundleExecutable, inherited}, ""},
      {"{}", ScheduledAppRelaunch{bundleExecutable, inherited}, ""},
      {R"({"execPath": "/usr/bin/env"})", ScheduledAppRelaunch{"/usr/bin/env", {}}, ""},
      {R"({"execPath": "/usr/bin/env", "args": ["a", "b c"]})", ScheduledAppRelaunch{"/usr/bin/env", {"a", "b c"}}, ""},
      {R"({"args": ["x"]})", ScheduledAppRelaunch{bundleExecutable, {"x"}}, ""},
      {R"({"args": []})", ScheduledAppRelaunch{bundleExecutable, {}}, ""},
      // An empty path falls back but still drops the inherited arguments.
      {R"({"execPath": ""})", ScheduledAppRelaunch{bundleExecutable, {}}, ""},
      {R"({"execPath": 3})", std::nullopt, "Invalid parameters: execPath must be a string"},
      {R"({"execPath": null})", std::nullopt, "Invalid parameters: execPath must be a string"},
      {R"({"execPath": 3, "args": [1]})", std::nullopt, "Invalid parameters: execPath must be a string"},
      {R"({"args": ["a", 1]})", std::nullopt, "Invalid parameters: args must be an array of strings"},
      {R"({"args": "a"})", std::nullopt, "Invalid parameters: args must be an array of strings"},
      {R"({"args": null})", std::nullopt, "Invalid parameters: args must be an array of strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.value_or("(absent)"));
    AppRelaunchController::shared().resetForTesting();
    const json::object answer = backendCall("app.relaunch", c.params);
    EXPECT_EQ(errorText(answer), c.error);
    if (c.scheduled) {
      EXPECT_EQ(answer.at("result"), successAnswer());
    }
    const auto scheduled = AppRelaunchController::shared().scheduledRequests();
    EXPECT_EQ(scheduled, c.scheduled ? std::vector{*c.scheduled} : std::vector<ScheduledAppRelaunch>{});
  }

  // The fallbacks after the bundle: the first argument, then the refusal.
  installMainBundle(folder.path(), false);
  AppRelaunchController::shared().resetForTesting();
  EXPECT_EQ(backendCall("app.relaunch").at("result"), successAnswer());
  platform::ProcessInfo::setArguments({"", "x"});
  EXPECT_EQ(errorText(backendCall("app.relaunch", R"({"args": ["y"]})")),
            "Execution failed: Failed to resolve executable path for relaunch");
  EXPECT_EQ(backendCall("app.relaunch", R"({"execPath": "/bin/true"})").at("result"), successAnswer());
  const std::vector<ScheduledAppRelaunch> both{{"/opt/app/bin/app", inherited}, {"/bin/true", {}}};
  EXPECT_EQ(AppRelaunchController::shared().scheduledRequests(), both);
}

TEST_F(AppRelaunchMethodsTest, ExitRunsTheStepsThenEndsWithItsCodeWithoutATerminationRequest) {
  struct Case {
    std::optional<std::string> params;
    int code;
  };
  const Case cases[] = {
      {std::nullopt, 0},
      {R"({"exitCode": 3})", 3},
      {R"({"exitCode": 3.0})", 3},
      {R"({"exitCode": -1})", -1},
      {R"({"exitCode": 2147483647})", 2147483647},
      {R"({"exitCode": "3"})", 0},
      {R"({"exitCode": 3.5})", 0},
      {R"({"exitCode": 2147483648})", 0},
      {R"({"exitCode": true})", 0},
      {R"([3])", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.value_or("(absent)"));
    processEndRecord()->events.clear();
    const json::object answer = backendCall("app.exit", c.params);
    EXPECT_EQ(processEndRecord()->events, (std::vector<std::string>{"step", "end " + std::to_string(c.code)}));
    EXPECT_EQ(answer.at("result"), successAnswer());  // only because this end returns
    EXPECT_EQ(delegate->requests, 0);
    EXPECT_FALSE(application->isTerminated());
  }
}

TEST_F(AppRelaunchMethodsTest, AProgramThatCannotStartIsLoggedWithItsPathAndTheExitGoesOn) {
  const std::string missing[] = {(folder.path() / "no-such-program").string(), "tovel-no-such-program-on-path",
                                 folder.path().string()};
  for (const auto& path : missing) {
    SCOPED_TRACE(path);
    AppRelaunchController::shared().resetForTesting();
    processEndRecord()->events.clear();
    const auto before = logs.records().size();
    EXPECT_EQ(backendCall("app.relaunch", R"({"execPath": )" + json::serialize(json::string(path)) + "}")
                  .at("result"),
              successAnswer());
    EXPECT_EQ(backendCall("app.exit", R"({"exitCode": 4})").at("result"), successAnswer());
    EXPECT_EQ(processEndRecord()->events, (std::vector<std::string>{"step", "end 4"}));
    const auto records = logs.records();
    std::vector<std::string> failures;
    for (auto index = before; index < records.size(); ++index) {
      if (records[index].text.find("Failed to schedule app relaunch") != std::string::npos) {
        EXPECT_EQ(records[index].type, platform::OSLogType::error);
        failures.push_back(records[index].text);
      }
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.front().find(path), std::string::npos) << failures.front();
  }
}

TEST_F(AppRelaunchMethodsTest, ARelaunchStartsOnlyAfterThisProcessHasEndedInItsOwnSessionWithOnlyTheStandardStreams) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The helper process runs this test again up to its statement: the
  // folder both see is named after the test process.
  const auto shared = [](pid_t testProcess) {
    return std::filesystem::temp_directory_path() / ("tovel-relaunch-" + std::to_string(testProcess));
  };
  std::filesystem::remove_all(shared(::getpid()));
  std::filesystem::create_directories(shared(::getpid()));
  // The relaunched shell records its descriptors first (listed by a
  // background child, so that no redirection of its own shows), then whether the
  // helper's lock is free, its own $0 and $1, its blocked and ignored
  // signals, whether it leads its session, and when it started.
  const auto relaunchParams = [](const std::filesystem::path& where) {
    const std::string script =
        "started=$(date +%s%N); ls /proc/$$/fd > '" + (where / "fds").string() + "' & wait $!; exec 9>'" +
        (where / "lock").string() +
        "'; if flock -n 9; then lock=free; else lock=held; fi; "
        "signals=$(grep -E '^Sig(Blk|Ign):' /proc/$$/status | tr -s '\\t\\n' '  '); "
        "session=$(cut -d' ' -f6 /proc/$$/stat); "
        "printf '%s\\n%s\\n%s\\n%s\\n%s\\n%s\\n' \"$lock\" \"$0\" \"$1\" \"$signals\" "
        "\"$([ \"$session\" = $$ ] && echo leader)\" \"$started\" > '" + (where / "result.tmp").string() +
        "'; mv '" + (where / "result.tmp").string() + "' '" + (where / "result").string() + "'";
    json::object params;
    params["execPath"] = "sh";
    params["args"] = json::array{"-c", json::string(script), "zero word", "it's \"one\""};
    return json::serialize(params);
  };

  EXPECT_EXIT(
      {
        std::filesystem::remove_all(shared(::getpid()));  // made as this run of the test began
        const auto where = shared(::getppid());
        // What a fork must not hand on: a descriptor without close-on-exec
        // holding a lock, an ignored and a blocked signal.
        const int held = ::open((where / "lock").c_str(), O_CREAT | O_WRONLY, 0600);
        if (held < 0 || ::flock(held, LOCK_EX) != 0) ::_exit(10);
        ::signal(SIGPIPE, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        AppTerminationRuntime::setProcessEnd([where](int code) {
          // Linger until the relaunch waits, so one that did not wait would
          // have started by now.
          if (!waitFor(hasWaitingRelaunchChild, std::chrono::seconds(10))) ::_exit(11);
          std::ofstream(where / "ended") << realtimeNanoseconds();
          ::_exit(code);
        });
        // A program that cannot start is skipped; the next one still starts.
        const json::string missingProgram((where / "missing").string());
        if (!backendCall("app.relaunch", R"({"execPath": )" + json::serialize(missingProgram) + "}")
                 .contains("result")) {
          ::_exit(12);
        }
        if (!backendCall("app.relaunch", relaunchParams(where)).contains("result")) ::_exit(13);
        backendCall("app.exit", R"({"exitCode": 3})");
        ::_exit(14);
      },
      ::testing::ExitedWithCode(3), "");

  const auto where = shared(::getpid());
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(where / "result"); })) << "the relaunch never ran";
  std::istringstream lines(readWhole(where / "result"));
  std::vector<std::string> fields;
  for (std::string line; std::getline(lines, line);) fields.push_back(line);
  ASSERT_EQ(fields.size(), 6u) << readWhole(where / "result");
  EXPECT_EQ(fields[0], "free");
  EXPECT_EQ(fields[1], "zero word");
  EXPECT_EQ(fields[2], "it's \"one\"");
  EXPECT_EQ(fields[3], "SigBlk: 0000000000000000 SigIgn: 0000000000000000 ");
  EXPECT_EQ(fields[4], "leader");
  EXPECT_GT(std::stoll(fields[5]), std::stoll(readWhole(where / "ended")));
  EXPECT_EQ(readWhole(where / "fds"), "0\n1\n2\n");
  std::filesystem::remove_all(where);
}

}  // namespace tovel
