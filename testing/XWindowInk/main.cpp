// Watches the windows of a private X server while a program runs and tells
// how much ink the fullest capture held: the largest number of dark pixels
// (text, rules) seen in one capture of one top-level window. An end-to-end
// test runs it beside the program to see that a page was drawn.
//
//   TovelXWindowInk <pid> [<limit-seconds>]
//
// Captures every viewable top-level window but its own, about every 10 ms,
// until the process <pid> ends or the limit passes; prints "ink: <count>".
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "TovelTesting/GtkTesting.hpp"

namespace {

std::size_t inkOf(const platform::testing::XWindowCapture& capture) {
  return static_cast<std::size_t>(std::count_if(capture.pixels.begin(), capture.pixels.end(), [](std::uint32_t rgb) {
    return ((rgb >> 16) & 0xff) < 100 && ((rgb >> 8) & 0xff) < 100 && (rgb & 0xff) < 100;
  }));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <pid> [<limit-seconds>]\n", argv[0]);
    return 64;
  }
  const pid_t watched = static_cast<pid_t>(std::atol(argv[1]));
  const auto limit = std::chrono::seconds(argc > 2 ? std::atol(argv[2]) : 120);
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "TovelXWindowInk: no display\n");
    return 1;
  }
  Display* display = gdk_x11_get_default_xdisplay();
  const Window root = DefaultRootWindow(display);
  std::size_t most = 0;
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
        if (capture) most = std::max(most, inkOf(*capture));
      }
      if (children != nullptr) XFree(children);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("ink: %zu\n", most);
  return 0;
}
