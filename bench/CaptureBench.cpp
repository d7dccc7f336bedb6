// Screen capture.
//
// CaptureFrameEncode: one 1920 × 1080 BGRA frame turned into the JPEG
// (quality 0.6) data URL a display-media stream hands to its page, on one
// thread, as the stream's queue does; frames_per_s is the rate (the goal is
// at least 30). The frame is a gradient with fine detail, like a screen of
// text over a background.
//
// CaptureGetSources: "desktopCapturer.getSources" for windows and screens
// with 150 × 150 thumbnails and the windows' application icons, with 50 of
// the app's own windows on the headless screen (each pictured by its web
// view's snapshot of 800 × 600); calls_per_s, and the thumbnails one call
// pictured (50 windows and the screen).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/ScreenCapture/ScreenCapture.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Capture/DesktopCapturerMethods.hpp"
#include "TovelRuntimeCore/Methods/Capture/DisplayMediaCaptureManager.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"

#include "BenchRuntime.hpp"

namespace {

namespace json = boost::json;

/// A 1920 × 1080 BGRA frame: a gradient with a fine pattern of "glyphs".
platform::CMSampleBuffer screenLikeFrame() {
  constexpr std::size_t width = 1920;
  constexpr std::size_t height = 1080;
  auto buffer = std::make_shared<platform::CVPixelBuffer>();
  buffer->width = width;
  buffer->height = height;
  buffer->bytesPerRow = width * 4;
  buffer->bytes.resize(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &buffer->bytes[(y * width + x) * 4];
      const bool ink = (y % 20 < 12) && ((x * 7 + y * 3) % 11 < 3) && (x / 300 + y / 200) % 2 == 0;
      pixel[0] = ink ? 30 : static_cast<std::uint8_t>(200 + x * 40 / width);
      pixel[1] = ink ? 30 : static_cast<std::uint8_t>(180 + y * 60 / height);
      pixel[2] = ink ? 30 : 230;
      pixel[3] = 255;
    }
  }
  platform::CMSampleBuffer sample;
  sample.imageBuffer = std::move(buffer);
  return sample;
}

void CaptureFrameEncode(benchmark::State& state) {
  const auto sample = screenLikeFrame();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto dataURL = tovel::encodeDisplayMediaFrame(sample);
    if (!dataURL) {
      state.SkipWithError("the frame was not encoded");
      break;
    }
    bytes = dataURL->size();
    benchmark::DoNotOptimize(dataURL);
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["data_url_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(CaptureFrameEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void CaptureGetSources(benchmark::State& state) {
  tovel::bench::BenchDesktop desktop("capture");
  if (!desktop.ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  auto permissions = std::make_shared<platform::HeadlessPermissionProvider>();
  permissions->setScreenCaptureAccess(true);
  platform::PermissionProvider::install(permissions);
  tovel::NativeMethodRegistry registry;
  tovel::registerWindowMethods(registry);
  tovel::registerDesktopCapturerMethods(registry);
  for (int i = 0; i < 50; ++i) {
    json::object params{{"id", "w" + std::to_string(i)}, {"width", 800}, {"height", 600},
                        {"title", "Window " + std::to_string(i)}};
    if (!tovel::bench::runNativeMethod(registry, "window.create", params, std::chrono::seconds(30))) {
      state.SkipWithError("window.create failed");
      return;
    }
  }
  // Shown at once: the headless windows have no page whose load would show them.
  platform::MainRunLoop::waitFor(platform::Task<void>(
      []() -> platform::Async<void> {
        for (int i = 0; i < 50; ++i) {
          if (auto window = tovel::DynamicWindowManager::shared().window("w" + std::to_string(i))) window->orderFront();
        }
        co_return;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared())));
  const json::object params =
      json::parse(R"({"types": ["window", "screen"], "thumbnailSize": {"width": 150, "height": 150},
                      "fetchWindowIcons": true})")
          .as_object();
  // The sources and the thumbnails with a picture that one call lists.
  json::value reply;
  {
    tovel::NativeMethodRegistry* shared = &registry;
    const json::object* arguments = &params;
    json::value* out = &reply;
    platform::MainRunLoop::waitFor(platform::Task<void>(
        [shared, arguments, out]() -> platform::Async<void> {
          json::value answer = co_await shared->execute("desktopCapturer.getSources", arguments, nullptr);
          *out = std::move(answer);
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared())));
  }
  std::int64_t pictured = 0;
  if (reply.is_array()) {
    for (const auto& source : reply.as_array()) {
      if (!source.at("thumbnail").at("dataURL").as_string().empty()) ++pictured;
    }
  }
  if (pictured < 51) {
    state.SkipWithError(("pictured " + std::to_string(pictured) + " of " + std::to_string(reply.is_array() ? reply.as_array().size() : 0)).c_str());
    return;
  }
  state.counters["thumbnails"] = static_cast<double>(pictured);
  std::int64_t calls = 0;
  for (auto _ : state) {
    if (!tovel::bench::runNativeMethod(registry, "desktopCapturer.getSources", params, std::chrono::seconds(60))) {
      state.SkipWithError("desktopCapturer.getSources failed");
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
  platform::PermissionProvider::install(nullptr);
}
BENCHMARK(CaptureGetSources)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
