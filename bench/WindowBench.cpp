// Window creation: what "window.create" with the options an app's main
// window typically has costs on the main actor, from the registry call to
// the reply: parsing, the frame, the window with its web view controller,
// registration and the options applied after it.
//
// WindowGetBounds and WindowSetBounds make 10,000 calls each on one managed
// window and report calls_per_s.
//
// WindowCreate times each call on its own and reports the median and the
// 99th percentile in microseconds (median_us, p99_us). Each call makes a new
// window under a new identifier; the app runs with private desktop folders
// in a temporary directory on the headless screen.
//
// WindowMoveAutosaved moves a window that saves its frame under an autosave
// name with `setFrame`, as a drag does, and reports moves_per_s.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

#include "BenchRuntime.hpp"

namespace {

namespace json = boost::json;


double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}

void WindowCreate(benchmark::State& state) {
  tovel::bench::BenchDesktop desktop("window");
  if (!desktop.ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  tovel::NativeMethodRegistry registry;
  tovel::registerWindowMethods(registry);
  tovel::NativeMethodRegistry* shared = &registry;
  json::object base = json::parse(R"({
      "width": 1200, "height": 800, "minWidth": 640, "minHeight": 480, "title": "Notes",
      "titleBarStyle": "hiddenInset", "show": true, "backgroundColor": "#1E1E1E",
      "webPreferences": {"preload": "preload.js", "spellcheck": true, "partition": "persist:notes"}})")
                         .as_object();
  std::vector<double> micros;
  std::int64_t made = 0;
  for (auto _ : state) {
    base["id"] = "window-" + std::to_string(made++);
    const json::object* params = &base;
    std::vector<double>* out = &micros;
    bool done = false;
    bool* finished = &done;
    platform::Task<void> task(
        [shared, params, out, finished]() -> platform::Async<void> {
          const auto start = std::chrono::steady_clock::now();
          json::value reply = co_await shared->execute("window.create", params, nullptr);
          const auto end = std::chrono::steady_clock::now();
          benchmark::DoNotOptimize(reply);
          out->push_back(std::chrono::duration<double, std::micro>(end - start).count());
          *finished = true;
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    if (!platform::MainRunLoop::runUntil([&] { return done; }, std::chrono::seconds(30))) {
      state.SkipWithError("window.create did not answer");
      break;
    }
  }
  state.counters["median_us"] = percentile(micros, 0.5);
  state.counters["p99_us"] = percentile(micros, 0.99);
  platform::Task<void> reset(
      []() -> platform::Async<void> {
        tovel::DynamicWindowManager::resetForTesting();
        co_return;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  platform::MainRunLoop::waitFor(std::move(reset));
}

/// Runs `method` with `params` through the registry on the main actor;
/// false when it fails or does not answer.
bool runWindowMethod(tovel::NativeMethodRegistry& registry, const char* method, const json::object& params) {
  return tovel::bench::runNativeMethod(registry, method, params, std::chrono::seconds(30));
}

/// "window.getBounds" or "window.setBounds" (alternating sizes, so every
/// call moves the frame) on one managed window, through the registry from
/// the call to the reply; calls_per_s is the rate.
void WindowBoundsCalls(benchmark::State& state, bool setting) {
  tovel::bench::BenchDesktop desktop("window");
  if (!desktop.ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  tovel::NativeMethodRegistry registry;
  tovel::registerWindowMethods(registry);
  if (!runWindowMethod(registry, "window.create",
                       json::parse(R"({"id": "bench", "width": 800, "height": 600})").as_object())) {
    state.SkipWithError("window.create failed");
    return;
  }
  json::object params{{"id", "bench"}};
  std::int64_t calls = 0;
  for (auto _ : state) {
    if (setting) {
      params["x"] = 100 + (calls % 2);
      params["width"] = 800 + (calls % 2) * 10;
    }
    if (!runWindowMethod(registry, setting ? "window.setBounds" : "window.getBounds", params)) {
      state.SkipWithError("the call failed");
      break;
    }
    ++calls;
  }
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
  platform::Task<void> reset(
      []() -> platform::Async<void> {
        tovel::DynamicWindowManager::resetForTesting();
        co_return;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  platform::MainRunLoop::waitFor(std::move(reset));
}

/// A drag of an autosaved window, one point per `setFrame`: the frame reaches
/// the user defaults at every step.
void WindowMoveAutosaved(benchmark::State& state) {
  tovel::bench::BenchDesktop desktop("window");
  if (!desktop.ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  auto window = std::make_shared<platform::Window>(
      platform::CGRect(100, 100, 800, 600), platform::WindowStyleMask::titled | platform::WindowStyleMask::resizable);
  if (!window->setFrameAutosaveName("bench")) {
    state.SkipWithError("the autosave name is taken");
    return;
  }
  std::int64_t moves = 0;
  for (auto _ : state) {
    window->setFrame(platform::CGRect(101 + static_cast<double>(moves % 500), 100, 800, 628), true);
    ++moves;
  }
  state.counters["moves_per_s"] = benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate);
  window->close();
  platform::UserDefaults::resetStandardUserDefaults();
}

void WindowGetBounds(benchmark::State& state) { WindowBoundsCalls(state, false); }
void WindowSetBounds(benchmark::State& state) { WindowBoundsCalls(state, true); }

}  // namespace

BENCHMARK(WindowGetBounds)->Iterations(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(WindowSetBounds)->Iterations(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(WindowCreate)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(WindowMoveAutosaved)->Iterations(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
