// The file-system watcher under a burst: 10,000 files of a watched folder are
// changed one after another, then one marker file. Measured (manual time):
// from the end of the burst until the batch holding the marker has reached a
// subscriber, i.e. until every event of the burst has been delivered. The
// counters give the whole time from the first change, the events and the
// batches received.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraMacOSUtils/FileSystem/FileSystemWatcher.hpp"

namespace {

namespace fs = std::filesystem;
using pelmora::FileSystem::Watcher;

constexpr int kFiles = 10000;

// Totals shared by the consumer task, which adds to them, and the benchmark thread, which waits on
// them. The mutex guards all three counts, and they keep growing across rounds.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t events = 0;
  std::size_t batches = 0;
  std::size_t markers = 0;
};

// Creates the file if it is missing, so the same function serves for setup and for the burst. A
// file that cannot be opened is skipped silently.
void change(const std::string& path) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) return;
  // Written at offset 0 each time, so a file stays one byte long however many rounds change it.
  const char byte = 'x';
  (void)::pwrite(file, &byte, 1, 0);
  ::close(file);
}

void BM_WatcherBurstToBatch(benchmark::State& state) {
  if (!pelmora::ReverseDNS::unsafeCurrent) {
    pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse("com.example.bench");
  }
  // The process id keeps runs going on at the same time in separate folders.
  const fs::path root = fs::temp_directory_path() / ("tovel-watcher-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back((root / ("file-" + std::to_string(i))).string());
    // Files exist before the watcher is made, so the burst changes existing files; the marker is
    // first created in the first round.
    change(files.back());
  }
  const std::string marker = (root / "marker").string();

  auto received = std::make_shared<Received>();
  auto watcher = pelmora::FileSystem::events({platform::URL::fileURLWithPath(root.string())}, Watcher::Flags::files,
                                             std::nullopt, Watcher::Interval::immediate(), std::nullopt);
  auto iterator = watcher->makeAsyncIterator();
  // Captures the shared pointer by value, so the totals outlive this function if the task does.
  platform::Task<void> consumer([received, iterator, marker]() -> platform::Async<void> {
    for (;;) {
      std::optional<Watcher::Batch> batch = co_await iterator.next();
      if (!batch) break;
      std::size_t markers = 0;
      // Counted before taking the lock, which is then held just for the additions.
      for (const auto& event : *batch) markers += event.url.path() == marker ? 1 : 0;
      std::lock_guard lock(received->mutex);
      received->events += batch->size();
      received->batches += 1;
      received->markers += markers;
      received->changed.notify_all();
    }
  });

  double totalSeconds = 0;
  std::size_t rounds = 0;
  for (auto _ : state) {
    std::size_t markersBefore = 0;
    {
      std::lock_guard lock(received->mutex);
      // Markers are never reset, so each round waits for the total to rise above this value, read
      // before its burst begins.
      markersBefore = received->markers;
    }
    const auto start = std::chrono::steady_clock::now();
    for (const auto& file : files) change(file);
    // Changed last, so its event marks the end of the burst.
    change(marker);
    const auto burstEnd = std::chrono::steady_clock::now();
    {
      std::unique_lock lock(received->mutex);
      // The predicate is tested before sleeping, so a marker delivered before the wait starts is
      // not missed. The wait gives up after 30 s.
      received->changed.wait_for(lock, std::chrono::seconds(30), [&] { return received->markers > markersBefore; });
    }
    const auto delivered = std::chrono::steady_clock::now();
    // The reported time starts at the end of the burst, while totalSeconds also includes making
    // the 10,001 changes.
    state.SetIterationTime(std::chrono::duration<double>(delivered - burstEnd).count());
    totalSeconds += std::chrono::duration<double>(delivered - start).count();
    ++rounds;
  }
  consumer.cancel();
  {
    std::lock_guard lock(received->mutex);
    // Averages per round: 200,020 events over 20 rounds would show as 10,001.
    state.counters["events"] = benchmark::Counter(static_cast<double>(received->events) / static_cast<double>(rounds));
    state.counters["batches"] =
        benchmark::Counter(static_cast<double>(received->batches) / static_cast<double>(rounds));
  }
  // Averages the time from the first change to delivery, so it is longer than the manual time by
  // the length of the burst.
  state.counters["burst_to_batch_ms"] = benchmark::Counter(totalSeconds * 1000 / static_cast<double>(rounds));
  watcher.reset();
  fs::remove_all(root);
}
BENCHMARK(BM_WatcherBurstToBatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
