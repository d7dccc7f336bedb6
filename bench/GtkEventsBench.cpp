// Input on GTK: the main thread's CPU time per pointer motion, from the X
// server's event to the model's `mouseMoved` in a view (run it on a
// display: testing/with-display build/release/bench/GtkEventsBench). XTest
// moves the pointer 10,000 times over a shown window, one motion after the
// other has arrived (so GDK merges none). Beside it, the same motions over a
// plain GtkWindow of no model window: what GTK costs without us.
// Both include the same waiting for each motion (a turn of the context with
// a timer); the difference of the two is what the model's side costs.
// Reports us_per_event (main-thread CPU time) and events.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "Gtk/GtkEvents.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Gtk/DesktopBackend.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace {

constexpr int motions = 10000;

bool onGtk() { return platform::gtk::currentDesktopBackend() == platform::gtk::DesktopBackendKind::gtk; }

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class MotionCountingView : public platform::View {
 public:
  using View::View;
  std::int64_t moves = 0;
  void mouseMoved(const platform::Event&) override { ++moves; }
};

/// Moves the pointer `motions` times within the client area at (`x`, `y`)
/// (root coordinates), waiting for each motion to arrive (`arrived(n)`);
/// the main thread's CPU time for it all.
template <typename Arrived>
double moveOver(int x, int y, Arrived arrived) {
  Display* display = gdk_x11_get_default_xdisplay();
  const double start = threadSeconds();
  for (int index = 0; index < motions; ++index) {
    // Below the window's title band, on its content view.
    XTestFakeMotionEvent(display, -1, x + 60 + index % 2, y + 60 + (index / 2) % 2, CurrentTime);
    XFlush(display);
    if (!platform::testing::turnUntil([&] { return arrived(index + 1); }, std::chrono::seconds(5))) return -1;
  }
  return threadSeconds() - start;
}

void MotionEvents(benchmark::State& state) {
  const bool model = state.range(0) != 0;
  if (!onGtk()) {
    state.SkipWithError("no display: run it under testing/with-display");
    return;
  }
  for (auto _ : state) {
    double seconds = 0;
    int rootX = 0;
    int rootY = 0;
    if (model) {
      auto window = std::make_shared<platform::Window>(platform::CGRect(100, 100, 300, 200),
                                                       platform::WindowStyleMask::titled);
      auto view = std::make_shared<MotionCountingView>(platform::CGRect(0, 0, 300, 200));
      window->setContentView(view);
      window->setAcceptsMouseMovedEvents(true);
      window->makeKeyAndOrderFront();
      if (!platform::testing::turnUntil([&] {
            GtkWindow* gtkWindow = platform::gtk::gtkWindowFor(*window);
            return gtkWindow != nullptr && gtk_widget_get_mapped(GTK_WIDGET(gtkWindow));
          })) {
        state.SkipWithError("the window did not show");
        return;
      }
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(platform::gtk::gtkWindowFor(*window))), &rootX, &rootY);
      // Into the window first, so that every counted motion is a move in it.
      XTestFakeMotionEvent(gdk_x11_get_default_xdisplay(), -1, rootX + 50, rootY + 50, CurrentTime);
      platform::testing::turnUntil([&] { return view->moves > 0; });
      const std::int64_t before = view->moves;
      const std::uint64_t translatedBefore = platform::gtk::translatedEventCount();
      seconds = moveOver(rootX, rootY, [&](int count) { return view->moves - before >= count; });
      state.counters["translated"] = static_cast<double>(platform::gtk::translatedEventCount() - translatedBefore);
      window->close();
    } else {
      GtkWidget* plain = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_move(GTK_WINDOW(plain), 100, 100);
      gtk_window_set_default_size(GTK_WINDOW(plain), 300, 200);
      gtk_widget_add_events(plain, GDK_POINTER_MOTION_MASK);
      std::int64_t moves = 0;
      g_signal_connect(plain, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         ++*static_cast<std::int64_t*>(data);
                         return FALSE;
                       }),
                       &moves);
      gtk_widget_show(plain);
      platform::testing::turnUntil([&] { return gtk_widget_get_mapped(plain) != FALSE; });
      gdk_window_get_origin(gtk_widget_get_window(plain), &rootX, &rootY);
      XTestFakeMotionEvent(gdk_x11_get_default_xdisplay(), -1, rootX + 5, rootY + 5, CurrentTime);
      platform::testing::turnUntil([&] { return moves > 0; });
      const std::int64_t before = moves;
      seconds = moveOver(rootX, rootY, [&](int count) { return moves - before >= count; });
      gtk_widget_destroy(plain);
    }
    if (seconds < 0) {
      state.SkipWithError("a motion did not arrive");
      return;
    }
    state.counters["us_per_event"] = seconds * 1e6 / motions;
    state.counters["events"] = motions;
  }
}

}  // namespace

BENCHMARK(MotionEvents)->ArgName("model")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  platform::gtk::chooseDesktopBackend();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
