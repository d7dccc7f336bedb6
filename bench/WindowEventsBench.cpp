// Window events with a real node backend (fixtures/window-events-backend.js):
// what one event costs the main actor (the emitting call only; encoding and
// writing happen off it), and how many events per second reach the backend
// in a burst of 10,000 "resize"/"resized" pairs, with the backend checking
// that every event arrived, in order.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "BackendOutputPump.hpp"
#include "BenchFolders.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Process/FileHandle.hpp"
#include "Platform/Process/Process.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"

namespace {

const std::string fixtures = TOVEL_BENCH_FIXTURES;

/// A sample development app in a temporary folder, with the per-user
/// folders pointed inside it, so that nothing the windows save reaches the
/// user's own settings.
void becomeSampleApp() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::filesystem::path& folder = tovel::bench::runFolder("window-events-bench");
  if (folder.empty()) return;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "HOME"}) {
    ::setenv(name, (folder / name).c_str(), 1);
  }
  const auto app = folder / "Sample.app";
  std::filesystem::create_directories(app / "Contents" / "Resources" / "tovel-runtime");
  std::ofstream(app / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>app.tovel.macos.store.sample</string></dict></plist>\n";
  std::ofstream(app / "Contents" / "Resources" / "tovel-runtime" / ".devserverhost") << "http://localhost:5173";
  platform::Bundle::setMain(platform::Bundle::withPath(app));
  pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::development;
  pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
}

/// The runtime's backend connection joined to the benchmark's node backend,
/// and one managed window whose events it sends.
class EventsHost {
 public:
  EventsHost() {
    becomeSampleApp();
    if (!pelmora::ReverseDNS::unsafeCurrent) {
      pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse("com.example.window-events-bench");
    }
    bench::routeDoneReports(report_);
    backend_.emplace(tovel::TovelIPC::nodeStdio(), fixtures + "/window-events-backend.js");

    tovel::DynamicWindowConfiguration configuration;
    configuration.id = "bench";
    configuration.frame = platform::CGRect(100, 100, 800, 600);
    configuration.styleMask = platform::WindowStyleMask::titled | platform::WindowStyleMask::resizable;
    window_ = tovel::DynamicWindow::make(configuration);
  }

  ~EventsHost() {
    window_.reset();
    backend_.reset();
    tovel::TovelIPCWebViewBridge::shared().setBackendMessageRouter({});
  }

  /// Tells the backend how many events the next run sends.
  void expect(int count) {
    bench::startRun(*report_, tovel::TovelIPC::nodeStdio(), "bench:expect",
                    "{\"count\":" + std::to_string(count) + "}");
  }

  /// `pairs` "resize"/"resized" pairs from the main thread; the seconds the
  /// emitting calls took.
  double emitPairs(int pairs) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < pairs; ++i) {
      const tovel::WindowEventRect frame{i, 100, 800, 600};
      const tovel::WindowEventRect content{i, 128, 800, 572};
      tovel::emitWindowEvent("resize", *window_, {.frame = frame, .content = content});
      tovel::emitWindowEvent("resized", *window_, {.frame = frame, .content = content});
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  /// The backend's report once every expected event arrived: received,
  /// in order; none after 2 minutes.
  std::optional<std::pair<std::int64_t, bool>> waitForDone() {
    const auto params = bench::waitForDoneParams(*report_, std::chrono::minutes(2));
    if (!params) return std::nullopt;
    return std::make_pair(params->at("received").to_number<std::int64_t>(), params->at("ordered").as_bool());
  }

 private:
  std::shared_ptr<bench::DoneReport> report_ = std::make_shared<bench::DoneReport>();
  std::optional<bench::NodeBackend> backend_;
  std::shared_ptr<tovel::DynamicWindow> window_;
};

/// The main actor's share of one event: the emitting call, timed alone.
void BM_WindowEventMainActorCost(benchmark::State& state) {
  EventsHost host;
  constexpr int pairs = 1000;
  double emitting = 0;
  std::int64_t events = 0;
  for (auto _ : state) {
    host.expect(2 * pairs);
    const double seconds = host.emitPairs(pairs);
    const auto done = host.waitForDone();
    if (!done || done->first != 2 * pairs || !done->second) {
      state.SkipWithError("events were lost or reordered");
      break;
    }
    state.SetIterationTime(seconds);
    emitting += seconds;
    events += 2 * pairs;
  }
  if (events > 0) state.counters["main_actor_us_per_event"] = emitting / static_cast<double>(events) * 1e6;
}
BENCHMARK(BM_WindowEventMainActorCost)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

/// 10,000 "resize"/"resized" pairs emitted at once, until the last one has
/// reached the backend.
void BM_ResizeBurstReachesNode(benchmark::State& state) {
  EventsHost host;
  constexpr int pairs = 10000;
  double total = 0;
  std::int64_t delivered = 0;
  std::int64_t lost = 0;
  for (auto _ : state) {
    host.expect(2 * pairs);
    const auto start = std::chrono::steady_clock::now();
    host.emitPairs(pairs);
    const auto done = host.waitForDone();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done || !done->second) {
      lost += done ? 0 : 2 * pairs;
      state.SkipWithError("events were lost or reordered");
      break;
    }
    state.SetIterationTime(seconds);
    total += seconds;
    delivered += done->first;
  }
  if (total > 0) state.counters["events_per_s"] = static_cast<double>(delivered) / total;
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_ResizeBurstReachesNode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
