// Pictures of a WebKitGTK view: the page as WebKit draws it
// (`takeSnapshot`), and the view's part of its window as the X server
// shows it ("_windowSnapshotInRect:withOptions:").
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "WebKitGtk/GtkWebView.hpp"

namespace platform::webkitgtk {
namespace {

// Every failure made here has the same domain and code, so only the description tells one from
// another.
Error snapshotError(const std::string& description) {
  UserInfo info;
  info.set(std::string(NSLocalizedDescriptionKey), description);
  return Error(std::string(WKErrorDomain), static_cast<std::int64_t>(WKErrorCode::unknown), std::move(info));
}

/// The whole pixels of `rect` (points, scaled by `scale`) inside a bitmap
/// of `width` by `height`; empty when none are, or when the rectangle's
/// numbers are not numbers. An edge at an infinite distance is the bitmap's.
struct SnapshotPixels {
  // `snapshotPixels` leaves width and height both zero or both at least 1, so callers test the
  // width alone.
  int x = 0, y = 0, width = 0, height = 0;
};
// Edges are rounded outward, so a partly covered pixel counts: at scale 2, x 10.3 with width 5
// gives floor(20.6) = 20 and ceil(30.6) = 31, hence 11 pixels.
SnapshotPixels snapshotPixels(CGRect rect, double scale, int width, int height) {
  const CGRect r = rect.standardized();
  // The sizes are tested as "not greater than zero" because a NaN size fails that comparison too,
  // where `<= 0` would let it through.
  if (std::isnan(r.origin.x) || std::isnan(r.origin.y) || !(r.size.width > 0) || !(r.size.height > 0)) return {};
  // Clamped as floating-point numbers, so that only values inside the
  // bitmap become integers.
  const auto lower = [scale](double edge) { return std::max(0.0, std::floor(edge * scale)); };
  const auto upper = [scale](double edge, int limit) {
    const double pixel = std::ceil(edge * scale);
    // An origin at minus infinity plus an infinite width is NaN; such a rectangle reaches past the
    // far side, so its edge becomes the limit.
    return std::isnan(pixel) ? static_cast<double>(limit) : std::min(static_cast<double>(limit), pixel);
  };
  const double left = lower(r.origin.x);
  const double top = lower(r.origin.y);
  const double right = upper(r.origin.x + r.size.width, width);
  const double bottom = upper(r.origin.y + r.size.height, height);
  // A rectangle outside the bitmap ends here: x 120 with width 10 in a bitmap 100 wide, at scale
  // 1, gives left 120 and right 100. The test has to precede the casts, since `left` has no upper
  // clamp and may even be infinite.
  if (!(right > left) || !(bottom > top)) return {};
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left), static_cast<int>(bottom - top)};
}

/// `area` of a cairo image surface (premultiplied native-endian ARGB) as
/// RGBA without premultiplication.
std::shared_ptr<const CGImage> snapshotBitmap(cairo_surface_t* surface, SnapshotPixels area) {
  // Cairo may still hold drawing back, so it is flushed before the pixel memory is read directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // RGB24 has the same layout with an unused top byte, so without ARGB32 each pixel counts as
  // opaque.
  const bool alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(area.width) * area.height * 4);
  for (int y = area.y; y < area.y + area.height; ++y) {
    // The stride counts bytes and may include padding, so the row is found on the byte pointer
    // before it is read as 32-bit pixels.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = area.x; x < area.x + area.width; ++x) {
      const std::uint32_t pixel = row[x];
      const unsigned a = alpha ? pixel >> 24 : 0xff;
      // Divides by alpha with rounding: value 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128.
      // At alpha 255 the value comes back unchanged.
      auto channel = [a](unsigned value) -> std::uint8_t {
        // A fully transparent pixel has no colour to recover, and the division below would be by
        // zero.
        if (a == 0) return 0;
        return static_cast<std::uint8_t>(std::min(255u, (value * 255 + a / 2) / a));
      };
      rgba.push_back(channel((pixel >> 16) & 0xff));
      rgba.push_back(channel((pixel >> 8) & 0xff));
      rgba.push_back(channel(pixel & 0xff));
      rgba.push_back(static_cast<std::uint8_t>(a));
    }
  }
  return std::make_shared<CGImage>(static_cast<std::size_t>(area.width), static_cast<std::size_t>(area.height),
                                   std::move(rgba));
}

// Carries one request across WebKit's asynchronous call: `takeSnapshot` allocates it and
// `finishSnapshot` takes ownership.
struct PendingSnapshot {
  CGRect rect;
  SnapshotCompletionHandler completion;
};

void finishSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
  // Owned from the start, so the request is freed on each path below.
  std::unique_ptr<PendingSnapshot> pending(static_cast<PendingSnapshot*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::optional<Image> image;
  std::optional<Error> failure;
  if (surface == nullptr) {
    // The message is copied into the description before the GError holding it is freed.
    failure = snapshotError(error != nullptr && error->message != nullptr ? error->message : "No snapshot was taken");
    if (error != nullptr) g_error_free(error);
  } else {
    // An image surface at the view's scale; anything else is drawn into one.
    double scale = 1;
    double scaleY = 1;
    cairo_surface_get_device_scale(surface, &scale, &scaleY);
    cairo_surface_t* pixels = surface;
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
      // The clip of a fresh context is the whole surface, measured in units before the device
      // scale. An extent of 100 by 50 at scale 2 therefore needs an image of 200 by 100 pixels.
      double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      cairo_t* measure = cairo_create(surface);
      cairo_clip_extents(measure, &x1, &y1, &x2, &y2);
      cairo_destroy(measure);
      pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil((x2 - x1) * scale)),
                                          static_cast<int>(std::ceil((y2 - y1) * scale)));
      cairo_surface_set_device_scale(pixels, scale, scale);
      cairo_t* copy = cairo_create(pixels);
      cairo_set_source_surface(copy, surface, 0, 0);
      cairo_paint(copy);
      cairo_destroy(copy);
    }
    const auto area = snapshotPixels(pending->rect, scale, cairo_image_surface_get_width(pixels),
                                     cairo_image_surface_get_height(pixels));
    if (area.width == 0) {
      failure = snapshotError("The snapshot's rectangle holds no part of the view");
    } else {
      // The image's size is in points: 11 pixels at scale 2 are 5.5 points. `snapshotBitmap`
      // copies the pixels, so the surfaces can be destroyed afterwards.
      image.emplace(snapshotBitmap(pixels, area), CGSize{area.width / scale, area.height / scale});
    }
    // `pixels` may be just another name for `surface`, which must be released only once.
    if (pixels != surface) cairo_surface_destroy(pixels);
    cairo_surface_destroy(surface);
  }
  // Exactly one of `image` and `failure` is set by now. Queuing the call keeps the completion from
  // running inside WebKit's callback.
  DispatchQueue::main().async([completion = std::move(pending->completion), image = std::move(image), failure] {
    if (completion) completion(image, failure);
  });
}

}  // namespace

void GtkWebView::takeSnapshot(const SnapshotConfiguration& configuration, SnapshotCompletionHandler completionHandler) {
  const CGRect rect = configuration.rect.value_or(bounds());
  if (rect.width() <= 0 || rect.height() <= 0) {
    // This early failure is queued as well, so the completion does not run before `takeSnapshot`
    // returns.
    DispatchQueue::main().async([completionHandler = std::move(completionHandler)] {
      if (completionHandler) completionHandler(std::nullopt, snapshotError("The snapshot's rectangle is empty"));
    });
    return;
  }
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               finishSnapshot, new PendingSnapshot{rect, std::move(completionHandler)});
}

std::any GtkWebView::windowSnapshot(CGRect rect) const {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget_);
  // For a widget outside a window, GTK returns its topmost ancestor instead, so the result has to
  // be checked.
  if (!gtk_widget_is_toplevel(toplevel) || !gtk_widget_get_mapped(widget_)) return {};
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (window == nullptr) return {};
  // The rectangle, in the view's coordinates, within the view, then in the
  // toplevel's.
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget_, &allocation);
  // Scale 1 keeps the result in GTK's own units, which the translation and the capture below both
  // take.
  const auto area = snapshotPixels(rect, 1, allocation.width, allocation.height);
  if (area.width == 0) return {};
  int x = 0;
  int y = 0;
  if (!gtk_widget_translate_coordinates(widget_, toplevel, area.x, area.y, &x, &y)) return {};
  GdkPixbuf* captured = gdk_pixbuf_get_from_window(window, x, y, area.width, area.height);
  if (captured == nullptr) return {};
  const int channels = gdk_pixbuf_get_n_channels(captured);
  const int stride = gdk_pixbuf_get_rowstride(captured);
  const guchar* data = gdk_pixbuf_get_pixels(captured);
  // The loops go by the pixbuf's own size rather than `area`, so they stay within its memory
  // whatever size came back.
  const int width = gdk_pixbuf_get_width(captured);
  const int height = gdk_pixbuf_get_height(captured);
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int row = 0; row < height; ++row) {
    const guchar* pixel = data + static_cast<std::ptrdiff_t>(row) * stride;
    for (int column = 0; column < width; ++column, pixel += channels) {
      // A pixbuf's colours are not premultiplied, so they are copied as they are; with three
      // channels the pixel is opaque.
      rgba.insert(rgba.end(), {pixel[0], pixel[1], pixel[2], channels == 4 ? pixel[3] : guchar{0xff}});
    }
  }
  g_object_unref(captured);
  auto bitmap = std::make_shared<CGImage>(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                          std::move(rgba));
  return std::make_shared<Image>(std::move(bitmap), CGSize{static_cast<CGFloat>(width), static_cast<CGFloat>(height)});
}

}  // namespace platform::webkitgtk
