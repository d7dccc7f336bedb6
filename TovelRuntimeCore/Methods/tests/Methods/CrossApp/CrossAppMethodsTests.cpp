/*
 * Drives the crossApp native methods through a private registry and checks their answers, the
 * order of their parameter checks and what reaches the operations behind them. A recording double
 * is installed behind the methods, so a call travels from JSON parameters through the registry
 * into the double, which logs it and answers fixed values. The fixture gives the process a main
 * bundle identifier, which decides whether the controller methods act or refuse. Dispatching a
 * bootstrap bypasses the double: the last test starts a real helper process and reads the record
 * files it leaves.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "Methods/NativeMethodCalls.hpp"
#include "Platform/Events/SessionBusNotificationCenter.hpp"
#include "Platform/LaunchServices/ApplicationRegistry.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/CrossApp/CrossAppMethods.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/WorkspaceOpenRecords.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Stands for the session managers and the launch coordinator: records each
/// call with its arguments and answers with fixed values, or fails with
/// `failure` when one is set.
class RecordingCrossAppOperations final : public CrossAppMethodOperations {
 public:
  // The body is a coroutine, so an exception from record is carried by the returned Async and
  // rises where that is awaited.
  platform::Async<json::value> createBootstrap(json::object selector) override {
    record("createBootstrap", {selector});
    co_return json::parse(R"({"sessionToken":"boot","expiresAt":"2026-01-01T00:00:00Z"})");
  }
  platform::Async<void> startControllerSession() override {
    record("startControllerSession", {});
    // Nothing is awaited here; the co_return is what makes the function a coroutine that can
    // answer an Async<void>.
    co_return;
  }
  // An ordinary function unlike its neighbours, so a set failure is thrown straight at the caller.
  void stopControllerSession() override { record("stopControllerSession", {}); }
  platform::Async<json::value> sendRequest(json::object selector, json::object request,
                                           std::optional<std::string> expected) override {
    // An absent identifier is logged as null instead of being left out, so the entry keeps four
    // elements and a test can tell a dropped value from a passed one.
    record("sendRequest", {selector, request, expected ? json::value(*expected) : json::value(nullptr)});
    co_return json::parse(R"({"answer":"from app"})");
  }
  platform::Async<void> startSession(json::object metadata) override {
    record("startSession", {metadata});
    co_return;
  }
  platform::Async<std::string> startSelfSession(json::object metadata) override {
    record("startSelfSession", {metadata});
    // Only the bare token is answered; the registered flag next to it in the method's answer is
    // added by the method itself.
    co_return "self-token";
  }
  platform::Async<json::value> sendControllerRequest(json::object request) override {
    record("sendControllerRequest", {request});
    co_return json::parse(R"({"answer":"from controller"})");
  }
  platform::Async<void> stopSession() override {
    record("stopSession", {});
    co_return;
  }
  platform::Async<void> ensureBrokerRunning() override {
    record("ensureBrokerRunning", {});
    co_return;
  }

  /// Each call as [name, arguments...].
  json::array calls;
  // While set, each operation throws it as an execution failure, which tests see behind the prefix
  // "error: Execution failed: ".
  std::optional<std::string> failure;

 private:
  // Puts the name in front of the arguments and appends the entry before it looks at failure, so a
  // failing call is logged as well. For startSession with {"appId":"notes"} the entry is
  // ["startSession",{"appId":"notes"}]; without arguments it is an array holding the name alone.
  void record(const char* name, json::array arguments) {
    arguments.insert(arguments.begin(), json::value(name));
    calls.push_back(std::move(arguments));
    if (failure) throw NativeMethodError::executionFailed(*failure);
  }
};

/// The cross-app methods in a registry of their own, with recording
/// operations installed and the main bundle named by each test.
class CrossAppMethodsTest : public ::testing::Test {
 protected:
  CrossAppMethodsTest() {
    environment_.setDesktopFolders(dir_.path());
    registerCrossAppMethods(registry_);
    CrossAppMethodOperations::install(operations_);
  }
  // The operations are installed through a static, not in this fixture's registry, so they must be
  // cleared or a later test would still reach this test's double.
  ~CrossAppMethodsTest() override { CrossAppMethodOperations::install(nullptr); }

  // A failed call comes back as a string starting with "error: " instead of an exception, which is
  // why failures are compared like any other answer.
  json::value call(const std::string& method, std::string_view params) {
    return testing::callNativeMethodJSON(registry_, method, params);
  }

  void becomeApp(const std::optional<std::string>& identifier) {
    // The old bundle has to end before the new one is built. Assignment alone would construct the
    // new one first and destroy the old one afterwards, so the old teardown would run while the
    // new bundle is in force.
    bundle_.reset();
    // The counter gives each bundle its own directory, main-1, then main-2, so a test that changes
    // identity several times does not reuse files.
    bundle_ = std::make_unique<testing::ScopedMainBundle>(dir_ / ("main-" + std::to_string(++bundles_)), identifier);
  }

  // Declared before bundle_ so that it is destroyed after it: members go in reverse order, and the
  // bundles' directories lie inside this one.
  platform::testing::TemporaryDirectory dir_;
  platform::testing::ScopedEnvironment environment_;
  NativeMethodRegistry registry_;
  std::shared_ptr<RecordingCrossAppOperations> operations_ = std::make_shared<RecordingCrossAppOperations>();
  std::unique_ptr<testing::ScopedMainBundle> bundle_;
  int bundles_ = 0;
};

TEST_F(CrossAppMethodsTest, RegistersTheTenMethodsUnderTheirNames) {
  const std::vector<std::string> names{"crossApp.createBootstrap",       "crossApp.dispatchBootstrap",
                                       "crossApp.startControllerSession", "crossApp.stopControllerSession",
                                       "crossApp.startSession",           "crossApp.startSelfSession",
                                       "crossApp.sendControllerRequest",  "crossApp.stopSession",
                                       "crossApp.sendRequest",            "crossApp.ensureBroker"};
  // The equal count and the lookups below together prove that the set is exactly this list: an
  // extra method breaks the count, a missing one its lookup.
  EXPECT_EQ(registry_.methods.size(), names.size());
  for (const auto& name : names) {
    ASSERT_TRUE(registry_.methods.contains(name)) << name;
    EXPECT_EQ(registry_.methods.at(name)->name(), name);
  }
}

TEST_F(CrossAppMethodsTest, OnlyTheExplicitMainApplicationActsAsController) {
  const std::string bootstrapRefusal = "error: Execution failed: Only the main app can create cross-app bootstraps";
  const std::string controllerRefusal =
      "error: Execution failed: Only the main app can start a cross-app controller session";
  // A store app, an app that matched no identifier rule (the app model's
  // fallback kind is the main application, but it is no controller) and
  // one without identifier: refused before any parameter is read, and the
  // two maintenance methods answer true touching nothing.
  for (const std::optional<std::string>& identifier :
       {std::optional<std::string>("app.tovel.macos.notes"), std::optional<std::string>("a.b.notes"),
        std::optional<std::string>()}) {
    SCOPED_TRACE(identifier.value_or("<none>"));
    becomeApp(identifier);
    // Null parameters would also fail the selector check, so getting the refusal for them shows
    // that identity is tested first. The second step has a good selector and is refused all the
    // same.
    testing::runNativeMethodSteps(
        registry_, {
                       {"crossApp.createBootstrap", "null", bootstrapRefusal},
                       {"crossApp.createBootstrap", R"({"selector":{"appId":"notes"}})", bootstrapRefusal},
                       {"crossApp.startControllerSession", "null", controllerRefusal},
                       {"crossApp.stopControllerSession", "null", "true"},
                       {"crossApp.ensureBroker", R"({"anything":1})", "true"},
                   });
    EXPECT_TRUE(operations_->calls.empty()) << json::serialize(operations_->calls);
  }

  for (const std::string& identifier : {std::string("app.tovel.macos.main"), std::string("com.pelmora.tovel.macos.beta")}) {
    SCOPED_TRACE(identifier);
    becomeApp(identifier);
    // The double is shared by both rounds, so the first round's entries must go before the exact
    // comparison below.
    operations_->calls.clear();
    // A selector that is a string instead of an object gives the same message as a missing one.
    // The three methods after it take no input, so null or unknown parameters do not disturb them.
    testing::runNativeMethodSteps(
        registry_,
        {
            {"crossApp.createBootstrap", "null", "error: Invalid parameters: selector is required"},
            {"crossApp.createBootstrap", "{}", "error: Invalid parameters: selector is required"},
            {"crossApp.createBootstrap", R"({"selector":"appId"})", "error: Invalid parameters: selector is required"},
            {"crossApp.createBootstrap", R"({"selector":{"appId":"notes","projectId":"p"}})",
             R"({"sessionToken":"boot","expiresAt":"2026-01-01T00:00:00Z"})"},
            {"crossApp.startControllerSession", R"({"ignored":true})", R"({"registered":true})"},
            {"crossApp.stopControllerSession", "null", "true"},
            {"crossApp.ensureBroker", "null", "true"},
        });
    // The three rejected bootstraps leave no entry, and the ignored parameter of
    // startControllerSession is not handed on. Comparing the whole array also fixes the order of
    // the calls.
    EXPECT_EQ(operations_->calls, json::parse(R"([["createBootstrap",{"appId":"notes","projectId":"p"}],
        ["startControllerSession"],["stopControllerSession"],["ensureBrokerRunning"]])"));
  }
}

TEST_F(CrossAppMethodsTest, SessionMethodsReadTheirObjectsInOrderAndPassThemOn) {
  becomeApp("app.tovel.macos.notes");
  // Absent, null, string and array values count as a missing object, while an empty object counts
  // as present: with an empty selector, sendRequest goes on to complain about the request. The
  // selector is read first, so a call with just a request names the selector. An
  // expectedBundleIdentifier of 7 is no error but is treated as absent.
  testing::runNativeMethodSteps(
      registry_,
      {
          {"crossApp.startSession", "null", "error: Invalid parameters: session is required"},
          {"crossApp.startSession", "{}", "error: Invalid parameters: session is required"},
          {"crossApp.startSession", R"({"session":"token"})", "error: Invalid parameters: session is required"},
          {"crossApp.startSession", R"({"session":null})", "error: Invalid parameters: session is required"},
          {"crossApp.startSelfSession", R"({"session":[1]})", "error: Invalid parameters: session is required"},
          {"crossApp.sendControllerRequest", R"({"request":"x"})", "error: Invalid parameters: request is required"},
          {"crossApp.sendRequest", "null", "error: Invalid parameters: selector is required"},
          {"crossApp.sendRequest", R"({"request":{}})", "error: Invalid parameters: selector is required"},
          {"crossApp.sendRequest", R"({"selector":{}})", "error: Invalid parameters: request is required"},
          {"crossApp.startSession", R"({"session":{"sessionToken":"t","appId":"notes"}})", R"({"registered":true})"},
          {"crossApp.startSelfSession", R"({"session":{"bundleIdentifier":"app.tovel.macos.notes"}})",
           R"({"registered":true,"sessionToken":"self-token"})"},
          {"crossApp.sendControllerRequest", R"({"request":{"op":"ping"}})", R"({"answer":"from controller"})"},
          {"crossApp.sendRequest", R"({"selector":{"sessionToken":"t"},"request":{"op":1},"expectedBundleIdentifier":7})",
           R"({"answer":"from app"})"},
          {"crossApp.sendRequest",
           R"({"selector":{"sessionToken":"t"},"request":{"op":2},"expectedBundleIdentifier":"app.x"})",
           R"({"answer":"from app"})"},
          {"crossApp.stopSession", R"({"whatever":[]})", "true"},
      });
  // Entries exist only for the calls that passed their checks. The 7 has become null, the string
  // arrived as it was, and stopSession's parameters were dropped.
  EXPECT_EQ(operations_->calls, json::parse(R"([
      ["startSession",{"sessionToken":"t","appId":"notes"}],
      ["startSelfSession",{"bundleIdentifier":"app.tovel.macos.notes"}],
      ["sendControllerRequest",{"op":"ping"}],
      ["sendRequest",{"sessionToken":"t"},{"op":1},null],
      ["sendRequest",{"sessionToken":"t"},{"op":2},"app.x"],
      ["stopSession"]])"));

  // A failed operation's error reaches the caller unchanged.
  operations_->failure = "No controller endpoint is currently registered";
  EXPECT_EQ(call("crossApp.sendControllerRequest", R"({"request":{}})"),
            json::value("error: Execution failed: No controller endpoint is currently registered"));
  // The same holds for an operation without a value: its error takes the place of the usual true.
  EXPECT_EQ(call("crossApp.stopSession", "null"),
            json::value("error: Execution failed: No controller endpoint is currently registered"));
}

TEST_F(CrossAppMethodsTest, DispatchBootstrapChecksItsParametersInOrder) {
  becomeApp("app.tovel.macos.main");
  const std::string missingApp = "error: Invalid parameters: bundleIdentifier is required";
  const std::string missingURL = "error: Invalid parameters: url is required";
  // The process number makes it unlikely that an application with this identifier is registered.
  const std::string absent = "com.example.absent." + std::to_string(::getpid());
  // The identifier is checked before the URL, and both before the application is looked up, so
  // a.b.c need not exist for the URL steps. Empty strings and wrong types count as missing. The
  // last two steps differ only in requireRunning: true stops at the running check, while the
  // string goes on to resolving the bundle.
  testing::runNativeMethodSteps(
      registry_,
      {
          {"crossApp.dispatchBootstrap", "null", missingApp},
          {"crossApp.dispatchBootstrap", "{}", missingApp},
          {"crossApp.dispatchBootstrap", R"({"bundleIdentifier":"","url":"x-test:a"})", missingApp},
          {"crossApp.dispatchBootstrap", R"({"bundleIdentifier":5,"url":"x-test:a"})", missingApp},
          {"crossApp.dispatchBootstrap", R"({"bundleIdentifier":"a.b.c"})", missingURL},
          {"crossApp.dispatchBootstrap", R"({"bundleIdentifier":"a.b.c","url":""})", missingURL},
          {"crossApp.dispatchBootstrap", R"({"bundleIdentifier":"a.b.c","url":3})", missingURL},
          {"crossApp.dispatchBootstrap", R"({"bundleIdentifier":"a.b.c","url":"has space:x"})", missingURL},
          // A URL that would reach the app as something other than one URL.
          {"crossApp.dispatchBootstrap", R"({"bundleIdentifier":"a.b.c","url":"relative/path"})", missingURL},
          {"crossApp.dispatchBootstrap", R"({"bundleIdentifier":"a.b.c","url":"--help"})", missingURL},
          {"crossApp.dispatchBootstrap",
           R"({"bundleIdentifier":")" + absent + R"(","url":"x-test:a","requireRunning":true})",
           "error: Execution failed: Live inspection requires the app to already be running. Build and launch " +
               absent + " before inspecting it."},
          // Not a Boolean: false, so the app would be started; it is not registered.
          {"crossApp.dispatchBootstrap",
           R"({"bundleIdentifier":")" + absent + R"(","url":"x-test:a","requireRunning":"yes"})",
           "error: Execution failed: Failed to resolve app URL for bundle identifier: " + absent},
      });
  EXPECT_TRUE(operations_->calls.empty());
}

TEST_F(CrossAppMethodsTest, DispatchBootstrapStartsTheTargetInTheBackgroundThenReachesItsRunningCopy) {
  // Any app may dispatch: a store app hands the bootstrap to a registered
  // app over a private session bus.
  becomeApp("app.tovel.macos.notes");
  environment_.set("XDG_RUNTIME_DIR", (dir_ / "runtime").string());
  fs::create_directories(dir_ / "runtime");
  // create_directories leaves the mode to the umask, while a runtime directory has to be open to
  // its owner alone; permissions replaces the mode by default, so owner_all takes the other bits
  // away.
  fs::permissions(dir_ / "runtime", fs::perms::owner_all);
  fs::create_directories(dir_ / "records");
  // Names the folder where the helper leaves its records; it is set before the launch so that the
  // child can inherit it.
  environment_.set("TOVEL_TEST_OPEN_RECORDS", (dir_ / "records").string());
  auto bus = std::make_shared<platform::SessionBusNotificationCenter>();
  platform::DistributedNotificationCenter::install(bus);

  const std::string target = "com.example.hello." + std::to_string(::getpid());
  const fs::path bundle = dir_ / "Hello.app";
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::copy_file(TOVEL_WORKSPACE_OPEN_TARGET, bundle / "Contents" / "MacOS" / "Hello");
  // The stream is a temporary that closes at the end of this statement, so the property list is
  // complete on disk before the bundle is registered.
  std::ofstream(bundle / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>"
      << target << "</string><key>CFBundleExecutable</key><string>Hello</string></dict></plist>\n";
  platform::ApplicationRegistry::registerApplication(bundle);

  const std::string url = "tovel-hello://cross-app/bootstrap?token=abc&expiresAt=2026-01-01T00%3A00%3A00Z";
  // requireRunning is absent and counts as false, so a target that is not running gets started.
  EXPECT_EQ(call("crossApp.dispatchBootstrap",
                 R"({"bundleIdentifier":")" + target + R"(","url":")" + url + R"("})"),
            json::value(true));
  const std::optional<std::string> launch = platform::testing::awaitLaunchRecord(dir_ / "records");
  ASSERT_TRUE(launch);
  // The record's name carries the process number after its first seven characters; the open record
  // further down is found by that number.
  const pid_t pid = std::stoi(launch->substr(7));
  const auto started = platform::testing::awaitOpenRecordLines(dir_ / "records" / *launch);
  ASSERT_TRUE(started);
  // The URL is one argument, after the background argument; nothing else.
  std::vector<std::string> arguments;
  for (const auto& line : *started) {
    if (line.starts_with("arg ") || line.starts_with("url ")) arguments.push_back(line);
  }
  // The URL shows up as a raw argument and again as a URL, with its ampersand and %3A untouched,
  // so nothing on the way split or decoded it.
  EXPECT_EQ(arguments, (std::vector<std::string>{"arg --tovel-suppress-startup-activation", "arg " + url, "url " + url}));

  // Running now: with requireRunning the URL reaches it as an open request,
  // without activation.
  EXPECT_EQ(call("crossApp.dispatchBootstrap",
                 R"({"bundleIdentifier":")" + target + R"(","url":"tovel-hello://again","requireRunning":true})"),
            json::value(true));
  // The file name holds the first launch's process number, so it appears only if the copy already
  // running took the URL. The process is killed before the ASSERT below, because a failed ASSERT
  // leaves the function at once and the helper would go on running.
  const auto request =
      platform::testing::awaitOpenRecordLines(dir_ / "records" / ("open-" + std::to_string(pid) + "-1"));
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, (std::vector<std::string>{"activates 0", "url tovel-hello://again"}));
  platform::DistributedNotificationCenter::install(nullptr);
  EXPECT_TRUE(operations_->calls.empty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
