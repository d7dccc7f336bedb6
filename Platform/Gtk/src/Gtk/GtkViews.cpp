/*
 * Hosts a window's views in GTK: native widgets are placed as real children of a layout, and the
 * other views are painted as filled rectangles beneath or above them. Each window has one host
 * record, owned by its overlay widget and found again through a key on that widget. View changes
 * arrive at the observer, which books at most one tick callback per host; the tick places the
 * widgets and queues a redraw, and the two draw handlers then walk the view tree again. The host
 * must be attached to the overlay before the overlay is handed out, and native widgets must be
 * released before it is destroyed.
 */
#include "Gtk/GtkViews.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "Gtk/GtkApplication.hpp"
#include "Gtk/GtkDragSource.hpp"
#include "Gtk/GtkEvents.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Color/Color.hpp"
#include "Platform/Views/Layer.hpp"
#include "Platform/Views/NativeWidgetView.hpp"
#include "Platform/Views/VisualEffectView.hpp"
#include "Platform/Views/ViewObserver.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform::gtk {
namespace {

constexpr const char* viewHostKey = "tovel-view-host";

/// What the container of one window keeps.
struct GtkViewHost {
  // Weak, so the container does not keep the model window alive; each pass locks it and does
  // nothing once it is gone.
  std::weak_ptr<Window> window;
  GtkWidget* overlay = nullptr;
  GtkWidget* layout = nullptr;
  GtkWidget* above = nullptr;
  // Id of the tick callback that is booked, 0 when none is; this is what merges many changes into
  // one pass.
  guint tick = 0;
  unsigned passes = 0;
};

/// The hosts alive, for changes that may concern any window (a view moving
/// out of one window into another).
std::vector<GtkViewHost*>& viewHosts() {
  // Raw pointers: forgetHost takes a host out before deleting it, so an entry never outlives its
  // host.
  static std::vector<GtkViewHost*> hosts;
  return hosts;
}

// Finds the host through the GtkWindow's single child. Null until the container has been added to
// the window.
GtkViewHost* hostOf(const Window& window) {
  GtkWindow* gtkWindow = gtkWindowFor(window);
  if (gtkWindow == nullptr) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(gtkWindow));
  return child != nullptr ? static_cast<GtkViewHost*>(g_object_get_data(G_OBJECT(child), viewHostKey)) : nullptr;
}

/// A view's rectangle in the GtkWindow's coordinates (top left, y down).
GdkRectangle widgetRect(const View& view, CGFloat windowHeight) {
  // The view's rectangle is converted to the window's coordinates, whose y runs up, so the top
  // edge is flipped: in a window 400 high, a view at y 300 with height 50 gets y = 400 - 350 = 50.
  const CGRect rect = view.convertRectTo(view.bounds(), nullptr);
  // Clamping comes before the conversion to int, as huge values would not fit. Origin and size are
  // rounded separately: x 10.4 with width 20.4 gives 10 and 20, so the right edge is 30 although
  // 30.8 alone would round to 31.
  const auto whole = [](double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::lround(std::clamp(value, -32767.0, 32767.0)));
  };
  return GdkRectangle{whole(rect.origin.x), whole(windowHeight - (rect.origin.y + rect.size.height)),
                      std::max(whole(rect.size.width), 0), std::max(whole(rect.size.height), 0)};
}

GtkWidget* widgetOf(const NativeWidgetView& view) {
  const NativeWidgetHandle handle = view.nativeWidget();
  return handle ? static_cast<GtkWidget*>(handle.pointer) : nullptr;
}

