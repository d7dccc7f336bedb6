/*
 * Follows a drag over a window and turns GTK's signals into calls on the views, or passes them on
 * to a native widget that takes drops itself. Two records hung on the GtkWindow carry the drag
 * from signal to signal, one for the views and one for the widget. The first motion or drop asks
 * the source for its URLs, and answers to the source wait until these arrive. A leave is acted on
 * a turn later, because GTK also sends one just before a drop. The remaining functions convert
 * actions, data and points, for widgets that handle drops themselves too.
 */
#include "Gtk/GtkDrops.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Gtk/GtkDropData.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Views/Dragging.hpp"
#include "Platform/Views/NativeWidgetView.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform::gtk {
namespace {

constexpr const char* dropsStateKey = "tovel-drop-state";
constexpr const char* dropsUriListTarget = "text/uri-list";
constexpr const char* dropsForwardKey = "tovel-drop-forward";

/// The drag over one window.
struct DropsState {
  // Holds a reference while a drag is followed; null otherwise.
  GdkDragContext* context = nullptr;
  std::shared_ptr<Pasteboard> pasteboard;
  // Empty until the source's data has come; once set, `pasteboard` is set as well.
  std::optional<DraggingInfo> info;
  bool requested = false;
  // The user has let go: a queued leave must then spare this state, and arriving data completes
  // the drop.
  bool dropping = false;
  guint dropTime = 0;
  // Weak, so a view removed during the drag can go; it then counts as no target.
  std::weak_ptr<View> target;
  // What the target answered on entry; it decides both the status sent and whether a drop is
  // performed.
  DragOperation operation = DragOperation::none;
  std::int64_t sequence = 0;
};

// Made on first use and deleted by GObject along with the widget.
DropsState& dropsStateOf(GtkWidget* widget) {
  auto* state = static_cast<DropsState*>(g_object_get_data(G_OBJECT(widget), dropsStateKey));
  if (state == nullptr) {
    state = new DropsState;
    g_object_set_data_full(G_OBJECT(widget), dropsStateKey, state,
                           [](gpointer data) { delete static_cast<DropsState*>(data); });
  }
  return *state;
}

/// A drag over a native widget that takes drops itself (a GTK drop
/// destination of its own, as a web view is): the window hands GTK's drag
/// signals on to it, as GTK would had the views' container not covered it.
struct DropsForward {
  GtkWidget* widget = nullptr;          // held
  GdkDragContext* context = nullptr;    // held
  bool left = false;                    // the widget was told the drag left
  // True while the drop is being handed over, so that a queued leave running meanwhile does not
  // take the drag from the widget.
  bool dropping = false;
};

DropsForward& dropsForwardOf(GtkWidget* window) {
  auto* forward = static_cast<DropsForward*>(g_object_get_data(G_OBJECT(window), dropsForwardKey));
  if (forward == nullptr) {
    forward = new DropsForward;
    g_object_set_data_full(G_OBJECT(window), dropsForwardKey, forward, [](gpointer data) {
      auto* held = static_cast<DropsForward*>(data);
      if (held->widget != nullptr) g_object_unref(held->widget);
      if (held->context != nullptr) g_object_unref(held->context);
      delete held;
    });
  }
  return *forward;
}

/// Hands the drag of `context` to `widget` (none: to the window's views),
/// telling the widget that had it that it left.
void dropsForwardTo(DropsForward& forward, GtkWidget* widget, GdkDragContext* context, guint time) {
  // Runs on each motion, so an unchanged widget must not be told of a leave.
  if (forward.widget == widget && forward.context == context) return;
  if (forward.widget != nullptr) {
    // Sent while the old widget and context are still held, and with the old context, which may
    // differ from `context`.
    if (!forward.left) g_signal_emit_by_name(forward.widget, "drag-leave", forward.context, time);
    g_object_unref(forward.widget);
    g_object_unref(forward.context);
  }
  forward = DropsForward{};
  if (widget != nullptr) {
    forward.widget = GTK_WIDGET(g_object_ref(widget));
    forward.context = GDK_DRAG_CONTEXT(g_object_ref(context));
  }
}

/// The native widget of the innermost native-widget view at (`x`, `y`) of
/// `window`, when it takes drops itself.
GtkWidget* dropsNativeDestinationAt(GtkWidget* window, gint x, gint y) {
  auto model = modelWindowFor(GTK_WINDOW(window));
  auto content = model ? model->contentView() : nullptr;
  if (!content) return nullptr;
  // Walks outward from the view hit. The first native-widget view settles it: if its widget takes
  // no drops, the views get the drag and no enclosing native widget is asked.
  for (auto view = content->hitTest(dropPointInWindow(window, x, y)); view; view = view->superview()) {
    const auto* native = dynamic_cast<const NativeWidgetView*>(view.get());
    if (native == nullptr) continue;
    auto* widget = static_cast<GtkWidget*>(native->nativeWidget().pointer);
    const bool takesDrops = widget != nullptr && gtk_widget_get_mapped(widget) &&
                            gtk_widget_get_toplevel(widget) == window && gtk_drag_dest_get_target_list(widget) != nullptr;
    return takesDrops ? widget : nullptr;
  }
  return nullptr;
}

/// (`x`, `y`) of `window` in `widget`'s coordinates.
std::pair<gint, gint> dropsPointIn(GtkWidget* window, GtkWidget* widget, gint x, gint y) {
  // Preset because GTK stores nothing when it cannot translate, as with an unrealized widget; the
  // window's own point then stands.
  gint widgetX = x;
  gint widgetY = y;
  gtk_widget_translate_coordinates(window, widget, x, y, &widgetX, &widgetY);
  return {widgetX, widgetY};
}

/// The view that takes a drop at `point` (window coordinates).
std::shared_ptr<View> dropsTargetAt(const Window& window, CGPoint point, const Pasteboard& pasteboard) {
  auto content = window.contentView();
  if (!content) return nullptr;
  // The types of all items together, so one matching item is enough for a view to be the target.
  std::vector<PasteboardType> carried;
  if (auto items = pasteboard.pasteboardItems()) {
    for (const auto& item : *items) {
      for (auto& type : item->types()) carried.push_back(std::move(type));
    }
  }
  // The innermost view registered for a carried type wins; views registered only for other types
  // are passed over.
  for (auto view = content->hitTest(point); view; view = view->superview()) {
    for (const auto& type : view->registeredDraggedTypes()) {
      if (std::find(carried.begin(), carried.end(), type) != carried.end()) return view;
    }
  }
  return nullptr;
}

/// Tells the views where the drag is: the view it left, the view it entered.
void dropsMoved(GtkWidget* widget, DropsState& state, CGPoint point) {
  auto window = modelWindowFor(GTK_WINDOW(widget));
  if (!window || !state.info) return;
  state.info->setDraggingLocation(point);
  auto target = dropsTargetAt(*window, point, *state.pasteboard);
  auto previous = state.target.lock();
  // Within the same view nothing is sent, so `operation` stays as `draggingEntered` answered it.
  if (target == previous) return;
  if (previous) {
    previous->draggingExited(&*state.info);
  }
  state.target = target;
  // With no view to take it the answer is none, which `dropsStatus` turns into a refusal.
  state.operation = target ? target->draggingEntered(*state.info) : DragOperation::none;
}

void dropsReset(DropsState& state) {
  if (state.context != nullptr) g_object_unref(state.context);
  state = DropsState{};
}

// Runs the end of a drop in the order views rely on: prepare, perform, conclude, ended. A target
// that answered none or declines in prepare gets an exit instead; one whose perform fails skips
// conclude. Each of these still gets `draggingEnded`.
void dropsFinish(GtkWidget* widget, DropsState& state) {
  GdkDragContext* context = state.context;
  bool success = false;
  if (auto target = state.target.lock(); target && state.info) {
    const DraggingInfo& info = *state.info;
    if (state.operation != DragOperation::none && target->prepareForDragOperation(info)) {
      success = target->performDragOperation(info);
      if (success) target->concludeDragOperation(&info);
    } else {
      target->draggingExited(&info);
    }
    target->draggingEnded(info);
  }
  (void)widget;
  // The source is told even when no view took the drop, since it waits for this. The second FALSE
  // means it is not asked to delete its data, not even for a move. This comes before the reset,
  // which gives up our reference to the context.
  gtk_drag_finish(context, success ? TRUE : FALSE, FALSE, state.dropTime);
  dropsReset(state);
}

void dropsStatus(DropsState& state, guint time) {
  // Limits the view's answer to what the source offers; 0 shows the user that a drop here is
  // refused.
  gdk_drag_status(state.context, dragActionFor(state.operation, gdk_drag_context_get_actions(state.context)), time);
}

/// Starts following the drag of `context`, asking the source for its URLs.
void dropsBegin(GtkWidget* widget, DropsState& state, GdkDragContext* context, guint time) {
  // Motion signals repeat, but the URLs are asked for once per drag.
  if (state.context == context) return;
  dropsReset(state);
  // Set before the request below, because `dropsOnData` ignores data for a context that is not the
  // current one.
  state.context = GDK_DRAG_CONTEXT(g_object_ref(context));
  state.sequence = nextDragSequence();
  state.requested = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(dropsUriListTarget), time);
}

