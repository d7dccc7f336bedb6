#pragma once
// Pixels for the capture families' tests: a PNG data URL the app answered,
// decoded, and what the X screen shows, read by the test itself.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "DesktopSuite.hpp"

namespace desktopsuite {

/// Pixels as 0xRRGGBB, row by row.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
  std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

/// Whether two colours differ by at most `tolerance` in each channel.
inline bool near(std::uint32_t a, std::uint32_t b, int tolerance = 8) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
      return false;
    }
  }
  return true;
}

/// The image of a "data:image/png;base64," URL; none when it is not one.
inline std::optional<Pixels> decodePNG(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (!url.starts_with(prefix)) return std::nullopt;
  gsize length = 0;
  guchar* bytes = g_base64_decode(url.c_str() + prefix.size(), &length);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const bool loaded = gdk_pixbuf_loader_write(loader, bytes, length, nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
  g_free(bytes);
  std::optional<Pixels> image;
  GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr) {
    Pixels pixels{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < pixels.height; ++y) {
      for (int x = 0; x < pixels.width; ++x) {
        const guchar* p = data + y * stride + x * channels;
        pixels.rgb.push_back((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
      }
    }
    image = std::move(pixels);
  }
  g_object_unref(loader);
  return image;
}

/// What the X screen shows in the rectangle, read by the test.
inline Pixels screenPixels(int left, int top, int width, int height) {
  Pixels pixels{width, height, {}};
  XImage* image = XGetImage(x().get(), x().root(), left, top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels.rgb.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
  }
  XDestroyImage(image);
  return pixels;
}

/// The first place (left to right, top down) of a pixel near `colour` in
/// `pixels`; none when there is none.
inline std::optional<std::pair<int, int>> find(const Pixels& pixels, std::uint32_t colour) {
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      if (near(pixels.at(x, y), colour, 2)) return std::make_pair(x, y);
    }
  }
  return std::nullopt;
}

}  // namespace desktopsuite
