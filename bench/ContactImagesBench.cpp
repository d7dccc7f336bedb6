// Normalising the image written with a contact (upright, at most 4096 pixels
// a side, white under transparency, JPEG at quality 0.92):
//   - a JPEG of about 10 MiB at 6,000 × 4,000 (decoded whole, then scaled),
//   - a JPEG of about 10 MiB at 10,000 × 7,000 (decoded at half scale),
//   - a 6,000 × 4,000 PNG with transparency (decoded whole, then scaled).
//
// Reports the input's size (input_MiB), the result's size (output_KiB) and
// the peak memory of one call above the memory in use before it
// (peak_MiB: the process's resident high-water mark, reset before the call
// through /proc/self/clear_refs; absent where the kernel refuses that).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Image/Image.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactImages.hpp"

namespace {

/// A photograph's worth of detail: gradients, edges and grain whose
/// strength sets how large the JPEG gets. Transparent in a band across the
/// middle when `translucent`.
std::shared_ptr<const platform::CGImage> picture(std::size_t width, std::size_t height, unsigned grain,
                                                 bool translucent) {
  std::vector<std::uint8_t> pixels(width * height * 4);
  std::uint32_t seed = 12345;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      const auto noise = static_cast<int>((seed >> 16) % (grain + 1));
      std::uint8_t* p = pixels.data() + (y * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(std::min(255, static_cast<int>(x * 200 / width) + noise));
      p[1] = static_cast<std::uint8_t>(std::min(255, static_cast<int>(y * 200 / height) + noise / 2));
      p[2] = static_cast<std::uint8_t>(((x / 40 + y / 40) % 2 == 0 ? 180 : 60) + noise / 4);
      p[3] = translucent && y > height / 3 && y < height * 2 / 3 ? static_cast<std::uint8_t>(x * 255 / width) : 255;
    }
  }
  return std::make_shared<const platform::CGImage>(width, height, std::move(pixels));
}

std::string encode(const std::shared_ptr<const platform::CGImage>& bitmap, platform::BitmapImageFileType type,
                   double quality) {
  const platform::ImageRep rep(bitmap, {static_cast<double>(bitmap->width()), static_cast<double>(bitmap->height())});
  return std::string(rep.representationUsingType(type, {.compressionFactor = quality}).asStringView());
}

const std::string& jpeg6000() {
  static const std::string bytes = encode(picture(6000, 4000, 60, false), platform::BitmapImageFileType::jpeg, 0.9);
  return bytes;
}

const std::string& jpeg10000() {
  static const std::string bytes = encode(picture(10'000, 7'000, 12, false), platform::BitmapImageFileType::jpeg, 0.9);
  return bytes;
}

const std::string& png6000() {
  static const std::string bytes = encode(picture(6000, 4000, 4, true), platform::BitmapImageFileType::png, 1);
  return bytes;
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// A line "Name:   123 kB" of /proc/self/status, in KiB.
std::optional<double> statusKiB(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      std::istringstream fields(line.substr(name.size() + 1));
      double value = 0;
      if (fields >> value) return value;
    }
  }
  return std::nullopt;
}

/// The resident memory one normalisation of `bytes` adds at its peak, in MiB.
std::optional<double> peakMiB(const std::string& bytes) {
  const auto before = statusKiB("VmRSS");
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    if (!reset) return std::nullopt;
  }
  const auto result = tovel::normalizedContactImageData(bytesOf(bytes));
  benchmark::DoNotOptimize(result);
  const auto peak = statusKiB("VmHWM");
  if (!before || !peak) return std::nullopt;
  return (*peak - *before) / 1024;
}

void normalise(benchmark::State& state, const std::string& bytes) {
  std::size_t output = 0;
  for (auto _ : state) {
    const auto result = tovel::normalizedContactImageData(bytesOf(bytes));
    if (!result) {
      state.SkipWithError("the image was not normalised");
      return;
    }
    output = result->size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["input_MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
  state.counters["output_KiB"] = static_cast<double>(output) / 1024;
  if (const auto peak = peakMiB(bytes)) state.counters["peak_MiB"] = *peak;
}

void BM_NormaliseJPEG6000x4000(benchmark::State& state) { normalise(state, jpeg6000()); }
void BM_NormaliseJPEG10000x7000(benchmark::State& state) { normalise(state, jpeg10000()); }
void BM_NormalisePNG6000x4000(benchmark::State& state) { normalise(state, png6000()); }

}  // namespace

BENCHMARK(BM_NormaliseJPEG6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NormaliseJPEG10000x7000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NormalisePNG6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
