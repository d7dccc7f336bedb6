// The single-form native image payload of a 3840 × 2160 image (its bitmap
// written as PNG, then Base64 into a data URL) beside a bare gdk-pixbuf PNG
// save of the same pixels in the same run: what the payload adds to the
// encoder's own cost.
//
// Reports MPixel_per_s and bytes (the PNG's size, and for the payload the
// data URL's length).

#include <benchmark/benchmark.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "Platform/Image/Image.hpp"
#include "TovelRuntimeCore/Methods/Image/SerializedNativeImage.hpp"

namespace {

constexpr std::size_t width = 3840;
constexpr std::size_t height = 2160;

/// Straight RGBA of a picture rather than noise or one colour: gradients
/// with a little grain, opaque, as a screen capture or photo would be.
std::vector<std::uint8_t> picturePixels() {
  std::vector<std::uint8_t> pixels(width * height * 4);
  std::uint32_t grain = 12345;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      grain = grain * 1103515245u + 12345u;
      const auto noise = static_cast<std::uint8_t>((grain >> 16) & 7);
      std::uint8_t* p = pixels.data() + (y * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / width + noise);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = static_cast<std::uint8_t>((x + y) / 32 % 2 == 0 ? 200 : 40 + noise);
      p[3] = 255;
    }
  }
  return pixels;
}

const std::shared_ptr<const platform::CGImage>& pictureBitmap() {
  static const auto bitmap = std::make_shared<const platform::CGImage>(width, height, picturePixels());
  return bitmap;
}

void setRates(benchmark::State& state, std::size_t bytes) {
  state.counters["MPixel_per_s"] = benchmark::Counter(static_cast<double>(width * height) / 1e6 *
                                                          static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_SerializedNativeImage(benchmark::State& state) {
  const platform::Image image(pictureBitmap(), platform::CGSize{width, height});
  std::size_t length = 0;
  for (auto _ : state) {
    const boost::json::object payload = tovel::serializedNativeImage(&image);
    length = payload.at("dataURL").as_string().size();
    benchmark::DoNotOptimize(length);
  }
  if (length == 0) state.SkipWithError("the payload is empty");
  setRates(state, length);
}

void BM_PixbufPNGSave(benchmark::State& state) {
  const auto& bitmap = pictureBitmap();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(bitmap->rgba().data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                               width * 4, nullptr, nullptr);
  gsize size = 0;
  for (auto _ : state) {
    gchar* buffer = nullptr;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
      state.SkipWithError(error != nullptr ? error->message : "gdk-pixbuf could not save");
      if (error != nullptr) g_error_free(error);
      break;
    }
    benchmark::DoNotOptimize(buffer);
    g_free(buffer);
  }
  g_object_unref(pixbuf);
  setRates(state, size);
}

}  // namespace

BENCHMARK(BM_PixbufPNGSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerializedNativeImage)->Unit(benchmark::kMillisecond)->UseRealTime();
