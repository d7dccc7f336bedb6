// The application host:
//   - HandoffAcknowledgement: a command URL handed to another process over
//     the session bus, from the sender's `deliver` call to its return with
//     the acknowledgement. The receiver is a second process (this program
//     run as `AppHostBench --receive <bundle-identifier>`) that hears the
//     delivery and acknowledges it as the app's receiving end does. Both run
//     on a private bus folder (their own XDG_RUNTIME_DIR). Median and p99 in
//     microseconds.
//   - ReloaderStartup: the build reloader's start over a build folder of
//     5,000 small watched files (hashing every file, then watching the
//     folder), per start.
//
// The program has a main of its own for the receiving mode; without
// `--receive` it is the usual benchmark runner.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/SessionBusNotificationCenter.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelTemplateApp/TemplateBuildReloader.hpp"
#include "TovelTemplateApp/TovelBackgroundURLDelivery.hpp"

// Measures two start-to-finish costs of the app host with Google Benchmark: one URL delivery
// between two processes, and one start of the shared build reloader. For the delivery, the program
// spawns a second copy of itself, waits for its "ready" line, then sends from tasks on the main
// actor while the main loop turns. Closing the child's standard input is what ends it. For the
// reloader, a temporary app bundle is written and made the main bundle before the clock starts.
// Both depend on process-wide state, such as environment variables and the main bundle, so setup
// and teardown order matters.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Delivery = tovel::TovelBackgroundURLDelivery;

// Used both as the child's argument and as the target of each delivery; the notification name is
// derived from it, so the two must stay equal.
constexpr std::string_view receiverBundleIdentifier = "app.tovel.macos.handoff-bench";

// Takes the samples by value, so sorting leaves the caller's vector in its recorded order.
double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Rounds to the nearest rank without interpolating. With 2000 samples, 0.5 gives 999.5 + 0.5 =
  // index 1000, the upper of the two middle values, and 0.99 gives 1979.51, cut to index 1979.
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}

/// A private temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const char* name) {
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    // mkdtemp replaces the X characters in place, hence the writable string. On failure the path
    // stays empty, which callers test before using the folder.
    if (const char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ~TemporaryFolder() {
    // The error_code overload keeps a failed removal from throwing a filesystem error out of the
    // destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// Sets an environment variable for the lifetime of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string first, because setenv may invalidate the pointer
    // getenv returned. An unset variable leaves saved_ empty, so the destructor unsets it again
    // rather than restoring an empty value.
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> saved_;
};

// ---------------------------------------------------------------- hand-off

/// The receiving process: acknowledges every delivery addressed to it, as
/// the app's receiving end does, until its standard input ends.
int receive(const std::string& bundleIdentifier) {
  std::shared_ptr<platform::SessionBusNotificationCenter> bus;
  try {
    bus = std::make_shared<platform::SessionBusNotificationCenter>();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "receiver: cannot join the session bus: %s\n", error.what());
    return 2;
  }
  // Installed before the observer is added, so the process-wide center is in place by the time a
  // delivery can be handled.
  platform::DistributedNotificationCenter::install(bus);
  const auto token = bus->addObserver(
      platform::NotificationName(Delivery::notificationName(bundleIdentifier)), std::nullopt,
      platform::NotificationSuspensionBehavior::deliverImmediately, [](const platform::Notification& notification) {
        if (!Delivery::isAddressedToThisProcess(notification)) return;
        if (!Delivery::url(notification)) return;
        Delivery::acknowledge(notification);
        benchmark::DoNotOptimize(Delivery::claimDelivery(notification));
      });
  // Printed only after the observer is registered, since the parent starts sending once it reads
  // this line. Standard output is a pipe here and therefore buffered, so without the flush the
  // parent would keep waiting.
  std::puts("ready");
  std::fflush(stdout);
  // The blocking read has a thread of its own so that the main loop stays free to run. End of
  // input (0) and a read error (-1) both end the loop and stop the main loop.
  std::thread watch([] {
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    platform::MainRunLoop::stop();
  });
  platform::MainRunLoop::run();
  // A std::thread that is still joinable when destroyed terminates the program, so it is joined
  // before returning.
  watch.join();
  bus->removeObserver(token);
  platform::DistributedNotificationCenter::install(nullptr);
  return 0;
}

