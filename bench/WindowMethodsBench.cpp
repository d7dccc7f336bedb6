// Window methods through the native-method registry: 10,000 "window.getBounds"
// and 10,000 "window.setBounds" calls on one managed window, on the main
// actor, as the backend's calls arrive (registry lookup, parameter reading,
// the manager's operation, the reply).
//
// Each iteration is one batch of 10,000 calls in one main-actor task; the
// calls-per-second figure is `items_per_second`. setBounds alternates
// between two frames so every call really moves and resizes the window. The
// window is made with "window.create" in private desktop folders in a
// temporary directory, on the headless screen.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace {

namespace json = boost::json;

constexpr std::int64_t callsPerBatch = 10'000;

/// Private desktop folders and the process identity, for one benchmark.
class MethodsBenchDesktop {
 public:
  MethodsBenchDesktop() {
    char pattern[] = "/tmp/tovel-window-methods-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return;
    folder_ = made;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      ::setenv(name, (folder_ / name).c_str(), 1);
    }
    if (!pelmora::ReverseDNS::unsafeCurrent) {
      pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse("com.example.window-methods-bench");
    }
    pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
    tovel::NodeBackendServiceSettings::install(tovel::NodeBackendServiceSettings());
  }
  ~MethodsBenchDesktop() {
    tovel::NodeBackendServiceSettings::install(std::nullopt);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  MethodsBenchDesktop(const MethodsBenchDesktop&) = delete;
  MethodsBenchDesktop& operator=(const MethodsBenchDesktop&) = delete;
  bool ready() const { return !folder_.empty(); }

 private:
  std::filesystem::path folder_;
};

/// Runs `work` as a main-actor task and waits for it; false when it did not
/// finish within a minute.
bool runOnMain(std::function<platform::Async<void>()> work) {
  bool done = false;
  bool* finished = &done;
  platform::Task<void> task(
      [work, finished]() -> platform::Async<void> {
        co_await work();
        *finished = true;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  return platform::MainRunLoop::runUntil([&] { return done; }, std::chrono::minutes(1));
}

/// `callsPerBatch` calls of `method`, the odd ones with `odd` and the even
/// ones with `even`; the first failure's description, if any, in `failure`.
platform::Async<void> callBatch(tovel::NativeMethodRegistry* registry, const char* method, const json::object* even,
                                const json::object* odd, std::optional<std::string>* failure) {
  try {
    for (std::int64_t call = 0; call < callsPerBatch; ++call) {
      const json::object* params = (call % 2 == 0) ? even : odd;
      json::value reply = co_await registry->execute(method, params, nullptr);
      benchmark::DoNotOptimize(reply);
    }
  } catch (const tovel::NativeMethodError& error) {
    *failure = error.localizedDescription();
  }
}

/// Stops the benchmark with `message` (kept for the report, which reads it
/// after the benchmark returns).
void skip(benchmark::State& state, std::string message) {
  static std::string kept;
  kept = std::move(message);
  state.SkipWithError(kept.c_str());
}

void runWindowMethodBatches(benchmark::State& state, const char* method, const char* evenParams,
                            const char* oddParams) {
  MethodsBenchDesktop desktop;
  if (!desktop.ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  tovel::NativeMethodRegistry registry;
  tovel::registerWindowMethods(registry);
  tovel::NativeMethodRegistry* shared = &registry;

  const json::object create = json::parse(R"({"id":"bench","width":1024,"height":768,"title":"Bench",
      "show":true})").as_object();
  const json::object* createParams = &create;
  std::optional<std::string> failure;
  std::optional<std::string>* failed = &failure;
  const bool created = runOnMain([shared, createParams, failed]() -> platform::Async<void> {
    try {
      json::value reply = co_await shared->execute("window.create", createParams, nullptr);
      benchmark::DoNotOptimize(reply);
    } catch (const tovel::NativeMethodError& error) {
      *failed = error.localizedDescription();
    }
  });
  if (!created || failure) {
    skip(state, failure ? "window.create failed: " + *failure : "window.create did not answer");
    return;
  }

  const json::object even = json::parse(evenParams).as_object();
  const json::object odd = json::parse(oddParams).as_object();
  const json::object* evenPointer = &even;
  const json::object* oddPointer = &odd;
  for (auto _ : state) {
    const bool finished = runOnMain([shared, method, evenPointer, oddPointer, failed]() -> platform::Async<void> {
      co_await callBatch(shared, method, evenPointer, oddPointer, failed);
    });
    if (!finished) {
      skip(state, std::string(method) + " did not answer");
      break;
    }
    if (failure) {
      skip(state, std::string(method) + " failed: " + *failure);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * callsPerBatch);

  runOnMain([]() -> platform::Async<void> {
    tovel::DynamicWindowManager::resetForTesting();
    co_return;
  });
}

void WindowGetBounds(benchmark::State& state) {
  runWindowMethodBatches(state, "window.getBounds", R"({"id":"bench"})", R"({"id":"bench"})");
}

void WindowSetBounds(benchmark::State& state) {
  runWindowMethodBatches(state, "window.setBounds", R"({"id":"bench","x":100,"y":80,"width":800,"height":600})",
                         R"({"id":"bench","x":120,"y":90,"width":840,"height":630})");
}

}  // namespace

BENCHMARK(WindowGetBounds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WindowSetBounds)->Unit(benchmark::kMillisecond)->UseRealTime();
