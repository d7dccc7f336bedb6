// The log pipeline's costs: a log call with asynchronous sinks (in bursts
// below the queue bound, and in a flood), events per
// second into the log file (beside spdlog's asynchronous file logger doing
// the same work), the redactor's throughput, and the memory the log file's
// own unbounded queue takes under a flood. The unified log is off.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchFolders.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/PelmoraLog.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "BenchMemory.hpp"

#ifdef TOVEL_BENCH_SPDLOG
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace pelmora;

const bool configured = [] {
  ReverseDNS::unsafeCurrent = ReverseDNS::parse("com.pelmora.bench");
  BuildFlavor::unsafeCurrent = BuildFlavor::production;  // redaction on, as shipped
  platform::setLogBackend(std::make_shared<platform::NullLogBackend>());
  return true;
}();

/// The run's folder of log files, removed when the program ends.
fs::path benchFolder() { return tovel::bench::runFolder("pelmora-log-bench"); }

std::shared_ptr<Log::File> freshFile(const std::string& name) {
  auto path = benchFolder() / name;
  fs::remove(path);
  std::ofstream(path).close();
  return std::make_shared<Log::File>(platform::URL::fileURLWithPath(path.string(), false));
}

void configure(bool asynchronous, std::shared_ptr<Log::File> file) {
  Log::setSystemLogs(std::nullopt);
  Log::setFileLogs(std::move(file));
  Log::setProcessesSinksAsynchronously(asynchronous);
}

void logOne(std::int64_t i) {
  logger::info(Log::Domains::log, {"Processed item ", i, " in ", 12.5, " ms"},
               {.event = [&](Log::MessageEvent& e) { e.metadata["item"] = i; }});
}

using tovel::bench::residentKilobytes;

/// The processor time the calling thread has used, in seconds.
double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// Logs `count` events from `first` on; returns how many found the sink
/// queue full (those run their sinks on the calling thread).
std::int64_t logBurst(std::int64_t first, std::int64_t count) {
  std::int64_t overflowed = 0;
  for (std::int64_t n = 0; n < count; ++n) {
    if (logger::pendingSinkEvents() >= logger::sinkQueueBound) ++overflowed;
    logOne(first + n);
  }
  return overflowed;
}

constexpr std::int64_t burst = 1'000;

// What a caller pays for one log call when the sinks run on the sink queue:
// each timed iteration is a burst of 1000 calls (half the queue bound), the
// queue drained between bursts outside the timed part, so the calls take
// the queued path while the sink queue works beside them; `perCall` is the
// time of one call. Logging back to back without end would measure the
// queue-limit fallback instead, as soon as the sinks fall behind (see the
// flood benchmark below).
void BM_LogCallCallerCost(benchmark::State& state) {
  auto file = freshFile("caller.log");
  configure(true, file);
  std::int64_t i = 0;
  std::int64_t overflowed = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    double cpuStart = threadCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    overflowed += logBurst(i, burst);
    auto elapsed = std::chrono::steady_clock::now() - start;
    cpuSeconds += threadCpuSeconds() - cpuStart;
    i += burst;
    logger::drainSinkQueue();
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  file->drain();
  configure(false, nullptr);
  state.counters["perCall"] = benchmark::Counter(static_cast<double>(burst),
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  // The calling thread's own processor time per call: unlike `perCall`, it
  // leaves out the time the thread waited for a processor on a busy machine.
  state.counters["cpuPerCall"] = cpuSeconds / static_cast<double>(std::max<std::int64_t>(i, 1));
  state.counters["overflowFraction"] = static_cast<double>(overflowed) / static_cast<double>(std::max<std::int64_t>(i, 1));
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_LogCallCallerCost)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same call logged back to back without pause: once the sinks fall
// behind, the queue stays at its bound and the calls past it run the sinks
// themselves, so this is the caller's share of a flood. `overflowFraction`
// is the part of the calls that found the queue full.
void BM_LogCallCallerCostUnderFlood(benchmark::State& state) {
  auto file = freshFile("flood-caller.log");
  configure(true, file);
  std::int64_t i = 0;
  std::int64_t overflowed = 0;
  for (auto _ : state) overflowed += logBurst(i++, 1);
  logger::drainSinkQueue();  // after the timed loop
  file->drain();
  configure(false, nullptr);
  state.counters["overflowFraction"] = static_cast<double>(overflowed) / static_cast<double>(std::max<std::int64_t>(i, 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogCallCallerCostUnderFlood)->UseRealTime();

constexpr std::int64_t batch = 10'000;

// Events per second through the whole pipeline into the file: each timed
// batch ends when both queues are drained, so every line is on disk.
void BM_PipelineIntoFile(benchmark::State& state) {
  auto file = freshFile("pipeline.log");
  configure(true, file);
  std::int64_t i = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (std::int64_t n = 0; n < batch; ++n) logOne(i++);
    logger::drainSinkQueue();
    file->drain();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  configure(false, nullptr);
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PipelineIntoFile)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef TOVEL_BENCH_SPDLOG
// The same workload through spdlog's asynchronous file logger; each timed
// batch ends with its shutdown, which writes every queued line.
void BM_SpdlogAsyncFile(benchmark::State& state) {
  auto path = benchFolder() / "spdlog.log";
  fs::remove(path);
  std::int64_t i = 0;
  for (auto _ : state) {
    spdlog::init_thread_pool(8192, 1);
    auto logger = spdlog::basic_logger_mt<spdlog::async_factory>("bench", path.string());
    logger->set_pattern("[%l %H:%M:%S.%e] pelmora-log %v");
    auto start = std::chrono::steady_clock::now();
    for (std::int64_t n = 0; n < batch; ++n) {
      logger->info("Processed item {} in {} ms\n\titem: {}", i, 12.5, i);
      ++i;
    }
    logger.reset();
    spdlog::shutdown();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SpdlogAsyncFile)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

// The redactor over a typical line, with and without a name to replace.
void BM_RedactorThroughput(benchmark::State& state) {
  const auto& redactor = SensitiveDataRedactor::shared();
  std::string name = redactor.labels().empty() ? "nobody" : redactor.labels().begin()->first;
  std::string text = state.range(0) != 0
                         ? "Opened /home/" + name + "/Library/Application Support/app/settings.json in 12 ms"
                         : std::string("Opened /home/someone/Library/Application Support/app/settings.json in 12 ms");
  for (auto _ : state) benchmark::DoNotOptimize(redactor.redact(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(state.range(0) != 0 ? "with a match" : "without a match");
}
BENCHMARK(BM_RedactorThroughput)->Arg(0)->Arg(1);

// A flood into the file: the sink queue holds at most 2000 events, the
// file's own queue holds every line not yet written. Reports the growth of
// the peak resident size while the flood is queued.
void BM_FileQueueMemoryUnderFlood(benchmark::State& state) {
  constexpr std::int64_t events = 200'000;
  for (auto _ : state) {
    auto file = freshFile("flood.log");
    configure(true, file);
    long before = residentKilobytes();
    long peak = before;
    std::int64_t maxPending = 0;
    for (std::int64_t i = 0; i < events; ++i) {
      logOne(i);
      maxPending = std::max(maxPending, logger::pendingSinkEvents());
      if (i % 1000 == 0) peak = std::max(peak, residentKilobytes());
    }
    logger::drainSinkQueue();
    file->drain();
    configure(false, nullptr);
    state.counters["residentGrowthMB"] = static_cast<double>(peak - before) / 1024.0;
    state.counters["maxPendingSinkEvents"] = static_cast<double>(maxPending);
  }
  state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_FileQueueMemoryUnderFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
