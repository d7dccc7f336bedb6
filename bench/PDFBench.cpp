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
#include "BenchMemory.hpp"
#include "BenchRuntime.hpp"

namespace {

namespace json = boost::json;
using tovel::bench::peakResidentKilobytes;
using tovel::bench::resetPeakResident;
using tovel::bench::residentKilobytes;

/// Runs `method` through the registry on the main actor; false when it
/// fails or does not answer.
bool run(tovel::NativeMethodRegistry& registry, const char* method, const json::object& params) {
  return tovel::bench::runNativeMethod(registry, method, params, std::chrono::minutes(10));
}

void PrintToPDF(benchmark::State& state) {
  tovel::bench::BenchDesktop desktop("pdf");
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
