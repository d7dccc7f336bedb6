/*
 * Draws bitmaps into an in-memory cairo surface and reads the pixels back. A context is made only
 * for a size that `allowsSize` accepts, then clipped and drawn into, and its pixels are copied out
 * by `makeImage` or `premultipliedRGBA`. Bitmaps come in as straight RGBA bytes while the surface
 * holds premultiplied words, so `draw` multiplies the alpha in and `makeImage` divides it out
 * again. Clips stay in the one cairo state that all drawing shares, so a rounded clip has to be
 * set before the drawing it is to shape.
 */
#include "Platform/Graphics/ImageContext.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Platform/Image/Image.hpp"

namespace platform {
namespace {

// cairo keeps a pixel as one native-endian 32-bit word: alpha in the top
// byte, then red, green and blue, colour values premultiplied.
std::uint32_t premultipliedPixel(const std::uint8_t* rgba) {
  const std::uint32_t alpha = rgba[3];
  // Adding 127 before the division rounds to the nearest value: 255 at alpha 128 gives 32767 / 255
  // = 128.
  const auto times = [alpha](std::uint32_t colour) { return (colour * alpha + 127) / 255; };
  return (alpha << 24) | (times(rgba[0]) << 16) | (times(rgba[1]) << 8) | times(rgba[2]);
}

// Divides the alpha back out, rounding to nearest: 50 at alpha 128 gives 12814 / 128 = 100.
// `alpha` must not be 0, so callers skip transparent pixels first. The cap is for input whose
// colour exceeds its alpha: 200 at alpha 100 comes to 510 and is held at 255.
std::uint8_t unpremultiplied(std::uint32_t colour, std::uint32_t alpha) {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (colour * 255 + alpha / 2) / alpha));
}

cairo_filter_t filterFor(InterpolationQuality quality) {
  switch (quality) {
    case InterpolationQuality::low:
      return CAIRO_FILTER_FAST;
    case InterpolationQuality::medium:
      return CAIRO_FILTER_GOOD;
    case InterpolationQuality::high:
      return CAIRO_FILTER_BEST;
  }
  // Covers a value outside the cases above, for which the function would otherwise end without a
  // result.
  return CAIRO_FILTER_GOOD;
}

bool isFiniteRect(CGRect rect) {
  return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) && std::isfinite(rect.size.width) &&
         std::isfinite(rect.size.height);
}

}  // namespace

// Owns both cairo handles. Either can still be null when `make` gives up halfway, so the
// destructor tests each.
struct ImageContext::Surface {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  ~Surface() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
  const std::uint32_t* pixels() const {
    // Flushing brings pending drawing into memory before it is read. The words belong to the
    // surface, and 32-bit pixels need no row padding, which is why the readers below can index
    // them as one run.
    cairo_surface_flush(surface);
    return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
  }
};

bool ImageContext::allowsSize(std::int64_t width, std::int64_t height) {
  // Turns away zero and negative sides before the casts, which would make a negative side a huge
  // unsigned one.
  if (width < 1 || height < 1) return false;
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  // Both sides at most 2^15, so the product cannot overflow.
  return w <= maximumSide && h <= maximumSide && w * h <= maximumDecodedPixels;
}

