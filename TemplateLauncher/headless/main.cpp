// TovelHeadlessHost: runs an app without a window system and plays its page
// and its user, printing one line per step of the road.
//
//   TOVEL_AUTOTEST_PARITY_SCENARIO=1 TovelHeadlessHost <app bundle> [--step-timeout-ms N] [--cold-start-marks]
//
// It runs on the headless desktop backend unless TOVEL_DESKTOP_BACKEND is
// "gtk" (then on a display, as a user would see it).
//
// The app is loaded exactly as its own launcher loads it (discovery, the
// ownership checks, loading through the opened descriptor, the entry's
// checks); then the runtime's autotest driver is armed, the app is started
// and its event loop runs. Exit status: 0 when every step was reached and the
// app ended; 1 on a failed step (a time-out included), with a message; 2 for
// a bad command line.
#include <dlfcn.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Logging/UnifiedLog.hpp"
#include "TemplateLauncher/AutotestDriverABI.h"
#include "TemplateLauncher/RuntimeDiscovery.hpp"
#include "TemplateLauncher/RuntimeLoading.hpp"

namespace {

constexpr const char* programName = "TovelHeadlessHost";
constexpr std::string_view lastStep = "quit handshake";

struct HostState {
  bool printMarks = false;
  bool finished = false;
};

void printLine(FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

/// Whole milliseconds, written without the locale.
std::string millisecondsText(double milliseconds, bool fraction) {
  char buffer[32];
  const auto value = fraction ? std::round(milliseconds * 10.0) / 10.0 : std::round(milliseconds);
  const auto result = fraction ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1)
                               : std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
  return std::string(buffer, result.ptr);
}

void observe(void* context, TovelAutotestEventKind kind, const char* name, const char* detail, double elapsed) {
  auto& state = *static_cast<HostState*>(context);
  const std::string text = detail != nullptr ? detail : "";
  switch (kind) {
    case TOVEL_AUTOTEST_STEP:
      printLine(stdout, std::string("step: ") + name + (text.empty() ? "" : ": " + text) + " (+" +
                            millisecondsText(elapsed, false) + " ms)");
      if (name == lastStep) state.finished = true;
      return;
    case TOVEL_AUTOTEST_MARK:
      if (state.printMarks) {
        // A start-up record's text carries its tag itself.
        const bool tagged = !text.empty() && text.find(name) != std::string::npos;
        printLine(stdout, "mark: +" + millisecondsText(elapsed, true) + " ms: " +
                              (tagged ? text : name + (text.empty() ? "" : ": " + text)));
      }
      return;
    case TOVEL_AUTOTEST_FAILURE:
      printLine(stderr, std::string(programName) + ": step \"" + name + "\" failed: " + text);
      // The application is left as it is: the process ends here, and the
      // backend ends at the end of its input.
      std::fflush(nullptr);
      ::_exit(1);
  }
}

[[noreturn]] void failWith(const std::string& message, int status = 1) {
  printLine(stderr, std::string(programName) + ": " + message);
  std::exit(status);
}

/// The runtime library's driver entry, looked up in the library the
/// launcher loaded (found again by the principal class's address).
const TovelAutotestDriver* driverOf(const tovel::launcher::LoadedRuntime& runtime) {
  Dl_info info{};
  if (::dladdr(runtime.principalClass, &info) == 0 || info.dli_fname == nullptr) {
    failWith("cannot find the loaded runtime library");
  }
  void* handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) failWith(std::string("cannot reach the loaded runtime library: ") + info.dli_fname);
  const auto entry =
      reinterpret_cast<TovelAutotestDriverEntryFunction>(::dlsym(handle, TOVEL_AUTOTEST_DRIVER_SYMBOL));
  if (entry == nullptr) failWith("the runtime has no autotest driver (" TOVEL_AUTOTEST_DRIVER_SYMBOL ")");
  const TovelAutotestDriver* driver = entry();
  if (driver == nullptr) {
    failWith("the runtime refused the autotest driver; set " TOVEL_AUTOTEST_DRIVER_VARIABLE " to run an app headless");
  }
  if (driver->abi != TOVEL_AUTOTEST_DRIVER_ABI || driver->arm == nullptr) {
    failWith("the runtime's autotest driver has ABI " + std::to_string(driver->abi) + ", this host needs " +
             std::to_string(TOVEL_AUTOTEST_DRIVER_ABI));
  }
  return driver;
}

[[noreturn]] void usage() {
  failWith(std::string("usage: ") + programName + " <app bundle> [--step-timeout-ms N] [--cold-start-marks]", 2);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  HostState state;
  std::filesystem::path app;
  std::uint32_t stepTimeout = 0;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument == "--cold-start-marks") {
      state.printMarks = true;
    } else if (argument == "--step-timeout-ms" && index + 1 < argc) {
      const std::string_view value = argv[++index];
      const auto parsed = std::from_chars(value.data(), value.data() + value.size(), stepTimeout);
      if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() || stepTimeout == 0) usage();
    } else if (!argument.starts_with("-") && app.empty()) {
      app = argument;
    } else {
      usage();
    }
  }
  if (app.empty()) usage();
  std::error_code error;
  app = std::filesystem::absolute(app, error).lexically_normal();
  if (error || !std::filesystem::is_directory(app, error)) failWith("no app bundle at " + app.string());
  if (app.filename().empty()) app = app.parent_path();

  const platform::Logger discoveryLogger("app.tovel.macos.template", "discovery");
  const auto found =
      tovel::launcher::discoverRuntime(app, tovel::launcher::DiscoverySources::system(), discoveryLogger);
  if (const auto* failure = std::get_if<tovel::launcher::LaunchFailure>(&found)) {
    failWith(failure->title + ": " + failure->message);
  }
  const auto loaded = tovel::launcher::loadRuntime(std::get<std::filesystem::path>(found));
  if (const auto* failure = std::get_if<tovel::launcher::LaunchFailure>(&loaded)) {
    failWith(failure->title + ": " + failure->message);
  }
  const auto& runtime = std::get<tovel::launcher::LoadedRuntime>(loaded);
  printLine(stdout, "runtime loaded: " + runtime.libraryPath);

  // Headless, as the name says, unless GTK is asked for by name: the runtime
  // reads the choice when the driver is armed.
  const char* backend = std::getenv("TOVEL_DESKTOP_BACKEND");
  if (backend == nullptr || std::string_view(backend) != "gtk") ::setenv("TOVEL_DESKTOP_BACKEND", "headless", 1);

  const TovelAutotestDriver* driver = driverOf(runtime);
  if (driver->arm(observe, &state, stepTimeout) != 0) failWith("the runtime's autotest driver could not be armed");

  runtime.start(app.c_str(), runtime.libraryPath.c_str());
  const int status = runtime.principalClass->runApplication();
  std::fflush(nullptr);
  if (!state.finished) failWith("the app's event loop ended before the quit handshake");
  return status;
}