// Returning TRUE tells GTK that the window handles the drag and that the status is sent from here,
// now or later.
gboolean dropsOnMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  auto& state = dropsStateOf(widget);
  auto& forward = dropsForwardOf(widget);
  GtkWidget* native = dropsNativeDestinationAt(widget, x, y);
  // Also called with no widget, which takes the drag away from the widget the pointer has just
  // left.
  dropsForwardTo(forward, native, context, time);
  if (native != nullptr) {
    // The window's views lose the drag to the widget.
    if (auto target = state.target.lock(); target && state.context == context && state.info) {
      target->draggingExited(&*state.info);
      // Only the target is forgotten. The context and info stay, so when the pointer returns to
      // the views, `dropsMoved` enters a view again without a new request to the source.
      state.target.reset();
      state.operation = DragOperation::none;
    }
    const auto [nativeX, nativeY] = dropsPointIn(widget, native, x, y);
    gboolean handled = FALSE;
    g_signal_emit_by_name(native, "drag-motion", context, nativeX, nativeY, time, &handled);
    // The widget refused and sent no status, so the window sends the refusal for it.
    if (!handled) gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  dropsBegin(widget, state, context, time);
  if (!state.info) return TRUE;  // answered once the URLs are here
  dropsMoved(widget, state, dropPointInWindow(widget, x, y));
  dropsStatus(state, time);
  return TRUE;
}

