// Cold start of the example app, from the process's start to its first window
// on screen, with real node: each iteration runs the headless host on
// Hello.app and reads the times the runtime's autotest driver reports. The
// time is split at the start-up marks:
//   load_ms     process start -> "App launch started" (finding, checking and
//               loading the runtime, the runtime's start)
//   launch_ms   "App launch started" -> "App launch finished"
//   backend_ms  "App launch finished" -> "Creating dynamic window" (the
//               backend's launch and connection, its "window.create")
//   window_ms   "Creating dynamic window" -> the first window shown
// With a real web engine (gtk:1) the page's first frame after its load is a
// mark too: first_paint_ms counts from the process's start to it.
// The headless host's page has no script engine and never signals that it is
// ready, so the window waits for the controller's fixed fallback after its
// load has finished ("WebView finished loading" -> "WebLoading finished
// ready"). That wait is reported on its own (fallback_ms), and the start
// without it beside the whole: total_ms and total_without_fallback_ms,
// window_ms and window_without_fallback_ms.
// Node is unpacked once beforehand (the main application's first run), so
// every iteration is the cold start of an app, not of a first install.
//
// gtk:0 runs the host headless; gtk:1 runs it on GTK on the display DISPLAY
// names (run the bench under testing/with-display), where total_ms ends when
// the X server maps the app's first window (mapped_ms, the same) rather than
// at the driver's mark.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <poll.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Standard output of `command`, which must succeed.
std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return output;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    result.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result;
}

/// Hello.app assembled in a private sandbox whose Node is unpacked.
struct Sandbox {
  fs::path folder;
  fs::path app;
  std::vector<std::string> environment;

  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "tovel-coldstart.XXXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a sandbox");
    folder = pattern;
    const std::string source = TOVEL_BENCH_SOURCE_DIR;
    const std::string build = TOVEL_BENCH_BUILD_DIR;
    for (const auto& line : lines(commandOutput("'" + source + "/scripts/first-run-node' '" + build +
                                                "/TovelRuntime.bundle' '" + (folder / "home").string() + "'"))) {
      if (!line.empty()) environment.push_back(line);
    }
    const auto assembled =
        lines(commandOutput("'" + source + "/scripts/assemble-example' '" + build + "' '" + (folder / "apps").string() + "'"));
    if (assembled.empty()) throw std::runtime_error("assemble-example made no app");
    app = assembled.back();
    if (const char* path = std::getenv("PATH")) environment.push_back(std::string("PATH=") + path);
    environment.push_back("LANG=C.UTF-8");
    environment.push_back("TOVEL_AUTOTEST_PARITY_SCENARIO=1");
  }
  ~Sandbox() {
    std::error_code error;
    fs::remove_all(folder, error);
  }
};

/// One run of the host: the bench's time to the first window shown and the
/// driver's marks, in milliseconds since it was armed.
struct Run {
  double totalMilliseconds = 0;
  std::map<std::string, double> marks;
  /// From the process's start to the page's first frame; none headless.
  std::optional<double> firstPaintMilliseconds;
};

std::optional<double> markTime(const std::map<std::string, double>& marks, const std::string& containing) {
  for (const auto& [text, time] : marks) {
    if (text.find(containing) != std::string::npos) return time;
  }
  return std::nullopt;
}

/// The identifier of the first dynamic window ("Creating dynamic window: <id>").
std::optional<std::string> createdWindowId(const std::map<std::string, double>& marks) {
  constexpr std::string_view prefix = "Creating dynamic window: ";
  for (const auto& [text, time] : marks) {
    if (const auto at = text.find(prefix); at != std::string::npos) return text.substr(at + prefix.size());
  }
  return std::nullopt;
}

/// A connection to the display that hears top-level windows being mapped.
class MapWatch {
 public:
  MapWatch() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("no display: run it under testing/with-display");
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~MapWatch() { XCloseDisplay(display_); }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;
  int descriptor() const { return ConnectionNumber(display_); }
  /// Whether a top-level window was mapped since the last call.
  bool mapped() {
    bool seen = false;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(display_) && !event.xmap.override_redirect) {
        seen = true;
      }
    }
    return seen;
  }

 private:
  Display* display_;
};

