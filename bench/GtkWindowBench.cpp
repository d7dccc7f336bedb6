// Moving a window: `setFrame` calls per second on one shown window, each to
// a new origin, on the headless window backend and on GTK (run it on a
// display: testing/with-display build/release/bench/GtkWindowBench). On GTK
// the clock runs until the X server has put the window where the last call
// asked, with GTK's events handled along the way as the main loop would.
// Reports frames_per_s.

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "Gtk/GtkWindows.hpp"
#include "Platform/Gtk/DesktopBackend.hpp"
#include "Platform/Windowing/Window.hpp"
#include "Platform/Windowing/WindowBackend.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace {

bool onGtk() { return platform::gtk::currentDesktopBackend() == platform::gtk::DesktopBackendKind::gtk; }

/// Where the X server has the window's client area.
platform::gtk::XRect realized(const platform::Window& window) {
  platform::gtk::XRect rect;
  GtkWindow* gtkWindow = platform::gtk::gtkWindowFor(window);
  if (gtkWindow == nullptr) return rect;
  Display* display = gdk_x11_get_default_xdisplay();
  ::Window child = 0;
  XTranslateCoordinates(display, platform::gtk::xWindowFor(window), DefaultRootWindow(display), 0, 0, &rect.x,
                        &rect.y, &child);
  return rect;
}

void MovingSetFrame(benchmark::State& state) {
  const bool gtk = state.range(0) != 0;
  if (gtk && !onGtk()) {
    state.SkipWithError("no display: run it under testing/with-display");
    return;
  }
  if (gtk) {
    platform::gtk::installGtkWindows();
  } else {
    platform::WindowBackend::install(nullptr);
  }
  auto window = std::make_shared<platform::Window>(platform::CGRect(100, 100, 400, 300),
                                                   platform::WindowStyleMask::titled);
  window->orderFront();
  if (gtk && !platform::testing::turnUntil([&] { return platform::gtk::xWindowFor(*window) != 0; })) {
    state.SkipWithError("the window did not show");
    return;
  }
  std::int64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    window->setFrame(platform::CGRect(100 + static_cast<double>(frames % 500), 100, 400, 300), true);
    ++frames;
    // What the main loop would do between two calls.
    if (gtk) g_main_context_iteration(nullptr, FALSE);
  }
  if (gtk) {
    const auto wanted = platform::gtk::xRectForFrame(window->frame(), platform::gtk::primaryMonitorArea());
    const bool arrived = platform::testing::turnUntil([&] {
      const auto now = realized(*window);
      return now.x == wanted.x && now.y == wanted.y;
    });
    if (!arrived) state.SkipWithError("the last frame did not arrive");
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.counters["frames_per_s"] = static_cast<double>(frames) / elapsed.count();
  window->close();
}

}  // namespace

BENCHMARK(MovingSetFrame)->ArgName("gtk")->Arg(0)->Arg(1)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  platform::gtk::chooseDesktopBackend();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