void dropsOnLeave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer) {
  // A widget the drag was handed to hears of the leave at once, as GTK
  // would tell it (a drop may follow).
  if (auto& forward = dropsForwardOf(widget); forward.widget != nullptr && forward.context == context && !forward.left) {
    // Marked first, so that `dropsForwardTo` does not send the widget a second leave.
    forward.left = true;
    g_signal_emit_by_name(forward.widget, "drag-leave", context, time);
  }
  // GTK says the drag left just before it says it dropped: only a drag
  // that did not drop has left.
  g_object_ref(widget);
  // The block owns the window reference taken above and drops it at its end. The context is not
  // held, as it is only compared: a match means the state still holds it.
  DispatchQueue::main().async([widget, context, time] {
    if (auto& forward = dropsForwardOf(widget); forward.context == context && !forward.dropping) {
      dropsForwardTo(forward, nullptr, context, time);
    }
    auto& state = dropsStateOf(widget);
    // A drop still waiting for its URLs has `dropping` set and must survive for `dropsOnData` to
    // finish.
    if (state.context == context && !state.dropping) {
      if (auto target = state.target.lock(); target && state.info) {
        target->draggingExited(&*state.info);
        target->draggingEnded(*state.info);
      }
      dropsReset(state);
    }
    g_object_unref(widget);
  });
}

gboolean dropsOnDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  auto& state = dropsStateOf(widget);
  if (auto& forward = dropsForwardOf(widget); forward.widget != nullptr && forward.context == context) {
    forward.dropping = true;
    // An extra reference, since the widget's drop handler may run code that changes `forward` or
    // closes the widget.
    GtkWidget* native = GTK_WIDGET(g_object_ref(forward.widget));
    const auto [nativeX, nativeY] = dropsPointIn(widget, native, x, y);
    gboolean handled = FALSE;
    g_signal_emit_by_name(native, "drag-drop", context, nativeX, nativeY, time, &handled);
    // Without this the source would be left waiting for an end to the drag.
    if (!handled) gtk_drag_finish(context, FALSE, FALSE, time);
    g_object_unref(native);
    forward.left = true;  // the drop ends the drag for the widget
    dropsForwardTo(forward, nullptr, context, time);
    // The widget has answered the source, so the views' record of the same drag is dropped without
    // another finish.
    if (state.context == context) dropsReset(state);
    return TRUE;
  }
  dropsBegin(widget, state, context, time);
  // Set after `dropsBegin`, whose reset would clear both fields for a drag it had not yet seen.
  state.dropping = true;
  state.dropTime = time;
  if (!state.info) return TRUE;  // dropped once the URLs are here
  // The pointer may have moved since the last motion, so the target is settled at the drop point
  // first.
  dropsMoved(widget, state, dropPointInWindow(widget, x, y));
  dropsFinish(widget, state);
  return TRUE;
}

void dropsOnData(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                 guint time, gpointer) {
  auto& state = dropsStateOf(widget);
  // Skips data for a drag no longer followed, and a second delivery for the current one.
  if (state.context != context || state.info) return;
  auto pasteboard = dropPasteboardFrom(data);
  state.pasteboard = pasteboard;
  // Setting the info marks the data as ready, so the pasteboard is filled before it and views can
  // read it from their first call.
  state.info.emplace(pasteboard, dropPointInWindow(widget, x, y),
                     dragOperationsOf(gdk_drag_context_get_actions(context)), state.sequence);
  dropsMoved(widget, state, dropPointInWindow(widget, x, y));
  // If the user let go while the URLs were on their way, the drop is completed now; otherwise the
  // source gets the status that motion left open.
  if (state.dropping) {
    dropsFinish(widget, state);
  } else {
    dropsStatus(state, time);
  }
}

}  // namespace

