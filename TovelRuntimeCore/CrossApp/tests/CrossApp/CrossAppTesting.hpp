#pragma once
// What the cross-app tests share: a private XPC folder, the main
// application's identity, this process named by a test code identity (every
// connection here has this process at both ends), this process's bundle,
// the real session broker served in process (its installed executable a
// link to this test's program, so that clients take this process for the
// broker), and a backend standing in for the app's, whose requests the test
// answers.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/json.hpp>

#include "Backend/BackendTestSupport.hpp"
#include "LinkBroker/BrokerListener.hpp"
#include "LinkBroker/BrokerService.hpp"
#include "LinkBroker/PeerIdentity.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/ProcessIdentity.hpp"
#include "Platform/Security/CodeIdentity.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/CrossApp/BrokerServiceName.hpp"
#include "TovelRuntimeCore/CrossApp/LinkBrokerLauncher.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelTesting/AppBundleTesting.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel::testing {

inline constexpr const char* kCrossAppMainIdentity = "app.tovel.macos.main";

/// The text of a failure: a native-method error's description, else `what()`.
template <class F>
std::string crossAppFailure(F&& run) {
  try {
    run();
  } catch (const NativeMethodError& error) {
    return error.localizedDescription();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no failure>";
}

/// Runs `operation` (an `Async`-returning callable) on the main actor to its
/// end while the main loop runs.
template <class F>
auto onMainActor(F operation) {
  return platform::testing::runOnMainActor(std::move(operation));
}

/// Starts `operation` in a task on the main actor.
template <class T, class F>
platform::Task<T> started(F operation) {
  return platform::Task<T>(std::move(operation), platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}
/// The value of `task`, or the text of its failure after "error: ".
template <class T>
std::string outcome(const platform::Task<T>& task) {
  try {
    if constexpr (std::is_void_v<T>) {
      platform::MainRunLoop::waitFor(task);
      return "ok";
    } else if constexpr (std::is_same_v<T, std::string>) {
      return platform::MainRunLoop::waitFor(task);
    } else {
      return boost::json::serialize(platform::MainRunLoop::waitFor(task));
    }
  } catch (const NativeMethodError& error) {
    return "error: " + error.localizedDescription();
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

class CrossAppTest : public ::testing::Test {
 protected:
  CrossAppTest() {
    environment.set("XDG_RUNTIME_DIR", runtime.path().string());
    environment.set("XDG_DATA_HOME", data.path().string());
    savedMainApp = pelmora::ReverseDNS::unsafeMainApp;
    savedFlavor = pelmora::BuildFlavor::unsafeCurrent;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse(kCrossAppMainIdentity);
    pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
    platform::installCodeIdentityProvider(provider);
    platform::Bundle::setMain(platform::Bundle::withPath(mainBundle.root()));
    nameSelf(kCrossAppMainIdentity);
    installBrokerExecutable(selfExecutable());
  }
  ~CrossAppTest() override {
    if (brokerListener) brokerListener->cancel();
    if (backendConnected) onMainActor([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
    platform::Bundle::setMain(nullptr);
    platform::installCodeIdentityProvider(nullptr);
    pelmora::BuildFlavor::unsafeCurrent = savedFlavor;
    pelmora::ReverseDNS::unsafeMainApp = savedMainApp;
  }

  /// Names this process `identifier` (absent: no identifier), with the
  /// validity given, and `executable` as its main executable.
  void nameSelf(std::optional<std::string> identifier, bool validAtStandard = true, bool validAtStrict = true,
                std::optional<std::filesystem::path> executable = std::nullopt) {
    provider->nameProcess(self(), {{std::move(identifier), std::nullopt, executable ? executable : selfExecutable()},
                                   validAtStandard,
                                   validAtStrict});
  }
  static platform::ProcessIdentity self() { return platform::identifyProcess(::getpid(), ::getuid(), ::getgid()); }
  static std::filesystem::path selfExecutable() { return std::filesystem::canonical("/proc/self/exe"); }

  /// Makes the broker's installed executable, the one clients take the
  /// broker's listener for, a link to `program`.
  static void installBrokerExecutable(const std::filesystem::path& program) {
    const std::filesystem::path installed = LinkBrokerLauncher::installedExecutable();
    std::filesystem::create_directories(installed.parent_path());
    std::filesystem::remove(installed);
    std::filesystem::create_symlink(program, installed);
  }

  /// Serves the session broker at its service name.
  void startBroker() {
    brokerService = std::make_shared<linkbroker::BrokerService>(
        std::make_shared<linkbroker::CodeIdentityPeerReader>(linkbroker::BrokerLogSink{}, "Production"));
    brokerListener.emplace(brokerService, brokerServiceName());
  }

  /// Connects the shared backend client to a pipe the test reads.
  void connectBackend() {
    onMainActor([handle = backend.stdinHandle()]() -> platform::Async<void> {
      co_await TovelIPC::nodeStdio()->connect(handle);
    });
    backendConnected = true;
  }

  /// The next request the backend received.
  boost::json::object nextBackendRequest() {
    const auto lines = backend.sink.waitForLines(seenLines + 1);
    return boost::json::parse(lines[seenLines++]).as_object();
  }
  /// How many lines the backend has received so far (main loop not run).
  std::size_t backendLines() const { return backend.sink.lines().size(); }

  /// Answers `request` with the result {"json": json}.
  void answer(const boost::json::object& request, const std::string& json) {
    boost::json::object reply{
        {"jsonrpc", "2.0"}, {"id", request.at("id")}, {"result", boost::json::object{{"json", json}}}};
    std::string line = boost::json::serialize(reply);
    onMainActor([line]() -> platform::Async<void> { (void)co_await TovelIPC::nodeStdio()->handleLineData(line); });
  }

  platform::testing::TemporaryDirectory runtime;
  platform::testing::TemporaryDirectory data;
  platform::testing::ScopedEnvironment environment;
  pelmora::testing::LogCapture log{kCrossAppMainIdentity};
  std::optional<pelmora::ReverseDNS> savedMainApp;
  std::optional<pelmora::BuildFlavor> savedFlavor;
  std::shared_ptr<platform::NamedCodeIdentityProvider> provider =
      std::make_shared<platform::NamedCodeIdentityProvider>();
  platform::testing::FixtureAppBundle mainBundle{"Main", kCrossAppMainIdentity};
  std::shared_ptr<linkbroker::BrokerService> brokerService;
  std::optional<linkbroker::BrokerListener> brokerListener;
  PipeBackend backend;
  bool backendConnected = false;
  std::size_t seenLines = 0;
};

}  // namespace tovel::testing