/// The receiving process, started on the current bus folder; ended (and
/// reaped) by closing its standard input.
class Receiver {
 public:
  Receiver() {
    int input[2];
    int output[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends. If it held the write
    // end of its own input, it would never see that input end. The copies made by adddup2 lose the
    // flag and survive the exec.
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string mode = "--receive";
    std::string identifier(receiverBundleIdentifier);
    char* arguments[] = {self.data(), mode.data(), identifier.data(), nullptr};
    // The child gets the environment as it is now, so XDG_RUNTIME_DIR must already name the
    // private folder when a Receiver is constructed.
    const int spawned = ::posix_spawn(&pid_, self.c_str(), &actions, nullptr, arguments, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    if (spawned != 0) {
      pid_ = -1;
      ::close(output[0]);
      return;
    }
    // Its observer listens once it says so.
    std::string line;
    // The parent has closed its copy of the write end, so a child that exits early ends this loop
    // with end of file instead of blocking it. The line is then not "ready" and ready_ stays
    // false.
    char byte = 0;
    while (::read(output[0], &byte, 1) == 1 && byte != '\n') line.push_back(byte);
    ::close(output[0]);
    ready_ = line == "ready";
  }
  ~Receiver() {
    if (input_ >= 0) ::close(input_);
    if (pid_ <= 0) return;
    // It ends when its input does; a stuck one is killed after a while.
    for (int waited = 0; waited < 500; ++waited) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool ready_ = false;
};

void HandoffAcknowledgement(benchmark::State& state) {
  TemporaryFolder runtime("tovel-handoff-bench");
  if (runtime.path().empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  // Set before both the child and this process join the bus, so that they meet in the same folder.
  // Being declared after the folder and before the receiver, it is restored after the receiver has
  // ended and before the folder is removed.
  const ScopedVariable privateBus("XDG_RUNTIME_DIR", runtime.path().string());
  std::optional<Receiver> receiver;
  receiver.emplace();
  if (!receiver->ready()) {
    state.SkipWithError("the receiving process did not start");
    return;
  }
  auto bus = std::make_shared<platform::SessionBusNotificationCenter>();
  const auto url = *platform::URL::fromString("tovel-macos://query-inspector?appId=bench");
  const std::int32_t target = receiver->pid();

  std::vector<double> micros;
  std::int64_t sent = 0;
  for (auto _ : state) {
    std::optional<bool> acknowledged;
    double seconds = 0;
    const std::string identifier = "bench-" + std::to_string(sent++);
    platform::Task<void>(
        [&, bus]() -> platform::Async<void> {
          const auto start = std::chrono::steady_clock::now();
          const bool answer = co_await Delivery::deliver(url, std::string(receiverBundleIdentifier), identifier,
                                                         target, std::chrono::seconds(2), bus);
          // Stored before acknowledged, because setting acknowledged is what ends the wait below.
          // The clock runs inside the task, so the time to schedule it is not counted.
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          acknowledged = answer;
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    // The task writes to this iteration's locals by reference, so this limit is kept well above
    // the two seconds passed to deliver.
    platform::MainRunLoop::runUntil([&] { return acknowledged.has_value(); }, std::chrono::seconds(10));
    if (!acknowledged.value_or(false)) {
      state.SkipWithError("a delivery was not acknowledged");
      break;
    }
    state.SetIterationTime(seconds);
    micros.push_back(seconds * 1e6);
  }
  state.counters["median_us"] = percentile(micros, 0.5);
  state.counters["p99_us"] = percentile(micros, 0.99);
  // Our end of the bus goes first, then the child is ended and reaped, while the bus folder still
  // exists.
  bus.reset();
  receiver.reset();
}
// Manual time makes the library use the seconds set in the loop. The fixed count gives the
// percentiles 2000 samples, so 20 lie above the p99 rank.
BENCHMARK(HandoffAcknowledgement)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- reloader

constexpr int reloaderFileCount = 5000;

/// An app bundle whose runtime files hold a build folder of `count` small
/// files of the watched kinds, in folders of 100 (a quarter of them back-end
/// code below "build/main"); the process's main bundle while it lives.
class BuildFolderApp {
 public:
  explicit BuildFolderApp(int count) {
    if (folder_.path().empty()) return;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      // Held by pointer because a ScopedVariable can be neither copied nor moved.
      variables_.push_back(std::make_unique<ScopedVariable>(name, (folder_.path() / name).string()));
    }
    if (!pelmora::ReverseDNS::unsafeCurrent) {
      pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse("app.tovel.macos.reloader-bench");
    }
    pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");

    const fs::path app = folder_.path() / "Bench.app";
    fs::create_directories(app / "Contents" / "MacOS");
    std::ofstream(app / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleIdentifier</key>\n  <string>app.tovel.macos.reloader-bench</string>\n"
           "  <key>CFBundleExecutable</key>\n  <string>Bench</string>\n</dict>\n</plist>\n";
    const fs::path build = app / "Contents" / "Resources" / "tovel-runtime" / "build";
    const char* suffixes[] = {".js", ".html", ".css", ".json"};
    std::string body;
    for (int line = 0; line < 24; ++line) body += "const value" + std::to_string(line) + " = 'build output';\n";
    for (int index = 0; index < count; ++index) {
      // Every fourth file, always a .js one, goes below "main", 100 to a folder; the others go 75
      // to a "pages" folder. Index 4 becomes main/part0/file4.js and index 401 becomes
      // pages4/file401.html.
      const fs::path directory =
          index % 4 == 0 ? build / "main" / ("part" + std::to_string(index / 400)) : build / ("pages" + std::to_string(index / 100));
      fs::create_directories(directory);
      std::ofstream(directory / ("file" + std::to_string(index) + suffixes[index % 4])) << "// " << index << "\n" << body;
      // The 4 counts the "// " and the line break around the number. File 42 has a first line of 6
      // bytes and a body of 758, so it adds 764.
      bytes_ += static_cast<std::int64_t>(body.size() + 4 + std::to_string(index).size());
    }
    // Done last, once the whole folder is written; ready_ stays false if the constructor returned
    // early.
    platform::Bundle::setMain(platform::Bundle::withPath(app));
    ready_ = true;
  }
  // The body runs before the members are destroyed, so the main bundle is cleared while its folder
  // still exists.
  ~BuildFolderApp() { platform::Bundle::setMain(nullptr); }
  BuildFolderApp(const BuildFolderApp&) = delete;
  BuildFolderApp& operator=(const BuildFolderApp&) = delete;

  bool ready() const { return ready_; }
  std::int64_t bytes() const { return bytes_; }

 private:
  // Declared before variables_, so the environment is restored before the folder is removed.
  TemporaryFolder folder_{"tovel-reloader-bench"};
  std::vector<std::unique_ptr<ScopedVariable>> variables_;
  std::int64_t bytes_ = 0;
  bool ready_ = false;
};

void ReloaderStartup(benchmark::State& state) {
  BuildFolderApp app(reloaderFileCount);
  if (!app.ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  // One shared instance serves all iterations, so each must stop it before the next start.
  auto& reloader = tovel::TemplateBuildReloader::shared();
  std::size_t tracked = 0;
  for (auto _ : state) {
    bool failed = false;
    platform::Task<void> start(
        [&reloader, &failed]() -> platform::Async<void> {
          try {
            // Exceptions are turned into a flag inside the task, so the benchmark can report them
            // as an error after the wait.
            co_await reloader.start();
          } catch (...) {
            failed = true;
          }
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    platform::MainRunLoop::waitFor(start, std::chrono::seconds(60));
    if (failed || !reloader.isWatching()) {
      state.SkipWithError("the reloader did not start");
      break;
    }
    tracked = reloader.fileContentHashes().size();
    // Stopping is kept out of the measured time.
    state.PauseTiming();
    reloader.stop();
    state.ResumeTiming();
  }
  reloader.resetForTesting();
  // Guards the figures below, which assume that each start hashed all 5000 files.
  if (tracked != static_cast<std::size_t>(reloaderFileCount)) {
    state.SkipWithError("the reloader did not hash every file");
    return;
  }
  state.counters["files"] = static_cast<double>(tracked);
  state.SetItemsProcessed(state.iterations() * reloaderFileCount);
  state.SetBytesProcessed(state.iterations() * app.bytes());
}
// The library may call the function several times to find an iteration count that fills two
// seconds; the folder is rebuilt on each call, outside the timed loop.
BENCHMARK(ReloaderStartup)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // Checked before the library parses the arguments, which would otherwise report --receive as
  // unrecognized and exit with 1.
  if (argc == 3 && std::string_view(argv[1]) == "--receive") return receive(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
