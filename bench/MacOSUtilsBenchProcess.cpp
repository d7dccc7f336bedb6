// Costs of running and supervising child processes: a captured run from
// spawn to outcome, the throughput of a run that writes megabytes to both
// streams, and how soon a supervised process is back after SIGKILL. Times are
// wall-clock.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <string>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraMacOSUtils/Process/Process.hpp"
#include "PelmoraMacOSUtils/Process/ProcessSupervised.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/Task.hpp"

extern char** environ;

namespace {

using namespace pelmora;
using platform::Async;

template <class Body>
void runInTask(Body body) {
  platform::MainRunLoop::waitFor(platform::Task(std::move(body)), std::chrono::minutes(10));
}

void setIdentity() {
  if (!ReverseDNS::unsafeCurrent) ReverseDNS::unsafeCurrent = ReverseDNS::parse("com.example.process-bench");
}

// The floor: posix_spawn and waitpid of /bin/true, nothing captured.
void BM_SpawnAndWaitTrueBare(benchmark::State& state) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("posix_spawn");
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_SpawnAndWaitTrueBare)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A captured run of /bin/true: pipes, two readers, spawn, exit through the
// pidfd, outcome back in the calling task.
void BM_CapturedRunOfTrue(benchmark::State& state) {
  setIdentity();
  runInTask([&]() -> Async<void> {
    const platform::URL program = platform::URL::fileURLWithPath("/bin/true");
    for (auto _ : state) {
      NSTask::Outcome outcome = co_await NSTask::run(program, {}, std::nullopt, {}, platform::TaskPriority::medium);
      benchmark::DoNotOptimize(outcome.stdoutData.size());
    }
  });
}
BENCHMARK(BM_CapturedRunOfTrue)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A run that writes `range(0)` MB to standard output and as much to standard
// error; bytes per second counts both streams.
void BM_CapturedRunThroughput(benchmark::State& state) {
  setIdentity();
  const std::int64_t bytes = state.range(0) * 1024 * 1024;
  const std::string script = "head -c " + std::to_string(bytes) + " /dev/zero; head -c " + std::to_string(bytes) +
                             " /dev/zero >&2";
  runInTask([&]() -> Async<void> {
    const platform::URL shell = platform::URL::fileURLWithPath("/bin/sh");
    for (auto _ : state) {
      std::vector<std::string> arguments{"-c", script};
      NSTask::Outcome outcome = co_await NSTask::run(shell, arguments, std::nullopt, {}, platform::TaskPriority::medium);
      if (static_cast<std::int64_t>(outcome.stdoutData.size() + outcome.stderrData.size()) != 2 * bytes) {
        state.SkipWithError("short output");
      }
    }
  });
  state.SetBytesProcessed(state.iterations() * 2 * bytes);
}
BENCHMARK(BM_CapturedRunThroughput)->Arg(4)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);

// SIGKILL to a supervised process until its successor has written its first
// byte. The manual clock makes every run last 10 s, so no restart waits for a
// back-off: what is measured is noticing the exit, logging, the initializer,
// the spawn and the start of the new child.
void BM_SupervisedRestartAfterSigkill(benchmark::State& state) {
  setIdentity();
  platform::ManualClock clock;
  struct Started {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::shared_ptr<platform::Process>, std::shared_ptr<platform::Pipe>>> processes;
  };
  auto started = std::make_shared<Started>();
  const NSTask::Identifier id("bench-restart");
  NSTask::supervise(id, [started](NSTask::InitializationReason) -> Async<std::shared_ptr<platform::Process>> {
    auto process = platform::Process::make();
    process->setExecutableURL(platform::URL::fileURLWithPath("/bin/sh"));
    process->setArguments({"-c", "echo up; exec sleep 1000"});
    auto output = platform::Pipe::make();
    process->setStandardOutput(output);
    {
      std::lock_guard lock(started->mutex);
      started->processes.emplace_back(process, output);
    }
    started->changed.notify_all();
    co_return process;
  });
  auto next = [&] {
    std::unique_lock lock(started->mutex);
    started->changed.wait(lock, [&] { return !started->processes.empty(); });
    auto entry = started->processes.front();
    started->processes.pop_front();
    lock.unlock();
    entry.second->fileHandleForReading()->availableData();  // "up": the child runs
    return entry.first;
  };
  std::shared_ptr<platform::Process> current = next();
  for (auto _ : state) {
    state.PauseTiming();
    clock.advance(std::chrono::seconds(10));
    state.ResumeTiming();
    ::kill(current->processIdentifier(), SIGKILL);
    current = next();
  }
  NSTask::cancelSupervision(id);
}
BENCHMARK(BM_SupervisedRestartAfterSigkill)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
