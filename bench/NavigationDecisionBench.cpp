// Navigation decisions on the WebKitGTK engine beside the headless one (run
// it under testing/with-display; it chooses the GTK backend itself).
//
// Each decision is a load of the view's own whose navigation the delegate
// cancels at once: the engine builds the action, asks the delegate on a
// later main-actor turn and answers WebKit on the turn after; nothing
// loads. The next load is asked once the delegate answered the last.
// Counters: main_us, the main thread's CPU time per decision (what the
// main actor spends on one, WebKit's own work on that thread included),
// and wall_us, the time from one load asked to its decision answered (the
// web process's part included on the real engine).

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/Navigation.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"
#include "WebKitGtkBenchLoop.hpp"

namespace {

using tovel::bench::onGtk;
using tovel::bench::threadCPUSeconds;
using tovel::bench::turnUntil;

using Clock = std::chrono::steady_clock;

constexpr auto decisionLimit = std::chrono::seconds(60);

/// Cancels every navigation and counts them.
struct CancellingDelegate final : platform::NavigationDelegate {
  int decided = 0;
  void decidePolicyForNavigationAction(platform::WebView&, const platform::NavigationAction&,
                                       ActionDecisionHandler handler) override {
    ++decided;
    handler(platform::NavigationActionPolicy::cancel);
  }
};

void decide(benchmark::State& state, platform::WebView& view) {
  auto delegate = std::make_shared<CancellingDelegate>();
  view.setNavigationDelegate(delegate);
  int asked = 0;
  const auto one = [&] {
    // Never fetched: the delegate cancels it.
    view.loadRequest(platform::URLRequest(*platform::URL::fromString("http://127.0.0.1:9/page/" + std::to_string(asked))));
    ++asked;
    return turnUntil([&] { return delegate->decided == asked; }, decisionLimit);
  };
  for (int warm = 0; warm < 16; ++warm) {
    if (!one()) return state.SkipWithError("the view asked no decision");
  }
  const int before = delegate->decided;
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double cpuStart = threadCPUSeconds();
    const auto start = Clock::now();
    if (!one()) return state.SkipWithError("the view asked no decision");
    wall += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    cpu += threadCPUSeconds() - cpuStart;
  }
  const double decisions = delegate->decided - before;
  state.counters["main_us"] = cpu * 1e6 / decisions;
  state.counters["wall_us"] = wall / decisions;
  turnUntil([] { return g_main_context_pending(nullptr) == FALSE; }, decisionLimit);
}

void NavigationDecisionHeadless(benchmark::State& state) {
  platform::HeadlessWebKit engine;
  auto view = engine.makeWebView();
  decide(state, *view);
}

void NavigationDecisionWebKitGtk(benchmark::State& state) {
  if (!onGtk()) return state.SkipWithError("no display: run it under testing/with-display");
  platform::webkitgtk::WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  auto view = engine.makeWebView(platform::CGRect(0, 0, 400, 300), engine.makeWebViewConfiguration(), {});
  decide(state, *view);
}

}  // namespace

BENCHMARK(NavigationDecisionHeadless)->MinTime(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(NavigationDecisionWebKitGtk)->MinTime(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  platform::gtk::chooseDesktopBackend();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
