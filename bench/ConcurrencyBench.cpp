// Costs of the concurrency runtime's basic moves. Each benchmark runs its
// loop inside a task (so that awaiting is possible) while the main thread
// runs the main loop; times are wall-clock.

#include <benchmark/benchmark.h>

#include <atomic>
#include <semaphore>
#include <thread>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace {

using namespace platform;

template <class Body>
void runInTask(Body body) {
  MainRunLoop::waitFor(Task(std::move(body)), std::chrono::minutes(10));
}

Async<int> plainCall(int value) { co_return value + 1; }

void BM_AsyncCallThatFinishesAtOnce(benchmark::State& state) {
  runInTask([&]() -> Async<void> {
    int value = 0;
    for (auto _ : state) value = co_await plainCall(value);
    benchmark::DoNotOptimize(value);
  });
}
BENCHMARK(BM_AsyncCallThatFinishesAtOnce)->UseRealTime();

void BM_TaskSpawnAndAwait(benchmark::State& state) {
  runInTask([&]() -> Async<void> {
    for (auto _ : state) {
      Task<int> task([]() -> Async<int> { co_return 1; });
      benchmark::DoNotOptimize(co_await task.value());
    }
  });
}
BENCHMARK(BM_TaskSpawnAndAwait)->UseRealTime();

// A producer thread yields batches of elements; the consumer task takes them.
void BM_StreamYieldToNext(benchmark::State& state) {
  constexpr int kBatch = 1000;
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  std::counting_semaphore<> go(0);
  std::atomic<bool> stop{false};
  std::jthread producer([&, c = continuation] {
    for (;;) {
      go.acquire();
      if (stop) return;
      for (int i = 0; i < kBatch; ++i) c.yield(i);
    }
  });
  runInTask([&, s = stream]() -> Async<void> {
    auto iterator = s.makeAsyncIterator();
    for (auto _ : state) {
      go.release();
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(co_await iterator.next());
    }
  });
  stop = true;
  go.release();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_StreamYieldToNext)->UseRealTime();

void BM_StreamYieldThenNextInOneTask(benchmark::State& state) {
  runInTask([&]() -> Async<void> {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    auto iterator = stream.makeAsyncIterator();
    for (auto _ : state) {
      continuation.yield(1);
      benchmark::DoNotOptimize(co_await iterator.next());
    }
  });
}
BENCHMARK(BM_StreamYieldThenNextInOneTask)->UseRealTime();

class Counter : public Actor {
 public:
  Async<int> increment() { co_return ++count_; }

 private:
  int count_ = 0;
};

void BM_ActorHopRoundTrip(benchmark::State& state) {
  auto counter = std::make_shared<Counter>();
  runInTask([&]() -> Async<void> {
    for (auto _ : state) benchmark::DoNotOptimize(co_await counter->increment());
  });
}
BENCHMARK(BM_ActorHopRoundTrip)->UseRealTime();

void BM_MainActorHopRoundTrip(benchmark::State& state) {
  runInTask([&]() -> Async<void> {
    int count = 0;
    auto call = MainActor::run([&count] { return count + 1; });
    for (auto _ : state) count = co_await call;
    benchmark::DoNotOptimize(count);
  });
}
BENCHMARK(BM_MainActorHopRoundTrip)->UseRealTime();

}  // namespace

// ---------------------------------------------------------------------------
// Main loops.
//
// A hop to the main actor and back on the main loop this process installed,
// next to a baseline: two threads handing a turn back and forth through a
// mutex and a condition variable (two cross-thread wake-ups per round trip,
// like the hop). One main loop per process, chosen as in the tests; the
// loop's name is part of the hop benchmark's name:
//   ConcurrencyBench --benchmark_filter='OnMainLoop|PingPong'
//   TOVEL_MAIN_LOOP=glib ConcurrencyBench --benchmark_filter='OnMainLoop|PingPong'

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "Platform/Concurrency/MainLoop.hpp"

namespace {

using namespace platform;

// Installed while benchmarks register, before anything uses the main actor.
const char* const kMainLoopName = [] {
  const char* value = std::getenv("TOVEL_MAIN_LOOP");
  const std::string_view name = value != nullptr ? value : "";
  if (name.empty() || name == "asio") return "Asio";
  if (name == "glib") {
    MainLoop::install(makeGLibMainLoop());
    return "GLib";
  }
  std::fprintf(stderr, "TOVEL_MAIN_LOOP: unknown main loop \"%s\" (expected \"asio\" or \"glib\")\n", value);
  std::exit(2);
}();

void BM_MainActorHopRoundTripOnMainLoop(benchmark::State& state) {
  runInTask([&]() -> Async<void> {
    int count = 0;
    for (auto _ : state) count = co_await MainActor::run([&count] { return count + 1; });
    benchmark::DoNotOptimize(count);
  });
}

[[maybe_unused]] const bool kMainLoopHopRegistered = [] {
  benchmark::RegisterBenchmark(
      (std::string("BM_MainActorHopRoundTripOnMainLoop/") + kMainLoopName).c_str(),
      BM_MainActorHopRoundTripOnMainLoop)
      ->UseRealTime();
  return true;
}();

void BM_ConditionVariablePingPong(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable changed;
  bool partnersTurn = false;
  bool done = false;
  std::thread partner([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return partnersTurn || done; });
      if (done) return;
      partnersTurn = false;
      changed.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    partnersTurn = true;
    changed.notify_one();
    changed.wait(lock, [&] { return !partnersTurn; });
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_one();
  partner.join();
}
BENCHMARK(BM_ConditionVariablePingPong)->UseRealTime();

}  // namespace