/// Places the native widgets of the window's views and takes out those
/// no view of it shows any more.
void placeWidgets(GtkViewHost& host) {
  auto window = host.window.lock();
  if (!window || displayLost()) return;
  ++host.passes;
  const CGFloat height = window->frame().size.height;
  std::vector<GtkWidget*> placed;
  // Hidden is passed down rather than ending the walk: a native widget under a hidden view still
  // counts as placed, so it stays in the layout, merely invisible, and is not taken out below.
  std::function<void(const View&, bool)> visit = [&](const View& view, bool hidden) {
    hidden = hidden || view.isHidden();
    if (const auto* native = dynamic_cast<const NativeWidgetView*>(&view)) {
      if (GtkWidget* widget = widgetOf(*native)) {
        const GdkRectangle rect = widgetRect(view, height);
        GtkWidget* parent = gtk_widget_get_parent(widget);
        if (parent != host.layout) {
          // Removing the widget drops the old parent's reference, which could be the last one;
          // this reference carries it across to the new parent.
          g_object_ref(widget);
          if (parent != nullptr) gtk_container_remove(GTK_CONTAINER(parent), widget);
          gtk_layout_put(GTK_LAYOUT(host.layout), widget, rect.x, rect.y);
          g_object_unref(widget);
        } else {
          gtk_layout_move(GTK_LAYOUT(host.layout), widget, rect.x, rect.y);
        }
        gtk_widget_set_size_request(widget, rect.width, rect.height);
        gtk_widget_set_visible(widget, hidden || rect.width == 0 || rect.height == 0 ? FALSE : TRUE);
        placed.push_back(widget);
      }
    }
    for (const auto& subview : view.subviews()) visit(*subview, hidden);
  };
  if (auto content = window->contentView()) visit(*content, false);
  // The list is a copy made for the caller, so children can be removed while walking it; only the
  // list itself is freed afterwards.
  GList* children = gtk_container_get_children(GTK_CONTAINER(host.layout));
  for (GList* item = children; item != nullptr; item = item->next) {
    auto* child = static_cast<GtkWidget*>(item->data);
    if (std::find(placed.begin(), placed.end(), child) == placed.end()) {
      gtk_container_remove(GTK_CONTAINER(host.layout), child);
    }
  }
  g_list_free(children);
  // Views that are not widgets have nothing to move, so the redraw is what makes their changes
  // visible.
  gtk_widget_queue_draw(host.overlay);
}

gboolean onTick(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto* host = static_cast<GtkViewHost*>(data);
  // Cleared before placing, so that a change reported during the pass can book another tick
  // instead of being lost.
  host->tick = 0;
  placeWidgets(*host);
  return G_SOURCE_REMOVE;
}

// Ten frame changes before the next frame lead to one pass: the first books the tick, the other
// nine find it set. GTK drops the callback with the overlay, so it cannot run on a deleted host.
void scheduleLayout(GtkViewHost& host) {
  if (host.tick != 0 || displayLost()) return;
  host.tick = gtk_widget_add_tick_callback(host.overlay, onTick, &host, nullptr);
}

/// The colour a translucent material shows here: the desktop blurs nothing
/// behind a window, so the material is the theme's window background.
GdkRGBA materialColor(GtkWidget* widget) {
  GdkRGBA color{0.93, 0.93, 0.93, 1};
  if (GtkStyleContext* style = gtk_widget_get_style_context(widget)) {
    GdkRGBA themed;
    if (gtk_style_context_lookup_color(style, "theme_bg_color", &themed)) color = themed;
  }
  color.alpha = 1;
  return color;
}

/// Paints the views that are not native widgets: those before the first
/// native widget in tree order (`above` false) or those after it. Views
/// paint their layers' background colours; material views their material.
void paintViews(cairo_t* cairo, GtkWidget* widget, const Window& window, bool above) {
  // Both draw handlers walk the same tree and each keeps its half. With views A, native N and B in
  // tree order, the pass beneath paints A while `pastNative` is false, and the pass above paints B
  // once it is true. Parents are visited before their subviews, so subviews cover them.
  auto content = window.contentView();
  if (!content) return;
  const CGFloat height = window.frame().size.height;
  bool pastNative = false;
  std::function<void(const View&)> visit = [&](const View& view) {
    // Ends the walk for the whole subtree, so a hidden native view does not start the upper half.
    if (view.isHidden()) return;
    if (dynamic_cast<const NativeWidgetView*>(&view) != nullptr && !view.isHiddenOrHasHiddenAncestor()) {
      // Set even when the view has no widget yet, and never reset: everything later in tree order
      // belongs to the upper half, wherever it lies on screen.
      pastNative = true;
    } else if (pastNative == above && dynamic_cast<const VisualEffectView*>(&view) != nullptr) {
      const GdkRGBA color = materialColor(widget);
      const GdkRectangle rect = widgetRect(view, height);
      gdk_cairo_set_source_rgba(cairo, &color);
      cairo_rectangle(cairo, rect.x, rect.y, rect.width, rect.height);
      cairo_fill(cairo);
    } else if (pastNative == above && view.layer() && view.layer()->backgroundColor()) {
      // The conversion can yield no colour; then, or with fewer than four components, the view is
      // left unpainted.
      if (auto color = view.layer()->backgroundColor()->usingColorSpace(ColorSpace::sRGB());
          color && color->components().size() >= 4) {
        const auto& rgba = color->components();
        const GdkRectangle rect = widgetRect(view, height);
        cairo_set_source_rgba(cairo, rgba[0], rgba[1], rgba[2], rgba[3]);
        cairo_rectangle(cairo, rect.x, rect.y, rect.width, rect.height);
        cairo_fill(cairo);
      }
    }
    for (const auto& subview : view.subviews()) visit(*subview);
  };
  visit(*content);
}

