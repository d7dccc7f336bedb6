// A WebKitGTK cookie store's answer to its `changed` signal, which names no
// cookie: it reads all cookies again and compares them with the last read
// (run it under testing/with-display; it chooses the GTK backend itself).
//
// CookieChangeReread: a store of `cookies` cookies with one observer; each
// iteration changes one cookie's value through the store and waits until
// the observer is told. Timed: the whole round (WebKit's network process
// included) as the iteration time; main_cpu_ms is the main thread's CPU
// time of the round (the signal, the read's answer turned into cookies,
// the comparison and the telling), which is what the main actor pays;
// read_ms is one bare read of all cookies after the rounds.
// CookieChangeCompare: the comparison alone, a read of `cookies` cookies
// that differs from the last in one value, taken as a read's answer.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WebKitGtk/CookieStore.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"
#include "WebKitGtkBenchLoop.hpp"
#include "WebKitGtk/WebsiteDataStores.hpp"

namespace {

using tovel::bench::onGtk;
using tovel::bench::threadCPUSeconds;
using tovel::bench::turnUntil;

using Clock = std::chrono::steady_clock;
using platform::HTTPCookie;
using platform::webkitgtk::GtkHTTPCookieStore;
using platform::webkitgtk::GtkWebsiteDataStore;

constexpr auto webLimit = std::chrono::seconds(60);

HTTPCookie benchCookie(int index, const std::string& value) {
  HTTPCookie cookie;
  cookie.name = "cookie" + std::to_string(index);
  cookie.value = value;
  cookie.domain = index % 2 == 0 ? "example.test" : ".example.test";
  cookie.path = "/";
  cookie.isHTTPOnly = index % 3 == 0;
  return cookie;
}

struct ToldObserver final : platform::HTTPCookieStoreObserver {
  int told = 0;
  void cookiesDidChange(platform::HTTPCookieStore&) override { ++told; }
};

platform::webkitgtk::WebKitGtkRuntime& engine() {
  static auto* shared = new platform::webkitgtk::WebKitGtkRuntime(TOVEL_WEB_EXTENSIONS_DIR);
  return *shared;
}

void CookieChangeReread(benchmark::State& state) {
  if (!onGtk()) {
    state.SkipWithError("no display: run it under testing/with-display");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  auto store = std::static_pointer_cast<GtkWebsiteDataStore>(engine().nonPersistentDataStore());
  GtkHTTPCookieStore& cookies = *store->cookieStore();
  int set = 0;
  for (int i = 0; i < count; ++i) cookies.setCookie(benchCookie(i, "v"), [&] { ++set; });
  if (!turnUntil([&] { return set == count; }, webLimit)) {
    state.SkipWithError("the cookies were not set");
    return;
  }
  auto observer = std::make_shared<ToldObserver>();
  cookies.addObserver(observer);
  // The baseline read ends before this change is read.
  cookies.setCookie(benchCookie(0, "warm"), {});
  if (!turnUntil([&] { return observer->told > 0; }, webLimit)) {
    state.SkipWithError("the observer was not told");
    return;
  }

  double cpu = 0;
  int round = 0;
  for (auto _ : state) {
    const int before = observer->told;
    const double cpuStart = threadCPUSeconds();
    const auto start = Clock::now();
    cookies.setCookie(benchCookie(0, "round" + std::to_string(++round)), {});
    if (!turnUntil([&] { return observer->told > before; }, webLimit)) {
      state.SkipWithError("a change was not told");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    cpu += threadCPUSeconds() - cpuStart;
  }
  cookies.removeObserver(observer);
  // A bare read of all cookies, for WebKit's share of a round.
  const auto readStart = Clock::now();
  bool read = false;
  cookies.getAllCookies([&](std::vector<HTTPCookie>) { read = true; });
  if (!turnUntil([&] { return read; }, webLimit)) {
    state.SkipWithError("the cookies were not read");
    return;
  }
  state.counters["read_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - readStart).count();
  state.counters["main_cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
  state.counters["reads_per_change"] =
      static_cast<double>(cookies.changeReads()) / static_cast<double>(state.iterations() + 1);
}

void CookieChangeCompare(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto store = std::static_pointer_cast<GtkWebsiteDataStore>(engine().nonPersistentDataStore());
  GtkHTTPCookieStore& cookies = *store->cookieStore();
  std::vector<HTTPCookie> reads[2];
  for (int i = 0; i < count; ++i) {
    reads[0].push_back(benchCookie(i, "v"));
    reads[1].push_back(benchCookie(i, i == count / 2 ? "changed" : "v"));
  }
  cookies.takeRead(reads[0]);
  int which = 1;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<HTTPCookie> read = reads[which];
    which = 1 - which;
    state.ResumeTiming();
    cookies.takeRead(std::move(read));
  }
  if (cookies.lastChanges().added.size() != 1) state.SkipWithError("the change was not found");
}

}  // namespace

BENCHMARK(CookieChangeReread)
    ->ArgName("cookies")
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CookieChangeCompare)->ArgName("cookies")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  platform::gtk::chooseDesktopBackend();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
