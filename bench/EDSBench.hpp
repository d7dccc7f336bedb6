#pragma once
// What the benchmarks on a private calendar service (Evolution Data Server)
// share: the sandbox of the tests (private bus, home and XDG folders, made
// before the first GLib call), the headless permission provider granting
// full access, and a main that fills the store once before the benchmarks
// run. A program using it defines `main` as
//
//   int main(int argc, char** argv) { return tovel::bench::runOnEDSSandbox(argc, argv, fillStore); }

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelTesting/EDSSandbox.hpp"

namespace tovel::bench {

/// Elapsed wall-clock seconds of `body`.
template <class Body>
double secondsOf(Body&& body) {
  const auto started = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

inline platform::testing::EDSSandbox*& currentEDSSandbox() {
  static platform::testing::EDSSandbox* sandbox = nullptr;
  return sandbox;
}

/// The CPU seconds this process has used, all threads.
inline double ownCPUSeconds() {
  timespec time{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

/// The CPU seconds the service's processes (registry, factories and their
/// backend subprocesses) have used, as the kernel counts them.
inline double serviceCPUSeconds() {
  if (!currentEDSSandbox()) return 0;
  double ticks = 0;
  for (pid_t pid : currentEDSSandbox()->processesWithHome()) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // After the command: state, then fields 4-13, then utime and stime.
    for (int index = 3; index <= 13 && fields >> field; ++index) {
    }
    double user = 0;
    double system = 0;
    if (fields >> user >> system) ticks += user + system;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// Adds "cpu_ms" (this process, all threads) and "serviceCpu_ms" (the
/// service's processes) per iteration to `state`'s counters: the machine
/// may be shared, and CPU time shows the work where wall time shows waits.
class CPUCounters {
 public:
  explicit CPUCounters(benchmark::State& state)
      : state_(state), own_(ownCPUSeconds()), service_(serviceCPUSeconds()) {}
  ~CPUCounters() {
    const double ownUsed = ownCPUSeconds() - own_;
    const double serviceUsed = serviceCPUSeconds() - service_;
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state_.iterations(), 1));
    state_.counters["cpu_ms"] = ownUsed * 1000.0 / iterations;
    state_.counters["serviceCpu_ms"] = serviceUsed * 1000.0 / iterations;
  }
  CPUCounters(const CPUCounters&) = delete;
  CPUCounters& operator=(const CPUCounters&) = delete;

 private:
  benchmark::State& state_;
  double own_;
  double service_;
};

inline int runOnEDSSandbox(int argc, char** argv, const std::function<void()>& fill) {
  ::setenv("TOVEL_SOURCE_DIR", TOVEL_BENCH_SOURCE_DIR, 0);
  int status = 0;
  {
    platform::testing::EDSSandbox sandbox;
    currentEDSSandbox() = &sandbox;
    auto provider = std::make_shared<platform::HeadlessPermissionProvider>();
    using Service = platform::HeadlessPermissionProvider::Service;
    provider->setStatus(Service::events, 3);
    provider->setStatus(Service::reminders, 3);
    platform::PermissionProvider::install(provider);
    try {
      const double seconds = secondsOf(fill);
      std::fprintf(stderr, "store filled in %.1f s\n", seconds);
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "benchmark failed: %s\n", error.what());
      status = 1;
    }
    platform::PermissionProvider::install(nullptr);
    currentEDSSandbox() = nullptr;
  }
  return status;
}

}  // namespace tovel::bench
