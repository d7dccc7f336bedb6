#include "Gtk/GtkWindows.hpp"

#include "Gtk/GtkApplication.hpp"
#include "Gtk/GtkEvents.hpp"
#include "Gtk/GtkMainMenu.hpp"
#include "Gtk/GtkViews.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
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

/// What the backend keeps for one model window.
struct GtkNativeWindow {
  std::weak_ptr<Window> model;
  std::int64_t number = 0;
  GtkWidget* widget = nullptr;
  GtkWidget* content = nullptr;
  /// Our geometry requests the X server has not confirmed yet, oldest first.
  std::vector<XRect> pending;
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
  /// maximized: its configure events are its steps, not the user's. It ends
  /// `stateTransitionSettleMilliseconds` after the last of them once the
  /// manager's state is the model's (or `stateTransitionLimitMicroseconds`
  /// after it began).
  bool inStateTransition = false;
  gint64 stateTransitionBegan = 0;
  guint stateTransitionTimer = 0;
};

constexpr guint stateTransitionSettleMilliseconds = 200;
constexpr gint64 stateTransitionLimitMicroseconds = 5'000'000;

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
          gtk_window_present(gtkWindow);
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
    g_signal_connect(native.widget, "notify::is-active", G_CALLBACK(onActiveChanged), nullptr);
    gtk_widget_realize(native.widget);
    return native;
  }

  static void destroyWidget(GtkNativeWindow& native) {
    if (native.interactionTimer != 0) g_source_remove(native.interactionTimer);
    native.interactionTimer = 0;
    if (native.stateTransitionTimer != 0) g_source_remove(native.stateTransitionTimer);
    native.stateTransitionTimer = 0;
    native.inStateTransition = false;
    if (native.widget != nullptr) {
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
    if (!native.pending.empty() && native.pending.back() == rect) return;
    native.pending.push_back(rect);
    gdk_window_move_resize(gdkWindow, rect.x, rect.y, rect.width, rect.height);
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
    const GdkWindowState state = managerState(native);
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

  /// The window manager is to change the window's state: its configure
  /// events are its steps until the change settles.
  static void beginStateTransition(GtkNativeWindow& native) {
    if (!native.inStateTransition) native.stateTransitionBegan = g_get_monotonic_time();
    native.inStateTransition = true;
    armStateTransition(native);
  }

  static void armStateTransition(GtkNativeWindow& native) {
    if (native.stateTransitionTimer != 0) g_source_remove(native.stateTransitionTimer);
    native.stateTransitionTimer = g_timeout_add(stateTransitionSettleMilliseconds, onStateTransitionSettled, &native);
  }

  static gboolean onStateTransitionSettled(gpointer data) {
    auto* native = static_cast<GtkNativeWindow*>(data);
    native->stateTransitionTimer = 0;
    const std::int64_t number = native->number;
    // After the flows of the manager's last events.
    runOnMainActor([number] {
      if (installedWindowBackend == nullptr) return;
      auto window = WindowSystem::shared().windowWithNumber(number);
      if (!window) return;
      GtkNativeWindow* current = installedWindowBackend->find(*window);
      if (current == nullptr || current->widget == nullptr || !current->inStateTransition ||
          current->stateTransitionTimer != 0) {
        return;
      }
      const bool overdue = g_get_monotonic_time() - current->stateTransitionBegan > stateTransitionLimitMicroseconds;
      if (!managerStateIsModels(*current, *window) && !overdue) {
        armStateTransition(*current);
        return;
      }
      current->inStateTransition = false;
      settlePlacement(*current, *window);
    });
    return G_SOURCE_REMOVE;
  }

  /// Once the manager's state change settled: a window full screen or
  /// maximized takes the manager's client area as its frame; any other goes
  /// back to the model's frame (where the manager put it back already, when
  /// the model knew where it was).
  static void settlePlacement(GtkNativeWindow& native, Window& window) {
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

  static gboolean onConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer) {
    auto* native = nativeOf(widget);
    if (native == nullptr || event->window != gtk_widget_get_window(widget)) return FALSE;
    const XRect rect{event->x, event->y, event->width, event->height};
    native->realized = rect;
    const auto echo = std::find(native->pending.begin(), native->pending.end(), rect);
    if (echo != native->pending.end()) {
      native->pending.erase(native->pending.begin(), echo + 1);
      return FALSE;
    }
    if (!gtk_widget_get_mapped(widget)) return FALSE;
    auto window = native->model.lock();
    if (!window) return FALSE;
    const GdkRectangle primary = primaryMonitorArea();
    const XRect modelRect = xRectForFrame(window->frame(), primary);
    const bool resized = modelRect.width != rect.width || modelRect.height != rect.height;
    const bool moved = modelRect.x != rect.x || modelRect.y != rect.y;
    if (!resized && !moved) return FALSE;
    // The manager's steps into or out of a state are no user's move; what
    // it settles at is taken or put back when they end.
    if (native->inStateTransition) {
      armStateTransition(*native);
      return FALSE;
    }
    // Requests not confirmed by now were overridden by the window manager.
    native->pending.clear();
    if (managerPlaces(*native, *window)) {
      followManagersFrame(*native, frameForXRect(rect, primary));
      return FALSE;
    }
    native->interacting = true;
    if (resized && !native->liveResize) {
      native->liveResize = true;
      runOnMainActor([model = native->model] {
        if (auto target = model.lock()) WindowSystemEvents::liveResizeBegan(*target);
      });
    }
    if (native->interactionTimer != 0) g_source_remove(native->interactionTimer);
    native->interactionTimer = g_timeout_add(liveInteractionEndMilliseconds, onInteractionEnded, native);
    const CGRect frame = frameForXRect(rect, primary);
    runOnMainActor([model = native->model, frame, resized] {
      auto target = model.lock();
      if (!target) return;
      if (resized) WindowSystemEvents::userResized(*target, frame.size);
      const XRect now = xRectForFrame(target->frame(), primaryMonitorArea());
      const XRect wanted = xRectForFrame(frame, primaryMonitorArea());
      if (now.x != wanted.x || now.y != wanted.y) WindowSystemEvents::userMoved(*target, frame.origin);
    });
    return FALSE;
  }

  /// The model's frame becomes the one the window manager gave a full-screen
  /// or maximized window: no move or resize by the user, nothing to put back.
  static void followManagersFrame(GtkNativeWindow& native, CGRect frame) {
    runOnMainActor([model = native.model, frame] {
      auto target = model.lock();
      if (!target || target->frame() == frame) return;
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
    if (native->inStateTransition) armStateTransition(*native);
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

}  // namespace platform::gtk
