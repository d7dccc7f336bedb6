#include "Gtk/GtkWindows.hpp"

#include "Gtk/GtkApplication.hpp"
#include "Gtk/GtkEvents.hpp"
#include "Gtk/GtkMainMenu.hpp"
#include "Gtk/GtkViews.hpp"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Windowing/Panel.hpp"
#include "Platform/Windowing/Window.hpp"
#include "Platform/Windowing/WindowBackend.hpp"

namespace platform::gtk {
namespace {

/// X11 keeps positions and sizes in 16 bits.
constexpr double windowCoordinateLimit = 32767;

/// `value` within [low, the limit]; not a number counts as 0.
int clampedCoordinate(double value, double low) {
  if (std::isnan(value)) value = 0;
  return static_cast<int>(std::lround(std::clamp(value, low, windowCoordinateLimit)));
}

/// The queued flows of what GTK reports run on the main actor, after the
/// call that made GTK report it.
void runOnMainActor(std::function<void()> flow) { DispatchQueue::main().async(std::move(flow)); }

/// A geometry request of ours, with the serial of the X request that made it.
struct PendingRequest {
  XRect rect;
  unsigned long serial = 0;
};

/// A ConfigureNotify as the X server sent it: the serial of our last
/// request it had taken then, and the size (to pair it with GTK's event).
struct SeenConfigure {
  unsigned long serial = 0;
  int width = 0;
  int height = 0;
};

/// The property of our own that orders our judgements after the X events
/// before it: its PropertyNotify comes after every event the X server
/// generated before it took the change.
constexpr const char* orderMarkerProperty = "_TOVEL_ORDER_MARKER";

/// What the backend keeps for one model window.
struct GtkNativeWindow {
  std::weak_ptr<Window> model;
  std::int64_t number = 0;
  GtkWidget* widget = nullptr;
  GtkWidget* content = nullptr;
  /// Our geometry requests the X server has not confirmed yet, oldest first.
  std::vector<PendingRequest> pending;
  /// The ConfigureNotify events read but not yet reported by GTK, oldest first.
  std::deque<SeenConfigure> configures;
  /// Order markers set on the window, and those whose PropertyNotify came back.
  std::uint64_t markersSent = 0;
  std::uint64_t markersAnswered = 0;
  /// A client area neither we nor the window manager's state change asked
  /// for: it is judged (the user's, or the manager's step into a state)
  /// once the answer to `judgementMarker` is in, when the events behind it
  /// are.
  std::optional<XRect> unjudged;
  std::uint64_t judgementMarker = 0;
  /// Where the X server last said the client area is.
  std::optional<XRect> realized;
  /// A move or resize by the user is going on; it ends
  /// `liveInteractionEndMilliseconds` after its last configure event.
  bool interacting = false;
  bool liveResize = false;
  guint interactionTimer = 0;
  bool mapped = false;
  bool iconified = false;
  /// What the model was last told about being on screen.
  std::optional<bool> toldOnScreen;
  /// The window manager is taking the window into or out of full screen or
  /// maximized: its configure events are its steps, not the user's. Once
  /// its _NET_WM_STATE is the model's, an order marker is set
  /// (`transitionMarker`); the transition ends when it came back
  /// (`transitionAnswered`) and, for a window leaving both states, once the
  /// manager put the client area back at the model's frame: a manager may
  /// place the window for a state it already left after it announced the
  /// next one. It ends anyway `stateTransitionLimitMilliseconds` after it
  /// began.
  bool inStateTransition = false;
  std::uint64_t transitionMarker = 0;
  bool transitionAnswered = false;
  guint stateTransitionTimer = 0;
};

constexpr guint stateTransitionLimitMilliseconds = 5000;

class GtkWindowBackend;
GtkWindowBackend* installedWindowBackend = nullptr;

class GtkWindowBackend final : public WindowBackend {
 public:
  GtkWindowBackend() { installedWindowBackend = this; }
  ~GtkWindowBackend() override {
    if (installedWindowBackend == this) installedWindowBackend = nullptr;
    if (sweepTimer_ != 0) g_source_remove(sweepTimer_);
    if (displayLost()) return;
    for (auto& [number, native] : natives_) destroyWidget(*native);
  }

  void windowDidChangeVisibility(Window& window, bool visible) override {
    if (displayLost()) return;
    sweepReleased();
    if (!visible) {
      auto* native = find(window);
      if (native == nullptr || native->widget == nullptr) return;
      if (window.isMiniaturized()) {
        gtk_window_iconify(GTK_WINDOW(native->widget));
      } else {
        gtk_widget_hide(native->widget);
      }
      return;
    }
    auto& native = ensure(window);
    applyState(native, window);
    request(native, window.frame());
    applyMaximized(native, window);
    // A hidden program's windows reach the screen when it shows itself.
    if (applicationHidden()) return;
    if (native.iconified) gtk_window_deiconify(GTK_WINDOW(native.widget));
    gtk_widget_show(native.widget);
  }

  void windowDidChangeFrame(Window& window, CGRect frame) override {
    if (displayLost()) return;
    auto* native = find(window);
    if (native == nullptr || native->widget == nullptr) return;
    // During the user's move or resize the window manager has the window;
    // the model's frame is put back when the interaction ends.
    if (native->interacting) return;
    applySizeHints(*native, window);
    // In and out of full screen and maximized the window manager places the
    // window; the model's frame is put back when that settles.
    if (managerPlaces(*native, window)) return;
    request(*native, frame);
    viewsNeedLayout(window);
  }