gboolean onDrawBeneath(GtkWidget* widget, cairo_t* cairo, gpointer data) {
  auto* host = static_cast<GtkViewHost*>(data);
  auto window = host->window.lock();
  // A GtkLayout has a second window for its children; the check limits painting to draws that
  // concern the widget's own window. Returning FALSE lets GTK go on to draw the children over it.
  if (!window || !gtk_cairo_should_draw_window(cairo, gtk_widget_get_window(widget))) return FALSE;
  paintViews(cairo, widget, *window, false);
  return FALSE;
}

gboolean onDrawAbove(GtkWidget* widget, cairo_t* cairo, gpointer data) {
  auto* host = static_cast<GtkViewHost*>(data);
  if (auto window = host->window.lock()) paintViews(cairo, widget, *window, true);
  return FALSE;
}

/// The overlay above the widgets takes no pointer input, not even in GDK's
/// search for the window under the pointer (which its pass-through setting
/// alone does not keep it out of): an empty input shape on its windows.
void passPointerThrough(GtkWidget* above, gpointer) {
  cairo_region_t* none = cairo_region_create();
  if (GdkWindow* own = gtk_widget_get_window(above)) gdk_window_input_shape_combine_region(own, none, 0, 0);
  // GtkOverlay gives an overlay child a window of its own to sit in, so emptying only the drawing
  // area's shape would leave this one catching the pointer.
  if (GdkWindow* holder = gtk_widget_get_parent_window(above)) gdk_window_input_shape_combine_region(holder, none, 0, 0);
  cairo_region_destroy(none);
}

// Runs when the overlay lets go of its data. The list entry goes first, since everyWindow follows
// every pointer in it.
void forgetHost(gpointer data) {
  auto* host = static_cast<GtkViewHost*>(data);
  std::erase(viewHosts(), host);
  delete host;
}

/// The window whose views changed, or every window for a change of the
/// tree (the view may have come from another window).
class GtkViewObserver final : public ViewObserver {
 public:
  void viewDidChangeFrame(View& view) override { changed(view); }
  void viewDidChangeBounds(View& view) override { changed(view); }
  void viewDidChangeHidden(View& view) override { changed(view); }
  void viewDidChangeAlpha(View& view) override { changed(view); }
  void viewDidAddSubview(View& superview, View&) override { changed(superview); }
  void viewDidRemoveSubview(View&, View&) override { everyWindow(); }
  void viewDidReorderSubview(View& superview, View&) override { changed(superview); }
  void viewDidMoveToWindow(View&) override { everyWindow(); }
  void nativeWidgetDidChange(NativeWidgetView& view) override { changed(view); }
  void viewDidBeginDraggingSession(View& view, const std::shared_ptr<DraggingSession>& session) override {
    beginDragOut(view, session);
  }
  bool nativeWidgetTakesEvent(NativeWidgetView& view, const Event& event) override {
    return eventReachedNativeWidget(view, event);
  }