std::unique_ptr<ImageContext> ImageContext::make(std::int64_t width, std::int64_t height) {
  if (!allowsSize(width, height)) return nullptr;
  auto surface = std::make_unique<Surface>();
  // cairo returns an object even on failure, so the status is tested and not the pointer. A new
  // image surface starts fully transparent. On either early return below, `Surface` releases what
  // was created so far.
  surface->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (cairo_surface_status(surface->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  surface->cr = cairo_create(surface->surface);
  if (cairo_status(surface->cr) != CAIRO_STATUS_SUCCESS) return nullptr;
  return std::unique_ptr<ImageContext>(
      new ImageContext(static_cast<std::size_t>(width), static_cast<std::size_t>(height), std::move(surface)));
}

ImageContext::ImageContext(std::size_t width, std::size_t height, std::unique_ptr<Surface> surface)
    : width_(width), height_(height), surface_(std::move(surface)) {}

// Defined where `Surface` is complete, since `unique_ptr` needs the whole type to delete it.
ImageContext::~ImageContext() = default;

// Narrows the current clip to the rounded outline and leaves it in force for later draws. Negative
// sides count as 0, which leaves nothing drawable; a rectangle or radius that is not finite
// changes nothing.
void ImageContext::clipToRoundedRect(CGRect rect, CGFloat radius) {
  if (!isFiniteRect(rect) || !std::isfinite(radius)) return;
  cairo_t* cr = surface_->cr;
  const double x = rect.origin.x;
  const double y = rect.origin.y;
  const double w = std::max(0.0, static_cast<double>(rect.size.width));
  const double h = std::max(0.0, static_cast<double>(rect.size.height));
  // Half the shorter side is the largest radius whose corners still fit: 30 on an 80 by 40
  // rectangle becomes 20.
  const double r = std::clamp(static_cast<double>(radius), 0.0, std::min(w, h) / 2);
  constexpr double quarter = std::numbers::pi / 2;
  cairo_new_path(cr);
  cairo_new_sub_path(cr);
  // y runs down here, so the arcs go clockwise from the top right corner, and cairo joins each to
  // the last with a straight side. For (10, 10, 80, 80) and radius 20 this first arc is centred at
  // (70, 30) and runs from (70, 10) to (90, 30).
  cairo_arc(cr, x + w - r, y + r, r, -quarter, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, quarter);
  cairo_arc(cr, x + r, y + h - r, r, quarter, 2 * quarter);
  cairo_arc(cr, x + r, y + r, r, 2 * quarter, 3 * quarter);
  cairo_close_path(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_clip(cr);
}

void ImageContext::draw(const CGImage& bitmap, CGRect rect) {
  if (bitmap.width() == 0 || bitmap.height() == 0 || !isFiniteRect(rect)) return;
  if (!(rect.size.width > 0) || !(rect.size.height > 0)) return;
  if (bitmap.width() > maximumSide || bitmap.height() > maximumSide) return;  // more than cairo reads
  const int width = static_cast<int>(bitmap.width());
  const int height = static_cast<int>(bitmap.height());
  cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(source);
    return;
  }
  // The source bytes are packed without gaps, so `rgba` simply runs on, while each cairo row is
  // found through the stride.
  auto* data = cairo_image_surface_get_data(source);
  const int stride = cairo_image_surface_get_stride(source);
  const std::uint8_t* rgba = bitmap.rgba().data();
  for (int row = 0; row < height; ++row) {
    auto* line = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
    for (int column = 0; column < width; ++column, rgba += 4) line[column] = premultipliedPixel(rgba);
  }
  // Tells cairo that the pixels were changed directly, behind its back.
  cairo_surface_mark_dirty(source);

  cairo_t* cr = surface_->cr;
  // Keeps the clip, scale and source below from outliving this call; a clip set earlier still
  // applies.
  cairo_save(cr);
  // Clips to the target before scaling, because the padded source would otherwise paint everything
  // outside `rect` too.
  cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
  cairo_clip(cr);
  cairo_translate(cr, rect.origin.x, rect.origin.y);
  // One bitmap pixel becomes this many units: 2 pixels over a width of 4 give a scale of 2.
  cairo_scale(cr, rect.size.width / width, rect.size.height / height);
  cairo_set_source_surface(cr, source, 0, 0);
  // Padded, so that the bitmap's edges stay as opaque as the bitmap is
  // instead of fading into the transparent outside.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  // The filter belongs to the pattern made by `cairo_set_source_surface`, so it has to be set
  // after that call.
  cairo_pattern_set_filter(cairo_get_source(cr), filterFor(quality_));
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(source);
}

std::shared_ptr<const CGImage> ImageContext::makeImage() const {
  const std::uint32_t* pixels = surface_->pixels();
  std::vector<std::uint8_t> rgba(width_ * height_ * 4);
  std::uint8_t* out = rgba.data();
  for (std::size_t i = 0; i < width_ * height_; ++i, out += 4) {
    const std::uint32_t pixel = pixels[i];
    const std::uint32_t alpha = pixel >> 24;
    // The vector starts zeroed, so a skipped pixel is transparent black, and the division by alpha
    // is avoided.
    if (alpha == 0) continue;
    out[0] = unpremultiplied((pixel >> 16) & 0xFF, alpha);
    out[1] = unpremultiplied((pixel >> 8) & 0xFF, alpha);
    out[2] = unpremultiplied(pixel & 0xFF, alpha);
    out[3] = static_cast<std::uint8_t>(alpha);
  }
  return std::make_shared<const CGImage>(width_, height_, std::move(rgba));
}

std::vector<std::uint8_t> ImageContext::premultipliedRGBA() const {
  const std::uint32_t* pixels = surface_->pixels();
  std::vector<std::uint8_t> rgba(width_ * height_ * 4);
  std::uint8_t* out = rgba.data();
  for (std::size_t i = 0; i < width_ * height_; ++i, out += 4) {
    const std::uint32_t pixel = pixels[i];
    // The cast keeps the lowest byte, so the shift alone picks the channel.
    out[0] = static_cast<std::uint8_t>(pixel >> 16);
    out[1] = static_cast<std::uint8_t>(pixel >> 8);
    out[2] = static_cast<std::uint8_t>(pixel);
    out[3] = static_cast<std::uint8_t>(pixel >> 24);
  }
  return rgba;
}

std::shared_ptr<const CGImage> ImageContext::imageFromPremultipliedRGBA(std::span<const std::uint8_t> bytes,
                                                                        std::int64_t width, std::int64_t height) {
  if (!allowsSize(width, height)) return nullptr;
  const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Dividing the byte count counts whole pixels: 11 bytes hold 2, too few for a 3 by 1 image.
  // Bytes beyond the needed count are ignored.
  if (bytes.size() / 4 < count) return nullptr;
  std::vector<std::uint8_t> rgba(count * 4);
  const std::uint8_t* in = bytes.data();
  std::uint8_t* out = rgba.data();
  for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
    const std::uint32_t alpha = in[3];
    if (alpha == 0) continue;
    out[0] = unpremultiplied(in[0], alpha);
    out[1] = unpremultiplied(in[1], alpha);
    out[2] = unpremultiplied(in[2], alpha);
    out[3] = static_cast<std::uint8_t>(alpha);
  }
  return std::make_shared<const CGImage>(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                         std::move(rgba));
}

}  // namespace platform
