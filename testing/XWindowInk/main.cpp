// Watches the windows of a private X server while a program runs and tells
// whether one showed a page: a capture of a top-level window that is mostly
// paper (light pixels) with ink on it (dark pixels: text, rules). An
// end-to-end test runs it beside the program to see that a page was drawn.
//
//   TovelXWindowInk <pid> <limit-seconds> <seen-file> [<png-file>]
//
// Captures every viewable top-level window but its own, about every 10 ms,
// until the process <pid> ends or the limit passes. A capture at least half
// paper with at least 500 dark pixels shows a page: the first one makes
// <seen-file> (the watched program may wait for it). Prints the capture
// with the most ink among those that are at least half paper: "ink:
// <count>" (0 when none was), and "capture: <width>x<height>, paper
// <count>" of the last capture taken; with <png-file>, writes that chosen
// capture (else the last) as a PNG image.
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "TovelTesting/GtkTesting.hpp"

static std::size_t countPixels(const platform::testing::XWindowCapture& capture, bool dark) {
  return static_cast<std::size_t>(std::count_if(capture.pixels.begin(), capture.pixels.end(), [dark](std::uint32_t rgb) {
    const auto r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    return dark ? (r < 100 && g < 100 && b < 100) : (r > 200 && g > 200 && b > 200);
  }));
}

static void writePNG(const platform::testing::XWindowCapture& capture, const char* path) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, capture.width, capture.height);
  guchar* rows = gdk_pixbuf_get_pixels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  for (int y = 0; y < capture.height; ++y) {
    for (int x = 0; x < capture.width; ++x) {
      const std::uint32_t rgb = capture.at(x, y);
      guchar* pixel = rows + y * stride + x * 3;
      pixel[0] = static_cast<guchar>(rgb >> 16);
      pixel[1] = static_cast<guchar>(rgb >> 8);
      pixel[2] = static_cast<guchar>(rgb);
    }
  }
  gdk_pixbuf_save(image, path, "png", nullptr, nullptr);
  g_object_unref(image);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <pid> <limit-seconds> <seen-file> [<png-file>]\n", argv[0]);
    return 64;
  }
  const pid_t watched = static_cast<pid_t>(std::atol(argv[1]));
  const auto limit = std::chrono::seconds(std::atol(argv[2]));
  const char* seenFile = argv[3];
  bool seen = false;
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "TovelXWindowInk: no display\n");
    return 1;
  }
  Display* display = gdk_x11_get_default_xdisplay();
  const Window root = DefaultRootWindow(display);
  std::size_t most = 0;
  std::optional<platform::testing::XWindowCapture> chosen;
  std::optional<platform::testing::XWindowCapture> last;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::kill(watched, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) != 0) {
      for (unsigned i = 0; i < count; ++i) {
        // A window may go between the listing and its capture.
        gdk_x11_display_error_trap_push(gdk_display_get_default());
        auto capture = platform::testing::captureXWindow(children[i]);
        gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
        if (!capture || capture->pixels.empty()) continue;
        const std::size_t ink = countPixels(*capture, true);
        const std::size_t paper = countPixels(*capture, false);
        if (paper * 2 >= capture->pixels.size() && ink > most) {
          most = ink;
          chosen = capture;
        }
        if (!seen && paper * 2 >= capture->pixels.size() && ink >= 500) {
          seen = true;
          if (FILE* made = std::fopen(seenFile, "w")) std::fclose(made);
        }
        last = std::move(capture);
      }
      if (children != nullptr) XFree(children);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("ink: %zu\n", most);
  if (last) std::printf("capture: %dx%d, paper %zu\n", last->width, last->height, countPixels(*last, false));
  if (argc > 4 && (chosen || last)) writePNG(chosen ? *chosen : *last, argv[4]);
  return 0;
}