/// Runs the host until the first window is shown (timed), then to its end.
/// With `watch`, it runs on GTK and the time ends at the first window mapped.
Run runOnce(const Sandbox& sandbox, MapWatch* watch = nullptr) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string host = TOVEL_BENCH_HEADLESS_HOST;
  std::vector<std::string> arguments = {host, sandbox.app.string(), "--cold-start-marks"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = sandbox.environment;
  if (watch != nullptr) {
    environment.push_back("TOVEL_DESKTOP_BACKEND=gtk");
    environment.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    }
    watch->mapped();  // windows of earlier runs are not this one's
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const auto started = Clock::now();
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, host.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(output[0]);
    throw std::runtime_error("cannot start " + host);
  }

  Run run;
  std::string pending;
  bool shown = false;
  char buffer[4096];
  for (;;) {
    if (watch != nullptr) {
      pollfd ready[2] = {{output[0], POLLIN, 0}, {watch->descriptor(), POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) continue;
      if (!shown && watch->mapped()) {
        shown = true;
        run.totalMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      }
      if ((ready[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    }
    const ssize_t count = ::read(output[0], buffer, sizeof buffer);
    if (count <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(count));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // "mark: +<ms> ms: <name>[: <detail>]"
      if (!line.starts_with("mark: +")) continue;
      const auto unit = line.find(" ms: ");
      if (unit == std::string::npos) continue;
      const double time = std::strtod(line.c_str() + 7, nullptr);
      const std::string text = line.substr(unit + 5);
      run.marks.emplace(text, time);
      if (text.starts_with("page first paint")) {
        run.firstPaintMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      }
      if (watch == nullptr && !shown && text.starts_with("first window shown")) {
        shown = true;
        run.totalMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      }
    }
  }
  ::close(output[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!shown) throw std::runtime_error("the host showed no window");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the host failed");
  return run;
}

void BM_ColdStartToFirstWindow(benchmark::State& state) {
  std::optional<Sandbox> sandbox;
  std::optional<MapWatch> watch;
  try {
    if (state.range(0) != 0) watch.emplace();
    sandbox.emplace();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  double load = 0, launch = 0, backend = 0, window = 0, total = 0, fallback = 0, firstPaint = 0;
  bool painted = false;
  for (auto _ : state) {
    Run run;
    try {
      run = runOnce(*sandbox, watch ? &*watch : nullptr);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      return;
    }
    const auto started = markTime(run.marks, "App launch started");
    const auto finished = markTime(run.marks, "App launch finished");
    const auto creating = markTime(run.marks, "Creating dynamic window");
    const auto shown = markTime(run.marks, "first window shown");
    const auto windowId = createdWindowId(run.marks).value_or("?");
    const auto loaded = markTime(run.marks, "[COLD_START] WebView finished loading for " + windowId + ",");
    const auto ready = markTime(run.marks, "[COLD_START] WebLoading finished ready for " + windowId + ",");
    if (!started || !finished || !creating || !shown || !loaded || !ready) {
      state.SkipWithError("a start-up mark is missing");
      return;
    }
    // The driver counts from its arming, just before the runtime's start;
    // what came before it is the rest of the bench's own measure.
    load += run.totalMilliseconds - *shown + *started;
    launch += *finished - *started;
    backend += *creating - *finished;
    window += *shown - *creating;
    total += run.totalMilliseconds;
    fallback += *ready - *loaded;
    if (run.firstPaintMilliseconds) {
      painted = true;
      firstPaint += *run.firstPaintMilliseconds;
    }
    state.SetIterationTime(run.totalMilliseconds / 1000.0);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["load_ms"] = load / iterations;
  state.counters["launch_ms"] = launch / iterations;
  state.counters["backend_ms"] = backend / iterations;
  state.counters["window_ms"] = window / iterations;
  state.counters["window_without_fallback_ms"] = (window - fallback) / iterations;
  state.counters["fallback_ms"] = fallback / iterations;
  state.counters["total_ms"] = total / iterations;
  state.counters["total_without_fallback_ms"] = (total - fallback) / iterations;
  if (watch) state.counters["mapped_ms"] = total / iterations;
  if (painted) state.counters["first_paint_ms"] = firstPaint / iterations;
}
BENCHMARK(BM_ColdStartToFirstWindow)
    ->ArgName("gtk")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
