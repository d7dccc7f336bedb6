// Page native calls: what a page's call to a native method costs from the
// script message to the evaluated reply.
//
// PageNativeCalls posts {id, method, params} messages to "pelmora" from the
// main frame of a headless page at a loopback origin; the handler hands each
// one to the page message dispatcher in a task of its own, as the web view
// controller does: body check, origin check, the registry's no-op method,
// the reply's JSON and the reply script's evaluation. in_flight messages are
// posted before the main loop runs; an iteration ends when every reply has
// been evaluated. With in_flight 1 an iteration is one call's latency.
//
// DirectRegistryCalls runs the same no-op method through the registry from
// main-actor tasks, in_flight at a time, with no page and no dispatcher:
// the floor that the page road adds to.
//
// CustomWindowLoadView makes the web view of a custom window's controller:
// its configuration with the runtime's page scripts, message and scheme
// handlers, the view and its set-up. Each iteration makes a controller,
// loads its view and closes it again; the app is a bundle in a temporary
// folder with private desktop folders.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"
#include "TovelRuntimeCore/WebView/FrameRoutingTable.hpp"
#include "TovelRuntimeCore/WebView/PageMessageDispatcher.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "PageCallParts.hpp"

namespace {

namespace json = boost::json;

using tovel::bench::BenchHost;
using tovel::bench::DispatchingHandler;
using tovel::bench::NoopMethod;

void ensureIdentity() { tovel::bench::ensureBenchIdentity("com.example.page-dispatch-bench"); }

constexpr std::int64_t freshPageAfterCalls = 4096;

class Page {
 public:
  Page() {
    ensureIdentity();
    registry_.registerMethod(std::make_shared<NoopMethod>());
    view_ = platform::HeadlessWebKit().makeWebView();
    driver_ = std::make_unique<platform::HeadlessPageDriver>(view_);
    driver_->setHTTPResponder("http://localhost:5173", [](const platform::URLRequest&) {
      return platform::HTTPAnswer{200, {{"Content-Type", "text/html"}}, platform::Data::fromString("<html></html>")};
    });
    view_->loadRequest(platform::URLRequest(*platform::URL::fromString("http://localhost:5173/")));
    platform::MainRunLoop::runUntil([&] { return view_->url() && !view_->isLoading(); }, std::chrono::seconds(10));
    host_ = std::make_unique<BenchHost>(view_);
    dispatcher_ = std::make_unique<tovel::PageMessageDispatcher>(*host_, registry_, *bridge_);
    handler_ = std::make_shared<DispatchingHandler>(*dispatcher_);
    view_->configuration()->userContentController()->addScriptMessageHandler(handler_, platform::ContentWorld::page(),
                                                                             "pelmora");
    body_ = platform::CFDictionary::create({{"id", platform::CFString::create("request-1")},
                                            {"method", platform::CFString::create("bench.noop")},
                                            {"params", platform::CFDictionary::create(
                                                           {{"text", platform::CFString::create("hello")}})}});
  }

  /// Posts `count` calls and runs until every reply has been evaluated.
  bool run(int count) {
    const std::int64_t target = handler_->done() + count;
    const std::uint64_t frameID = driver_->mainFrame().frameID;
    for (int index = 0; index < count; ++index) {
      driver_->postMessage(frameID, platform::ContentWorld::page(), "pelmora", body_);
    }
    return platform::MainRunLoop::runUntil([&] { return handler_->done() >= target; }, std::chrono::seconds(30));
  }

  std::size_t replies() const { return driver_->evaluationCount(); }

