// The backend connection under load, with a real node backend
// (fixtures/ipc-backend.js) calling a no-op native method: round trips per
// second with 256 calls in flight, and the latency of one call at a time.
// Beside each, the same backend hosted by a Node parent (fixtures/node-host.js)
// as the baseline. Every run is timed by the backend itself, from its first
// call to its last answer, so both hosts are measured the same way.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/IO/AsyncFileDescriptor.hpp"
#include "Platform/IO/LineReader.hpp"
#include "Platform/Process/FileHandle.hpp"
#include "Platform/Process/Process.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"

namespace {

constexpr int throughputCalls = 20000;
constexpr int inflightCalls = 256;
constexpr int pingPongCalls = 2000;
constexpr int throughputRuns = 10;
constexpr int pingPongRuns = 10;

const std::string fixtures = TOVEL_BENCH_FIXTURES;

struct NoOp final : tovel::NativeMethod {
  std::string_view name() const override { return "bench.noop"; }
  platform::Async<boost::json::value> execute(const boost::json::object*, platform::Window*) override {
    co_return true;
  }
};

/// The backend hosted by the runtime's client: output lines go through the
/// client, the "bench:done" report arrives through the web-view bridge.
class TovelHost {
 public:
  TovelHost() {
    if (!pelmora::ReverseDNS::unsafeCurrent) {
      pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse("com.example.ipc-bench");
    }
    tovel::NativeMethodRegistry::shared().registerMethod(std::make_shared<NoOp>());
    auto report = report_;
    tovel::TovelIPCWebViewBridge::shared().setBackendMessageRouter(
        [report](const std::string& message) -> platform::Async<void> {
          if (message.find("bench:done") != std::string::npos) {
            std::lock_guard lock(report->mutex);
            report->text = message;
          }
          co_return;
        });

    process_ = platform::Process::make();
    process_->setExecutableURL(platform::URL::fileURLWithPath("/usr/bin/node"));
    process_->setArguments({fixtures + "/ipc-backend.js"});
    auto input = platform::Pipe::make();
    auto output = platform::Pipe::make();
    process_->setStandardInput(input);
    process_->setStandardOutput(output);
    process_->launch();
    stdin_ = input->fileHandleForWriting();
    auto client = client_;
    auto handle = stdin_;
    platform::MainRunLoop::waitFor(platform::Task([client, handle]() -> platform::Async<void> {
      co_await client->connect(handle);
    }));
    reader_.emplace([client, descriptor = output->fileHandleForReading()->takeDescriptor()]() mutable
                    -> platform::Async<void> {
      platform::io::LineReader reader(platform::io::AsyncFileDescriptor(std::move(descriptor)), 1024 * 1024);
      for (;;) {
        std::optional<std::string> line;
        try {
          line = co_await reader.nextLine();
        } catch (const std::exception&) {
          line.reset();
        }
        if (!line) break;
        co_await client->handleLineData(std::move(*line));
      }
    });
  }

  ~TovelHost() {
    auto client = client_;
    platform::MainRunLoop::waitFor(platform::Task([client]() -> platform::Async<void> { co_await client->disconnect(); }));
    stdin_->close();
    process_->terminate();
    tovel::TovelIPCWebViewBridge::shared().setBackendMessageRouter({});
  }

  /// One run; the backend's elapsed time in seconds.
  double run(int calls, int inflight) {
    {
      std::lock_guard lock(report_->mutex);
      report_->text.reset();
    }
    auto client = client_;
    const std::string params = "{\"calls\":" + std::to_string(calls) + ",\"inflight\":" + std::to_string(inflight) + "}";
    platform::MainRunLoop::waitFor(platform::Task([client, params]() -> platform::Async<void> {
      co_await client->sendEventData("bench:start", params);
    }));
    platform::MainRunLoop::runUntil(
        [&] {
          std::lock_guard lock(report_->mutex);
          return report_->text.has_value();
        },
        std::chrono::minutes(5));
    std::lock_guard lock(report_->mutex);
    if (!report_->text) return -1;
    auto done = boost::json::parse(*report_->text);
    return static_cast<double>(done.at("params").at("elapsedNs").to_number<std::int64_t>()) / 1e9;
  }

 private:
  struct Report {
    std::mutex mutex;
    std::optional<std::string> text;
  };
  std::shared_ptr<Report> report_ = std::make_shared<Report>();
  std::shared_ptr<tovel::TovelStdioClient> client_ = tovel::TovelStdioClient::make("bench");
  std::shared_ptr<platform::Process> process_;
  std::shared_ptr<platform::FileHandle> stdin_;
  std::optional<platform::Task<void>> reader_;
};

void runTovel(benchmark::State& state, int calls, int inflight) {
  TovelHost host;
  if (host.run(calls, inflight) < 0) state.SkipWithError("the warm-up run did not finish");  // warm-up
  double total = 0;
  int done = 0;
  for (auto _ : state) {
    const double seconds = host.run(calls, inflight);
    if (seconds < 0) {
      state.SkipWithError("the run did not finish");
      break;
    }
    ++done;
    state.SetIterationTime(seconds);
    total += seconds;
  }
  if (done > 0) {
    state.counters["round_trips_per_s"] = static_cast<double>(calls) * done / total;
    state.counters["us_per_round_trip"] = total / (static_cast<double>(calls) * done) * 1e6;
  }
}

void runNode(benchmark::State& state, int calls, int inflight, int runs) {
  const std::string command = "/usr/bin/node " + fixtures + "/node-host.js " + std::to_string(calls) + " " +
                              std::to_string(inflight) + " " + std::to_string(runs + 1);
  FILE* host = ::popen(command.c_str(), "r");
  if (host == nullptr) {
    state.SkipWithError("cannot start the node host");
    return;
  }
  auto nextRun = [&]() -> double {
    char line[256];
    if (std::fgets(line, sizeof line, host) == nullptr) return -1;
    return static_cast<double>(boost::json::parse(line).at("elapsedNs").to_number<std::int64_t>()) / 1e9;
  };
  nextRun();  // warm-up
  double total = 0;
  int done = 0;
  for (auto _ : state) {
    const double seconds = nextRun();
    if (seconds < 0) {
      state.SkipWithError("the node host stopped");
      break;
    }
    ++done;
    state.SetIterationTime(seconds);
    total += seconds;
  }
  while (nextRun() >= 0) {
  }
  ::pclose(host);
  if (done > 0) {
    state.counters["round_trips_per_s"] = static_cast<double>(calls) * done / total;
    state.counters["us_per_round_trip"] = total / (static_cast<double>(calls) * done) * 1e6;
  }
}

void BM_TovelHostRoundTrips256InFlight(benchmark::State& state) { runTovel(state, throughputCalls, inflightCalls); }
void BM_NodeHostRoundTrips256InFlight(benchmark::State& state) {
  runNode(state, throughputCalls, inflightCalls, throughputRuns);
}
void BM_TovelHostPingPong(benchmark::State& state) { runTovel(state, pingPongCalls, 1); }
void BM_NodeHostPingPong(benchmark::State& state) { runNode(state, pingPongCalls, 1, pingPongRuns); }

BENCHMARK(BM_TovelHostRoundTrips256InFlight)->UseManualTime()->Iterations(throughputRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeHostRoundTrips256InFlight)->UseManualTime()->Iterations(throughputRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TovelHostPingPong)->UseManualTime()->Iterations(pingPongRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeHostPingPong)->UseManualTime()->Iterations(pingPongRuns)->Unit(benchmark::kMillisecond);

}  // namespace
