#include "Gtk/GtkApplication.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>

#include "Gtk/GtkAbout.hpp"
#include "Gtk/GtkAppearance.hpp"
#include "Gtk/GtkCharacterPalette.hpp"
#include "Gtk/GtkDialogs.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/ApplicationSystem.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Windowing/Window.hpp"
#include "Platform/Windowing/WindowBackend.hpp"

namespace platform::gtk {
namespace {

guint deactivationTimer = 0;
std::atomic<bool> lostDisplay{false};

const Logger& applicationLog() {
  static const Logger logger("tovel.platform.gtk", "application");
  return logger;
}

/// GDK's own handler ends the process at once; this one returns, so that
/// Xlib calls the display's exit handler below.
int onXIOError(Display*) { return 0; }

/// Detaches GDK's event source from GLib's default context: its connection
/// is gone, and its descriptor would wake the loop for ever. GDK names the
/// source; it was made when GTK started, among the first sources numbered.
void detachGdkEventSource() {
  constexpr guint earlySources = 10000;
  for (guint id = 1; id < earlySources; ++id) {
    GSource* source = g_main_context_find_source_by_id(nullptr, id);
    if (source == nullptr) continue;
    const char* name = g_source_get_name(source);
    if (name != nullptr && g_str_has_prefix(name, "GDK X11 Event source")) g_source_destroy(source);
  }
}

/// The display is gone: terminate as at logout, without GTK.
void onDisplayLost(Display*, void*) {
  if (lostDisplay.exchange(true)) return;
  applicationLog().log(OSLogType::error, "The connection to the display was lost; terminating as at logout");
  detachGdkEventSource();
  struct sigaction termination {};
  ::sigaction(SIGTERM, nullptr, &termination);
  const bool handled = (termination.sa_flags & SA_SIGINFO) != 0 ||
                       (termination.sa_handler != SIG_DFL && termination.sa_handler != SIG_IGN);
  if (handled) {
    ::kill(::getpid(), SIGTERM);
    return;
  }
  DispatchQueue::main().async([] { Application::shared()->terminate(); });
}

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
  // Deactivation makes the key window resign (and activation brings it back).
  DispatchQueue::main().async([] {
    if (anyOfOursFocused()) return;
    if (RunningApplication::current()->isActive()) Workspace::shared().activate(nullptr);
  });
  return G_SOURCE_REMOVE;
}

bool wantsAttention = false;
bool hiddenWithWindows = false;

/// Takes the windows of ours that are on the screen off it (iconified ones
/// stay where they are).
void hideAllWindows() {
  for (const auto& window : WindowSystem::shared().windows()) {
    if (window->isMiniaturized()) continue;
    if (GtkWindow* gtkWindow = gtkWindowFor(*window)) gtk_widget_hide(GTK_WIDGET(gtkWindow));
  }
}

/// Brings back the windows the model shows, the frontmost last so that it
/// ends on top.
void showModelWindows() {
  const auto ordered = WindowSystem::shared().orderedWindows();
  for (auto window = ordered.rbegin(); window != ordered.rend(); ++window) {
    if (GtkWindow* gtkWindow = gtkWindowFor(**window)) gtk_widget_show(GTK_WIDGET(gtkWindow));
  }
}

/// Brings the key window (else the main window, else the frontmost one) to
/// the user, unless it has the focus already; false when there is none to
/// present.
bool presentKeyWindow() {
  if (displayLost()) return false;
  auto& system = WindowSystem::shared();
  auto window = system.keyWindow();
  if (!window) window = system.mainWindow();
  if (!window) {
    const auto ordered = system.orderedWindows();
    if (!ordered.empty()) window = ordered.front();
  }
  if (!window) return false;
  GtkWindow* gtkWindow = gtkWindowFor(*window);
  if (gtkWindow == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(gtkWindow))) return false;
  if (gtk_window_is_active(gtkWindow) == FALSE) presentNow(gtkWindow);
  return true;
}

/// Activation through the window manager's focus; attention as the urgency
/// hint; the About panel and the character palette on GTK; hiding as
/// taking the windows off the screen.
class GtkApplicationSystem final : public ApplicationSystem {
 public:
  void activate(Application& application, bool) override {
    // A hidden program shows its windows first, so that there is one to
    // focus.
    if (hiddenWithWindows) application.unhideWithoutActivation();
    // With a window to focus, the program becomes active when it has the
    // focus (the window manager may refuse); without one, at once.
    if (!presentKeyWindow() || anyOfOursFocused()) Workspace::shared().activate(RunningApplication::current());
  }
  void hide(Application& application) override {
    hiddenWithWindows = true;
    headless_.hide(application);
    if (!displayLost()) hideAllWindows();
  }
  void unhide(Application& application) override {
    hiddenWithWindows = false;
    headless_.unhide(application);
    if (!displayLost()) showModelWindows();
  }
  void userAttentionRequestsChanged(Application&, const std::vector<UserAttentionRequest>& pending) override {
    wantsAttention = !pending.empty();
    if (displayLost()) return;
    for (const auto& window : WindowSystem::shared().windows()) {
      if (GtkWindow* gtkWindow = gtkWindowFor(*window)) gtk_window_set_urgency_hint(gtkWindow, wantsAttention ? TRUE : FALSE);
    }
  }
  void showAboutPanel(Application& /*application*/, const AboutPanelOptions& options) override {
    showGtkAboutPanel(options);
  }
  void showCharacterPalette(Application& /*application*/) override { showGtkCharacterPalette(); }
  void applicationAppearanceChanged(Application& /*application*/,
                                    const std::shared_ptr<const Appearance>& appearance) override {
    if (displayLost()) return;
    applyApplicationAppearance(appearance);
  }

  void applicationIconImageChanged(Application& /*application*/, const std::optional<Image>& image) override {
    if (displayLost()) return;
    // Windows made from now on take the default icon; those already made
    // keep the one they were realised with, so each gets it too.
    GdkPixbuf* pixbuf = image ? newPixbufFromImage(*image) : nullptr;
    if (pixbuf != nullptr) {
      gtk_window_set_default_icon(pixbuf);
    } else {
      gtk_window_set_default_icon_list(nullptr);
    }
    for (const auto& window : WindowSystem::shared().windows()) {
      if (GtkWindow* gtkWindow = gtkWindowFor(*window)) gtk_window_set_icon(gtkWindow, pixbuf);
    }
    if (pixbuf != nullptr) g_object_unref(pixbuf);
  }

 private:
  HeadlessApplicationSystem headless_;
};

}  // namespace

bool displayLost() { return lostDisplay.load(std::memory_order_acquire); }

bool attentionWanted() { return wantsAttention; }

bool applicationHidden() { return hiddenWithWindows; }

void ourWindowFocusChanged(GtkWindow* gtkWindow, bool focused) {
  if (displayLost()) return;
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
    // A focus that has moved on by now is not told: made key, the window
    // would ask for the focus back. Its loss is told after the debounce.
    GtkWindow* current = gtkWindowFor(*window);
    if (current == nullptr || gtk_window_is_active(current) == FALSE) return;
    // Key first: the activation then brings back no other window that was
    // key before the program went inactive.
    WindowSystemEvents::focusGained(*window);
    if (!RunningApplication::current()->isActive()) Workspace::shared().activate(RunningApplication::current());
  });
}

void installGtkApplication() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (GdkDisplay* display = gdk_display_get_default(); display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    XSetIOErrorHandler(onXIOError);
    XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), onDisplayLost, nullptr);
  }
  ApplicationSystem::install(std::make_shared<GtkApplicationSystem>());
}

}  // namespace platform::gtk