 private:
  tovel::NativeMethodRegistry registry_;
  std::unique_ptr<tovel::TovelIPCWebViewBridge> bridge_ =
      tovel::TovelIPCWebViewBridge::make({}, tovel::TovelStdioClient::make("page-dispatch-bench"));
  std::shared_ptr<platform::HeadlessWebView> view_;
  std::unique_ptr<platform::HeadlessPageDriver> driver_;
  std::unique_ptr<BenchHost> host_;
  std::unique_ptr<tovel::PageMessageDispatcher> dispatcher_;
  std::shared_ptr<DispatchingHandler> handler_;
  platform::CFTypeRef body_;
};

void PageNativeCalls(benchmark::State& state) {
  const int inFlight = static_cast<int>(state.range(0));
  auto page = std::make_unique<Page>();
  if (!page->run(inFlight) || page->replies() != static_cast<std::size_t>(inFlight)) {
    state.SkipWithError("the warm-up calls were not answered");
    return;
  }
  std::int64_t calls = 0;
  std::int64_t callsOnPage = 0;
  for (auto _ : state) {
    // The headless engine keeps a record of every script it evaluated; a
    // fresh page now and then keeps that record's growth out of the figures.
    if (callsOnPage >= freshPageAfterCalls) {
      state.PauseTiming();
      page = std::make_unique<Page>();
      callsOnPage = 0;
      state.ResumeTiming();
    }
    if (!page->run(inFlight)) {
      state.SkipWithError("calls were not answered");
      break;
    }
    calls += inFlight;
    callsOnPage += inFlight;
  }
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}

void DirectRegistryCalls(benchmark::State& state) {
  const int inFlight = static_cast<int>(state.range(0));
  ensureIdentity();
  tovel::NativeMethodRegistry registry;
  registry.registerMethod(std::make_shared<NoopMethod>());
  tovel::NativeMethodRegistry* shared = &registry;
  json::object params{{"text", "hello"}};
  const json::object* parameters = &params;
  std::int64_t done = 0;
  std::int64_t* counter = &done;
  std::int64_t calls = 0;
  for (auto _ : state) {
    const std::int64_t target = done + inFlight;
    for (int index = 0; index < inFlight; ++index) {
      platform::Task<void> task(
          [shared, parameters, counter]() -> platform::Async<void> {
            json::value result = co_await shared->execute("bench.noop", parameters, nullptr);
            benchmark::DoNotOptimize(result);
            ++*counter;
          },
          platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    }
    if (!platform::MainRunLoop::runUntil([&] { return done >= target; }, std::chrono::seconds(30))) {
      state.SkipWithError("calls did not end");
      break;
    }
    calls += inFlight;
  }
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}

/// A sample app bundle with its runtime root in a temporary folder, the
/// desktop folders pointed inside it; removed again at the end.
class SampleApp {
 public:
  SampleApp() {
    char pattern[] = "/tmp/tovel-loadview-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return;
    folder_ = made;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      ::setenv(name, (folder_ / name).c_str(), 1);
    }
    const auto app = folder_ / "Sample.app";
    std::filesystem::create_directories(app / "Contents" / "Resources" / "tovel-runtime");
    std::ofstream(app / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>app.tovel.macos.store.sample</string></dict></plist>\n";
    platform::Bundle::setMain(platform::Bundle::withPath(app));
    pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
  }
  ~SampleApp() {
    platform::Bundle::setMain(nullptr);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  SampleApp(const SampleApp&) = delete;
  SampleApp& operator=(const SampleApp&) = delete;
  bool ready() const { return !folder_.empty(); }

 private:
  std::filesystem::path folder_;
};

void CustomWindowLoadView(benchmark::State& state) {
  SampleApp app;
  if (!app.ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::int64_t scripts = 0;
  for (auto _ : state) {
    auto controller = tovel::WebViewController::make(tovel::WebViewIdentifier::custom("bench-window"), std::nullopt,
                                                     {}, tovel::WebViewPreferences{}, true, false);
    auto view = controller->webView();
    scripts = static_cast<std::int64_t>(view->configuration()->userContentController()->userScripts().size());
    controller->prepareForClose();
    benchmark::DoNotOptimize(view);
  }
  state.counters["user_scripts"] = static_cast<double>(scripts);
}

BENCHMARK(PageNativeCalls)->Arg(256)->Arg(1)->ArgName("in_flight")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DirectRegistryCalls)->Arg(256)->Arg(1)->ArgName("in_flight")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(CustomWindowLoadView)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
