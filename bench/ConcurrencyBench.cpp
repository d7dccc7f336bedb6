// Costs of the concurrency runtime's basic moves. Each benchmark runs its
// loop inside a task (so that awaiting is possible) while the main thread
// runs the main loop; times are wall-clock.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Concurrency/Channel.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/IO/AsyncFileDescriptor.hpp"
#include "Platform/IO/LineReader.hpp"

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
    for (auto _ : state) {
      auto call = MainActor::run([&count] { return count + 1; });
      count = co_await call;
    }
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

// The main-actor hop's own anchor: a turn posted from one thread's
// `io_context` to a partner thread's and back, always the same partner.
void BM_AsioPostPingPong(benchmark::State& state) {
  boost::asio::io_context here;
  boost::asio::io_context partner;
  auto hereWork = boost::asio::make_work_guard(here);
  auto partnerWork = boost::asio::make_work_guard(partner);
  std::thread partnerThread([&] { partner.run(); });
  int count = 0;
  for (auto _ : state) {
    boost::asio::post(partner, [&] { boost::asio::post(here, [&] { ++count; }); });
    here.run_one();
  }
  benchmark::DoNotOptimize(count);
  partnerWork.reset();
  partner.stop();
  partnerThread.join();
}
BENCHMARK(BM_AsioPostPingPong)->UseRealTime();

}  // namespace

// ---------------------------------------------------------------------------
// Asynchronous I/O and channels.

namespace {

using namespace platform;

constexpr std::size_t kLineBytes = 1 << 20;

// 1 MiB of JSON-looking lines of about 100 bytes each.
const std::string& lineInput() {
  static const std::string input = [] {
    std::string text;
    for (int i = 0; text.size() < kLineBytes; ++i) {
      text += R"({"jsonrpc":"2.0","method":"event","params":{"name":"tick","sequence":)";
      text += std::to_string(i);
      text += R"(,"payload":"abcdefghij"}})";
      text += '\n';
    }
    text.resize(kLineBytes);
    text.back() = '\n';
    return text;
  }();
  return input;
}

// Writes the input into `descriptor` with blocking writes, then closes it.
std::jthread startBlockingWriter(io::FileDescriptor descriptor) {
  return std::jthread([descriptor = std::move(descriptor)]() mutable {
    const std::string& input = lineInput();
    std::size_t written = 0;
    while (written < input.size()) {
      const ssize_t count = ::write(descriptor.get(), input.data() + written, input.size() - written);
      if (count <= 0) break;
      written += static_cast<std::size_t>(count);
    }
    descriptor.reset();
  });
}

void BM_LineReaderFromPipe(benchmark::State& state) {
  std::size_t lines = 0;
  for (auto _ : state) {
    io::PipeEnds pipe = io::makePipe();
    std::jthread writer = startBlockingWriter(std::move(pipe.writeEnd));
    io::LineReader reader(io::AsyncFileDescriptor(std::move(pipe.readEnd)), 1 << 20);
    runInTask([&]() -> Async<void> {
      for (;;) {
        std::optional<std::string> line = co_await reader.nextLine();
        if (!line) break;
        ++lines;
        benchmark::DoNotOptimize(line->data());
      }
    });
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLineBytes));
}
BENCHMARK(BM_LineReaderFromPipe)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same work with a plain blocking read loop on this thread.
void BM_BlockingReadLoopFromPipe(benchmark::State& state) {
  std::size_t lines = 0;
  std::string buffer(io::LineReader::defaultReadSize, '\0');
  for (auto _ : state) {
    io::PipeEnds pipe = io::makePipe();
    std::jthread writer = startBlockingWriter(std::move(pipe.writeEnd));
    std::string partial;
    for (;;) {
      const ssize_t count = ::read(pipe.readEnd.get(), buffer.data(), buffer.size());
      if (count <= 0) break;
      const char* start = buffer.data();
      const char* end = start + count;
      while (start < end) {
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
        if (newline == nullptr) {
          partial.append(start, end);
          break;
        }
        std::string line = partial.empty() ? std::string(start, newline) : std::move(partial.append(start, newline));
        partial.clear();
        ++lines;
        benchmark::DoNotOptimize(line.data());
        start = newline + 1;
      }
    }
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLineBytes));
}
BENCHMARK(BM_BlockingReadLoopFromPipe)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A producer task and a consumer task on the pool's threads hand over 10000
// elements per iteration through a channel of the given capacity.
void BM_ChannelSendReceiveAcrossThreads(benchmark::State& state) {
  constexpr int kItems = 10000;
  const auto capacity = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Channel<int> channel(capacity);
    Task<void> producer([channel]() -> Async<void> {
      for (int i = 0; i < kItems; ++i) co_await channel.send(i);
      channel.close();
    });
    runInTask([channel]() -> Async<void> {
      long sum = 0;
      for (;;) {
        std::optional<int> element = co_await channel.receive();
        if (!element) break;
        sum += *element;
      }
      benchmark::DoNotOptimize(sum);
    });
    MainRunLoop::waitFor(producer);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ChannelSendReceiveAcrossThreads)->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
