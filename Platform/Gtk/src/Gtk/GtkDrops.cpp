#include "Gtk/GtkDrops.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Gtk/GtkWindows.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Views/Dragging.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform::gtk {
namespace {

constexpr const char* dropsStateKey = "tovel-drop-state";
constexpr const char* dropsUriListTarget = "text/uri-list";

/// The drag over one window.
struct DropsState {
  GdkDragContext* context = nullptr;
  std::shared_ptr<Pasteboard> pasteboard;
  std::optional<DraggingInfo> info;
  bool requested = false;
  bool dropping = false;
  guint dropTime = 0;
  std::weak_ptr<View> target;
  DragOperation operation = DragOperation::none;
  std::int64_t sequence = 0;
};

std::int64_t dropsSequence = 0;

DropsState& dropsStateOf(GtkWidget* widget) {
  auto* state = static_cast<DropsState*>(g_object_get_data(G_OBJECT(widget), dropsStateKey));
  if (state == nullptr) {
    state = new DropsState;
    g_object_set_data_full(G_OBJECT(widget), dropsStateKey, state,
                           [](gpointer data) { delete static_cast<DropsState*>(data); });
  }
  return *state;
}

DragOperation dropsOperationsOf(GdkDragAction actions) {
  DragOperation operations = DragOperation::none;
  if ((actions & GDK_ACTION_COPY) != 0) operations = operations | DragOperation::copy | DragOperation::generic;
  if ((actions & GDK_ACTION_MOVE) != 0) operations = operations | DragOperation::move;
  if ((actions & GDK_ACTION_LINK) != 0) operations = operations | DragOperation::link;
  if ((actions & GDK_ACTION_PRIVATE) != 0) operations = operations | DragOperation::private_;
  return operations;
}

/// The GDK action for a view's answer, among what the source offers.
GdkDragAction dropsActionFor(DragOperation operation, GdkDragAction offered) {
  const auto has = [&](DragOperation wanted) { return (operation & wanted) != DragOperation::none; };
  if ((has(DragOperation::copy) || has(DragOperation::generic)) && (offered & GDK_ACTION_COPY) != 0) return GDK_ACTION_COPY;
  if (has(DragOperation::move) && (offered & GDK_ACTION_MOVE) != 0) return GDK_ACTION_MOVE;
  if (has(DragOperation::link) && (offered & GDK_ACTION_LINK) != 0) return GDK_ACTION_LINK;
  if (has(DragOperation::private_) && (offered & GDK_ACTION_PRIVATE) != 0) return GDK_ACTION_PRIVATE;
  return static_cast<GdkDragAction>(0);
}

/// The view that takes a drop at `point` (window coordinates).
std::shared_ptr<View> dropsTargetAt(const Window& window, CGPoint point, const Pasteboard& pasteboard) {
  auto content = window.contentView();
  if (!content) return nullptr;
  std::vector<PasteboardType> carried;
  if (auto items = pasteboard.pasteboardItems()) {
    for (const auto& item : *items) {
      for (auto& type : item->types()) carried.push_back(std::move(type));
    }
  }
  for (auto view = content->hitTest(point); view; view = view->superview()) {
    for (const auto& type : view->registeredDraggedTypes()) {
      if (std::find(carried.begin(), carried.end(), type) != carried.end()) return view;
    }
  }
  return nullptr;
}

CGPoint dropsPoint(GtkWidget* widget, gint x, gint y) {
  return CGPoint{static_cast<CGFloat>(x), static_cast<CGFloat>(gtk_widget_get_allocated_height(widget) - y)};
}

/// Tells the views where the drag is: the view it left, the view it entered.
void dropsMoved(GtkWidget* widget, DropsState& state, CGPoint point) {
  auto window = modelWindowFor(GTK_WINDOW(widget));
  if (!window || !state.info) return;
  state.info->setDraggingLocation(point);
  auto target = dropsTargetAt(*window, point, *state.pasteboard);
  auto previous = state.target.lock();
  if (target == previous) return;
  if (previous) {
    previous->draggingExited(&*state.info);
  }
  state.target = target;
  state.operation = target ? target->draggingEntered(*state.info) : DragOperation::none;
}

void dropsReset(DropsState& state) {
  if (state.context != nullptr) g_object_unref(state.context);
  state = DropsState{};
}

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
  gtk_drag_finish(context, success ? TRUE : FALSE, FALSE, state.dropTime);
  dropsReset(state);
}

void dropsStatus(DropsState& state, guint time) {
  gdk_drag_status(state.context, dropsActionFor(state.operation, gdk_drag_context_get_actions(state.context)), time);
}

/// Starts following the drag of `context`, asking the source for its URLs.
void dropsBegin(GtkWidget* widget, DropsState& state, GdkDragContext* context, guint time) {
  if (state.context == context) return;
  dropsReset(state);
  state.context = GDK_DRAG_CONTEXT(g_object_ref(context));
  state.sequence = ++dropsSequence;
  state.requested = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(dropsUriListTarget), time);
}

gboolean dropsOnMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  auto& state = dropsStateOf(widget);
  dropsBegin(widget, state, context, time);
  if (!state.info) return TRUE;  // answered once the URLs are here
  dropsMoved(widget, state, dropsPoint(widget, x, y));
  dropsStatus(state, time);
  return TRUE;
}

void dropsOnLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  // GTK says the drag left just before it says it dropped: only a drag
  // that did not drop has left.
  g_object_ref(widget);
  DispatchQueue::main().async([widget, context] {
    auto& state = dropsStateOf(widget);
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
  dropsBegin(widget, state, context, time);
  state.dropping = true;
  state.dropTime = time;
  if (!state.info) return TRUE;  // dropped once the URLs are here
  dropsMoved(widget, state, dropsPoint(widget, x, y));
  dropsFinish(widget, state);
  return TRUE;
}

void dropsOnData(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                 guint time, gpointer) {
  auto& state = dropsStateOf(widget);
  if (state.context != context || state.info) return;
  auto pasteboard = std::make_shared<HeadlessPasteboard>();
  std::vector<URL> urls;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (auto url = URL::fromString(*uri); url && url->isFileURL()) urls.push_back(*url);
    }
    g_strfreev(uris);
  }
  pasteboard->writeFileURLs(urls);
  state.pasteboard = pasteboard;
  state.info.emplace(pasteboard, dropsPoint(widget, x, y),
                     dropsOperationsOf(gdk_drag_context_get_actions(context)), state.sequence);
  dropsMoved(widget, state, dropsPoint(widget, x, y));
  if (state.dropping) {
    dropsFinish(widget, state);
  } else {
    dropsStatus(state, time);
  }
}

}  // namespace

void attachGtkDrops(GtkWidget* window) {
  static GtkTargetEntry targets[] = {{const_cast<gchar*>(dropsUriListTarget), GTK_TARGET_OTHER_APP, 0}};
  gtk_drag_dest_set(window, static_cast<GtkDestDefaults>(0), targets, 1,
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_PRIVATE));
  g_signal_connect(window, "drag-motion", G_CALLBACK(dropsOnMotion), nullptr);
  g_signal_connect(window, "drag-leave", G_CALLBACK(dropsOnLeave), nullptr);
  g_signal_connect(window, "drag-drop", G_CALLBACK(dropsOnDrop), nullptr);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(dropsOnData), nullptr);
}

}  // namespace platform::gtk
