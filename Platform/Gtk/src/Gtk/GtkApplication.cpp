#include "Gtk/GtkApplication.hpp"

#include <memory>

#include "Gtk/GtkWindows.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform::gtk {
namespace {

guint deactivationTimer = 0;

/// Whether one of our GtkWindows has the keyboard focus now.
bool anyOfOursFocused() {
  GList* toplevels = gtk_window_list_toplevels();
  bool focused = false;
  for (GList* item = toplevels; item != nullptr && !focused; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    focused = gtk_window_is_active(window) != FALSE && modelWindowFor(window) != nullptr;
  }
  g_list_free(toplevels);
  return focused;
}

gboolean onFocusAwayLongEnough(gpointer) {
  deactivationTimer = 0;
  if (anyOfOursFocused()) return G_SOURCE_REMOVE;
  DispatchQueue::main().async([] {
    if (anyOfOursFocused()) return;
    if (auto key = WindowSystem::shared().keyWindow()) key->resignKey();
    if (RunningApplication::current()->isActive()) Workspace::shared().activate(nullptr);
  });
  return G_SOURCE_REMOVE;
}

/// Brings the key window (else the main window, else the frontmost one) to
/// the user, unless it has the focus already.
void presentKeyWindow() {
  auto& system = WindowSystem::shared();
  auto window = system.keyWindow();
  if (!window) window = system.mainWindow();
  if (!window) {
    const auto ordered = system.orderedWindows();
    if (!ordered.empty()) window = ordered.front();
  }
  if (!window) return;
  GtkWindow* gtkWindow = gtkWindowFor(*window);
  if (gtkWindow == nullptr || gtk_window_is_active(gtkWindow) != FALSE) return;
  if (!gtk_widget_get_mapped(GTK_WIDGET(gtkWindow))) return;
  gtk_window_present(gtkWindow);
}

}  // namespace

void ourWindowFocusChanged(GtkWindow* gtkWindow, bool focused) {
  if (!focused) {
    if (deactivationTimer == 0) deactivationTimer = g_timeout_add(focusDebounceMilliseconds, onFocusAwayLongEnough, nullptr);
    return;
  }
  if (deactivationTimer != 0) {
    g_source_remove(deactivationTimer);
    deactivationTimer = 0;
  }
  auto model = modelWindowFor(gtkWindow);
  if (!model) return;
  DispatchQueue::main().async([weak = std::weak_ptr<Window>(model)] {
    auto window = weak.lock();
    if (!window) return;
    if (!RunningApplication::current()->isActive()) Workspace::shared().activate(RunningApplication::current());
    if (window->canBecomeMainWindow()) window->makeMainWindow();
    window->makeKeyWindow();
  });
}

void installGtkApplication() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  NotificationCenter::defaultCenter()->addObserver(
      NotificationName(NSApplicationDidBecomeActiveNotification), NotificationObject(), [](const Notification&) {
        // After the flows the activation started (the key window coming back).
        DispatchQueue::main().async(presentKeyWindow);
      });
}

}  // namespace platform::gtk
