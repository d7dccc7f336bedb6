// A program for the tests of the ThreadSanitizer build: a worker thread and a
// job of the main actor both write one variable, on the main loop named by
// the first argument ("asio" or "glib"). With "race" as the second argument
// nothing orders the two writes, so the sanitizer must report a data race
// between the two functions below; with "locked" a mutex orders them and the
// sanitizer must have nothing to report. Exits with 0 when the job wrote
// last, as it waits for the worker's write, and 2 on wrong arguments.
//
//   PlatformMainLoopRace glib race

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Concurrency/MainLoop.hpp"

namespace {

int written = 0;  // the variable both sides write: plain on purpose
std::mutex writtenMutex;
bool writesLocked = false;  // set before the worker starts
// Relaxed, so that the worker's write does not happen before the job's one in
// the sanitizer's eyes: the job only waits for it to have taken place.
std::atomic<bool> workerWrote{false};

void write(int value) {
  if (writesLocked) {
    std::lock_guard lock(writtenMutex);
    written = value;
  } else {
    written = value;
  }
}

[[gnu::noinline]] void writeFromWorkerThread() {
  write(1);
  workerWrote.store(true, std::memory_order_relaxed);
}

[[gnu::noinline]] void writeFromMainActorJob() {
  while (!workerWrote.load(std::memory_order_relaxed)) std::this_thread::yield();
  write(2);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view loopName = argc == 3 ? argv[1] : "";
  const std::string_view mode = argc == 3 ? argv[2] : "";
  if ((loopName != "asio" && loopName != "glib") || (mode != "race" && mode != "locked")) {
    std::fputs("usage: PlatformMainLoopRace asio|glib race|locked\n", stderr);
    return 2;
  }
  platform::MainLoop::install(loopName == "glib" ? platform::makeGLibMainLoop() : platform::makeAsioMainLoop());
  writesLocked = mode == "locked";
  platform::MainLoop& loop = platform::MainLoop::current();
  loop.post(platform::Job([&loop] {
    writeFromMainActorJob();
    loop.stop();
  }));
  std::thread worker(&writeFromWorkerThread);
  loop.run();
  worker.join();
  // Read once, so that the compiler keeps the writes of a variable nobody
  // else reads.
  return written == 2 ? 0 : 1;
}
