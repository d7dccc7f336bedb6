#pragma once
// What the benchmarks of native methods share: private desktop folders and
// the process identity for the whole run, and one method call through a
// registry on the main actor.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "BenchFolders.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel::bench {

/// Private desktop folders (under "/tmp/tovel-<name>-bench-…") and the
/// process identity "com.example.<name>-bench" in a production build, for
/// the whole run. When it ends, the standard user defaults (which keep the
/// folder they first read) write what they hold and are dropped, the folder
/// goes, and the desktop variables are as they were.
class BenchDesktop {
 public:
  explicit BenchDesktop(std::string_view name) : folder_(temporaryFolder("tovel-" + std::string(name) + "-bench")) {
    if (!ready()) return;
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      environment_.set(variable, (folder() / variable).string());
    }
    if (!pelmora::ReverseDNS::unsafeCurrent) {
      pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse("com.example." + std::string(name) + "-bench");
    }
    pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
    // The web views read the backend's service settings; there are none.
    NodeBackendServiceSettings::install(NodeBackendServiceSettings());
  }
  ~BenchDesktop() {
    if (!ready()) return;
    NodeBackendServiceSettings::install(std::nullopt);
    platform::UserDefaults::resetStandardUserDefaults();
  }
  BenchDesktop(const BenchDesktop&) = delete;
  BenchDesktop& operator=(const BenchDesktop&) = delete;

  bool ready() const { return folder_.has_value(); }
  /// The desktop's folder; empty when it could not be made.
  const std::filesystem::path& folder() const {
    static const std::filesystem::path none;
    return folder_ ? folder_->path() : none;
  }

 private:
  std::optional<platform::testing::TemporaryDirectory> folder_;
  platform::testing::ScopedEnvironment environment_;  // put back before the folder goes
};

/// Runs `method` with `params` through `registry` on the main actor; false
/// when it fails or does not answer within `limit`.
inline bool runNativeMethod(NativeMethodRegistry& registry, const char* method, const boost::json::object& params,
                            std::chrono::seconds limit) {
  NativeMethodRegistry* shared = &registry;
  const boost::json::object* arguments = &params;
  bool done = false;
  bool failed = false;
  bool* finished = &done;
  bool* failure = &failed;
  platform::Task<void> task(
      [shared, method, arguments, finished, failure]() -> platform::Async<void> {
        try {
          boost::json::value reply = co_await shared->execute(method, arguments, nullptr);
          benchmark::DoNotOptimize(reply);
        } catch (...) {
          *failure = true;
        }
        *finished = true;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  return platform::MainRunLoop::runUntil([&] { return done; }, limit) && !failed;
}

}  // namespace tovel::bench
