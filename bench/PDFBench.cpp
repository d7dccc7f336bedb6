// "webContents.printToPDF" of a page 10, 100 and 1,000 printed pages long,
// from the registry call to the reply, through the headless engine (each
// slice rendered as a page of its own, then drawn into the document).
//
// Reports pages_per_s and, for the last call, peak_MB: the process's peak
// resident size during the call above what it held before it (the kernel's
// peak is reset before the call), which should grow with the document only.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"

namespace {

namespace json = boost::json;

/// Private desktop folders and the process identity, for the whole run.
class BenchDesktop {
 public:
  BenchDesktop() {
    char pattern[] = "/tmp/tovel-pdf-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return;
    folder_ = made;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      ::setenv(name, (folder_ / name).c_str(), 1);
    }
    if (!pelmora::ReverseDNS::unsafeCurrent) {
      pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse("com.example.pdf-bench");
    }
    pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
    tovel::NodeBackendServiceSettings::install(tovel::NodeBackendServiceSettings());
  }
  ~BenchDesktop() {
    tovel::NodeBackendServiceSettings::install(std::nullopt);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  BenchDesktop(const BenchDesktop&) = delete;
  BenchDesktop& operator=(const BenchDesktop&) = delete;
  bool ready() const { return !folder_.empty(); }

 private:
  std::filesystem::path folder_;
};

long residentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

/// The kernel's peak resident size of the process, in kilobytes ("VmHWM").
long peakResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kilobytes = 0;
      status >> kilobytes;
      return kilobytes;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

/// Starts the kernel's peak resident size afresh from the current size.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

/// Runs `method` through the registry on the main actor; false when it
/// fails or does not answer.
bool run(tovel::NativeMethodRegistry& registry, const char* method, const json::object& params) {
  tovel::NativeMethodRegistry* shared = &registry;
  const json::object* arguments = &params;
  bool done = false;
  bool failed = false;
  bool* finished = &done;
  bool* failure = &failed;
  platform::Task<void> task(
      [shared, method, arguments, finished, failure]() -> platform::Async<void> {
        try {
          json::value reply = co_await shared->execute(method, arguments, nullptr);
          benchmark::DoNotOptimize(reply);
        } catch (...) {
          *failure = true;
        }
        *finished = true;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  return platform::MainRunLoop::runUntil([&] { return done; }, std::chrono::minutes(10)) && !failed;
}

void PrintToPDF(benchmark::State& state) {
  BenchDesktop desktop;
  if (!desktop.ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  tovel::NativeMethodRegistry registry;
  tovel::registerWindowMethods(registry);
  tovel::registerWebContentsMethods(registry);
  if (!run(registry, "window.create", json::parse(R"({"id": "bench", "width": 800, "height": 600})").as_object())) {
    state.SkipWithError("window.create failed");
    return;
  }
  const auto window =
      std::dynamic_pointer_cast<tovel::WebViewWindow>(tovel::DynamicWindowManager::shared().windows.at("bench"));
  auto view = window ? std::dynamic_pointer_cast<platform::HeadlessWebView>(window->webView()) : nullptr;
  if (!view) {
    state.SkipWithError("the window has no headless web view");
    return;
  }
  platform::HeadlessPageDriver page(view);

  // The page measures its view's width and the height of `pages` slices
  // with the default paper (a slice is 734.4 / (554.4 / width) high), less
  // half a slice.
  const auto pages = state.range(0);
  const double width = view->bounds().size.width;
  const double sliceHeight = 734.4 / (554.4 / width);
  auto script = [](std::string_view name) {
    return tovel::wrappedJavaScriptBody(tovel::resources::requiredText("PageScripts/" + std::string(name)));
  };
  page.setEvaluationAnswer(script("pdf-content-width.js"), platform::CFNumber::create(width));
  page.setEvaluationAnswer(script("pdf-content-height.js"),
                           platform::CFNumber::create((static_cast<double>(pages) - 0.5) * sliceHeight));

  const json::object params{{"id", "bench"}};
  double peakMegabytes = 0;
  for (auto _ : state) {
    const long before = residentKilobytes();
    resetPeakResident();
    if (!run(registry, "webContents.printToPDF", params)) {
      state.SkipWithError("webContents.printToPDF failed");
      break;
    }
    peakMegabytes = static_cast<double>(peakResidentKilobytes() - before) / 1024.0;
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * pages), benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = peakMegabytes;

  platform::Task<void> reset(
      []() -> platform::Async<void> {
        tovel::DynamicWindowManager::resetForTesting();
        co_return;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  platform::MainRunLoop::waitFor(std::move(reset));
}

BENCHMARK(PrintToPDF)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
