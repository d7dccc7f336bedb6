// The backend connection under load, with a real node backend
// (fixtures/ipc-backend.js) calling a no-op native method: round trips per
// second with 256 calls in flight, and the latency of one call at a time.
// Beside each, the same backend hosted by a Node parent (fixtures/node-host.js)
// as the baseline. Every run is timed by the backend itself, from its first
// call to its last answer, so both hosts are measured the same way. The CPU
// time the host and the backend spent per round trip is reported as well:
// unlike the rates it hardly depends on what else the machine runs, and it
// tells which side is the limit.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "BackendOutputPump.hpp"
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

/// The CPU time (user and system) a process has used so far, in seconds;
/// 0 when it cannot be read.
double processCPUSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The fields after the command name (which may hold spaces) begin at the
  // state, field 3; user and system time are fields 14 and 15.
  const auto end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  for (int index = 3; index < 14 && fields >> field; ++index) {
  }
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ownCPUSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// The rates of the timed runs and the CPU both sides spent on them.
void report(benchmark::State& state, int calls, int runs, double seconds, double hostCPU, double backendCPU) {
  if (runs == 0) return;
  const double roundTrips = static_cast<double>(calls) * runs;
  state.counters["round_trips_per_s"] = roundTrips / seconds;
  state.counters["us_per_round_trip"] = seconds / roundTrips * 1e6;
  state.counters["host_cpu_us_per_rt"] = hostCPU / roundTrips * 1e6;
  state.counters["backend_cpu_us_per_rt"] = backendCPU / roundTrips * 1e6;
}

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
    bench::routeDoneReports(report_);
    backend_.emplace(client_, fixtures + "/ipc-backend.js");
  }

  ~TovelHost() {
    backend_.reset();
    tovel::TovelIPCWebViewBridge::shared().setBackendMessageRouter({});
  }

  pid_t backendPid() const { return backend_->pid(); }

  /// One run; the backend's elapsed time in seconds.
  double run(int calls, int inflight) {
    bench::startRun(*report_, client_, "bench:start",
                    "{\"calls\":" + std::to_string(calls) + ",\"inflight\":" + std::to_string(inflight) + "}");
    const auto params = bench::waitForDoneParams(*report_, std::chrono::minutes(5));
    if (!params) return -1;
    return static_cast<double>(params->at("elapsedNs").to_number<std::int64_t>()) / 1e9;
  }

 private:
  std::shared_ptr<bench::DoneReport> report_ = std::make_shared<bench::DoneReport>();
  std::shared_ptr<tovel::TovelStdioClient> client_ = tovel::TovelStdioClient::make("bench");
  std::optional<bench::NodeBackend> backend_;
};

void runTovel(benchmark::State& state, int calls, int inflight) {
  TovelHost host;
  if (host.run(calls, inflight) < 0) state.SkipWithError("the warm-up run did not finish");  // warm-up
  double total = 0;
  int done = 0;
  const double hostCPUBefore = ownCPUSeconds();
  const double backendCPUBefore = processCPUSeconds(host.backendPid());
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
  report(state, calls, done, total, ownCPUSeconds() - hostCPUBefore,
         processCPUSeconds(host.backendPid()) - backendCPUBefore);
}

/// The Node host, started with its standard output on a pipe; each run
/// reports one line.
class NodeHost {
 public:
  NodeHost(int calls, int inflight, int runs) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    ::posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    const std::string script = fixtures + "/node-host.js";
    const std::string callsText = std::to_string(calls);
    const std::string inflightText = std::to_string(inflight);
    const std::string runsText = std::to_string(runs);
    char* const arguments[] = {const_cast<char*>("node"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(callsText.c_str()), const_cast<char*>(inflightText.c_str()),
                               const_cast<char*>(runsText.c_str()), nullptr};
    if (::posix_spawn(&pid_, "/usr/bin/node", &actions, nullptr, arguments, environ) != 0) pid_ = 0;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    output_ = ::fdopen(pipeEnds[0], "r");
  }

  ~NodeHost() {
    if (output_ != nullptr) {
      while (nextRun() >= 0) {
      }
      ::fclose(output_);
    }
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  bool started() const { return pid_ > 0 && output_ != nullptr; }
  pid_t pid() const { return pid_; }
  pid_t backendPid() const { return backendPid_; }

  /// The backend's elapsed time of the next run in seconds; -1 once the host
  /// has stopped.
  double nextRun() {
    char line[256];
    if (std::fgets(line, sizeof line, output_) == nullptr) return -1;
    auto report = boost::json::parse(line);
    backendPid_ = static_cast<pid_t>(report.at("backendPid").to_number<std::int64_t>());
    return static_cast<double>(report.at("elapsedNs").to_number<std::int64_t>()) / 1e9;
  }

 private:
  pid_t pid_ = 0;
  pid_t backendPid_ = 0;
  FILE* output_ = nullptr;
};

void runNode(benchmark::State& state, int calls, int inflight, int runs) {
  NodeHost host(calls, inflight, runs + 1);
  if (!host.started()) {
    state.SkipWithError("cannot start the node host");
    return;
  }
  host.nextRun();  // warm-up
  double total = 0;
  int done = 0;
  const double hostCPUBefore = processCPUSeconds(host.pid());
  const double backendCPUBefore = processCPUSeconds(host.backendPid());
  for (auto _ : state) {
    const double seconds = host.nextRun();
    if (seconds < 0) {
      state.SkipWithError("the node host stopped");
      break;
    }
    ++done;
    state.SetIterationTime(seconds);
    total += seconds;
  }
  report(state, calls, done, total, processCPUSeconds(host.pid()) - hostCPUBefore,
         processCPUSeconds(host.backendPid()) - backendCPUBefore);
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
