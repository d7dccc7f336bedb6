// Tray events with a real node backend (fixtures/tray-events-backend.js):
// what one "mouse-move" costs the main actor (the tracking callback only;
// encoding and writing happen in tasks after it), and how many events per
// second reach the backend in a burst of 10,000, with the backend checking
// that every event arrived, in order.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "BackendOutputPump.hpp"
#include "BenchRuntime.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"
#include "TovelRuntimeCore/Methods/Tray/TrayManager.hpp"

namespace {

const std::string fixtures = TOVEL_BENCH_FIXTURES;

/// The runtime's backend connection joined to the benchmark's node backend,
/// and one tray whose pointer events it sends.
class TrayHost {
 public:
  TrayHost() {
    // Private per-user folders, so that the tray's defaults stay out of the
    // user's own; made once for the whole run.
    static const tovel::bench::BenchDesktop desktop("tray");
    bench::routeDoneReports(report_);
    backend_.emplace(tovel::TovelIPC::nodeStdio(), fixtures + "/tray-events-backend.js");
    platform::MainRunLoop::waitFor(platform::Task(
        []() -> platform::Async<void> {
          tovel::TrayManager::shared().createTray("bench", std::nullopt, std::nullopt, std::nullopt);
          co_return;
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared())));
    item_ = tovel::TrayManager::shared().trayItems.at("bench");
  }

  ~TrayHost() {
    platform::MainRunLoop::waitFor(platform::Task(
        []() -> platform::Async<void> {
          tovel::TrayManager::shared().destroyTray("bench");
          co_return;
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared())));
    item_.reset();
    backend_.reset();
    tovel::TovelIPCWebViewBridge::shared().setBackendMessageRouter({});
  }

  /// Tells the backend how many events the next run sends.
  void expect(int count) {
    bench::startRun(*report_, tovel::TovelIPC::nodeStdio(), "bench:expect",
                    "{\"count\":" + std::to_string(count) + "}");
  }

  /// `count` pointer moves over the tray, as its tracking area reports them
  /// on the main thread; the seconds the callbacks took.
  double move(int count) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      platform::Event event;
      event.type = platform::EventType::mouseMoved;
      event.locationInWindow = platform::CGPoint(i, 500);
      item_->mouseMoved(event);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  /// The backend's report once every expected event arrived: received, in
  /// order; none after 2 minutes.
  std::optional<std::pair<std::int64_t, bool>> waitForDone() {
    const auto params = bench::waitForDoneParams(*report_, std::chrono::minutes(2));
    if (!params) return std::nullopt;
    return std::make_pair(params->at("received").to_number<std::int64_t>(), params->at("ordered").as_bool());
  }

 private:
  std::shared_ptr<bench::DoneReport> report_ = std::make_shared<bench::DoneReport>();
  std::optional<bench::NodeBackend> backend_;
  std::shared_ptr<tovel::TrayManager::TrayItem> item_;
};

/// The main actor's share of one event: the tracking callback, timed alone.
void BM_TrayMouseMoveMainActorCost(benchmark::State& state) {
  TrayHost host;
  constexpr int count = 1000;
  double moving = 0;
  std::int64_t events = 0;
  for (auto _ : state) {
    host.expect(count);
    const double seconds = host.move(count);
    const auto done = host.waitForDone();
    if (!done || done->first != count || !done->second) {
      state.SkipWithError("events were lost or reordered");
      break;
    }
    state.SetIterationTime(seconds);
    moving += seconds;
    events += count;
  }
  if (events > 0) state.counters["main_actor_us_per_event"] = moving / static_cast<double>(events) * 1e6;
}
BENCHMARK(BM_TrayMouseMoveMainActorCost)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

/// 10,000 "mouse-move" events at once, until the last one has reached the
/// backend.
void BM_TrayMouseMoveBurstReachesNode(benchmark::State& state) {
  TrayHost host;
  constexpr int count = 10000;
  double total = 0;
  std::int64_t delivered = 0;
  std::int64_t lost = 0;
  for (auto _ : state) {
    host.expect(count);
    const auto start = std::chrono::steady_clock::now();
    host.move(count);
    const auto done = host.waitForDone();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done || !done->second) {
      lost += done ? 0 : count;
      state.SkipWithError("events were lost or reordered");
      break;
    }
    state.SetIterationTime(seconds);
    total += seconds;
    delivered += done->first;
    lost += count - done->first;
  }
  if (total > 0) state.counters["events_per_s"] = static_cast<double>(delivered) / total;
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_TrayMouseMoveBurstReachesNode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
