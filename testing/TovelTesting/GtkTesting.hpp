#pragma once
// Helpers of the GTK test programs (they run under testing/with-display):
// turning GLib's default context until something holds, capturing what an
// X window shows, pixel by pixel, and playing a service on the private
// session bus.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

/// Iterates GLib's default context (GTK's events, the GLib main loop's jobs)
/// until `condition` holds or `limit` passes; answers whether it held.
inline bool turnUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A short timer bounds each blocking iteration, so the deadline holds
    // even when nothing wakes the context.
    GSource* timer = g_timeout_source_new(20);
    g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  return true;
}

/// What an X window shows: `width` x `height` pixels as 0xRRGGBB, row by row.
struct XWindowCapture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

/// Captures X window `window` of GDK's default display as it is on screen
/// now (whatever covers it included: Xvfb has no compositor). None when the
/// window does not exist or is not viewable.
/// Everything `process` (started with its standard output piped) prints
/// until it ends, read while GLib's default context turns; none when it does
/// not end within `limit` (it is then ended) or its output cannot be read.
/// The process has been waited for when this returns.
inline std::optional<std::string> subprocessOutput(GSubprocess* process, std::chrono::milliseconds limit) {
  struct Result {
    bool done = false;
    GBytes* bytes = nullptr;
  };
  // Shared with the callback: it may come after a time-out.
  auto result = std::make_shared<Result>();
  g_subprocess_communicate_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        std::unique_ptr<std::shared_ptr<Result>> held(static_cast<std::shared_ptr<Result>*>(data));
        g_subprocess_communicate_finish(G_SUBPROCESS(source), async, &(*held)->bytes, nullptr, nullptr);
        (*held)->done = true;
      },
      new std::shared_ptr<Result>(result));
  const bool ended = turnUntil([&] { return result->done; }, limit);
  if (!ended) g_subprocess_force_exit(process);
  g_subprocess_wait(process, nullptr, nullptr);
  if (!ended || result->bytes == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(result->bytes, &size));
  std::string text(data != nullptr ? data : "", size);
  g_bytes_unref(result->bytes);
  result->bytes = nullptr;
  return text;
}

inline std::optional<XWindowCapture> captureXWindow(unsigned long window) {
  Display* display = gdk_x11_get_default_xdisplay();
  XSync(display, False);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  // Each mask's lowest set bit tells where its channel sits.
  const auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint32_t {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1UL) == 0) ++shift;
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long maximum = mask >> shift;
    return static_cast<std::uint32_t>(value * 255UL / maximum);
  };
  XWindowCapture capture;
  capture.width = attributes.width;
  capture.height = attributes.height;
  capture.pixels.reserve(static_cast<std::size_t>(capture.width) * capture.height);
  for (int y = 0; y < capture.height; ++y) {
    for (int x = 0; x < capture.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      capture.pixels.push_back(channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8 |
                               channel(pixel, image->blue_mask));
    }
  }
  XDestroyImage(image);
  return capture;
}

/// A service on the private session bus, on a connection of its own: the
/// object at `path` with the first interface of `introspection`, answered
/// through `table` with `user`, under the well-known `name`.
class FakeBusService {
 public:
  FakeBusService(const char* name, const char* path, const char* introspection, const GDBusInterfaceVTable& table,
                 gpointer user) {
    connection_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    registration_ =
        g_dbus_connection_register_object(connection_, path, node->interfaces[0], &table, user, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4U), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    named_ = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
  }
  ~FakeBusService() {
    if (connection_ == nullptr) return;
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  /// Whether it is on the bus under its name.
  bool ready() const { return named_ && registration_ != 0; }
  GDBusConnection* connection() const { return connection_; }

 private:
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  bool named_ = false;
};

}  // namespace platform::testing
