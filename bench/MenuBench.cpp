// The application menu: what "menu.setApplicationMenu" with a large menu
// costs on the main actor, from the registry call to the reply: reading the
// template, building 1,000 items with their accelerators, colours and
// kept templates, and installing the menu.
//
// MenuSetApplicationMenu: ten menus of 100 items each; every item has an
// accelerator and a title colour (names and hexadecimal texts in turn), and
// 100 of them a 32 by 32 PNG icon as a data URL, decoded, drawn at 16 by 16
// and tinted. MenuSetApplicationMenuWithoutIcons: the same menu without the
// icons. Each reports the median and the 99th percentile of one call in
// microseconds (median_us, p99_us).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuMethods.hpp"

#include "BenchRuntime.hpp"

namespace {

namespace json = boost::json;

double menuPercentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}

/// A 32 by 32 PNG of one colour as a data URL.
std::string iconDataURL(std::uint8_t shade) {
  std::vector<std::uint8_t> pixels(32 * 32 * 4);
  for (std::size_t offset = 0; offset < pixels.size(); offset += 4) {
    pixels[offset] = shade;
    pixels[offset + 1] = static_cast<std::uint8_t>(255 - shade);
    pixels[offset + 2] = 128;
    pixels[offset + 3] = 255;
  }
  platform::ImageRep rep(std::make_shared<const platform::CGImage>(32, 32, std::move(pixels)), platform::CGSize{32, 32});
  return "data:image/png;base64," + rep.representationUsingType(platform::BitmapImageFileType::png).base64EncodedString();
}

json::object largeMenu(bool withIcons) {
  static const char* colours[] = {"red", "#3478f6", "secondary", "#ff000080", "teal", "#abc"};
  json::array menus;
  int index = 0;
  for (int menu = 0; menu < 10; ++menu) {
    json::array entries;
    for (int item = 0; item < 100; ++item, ++index) {
      json::object entry{{"label", "Item " + std::to_string(index)},
                         {"commandId", index},
                         {"accelerator", std::string("CmdOrCtrl+Shift+") + static_cast<char>('A' + item % 26)},
                         {"color", colours[index % 6]}};
      if (withIcons && item % 10 == 0) entry["icon"] = iconDataURL(static_cast<std::uint8_t>(index % 256));
      entries.emplace_back(std::move(entry));
    }
    menus.emplace_back(json::object{{"label", "Menu " + std::to_string(menu)}, {"submenu", std::move(entries)}});
  }
  return json::object{{"menu", std::move(menus)}};
}

void runSetApplicationMenu(benchmark::State& state, bool withIcons) {
  tovel::bench::BenchDesktop desktop("menu");
  if (!desktop.ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  tovel::NativeMethodRegistry registry;
  tovel::registerMenuMethods(registry);
  tovel::NativeMethodRegistry* shared = &registry;
  const json::object params = largeMenu(withIcons);
  const json::object* arguments = &params;
  std::vector<double> micros;
  for (auto _ : state) {
    std::vector<double>* out = &micros;
    bool done = false;
    bool* finished = &done;
    platform::Task<void> task(
        [shared, arguments, out, finished]() -> platform::Async<void> {
          const auto start = std::chrono::steady_clock::now();
          json::value reply = co_await shared->execute("menu.setApplicationMenu", arguments, nullptr);
          const auto end = std::chrono::steady_clock::now();
          benchmark::DoNotOptimize(reply);
          out->push_back(std::chrono::duration<double, std::micro>(end - start).count());
          *finished = true;
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    if (!platform::MainRunLoop::runUntil([&] { return done; }, std::chrono::seconds(60))) {
      state.SkipWithError("menu.setApplicationMenu did not answer");
      break;
    }
  }
  state.counters["median_us"] = menuPercentile(micros, 0.5);
  state.counters["p99_us"] = menuPercentile(micros, 0.99);
  tovel::bench::runNativeMethod(registry, "menu.setApplicationMenu", json::object{}, std::chrono::seconds(10));
}

void MenuSetApplicationMenu(benchmark::State& state) { runSetApplicationMenu(state, true); }
void MenuSetApplicationMenuWithoutIcons(benchmark::State& state) { runSetApplicationMenu(state, false); }

}  // namespace

BENCHMARK(MenuSetApplicationMenu)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MenuSetApplicationMenuWithoutIcons)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