  void windowDidClose(Window& window) override {
    if (displayLost()) return;
    auto entry = natives_.find(window.windowNumber());
    if (entry == natives_.end()) return;
    destroyWidget(*entry->second);
    natives_.erase(entry);
  }

  void windowDidChange(Window& window, WindowChange change) override {
    if (displayLost()) return;
    auto* native = find(window);
    if (native == nullptr || native->widget == nullptr) return;
    GtkWindow* gtkWindow = GTK_WINDOW(native->widget);
    switch (change) {
      case WindowChange::title:
        gtk_window_set_title(gtkWindow, window.title().c_str());
        break;
      case WindowChange::key:
        // The model made it key while the program is active: the window
        // system gives it the focus.
        if (window.isKeyWindow() && window.isVisible() && RunningApplication::current()->isActive() &&
            gtk_widget_get_mapped(native->widget) && gtk_window_is_active(gtkWindow) == FALSE) {
          presentNow(gtkWindow);
        }
        break;
      case WindowChange::order:
        restack(*native, window);
        break;
      case WindowChange::opaque:
      case WindowChange::backgroundColor:
        gtk_widget_queue_draw(native->widget);
        break;
      case WindowChange::miniaturized:
        if (window.isMiniaturized()) {
          gtk_window_iconify(gtkWindow);
        } else {
          gtk_window_deiconify(gtkWindow);
        }
        break;
      case WindowChange::collectionBehavior:
        break;
      case WindowChange::zoomed:
        applyMaximized(*native, window);
        break;
      default:
        // Style, level, sheet, parent, limits, movability, pointer, alpha,
        // full screen: each is one cheap property of the GtkWindow.
        applyState(*native, window);
        break;
    }
  }

  void windowDidStartDrag(Window& window, const Event&) override {
    if (displayLost()) return;
    auto* native = find(window);
    if (native == nullptr || native->widget == nullptr || !gtk_widget_get_mapped(native->widget)) return;
    gint rootX = 0;
    gint rootY = 0;
    GdkDisplay* display = gtk_widget_get_display(native->widget);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &rootX, &rootY);
    gtk_window_begin_move_drag(GTK_WINDOW(native->widget), 1, rootX, rootY, GDK_CURRENT_TIME);
  }

  CGPoint mouseLocation() const override {
    return pointerScreenLocation();
  }

  bool maximizesWindows(const Window&) const override { return windowManagerMaximizes(); }

  std::optional<std::uint64_t> nativeWindowHandle(const Window& window) const override {
    const unsigned long xid = displayLost() ? 0 : xWindowFor(window);
    return xid != 0 ? std::optional<std::uint64_t>(xid) : std::nullopt;
  }

  GtkNativeWindow* find(const Window& window) {
    auto entry = natives_.find(window.windowNumber());
    return entry == natives_.end() ? nullptr : entry->second.get();
  }

  static GtkNativeWindow* nativeOf(GtkWidget* widget) {
    return static_cast<GtkNativeWindow*>(g_object_get_data(G_OBJECT(widget), "tovel-native-window"));
  }

