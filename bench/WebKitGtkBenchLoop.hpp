#pragma once
// What the WebKitGTK benchmarks share: whether the GTK backend was chosen,
// turning GLib's default context until a condition holds, and the calling
// thread's processor time.
#include <glib.h>
#include <time.h>

#include <chrono>
#include <functional>

#include "Platform/Gtk/DesktopBackend.hpp"

namespace tovel::bench {

inline bool onGtk() { return platform::gtk::currentDesktopBackend() == platform::gtk::DesktopBackendKind::gtk; }

/// Iterates GLib's default context until `condition` holds or `limit`
/// passes; one coarse timer for the whole wait keeps the deadline without
/// waking the loop between the events waited for.
inline bool turnUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const guint timer = g_timeout_add(250, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = true;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      held = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(timer);
  return held;
}

/// The calling thread's processor time, in seconds.
inline double threadCPUSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace tovel::bench