 private:
  static void changed(const View& view) {
    // A view outside any window has no container to update, so the change is dropped here.
    auto owner = std::dynamic_pointer_cast<Window>(view.window());
    if (!owner) return;
    if (auto* host = hostOf(*owner)) scheduleLayout(*host);
  }
  // The window a view left must run a pass to take its widget out. The order of the passes does
  // not matter: the new window either takes the widget from its old parent or finds it already
  // removed.
  static void everyWindow() {
    for (auto* host : viewHosts()) scheduleLayout(*host);
  }
};

}  // namespace

GtkWidget* makeViewContainer(Window& window) {
  auto* host = new GtkViewHost;
  host->window = window.sharedWindow();
  host->overlay = gtk_overlay_new();
  host->layout = gtk_layout_new(nullptr, nullptr);
  host->above = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(host->overlay), host->layout);
  gtk_overlay_add_overlay(GTK_OVERLAY(host->overlay), host->above);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(host->overlay), host->above, TRUE);
  gtk_widget_set_app_paintable(host->layout, TRUE);
  // Runs before the layout's own draw handler, which draws the children, so these colours end up
  // beneath the widgets.
  g_signal_connect(host->layout, "draw", G_CALLBACK(onDrawBeneath), host);
  g_signal_connect(host->above, "draw", G_CALLBACK(onDrawAbove), host);
  // Connected after the default handler because the windows to be shaped exist only once that has
  // run.
  g_signal_connect_after(host->above, "realize", G_CALLBACK(passPointerThrough), nullptr);
  g_object_set_data_full(G_OBJECT(host->overlay), viewHostKey, host, forgetHost);
  viewHosts().push_back(host);
  gtk_widget_show(host->layout);
  gtk_widget_show(host->above);
  gtk_widget_show(host->overlay);
  // Booked directly on the host: hostOf cannot find it until the caller has added the overlay to
  // the GtkWindow.
  scheduleLayout(*host);
  return host->overlay;
}

// Destroying a container destroys the children still in it, while these widgets belong to their
// views and may be shown again. Destroy the container straight afterwards, as a tick still booked
// would put them back. Null or a widget without a host is ignored.
void releaseNativeWidgets(GtkWidget* container) {
  auto* host = container != nullptr ? static_cast<GtkViewHost*>(g_object_get_data(G_OBJECT(container), viewHostKey))
                                    : nullptr;
  if (host == nullptr) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(host->layout));
  for (GList* item = children; item != nullptr; item = item->next) {
    gtk_container_remove(GTK_CONTAINER(host->layout), static_cast<GtkWidget*>(item->data));
  }
  g_list_free(children);
}

void viewsNeedLayout(const Window& window) {
  if (auto* host = hostOf(window)) scheduleLayout(*host);
}

void installGtkViews() { ViewObserver::install(std::make_shared<GtkViewObserver>()); }

// Climbs until the parent is a host's layout and the grandparent its overlay. For a label inside a
// button placed in the layout, the label fails the test and the button is returned. The layout,
// the overlay and the drawing area above give null.
GtkWidget* nativeWidgetContaining(GtkWidget* widget) {
  for (GtkWidget* at = widget; at != nullptr; at = gtk_widget_get_parent(at)) {
    GtkWidget* parent = gtk_widget_get_parent(at);
    GtkWidget* overlay = parent != nullptr ? gtk_widget_get_parent(parent) : nullptr;
    if (overlay == nullptr || g_object_get_data(G_OBJECT(overlay), viewHostKey) == nullptr) continue;
    if (static_cast<GtkViewHost*>(g_object_get_data(G_OBJECT(overlay), viewHostKey))->layout == parent) return at;
  }
  return nullptr;
}

// Wider than nativeWidgetContaining: the overlay itself, its layout and the drawing area count
// too.
bool inViewContainer(GtkWidget* widget) {
  for (GtkWidget* at = widget; at != nullptr; at = gtk_widget_get_parent(at)) {
    if (g_object_get_data(G_OBJECT(at), viewHostKey) != nullptr) return true;
  }
  return false;
}

// 0 means either no container or no pass run yet.
unsigned viewLayoutPasses(const Window& window) {
  auto* host = hostOf(window);
  return host != nullptr ? host->passes : 0;
}

}  // namespace platform::gtk