 private:
  GtkNativeWindow& ensure(Window& window) {
    // Windows are not told when the model releases them: a slow timer looks
    // for those while any GtkWindow exists.
    if (sweepTimer_ == 0) sweepTimer_ = g_timeout_add_seconds(1, onSweep, this);
    auto& slot = natives_[window.windowNumber()];
    if (!slot) slot = std::make_unique<GtkNativeWindow>();
    GtkNativeWindow& native = *slot;
    if (native.widget != nullptr) return native;
    native.model = window.sharedWindow();
    native.number = window.windowNumber();
    native.widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_set_data(G_OBJECT(native.widget), "tovel-native-window", &native);
    GtkWindow* gtkWindow = GTK_WINDOW(native.widget);
    gtk_window_set_gravity(gtkWindow, GDK_GRAVITY_STATIC);
    // The window paints its own background: the model's colour, see-through
    // where the window is not opaque (an RGBA visual, where the X server has one).
    gtk_widget_set_app_paintable(native.widget, TRUE);
    if (!window.isOpaque()) {
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(native.widget))) {
        gtk_widget_set_visual(native.widget, visual);
      }
    }
    if (window.isSheet()) {
      gtk_window_set_type_hint(gtkWindow, GDK_WINDOW_TYPE_HINT_DIALOG);
    } else if (dynamic_cast<const Panel*>(&window) != nullptr &&
               contains(window.styleMask(), WindowStyleMask::utilityWindow)) {
      gtk_window_set_type_hint(gtkWindow, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    native.content = makeViewContainer(window);
    gtk_container_add(GTK_CONTAINER(native.widget), native.content);
    attachGtkEvents(native.widget, native.content);
    g_signal_connect(native.widget, "draw", G_CALLBACK(onDrawBackground), nullptr);
    g_signal_connect(native.widget, "delete-event", G_CALLBACK(onDelete), nullptr);
    g_signal_connect(native.widget, "configure-event", G_CALLBACK(onConfigure), nullptr);
    g_signal_connect(native.widget, "map-event", G_CALLBACK(onMapEvent), nullptr);
    g_signal_connect(native.widget, "unmap-event", G_CALLBACK(onUnmapEvent), nullptr);
    g_signal_connect(native.widget, "window-state-event", G_CALLBACK(onWindowState), nullptr);
    g_signal_connect(native.widget, "property-notify-event", G_CALLBACK(onPropertyNotify), nullptr);
    g_signal_connect(native.widget, "notify::is-active", G_CALLBACK(onActiveChanged), nullptr);
    gtk_widget_add_events(native.widget, GDK_PROPERTY_CHANGE_MASK);
    gtk_widget_realize(native.widget);
    if (GdkWindow* gdkWindow = gtk_widget_get_window(native.widget); gdkWindow != nullptr && GDK_IS_X11_WINDOW(gdkWindow)) {
      gdk_window_add_filter(gdkWindow, onXEvent, &native);
    }
    return native;
  }

  static void destroyWidget(GtkNativeWindow& native) {
    if (native.interactionTimer != 0) g_source_remove(native.interactionTimer);
    native.interactionTimer = 0;
    if (native.stateTransitionTimer != 0) g_source_remove(native.stateTransitionTimer);
    native.stateTransitionTimer = 0;
    native.inStateTransition = false;
    native.transitionMarker = 0;
    native.judgementMarker = 0;
    native.unjudged.reset();
    if (native.widget != nullptr) {
      if (GdkWindow* gdkWindow = gtk_widget_get_window(native.widget)) gdk_window_remove_filter(gdkWindow, onXEvent, &native);
      // Focus leaves our windows with it, unless it moves to another one.
      if (gtk_window_is_active(GTK_WINDOW(native.widget)) != FALSE) ourWindowFocusChanged(GTK_WINDOW(native.widget), false);
      g_object_set_data(G_OBJECT(native.widget), "tovel-native-window", nullptr);
      // The views' widgets belong to their views, which may show them again.
      releaseNativeWidgets(native.content);
      gtk_widget_destroy(native.widget);
    }
    native.widget = nullptr;
    native.content = nullptr;
    native.pending.clear();
    native.configures.clear();
    native.realized.reset();
  }

  static gboolean onSweep(gpointer data) {
    auto* backend = static_cast<GtkWindowBackend*>(data);
    backend->sweepReleased();
    if (!backend->natives_.empty() && !displayLost()) return G_SOURCE_CONTINUE;
    backend->sweepTimer_ = 0;
    return G_SOURCE_REMOVE;
  }

  /// Forgets the windows the model released without closing them.
  void sweepReleased() {
    for (auto entry = natives_.begin(); entry != natives_.end();) {
      if (entry->second->model.expired()) {
        destroyWidget(*entry->second);
        entry = natives_.erase(entry);
      } else {
        ++entry;
      }
    }
  }

  /// Asks the X server for the client area at the model's `frame`.
  static void request(GtkNativeWindow& native, CGRect frame) {
    if (displayLost()) return;
    const XRect rect = xRectForFrame(frame, primaryMonitorArea());
    GtkWindow* gtkWindow = GTK_WINDOW(native.widget);
    GdkWindow* gdkWindow = gtk_widget_get_window(native.widget);
    if (!gtk_widget_get_visible(native.widget)) {
      // Where and how large it maps (the size hints tell the window
      // manager that the program chose the position).
      gtk_window_move(gtkWindow, rect.x, rect.y);
      gtk_window_set_default_size(gtkWindow, rect.width, rect.height);
      gtk_window_resize(gtkWindow, rect.width, rect.height);
    }
    if (gdkWindow == nullptr) return;
    if (native.pending.empty() && native.realized == rect) return;
    if (!native.pending.empty() && native.pending.back().rect == rect) return;
    GdkDisplay* display = gdk_window_get_display(gdkWindow);
    const unsigned long serial = GDK_IS_X11_DISPLAY(display) ? NextRequest(GDK_DISPLAY_XDISPLAY(display)) : 0;
    native.pending.push_back({rect, serial});
    gdk_window_move_resize(gdkWindow, rect.x, rect.y, rect.width, rect.height);
  }

  /// Sets the next order marker on the window; its number, 0 when the
  /// window has no X window.
  static std::uint64_t sendOrderMarker(GtkNativeWindow& native) {
    GdkWindow* gdkWindow = native.widget != nullptr ? gtk_widget_get_window(native.widget) : nullptr;
    if (gdkWindow == nullptr || !GDK_IS_X11_WINDOW(gdkWindow) || displayLost()) return 0;
    GdkDisplay* display = gdk_window_get_display(gdkWindow);
    const long value = static_cast<long>(++native.markersSent);
    XChangeProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdkWindow),
                    gdk_x11_get_xatom_by_name_for_display(display, orderMarkerProperty), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    gdk_display_flush(display);
    return native.markersSent;
  }

  /// Whether a window manager runs that maximizes windows (it names
  /// _NET_WM_STATE_MAXIMIZED_* among what it supports).
  static bool windowManagerMaximizes() {
    return windowManagerSupports("_NET_WM_STATE_MAXIMIZED_VERT") && windowManagerSupports("_NET_WM_STATE_MAXIMIZED_HORZ");
  }