// A copy offer also allows generic: COPY | MOVE becomes copy, generic and move. GDK's default and
// ask actions add nothing.
DragOperation dragOperationsOf(GdkDragAction actions) {
  DragOperation operations = DragOperation::none;
  if ((actions & GDK_ACTION_COPY) != 0) operations = operations | DragOperation::copy | DragOperation::generic;
  if ((actions & GDK_ACTION_MOVE) != 0) operations = operations | DragOperation::move;
  if ((actions & GDK_ACTION_LINK) != 0) operations = operations | DragOperation::link;
  if ((actions & GDK_ACTION_PRIVATE) != 0) operations = operations | DragOperation::private_;
  return operations;
}

// Tries copy, move, link, then private, and returns a single action. An answer of copy and move to
// an offer of MOVE | LINK gives MOVE; link to an offer of COPY gives 0. Generic is met by COPY.
GdkDragAction dragActionFor(DragOperation operation, GdkDragAction offered) {
  const auto has = [&](DragOperation wanted) { return (operation & wanted) != DragOperation::none; };
  if ((has(DragOperation::copy) || has(DragOperation::generic)) && (offered & GDK_ACTION_COPY) != 0) return GDK_ACTION_COPY;
  if (has(DragOperation::move) && (offered & GDK_ACTION_MOVE) != 0) return GDK_ACTION_MOVE;
  if (has(DragOperation::link) && (offered & GDK_ACTION_LINK) != 0) return GDK_ACTION_LINK;
  if (has(DragOperation::private_) && (offered & GDK_ACTION_PRIVATE) != 0) return GDK_ACTION_PRIVATE;
  return static_cast<GdkDragAction>(0);
}

GdkAtom dropDataTarget(GdkDragContext* context, GdkAtom fallback) {
  // The list belongs to the context and is not freed here. Atoms are interned, so comparing
  // pointers finds a target by name.
  GList* offered = gdk_drag_context_list_targets(context);
  const auto offers = [&](const char* name) {
    return g_list_find(offered, gdk_atom_intern_static_string(name)) != nullptr;
  };
  if (offers(dropsUriListTarget)) return gdk_atom_intern_static_string(dropsUriListTarget);
  // In order of preference, with the targets that state their encoding first.
  for (const char* text : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"}) {
    if (offers(text)) return gdk_atom_intern_static_string(text);
  }
  return fallback;
}

std::shared_ptr<Pasteboard> dropPasteboardFrom(GtkSelectionData* data) {
  auto pasteboard = Pasteboard::withName(pasteboardNameDrag);
  // The named pasteboard is reused, so what an earlier drag left must go first.
  pasteboard->clearContents();
  std::vector<URL> urls;
  // A list of URIs rules out the text branch even when none of them is a file: a file URL and a
  // web URL give one item, two web URLs give none.
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (auto url = URL::fromString(*uri); url && url->isFileURL()) urls.push_back(*url);
    }
    g_strfreev(uris);
  } else if (guchar* text = gtk_selection_data_get_text(data)) {
    pasteboard->setString(reinterpret_cast<const char*>(text), pasteboardTypeString);
    g_free(text);
    return pasteboard;
  }
  pasteboard->writeFileURLs(urls);
  return pasteboard;
}

// Flips y against the toplevel's allocated height: in a window 600 high, y = 150 from the top
// becomes 450 from the bottom.
CGPoint dropPointInWindow(GtkWidget* widget, gint x, gint y) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  gint windowX = x;
  gint windowY = y;
  if (toplevel != widget) gtk_widget_translate_coordinates(widget, toplevel, x, y, &windowX, &windowY);
  return CGPoint{static_cast<CGFloat>(windowX), static_cast<CGFloat>(gtk_widget_get_allocated_height(toplevel) - windowY)};
}

// Counts from 1 and takes no lock, which is enough on the main thread.
std::int64_t nextDragSequence() {
  static std::int64_t sequence = 0;
  return ++sequence;
}

void attachGtkDrops(GtkWidget* window) {
  static GtkTargetEntry targets[] = {{const_cast<gchar*>(dropsUriListTarget), GTK_TARGET_OTHER_APP, 0}};
  // With no defaults GTK neither answers motion nor finishes drops by itself, so the handlers
  // below must send each status and finish.
  gtk_drag_dest_set(window, static_cast<GtkDestDefaults>(0), targets, 1,
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_PRIVATE));
  g_signal_connect(window, "drag-motion", G_CALLBACK(dropsOnMotion), nullptr);
  g_signal_connect(window, "drag-leave", G_CALLBACK(dropsOnLeave), nullptr);
  g_signal_connect(window, "drag-drop", G_CALLBACK(dropsOnDrop), nullptr);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(dropsOnData), nullptr);
}

}  // namespace platform::gtk