  /// Whether the window manager names `hint` among what it supports.
  static bool windowManagerSupports(const char* hint) {
    if (displayLost()) return false;
    GdkScreen* screen = gdk_screen_get_default();
    return screen != nullptr && GDK_IS_X11_SCREEN(screen) &&
           gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string(hint));
  }

  static GdkWindowState managerState(const GtkNativeWindow& native) {
    GdkWindow* gdkWindow = native.widget != nullptr ? gtk_widget_get_window(native.widget) : nullptr;
    return gdkWindow != nullptr ? gdk_window_get_state(gdkWindow) : static_cast<GdkWindowState>(0);
  }

  /// Whether the model's full screen and maximized are the window manager's
  /// state too.
  static bool managerStateIsModels(const GtkNativeWindow& native, const Window& window) {
    return managerStateIsModels(managerState(native), window);
  }
  static bool managerStateIsModels(GdkWindowState state, const Window& window) {
    const bool fullScreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    const bool maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return (!windowManagerSupports("_NET_WM_STATE_FULLSCREEN") || fullScreen == window.isInFullScreen()) &&
           (!installedWindowBackend->maximizesWindows(window) || maximized == window.isZoomed());
  }

  /// Whether the window manager, not the model's frame, places the window:
  /// it is (or is to be) full screen or maximized by the manager, or on its
  /// way out of either.
  static bool managerPlaces(const GtkNativeWindow& native, const Window& window) {
    if (native.inStateTransition) return true;
    const GdkWindowState state = managerState(native);
    const bool fullScreen = windowManagerSupports("_NET_WM_STATE_FULLSCREEN") &&
                            (window.isInFullScreen() || (state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    const bool maximized = installedWindowBackend->maximizesWindows(window) &&
                           (window.isZoomed() || (state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    return fullScreen || maximized;
  }

  /// Whether the window manager holds the window in a state the model is
  /// in too (full screen, maximized): its client area is then the model's
  /// frame.
  static bool managerHoldsModelsState(const GtkNativeWindow& native, const Window& window) {
    const GdkWindowState state = managerState(native);
    return (windowManagerSupports("_NET_WM_STATE_FULLSCREEN") && window.isInFullScreen() &&
            (state & GDK_WINDOW_STATE_FULLSCREEN) != 0) ||
           (installedWindowBackend->maximizesWindows(window) && window.isZoomed() &&
            (state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  }

  /// The window manager is to change the window's state: its configure
  /// events are its steps until it answered (a marker set before this
  /// request no longer ends the transition).
  static void beginStateTransition(GtkNativeWindow& native) {
    native.inStateTransition = true;
    native.transitionMarker = 0;
    native.transitionAnswered = false;
    if (native.stateTransitionTimer != 0) g_source_remove(native.stateTransitionTimer);
    native.stateTransitionTimer = g_timeout_add(stateTransitionLimitMilliseconds, onStateTransitionOverdue, &native);
  }

  static gboolean onStateTransitionOverdue(gpointer data) {
    auto* native = static_cast<GtkNativeWindow*>(data);
    native->stateTransitionTimer = 0;
    endStateTransition(*native);
    return G_SOURCE_REMOVE;
  }

  /// The manager answered the state request (or never will): what it left
  /// is taken or put back.
  static void endStateTransition(GtkNativeWindow& native) {
    if (!native.inStateTransition) return;
    native.inStateTransition = false;
    native.transitionMarker = 0;
    native.transitionAnswered = false;
    if (native.stateTransitionTimer != 0) g_source_remove(native.stateTransitionTimer);
    native.stateTransitionTimer = 0;
    const std::int64_t number = native.number;
    // After the flows of the manager's last events.
    runOnMainActor([number] {
      if (installedWindowBackend == nullptr) return;
      auto window = WindowSystem::shared().windowWithNumber(number);
      if (!window) return;
      GtkNativeWindow* current = installedWindowBackend->find(*window);
      if (current == nullptr || current->widget == nullptr || current->inStateTransition) return;
      settlePlacement(*current, *window);
    });
  }

  /// An order marker came back: the events the X server generated before
  /// it are in, and what waited for them is decided.
  static void orderMarkerAnswered(GtkNativeWindow& native) {
    if (native.judgementMarker != 0 && native.markersAnswered >= native.judgementMarker) {
      native.judgementMarker = 0;
      if (auto rect = std::exchange(native.unjudged, std::nullopt)) judgeUnaskedArea(native, *rect);
    }
    if (native.inStateTransition && native.transitionMarker != 0 && native.markersAnswered >= native.transitionMarker) {
      native.transitionMarker = 0;
      native.transitionAnswered = true;
      endStateTransitionWhenPlaced(native);
    }
  }

  /// Ends the answered state transition once the manager's state is the
  /// model's and a window in neither state is back at the model's frame.
  static void endStateTransitionWhenPlaced(GtkNativeWindow& native) {
    auto window = native.model.lock();
    if (!window || !native.inStateTransition || !native.transitionAnswered) return;
    if (!managerStateIsModels(native, *window)) {
      native.transitionAnswered = false;
      return;
    }
    const bool placedByManager =
        (windowManagerSupports("_NET_WM_STATE_FULLSCREEN") && window->isInFullScreen()) ||
        (installedWindowBackend->maximizesWindows(*window) && window->isZoomed());
    if (!placedByManager && native.realized != xRectForFrame(window->frame(), primaryMonitorArea())) return;
    endStateTransition(native);
  }

  /// Once the manager's state change settled: a window full screen or
  /// maximized takes the manager's client area as its frame; any other goes
  /// back to the model's frame (where the manager put it back already, when
  /// the model knew where it was).
  static void settlePlacement(GtkNativeWindow& native, Window& window) {
    // What came before is settled here, not judged.
    native.unjudged.reset();
    native.judgementMarker = 0;
    if (managerPlaces(native, window)) {
      if (native.realized) followManagersFrame(native, frameForXRect(*native.realized, primaryMonitorArea()));
      return;
    }
    native.pending.clear();
    if (window.isVisible()) request(native, window.frame());
  }

  /// Asks the window manager for full screen while the model is in it, and
  /// to leave it otherwise.
  static void applyFullScreen(GtkNativeWindow& native, const Window& window) {
    GtkWindow* gtkWindow = GTK_WINDOW(native.widget);
    const bool fullScreen = (managerState(native) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (windowManagerSupports("_NET_WM_STATE_FULLSCREEN") && gtk_widget_get_realized(native.widget) &&
        fullScreen != window.isInFullScreen()) {
      beginStateTransition(native);
    }
    if (window.isInFullScreen()) {
      gtk_window_fullscreen(gtkWindow);
    } else {
      gtk_window_unfullscreen(gtkWindow);
    }
  }

  /// Asks the window manager to maximize the window while the model holds it
  /// maximized, and to take it back otherwise; nothing while the manager's
  /// state is the model's already.
  static void applyMaximized(GtkNativeWindow& native, const Window& window) {
    if (!installedWindowBackend->maximizesWindows(window)) return;
    const bool maximized = (managerState(native) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (window.isZoomed() == maximized) return;
    beginStateTransition(native);
    if (window.isZoomed()) {
      gtk_window_maximize(GTK_WINDOW(native.widget));
    } else {
      gtk_window_unmaximize(GTK_WINDOW(native.widget));
    }
  }

  /// Puts the GtkWindow where the model orders the window: in front, or
  /// just behind the window before it.
  void restack(GtkNativeWindow& native, Window& window) {
    GdkWindow* gdkWindow = gtk_widget_get_window(native.widget);
    if (gdkWindow == nullptr || !window.isVisible()) return;
    const auto ordered = WindowSystem::shared().orderedWindows();
    const auto at = std::find_if(ordered.begin(), ordered.end(), [&](const auto& other) { return other.get() == &window; });
    if (at == ordered.end()) return;
    if (at == ordered.begin()) {
      gdk_window_raise(gdkWindow);
      return;
    }
    GtkNativeWindow* front = find(**(at - 1));
    GdkWindow* frontWindow = front != nullptr && front->widget != nullptr ? gtk_widget_get_window(front->widget) : nullptr;
    if (frontWindow != nullptr) {
      gdk_window_restack(gdkWindow, frontWindow, FALSE);
    } else {
      gdk_window_lower(gdkWindow);
    }
  }

  static void applySizeHints(GtkNativeWindow& native, const Window& window) {
    GdkGeometry hints{};
    const auto limit = [](CGFloat value, int low) { return clampedCoordinate(value, low); };
    if (contains(window.styleMask(), WindowStyleMask::resizable)) {
      hints.min_width = limit(window.minSize().width, 1);
      hints.min_height = limit(window.minSize().height, 1);
      hints.max_width = limit(window.maxSize().width, 1);
      hints.max_height = limit(window.maxSize().height, 1);
    } else {
      const XRect rect = xRectForFrame(window.frame(), primaryMonitorArea());
      hints.min_width = hints.max_width = rect.width;
      hints.min_height = hints.max_height = rect.height;
    }
    int mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    const CGSize ratio = window.aspectRatio();
    if (ratio.width > 0 && ratio.height > 0 && std::isfinite(ratio.width / ratio.height)) {
      hints.min_aspect = hints.max_aspect = ratio.width / ratio.height;
      mask |= GDK_HINT_ASPECT;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(native.widget), nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }

  /// Realizes the model's style and states on the GtkWindow.
  void applyState(GtkNativeWindow& native, Window& window) {
    GtkWindow* gtkWindow = GTK_WINDOW(native.widget);
    const WindowStyleMask style = window.styleMask();
    gtk_window_set_title(gtkWindow, window.title().c_str());
    gtk_window_set_decorated(gtkWindow, contains(style, WindowStyleMask::titled) ? TRUE : FALSE);
    gtk_window_set_deletable(gtkWindow, contains(style, WindowStyleMask::closable) ? TRUE : FALSE);
    gtk_window_set_keep_above(gtkWindow, window.level() > NSNormalWindowLevel ? TRUE : FALSE);
    gtk_window_set_keep_below(gtkWindow, window.level() < NSNormalWindowLevel ? TRUE : FALSE);
    gtk_widget_set_opacity(native.widget, window.alphaValue());
    gtk_window_set_urgency_hint(gtkWindow, attentionWanted() ? TRUE : FALSE);
    applySizeHints(native, window);
    auto parent = window.sheetParent();
    if (!parent) parent = window.parentWindow();
    GtkNativeWindow* parentNative = parent ? find(*parent) : nullptr;
    gtk_window_set_transient_for(gtkWindow, parentNative != nullptr && parentNative->widget != nullptr
                                                ? GTK_WINDOW(parentNative->widget)
                                                : nullptr);
    gtk_window_set_modal(gtkWindow, window.isSheet() && parentNative != nullptr ? TRUE : FALSE);
    if (GdkWindow* gdkWindow = gtk_widget_get_window(native.widget)) {
      int functions = GDK_FUNC_ALL;
      if (!window.isMovable()) functions |= GDK_FUNC_MOVE;  // with ALL, the listed ones are taken away
      if (!contains(style, WindowStyleMask::resizable)) functions |= GDK_FUNC_RESIZE | GDK_FUNC_MAXIMIZE;
      if (!contains(style, WindowStyleMask::closable)) functions |= GDK_FUNC_CLOSE;
      if (!contains(style, WindowStyleMask::miniaturizable)) functions |= GDK_FUNC_MINIMIZE;
      gdk_window_set_functions(gdkWindow, static_cast<GdkWMFunction>(functions));
      if (window.ignoresMouseEvents()) {
        cairo_region_t* none = cairo_region_create();
        gdk_window_input_shape_combine_region(gdkWindow, none, 0, 0);
        cairo_region_destroy(none);
      } else {
        gdk_window_input_shape_combine_region(gdkWindow, nullptr, 0, 0);
      }
    }
    applyFullScreen(native, window);
    updateMainMenuBar(window, gtkWindow, native.content);
  }

  static gboolean onDrawBackground(GtkWidget* widget, cairo_t* cairo, gpointer) {
    auto* native = nativeOf(widget);
    auto window = native != nullptr ? native->model.lock() : nullptr;
    if (!window) return FALSE;
    double rgba[4] = {0.93, 0.93, 0.93, 1};
    if (auto color = window->backgroundColor().usingColorSpace(ColorSpace::sRGB());
        color && color->components().size() >= 4) {
      for (int index = 0; index < 4; ++index) rgba[index] = std::clamp<double>(color->components()[index], 0, 1);
    }
    if (window->isOpaque()) rgba[3] = 1;
    cairo_save(cairo);
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cairo, rgba[0], rgba[1], rgba[2], rgba[3]);
    cairo_paint(cairo);
    cairo_restore(cairo);
    return FALSE;
  }

  // ------------------------------------------------------------ what GTK reports

  static gboolean onDelete(GtkWidget* widget, GdkEvent*, gpointer) {
    if (auto* native = nativeOf(widget)) {
      runOnMainActor([model = native->model] {
        if (auto window = model.lock()) WindowSystemEvents::userPressedClose(*window);
      });
    }
    return TRUE;  // the model decides whether it closes
  }

  /// Notes the serial of each ConfigureNotify of the window as it is read,
  /// before GTK reports it.
  static GdkFilterReturn onXEvent(GdkXEvent* raw, GdkEvent*, gpointer data) {
    const auto* xevent = static_cast<const XEvent*>(raw);
    if (xevent->type != ConfigureNotify || xevent->xconfigure.event != xevent->xconfigure.window) {
      return GDK_FILTER_CONTINUE;
    }
    auto* native = static_cast<GtkNativeWindow*>(data);
    native->configures.push_back({xevent->xconfigure.serial, xevent->xconfigure.width, xevent->xconfigure.height});
    constexpr std::size_t kept = 256;
    if (native->configures.size() > kept) native->configures.pop_front();
    return GDK_FILTER_CONTINUE;
  }

  /// The serial of the ConfigureNotify GTK reports as `width` x `height`.
  static std::optional<unsigned long> takeConfigureSerial(GtkNativeWindow& native, int width, int height) {
    while (!native.configures.empty()) {
      const SeenConfigure seen = native.configures.front();
      native.configures.pop_front();
      if (seen.width == width && seen.height == height) return seen.serial;
    }
    return std::nullopt;
  }

  static gboolean onConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer) {
    auto* native = nativeOf(widget);
    if (native == nullptr || event->window != gtk_widget_get_window(widget)) return FALSE;
    const XRect rect{event->x, event->y, event->width, event->height};
    const std::optional<unsigned long> serial = takeConfigureSerial(*native, rect.width, rect.height);
    native->realized = rect;
    const auto echo = std::find_if(native->pending.begin(), native->pending.end(),
                                   [&](const PendingRequest& request) { return request.rect == rect; });
    if (echo != native->pending.end()) {
      native->pending.erase(native->pending.begin(), echo + 1);
      return FALSE;
    }
    // The X server generated it before it took our latest request: the
    // model's later frame supersedes it, whoever made it.
    if (serial && !native->pending.empty() && *serial < native->pending.back().serial) return FALSE;
    if (!gtk_widget_get_mapped(widget)) return FALSE;
    auto window = native->model.lock();
    if (!window) return FALSE;
    // The manager's steps into or out of a state are no user's move; what
    // it settles at is taken or put back when they end.
    if (native->inStateTransition) {
      endStateTransitionWhenPlaced(*native);
      return FALSE;
    }
    const GdkRectangle primary = primaryMonitorArea();
    if (xRectForFrame(window->frame(), primary) == rect) {
      native->unjudged.reset();
      return FALSE;
    }
    // Requests not confirmed by now were overridden by the window manager.
    native->pending.clear();
    if (managerPlaces(*native, *window)) {
      followManagersFrame(*native, frameForXRect(rect, primary));
      return FALSE;
    }
    // A window manager maximizing a window by itself may resize it before
    // it sets its state: the area is judged once the events behind it are in.
    native->unjudged = rect;
    if (native->judgementMarker == 0) native->judgementMarker = sendOrderMarker(*native);
    if (native->judgementMarker == 0) judgeUnaskedArea(*native, *std::exchange(native->unjudged, std::nullopt));
    return FALSE;
  }

  /// A client area no request of ours asked for, with the events behind it
  /// in: the manager's, when it now holds the window full screen or
  /// maximized; the user's move or resize otherwise.
  static void judgeUnaskedArea(GtkNativeWindow& native, const XRect& rect) {
    auto window = native.model.lock();
    if (!window || native.widget == nullptr || native.inStateTransition) return;
    const GdkRectangle primary = primaryMonitorArea();
    const CGRect frame = frameForXRect(rect, primary);
    if (managerPlaces(native, *window)) {
      followManagersFrame(native, frame);
      return;
    }
    const XRect modelRect = xRectForFrame(window->frame(), primary);
    const bool resized = modelRect.width != rect.width || modelRect.height != rect.height;
    const bool moved = modelRect.x != rect.x || modelRect.y != rect.y;
    if (!resized && !moved) return;
    native.interacting = true;
    if (resized && !native.liveResize) {
      native.liveResize = true;
      runOnMainActor([model = native.model] {
        if (auto target = model.lock()) WindowSystemEvents::liveResizeBegan(*target);
      });
    }
    if (native.interactionTimer != 0) g_source_remove(native.interactionTimer);
    native.interactionTimer = g_timeout_add(liveInteractionEndMilliseconds, onInteractionEnded, &native);
    runOnMainActor([model = native.model, frame, resized] {
      auto target = model.lock();
      if (!target) return;
      if (resized) WindowSystemEvents::userResized(*target, frame.size);
      const XRect now = xRectForFrame(target->frame(), primaryMonitorArea());
      const XRect wanted = xRectForFrame(frame, primaryMonitorArea());
      if (now.x != wanted.x || now.y != wanted.y) WindowSystemEvents::userMoved(*target, frame.origin);
    });
  }

  /// The model's frame becomes the one the window manager gave a full-screen
  /// or maximized window: no move or resize by the user, nothing to put back.
  /// Only while the manager still holds the window in the model's state when
  /// the flow runs: a frame of a state left since is no frame to keep.
  static void followManagersFrame(GtkNativeWindow& native, CGRect frame) {
    runOnMainActor([number = native.number, frame] {
      if (installedWindowBackend == nullptr) return;
      auto target = WindowSystem::shared().windowWithNumber(number);
      if (!target || target->frame() == frame) return;
      GtkNativeWindow* current = installedWindowBackend->find(*target);
      if (current == nullptr || current->widget == nullptr || !managerHoldsModelsState(*current, *target)) return;
      target->setFrame(frame, true);
    });
  }

  static gboolean onInteractionEnded(gpointer data) {
    auto* native = static_cast<GtkNativeWindow*>(data);
    native->interactionTimer = 0;
    const std::int64_t number = native->number;
    // After the flows of the interaction's last configure event.
    runOnMainActor([number] {
      if (installedWindowBackend == nullptr) return;
      auto window = WindowSystem::shared().windowWithNumber(number);
      if (!window) return;
      GtkNativeWindow* current = installedWindowBackend->find(*window);
      if (current == nullptr || current->widget == nullptr) return;
      current->interacting = false;
      if (current->liveResize) {
        current->liveResize = false;
        WindowSystemEvents::liveResizeEnded(*window);
      }
      // A frame the model took otherwise than the user left it goes back.
      if (window->isVisible()) request(*current, window->frame());
      applySizeHints(*current, *window);
    });
    return G_SOURCE_REMOVE;
  }

  static void tellOnScreen(GtkNativeWindow& native) {
    const bool onScreen = native.mapped && !native.iconified;
    if (native.toldOnScreen == onScreen) return;
    native.toldOnScreen = onScreen;
    runOnMainActor([model = native.model, onScreen] {
      auto window = model.lock();
      if (!window) return;
      const std::uint64_t state = onScreen ? window->occlusionState() | NSWindowOcclusionStateVisible
                                           : window->occlusionState() & ~NSWindowOcclusionStateVisible;
      WindowSystemEvents::occlusionChanged(*window, state);
    });
  }

  static void onActiveChanged(GtkWidget* widget, GParamSpec*, gpointer) {
    if (nativeOf(widget) == nullptr) return;
    ourWindowFocusChanged(GTK_WINDOW(widget), gtk_window_is_active(GTK_WINDOW(widget)) != FALSE);
  }

  static gboolean onMapEvent(GtkWidget* widget, GdkEvent*, gpointer) {
    if (auto* native = nativeOf(widget)) {
      native->mapped = true;
      tellOnScreen(*native);
    }
    return FALSE;
  }

  static gboolean onUnmapEvent(GtkWidget* widget, GdkEvent*, gpointer) {
    if (auto* native = nativeOf(widget)) {
      native->mapped = false;
      tellOnScreen(*native);
    }
    return FALSE;
  }

  static gboolean onWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
    auto* native = nativeOf(widget);
    if (native == nullptr) return FALSE;
    native->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    tellOnScreen(*native);
    // The manager took the model's state: what it does for it is done
    // before the marker set now comes back.
    if (native->inStateTransition) {
      auto window = native->model.lock();
      native->transitionAnswered = false;
      native->transitionMarker =
          window && managerStateIsModels(event->new_window_state, *window) ? sendOrderMarker(*native) : 0;
    }
    // What the window manager did by itself runs the window's own flow (each
    // does nothing when the model is in that state already).
    const GdkWindowState changed = event->changed_mask;
    const GdkWindowState now = event->new_window_state;
    runOnMainActor([model = native->model, changed, now] {
      auto window = model.lock();
      if (!window) return;
      if ((changed & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        if ((now & GDK_WINDOW_STATE_ICONIFIED) != 0) {
          if (window->isVisible()) WindowSystemEvents::iconified(*window);
        } else {
          WindowSystemEvents::deiconified(*window);
        }
      }
      if ((changed & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
        if ((now & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
          WindowSystemEvents::maximized(*window);
        } else {
          WindowSystemEvents::unmaximized(*window);
        }
      }
      if ((changed & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
        if ((now & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
          WindowSystemEvents::fullScreenEntered(*window);
        } else {
          WindowSystemEvents::fullScreenLeft(*window);
        }
      }
    });
    return FALSE;
  }

  static gboolean onPropertyNotify(GtkWidget* widget, GdkEventProperty* event, gpointer) {
    auto* native = nativeOf(widget);
    if (native == nullptr || event->state != GDK_PROPERTY_NEW_VALUE ||
        event->atom != gdk_atom_intern_static_string(orderMarkerProperty)) {
      return FALSE;
    }
    ++native->markersAnswered;
    orderMarkerAnswered(*native);
    return FALSE;
  }

  std::unordered_map<std::int64_t, std::unique_ptr<GtkNativeWindow>> natives_;
  guint sweepTimer_ = 0;
};

}  // namespace

GdkRectangle primaryAreaAmong(const std::vector<GdkRectangle>& monitors, int primary,
                              std::optional<GdkRectangle> root, GdkRectangle lastKnown) {
  if (primary >= 0 && static_cast<std::size_t>(primary) < monitors.size()) return monitors[primary];
  if (!monitors.empty()) return monitors.front();
  if (root && root->width > 0 && root->height > 0) return GdkRectangle{0, 0, root->width, root->height};
  return lastKnown;
}

CGPoint pointerScreenLocation() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || displayLost()) return CGPoint{};
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
  const GdkRectangle primary = primaryMonitorArea();
  return CGPoint{static_cast<CGFloat>(x - primary.x), static_cast<CGFloat>(primary.y + primary.height - y)};
}

GdkRectangle primaryMonitorArea() {
  static GdkRectangle lastKnown{0, 0, 1, 1};
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || displayLost()) return lastKnown;
  std::vector<GdkRectangle> monitors;
  int primary = -1;
  GdkMonitor* primaryMonitor = gdk_display_get_primary_monitor(display);
  for (int index = 0; index < gdk_display_get_n_monitors(display); ++index) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, index);
    if (monitor == primaryMonitor) primary = index;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    monitors.push_back(area);
  }
  std::optional<GdkRectangle> root;
  if (GdkWindow* rootWindow = gdk_get_default_root_window()) {
    root = GdkRectangle{0, 0, gdk_window_get_width(rootWindow), gdk_window_get_height(rootWindow)};
  }
  lastKnown = primaryAreaAmong(monitors, primary, root, lastKnown);
  return lastKnown;
}

XRect xRectForFrame(CGRect frame, const GdkRectangle& primary) {
  XRect rect;
  rect.width = clampedCoordinate(frame.size.width, 1);
  rect.height = clampedCoordinate(frame.size.height, 1);
  const double top = static_cast<double>(primary.y) + primary.height - (frame.origin.y + frame.size.height);
  rect.x = clampedCoordinate(static_cast<double>(primary.x) + frame.origin.x, -windowCoordinateLimit);
  rect.y = clampedCoordinate(top, -windowCoordinateLimit);
  return rect;
}

CGRect frameForXRect(const XRect& rect, const GdkRectangle& primary) {
  return CGRect(static_cast<CGFloat>(rect.x - primary.x),
                static_cast<CGFloat>(primary.y + primary.height - (rect.y + rect.height)),
                static_cast<CGFloat>(rect.width), static_cast<CGFloat>(rect.height));
}

void installGtkWindows() { WindowBackend::install(std::make_shared<GtkWindowBackend>()); }

GtkWindow* gtkWindowFor(const Window& window) {
  if (installedWindowBackend == nullptr) return nullptr;
  auto* native = installedWindowBackend->find(window);
  return native != nullptr && native->widget != nullptr ? GTK_WINDOW(native->widget) : nullptr;
}

unsigned long xWindowFor(const Window& window) {
  GtkWindow* gtkWindow = gtkWindowFor(window);
  if (gtkWindow == nullptr) return 0;
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(gtkWindow));
  return gdkWindow != nullptr && GDK_IS_X11_WINDOW(gdkWindow) ? GDK_WINDOW_XID(gdkWindow) : 0;
}

std::shared_ptr<Window> modelWindowFor(GtkWindow* window) {
  if (window == nullptr) return nullptr;
  auto* native = GtkWindowBackend::nativeOf(GTK_WIDGET(window));
  return native != nullptr ? native->model.lock() : nullptr;
}

void presentNow(GtkWindow* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  const guint32 now =
      gdkWindow != nullptr && GDK_IS_X11_WINDOW(gdkWindow) ? gdk_x11_get_server_time(gdkWindow) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(window, now);
}

}  // namespace platform::gtk
