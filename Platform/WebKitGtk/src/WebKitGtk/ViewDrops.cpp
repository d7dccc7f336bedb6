// Drops on a WebKitGTK view. WebKit makes its widget a drop destination of
// its own and answers the widget's drag signals in handlers that run after
// the view's; the window hands the widget the drags over it (GtkDrops.cpp).
// The view takes the widget's drag signals first:
//
// - "drag-motion": the first asks the source for its URIs (or its text);
//   once they are here the view's `draggingEntered` gets a `DraggingInfo`
//   with a pasteboard of them. Later motions go to WebKit when it has the
//   drag, else the view answers them with what `draggingEntered` said.
// - "drag-drop": `prepareForDragOperation`, `performDragOperation` and
//   `concludeDragOperation` (or `draggingExited` for a drop refused), then
//   `draggingEnded`; the GTK drop is finished with the answer.
// - "drag-leave": GTK says a drag left just before it says it dropped, so a
//   leave counts on the next main-actor turn, when no drop followed:
//   `draggingExited`, then `draggingEnded`.
// - "drag-data-received": the view's own requests; WebKit's go on to WebKit.
//
// None of these reaches WebKit by itself. The view's own drop methods (the
// `super` of the event overrides) emit the signal again with the view's
// handlers stepping aside, so WebKit's handlers (and the widget's class)
// run: `draggingEntered` hands WebKit the "drag-motion" (WebKit then asks
// the source for what it takes and answers the drag itself once the page
// has), `performDragOperation` the "drag-drop", `draggingExited` the
// "drag-leave". So the page sees a drop only when the view's own
// `performDragOperation` runs; a drag WebKit had and did not get dropped is
// told to WebKit as left.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string_view>

#include "Gtk/GtkDropData.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/WebKit/WebViewEventOverrides.hpp"
#include "WebKitGtk/GtkWebView.hpp"

namespace platform::webkitgtk {
namespace {

// What WebKit may do with a drop; it says which once the page has answered.
constexpr DragOperation dropEngineOperations =
    DragOperation::copy | DragOperation::generic | DragOperation::move | DragOperation::link;

}  // namespace

/// The drag over the widget.
struct GtkWebView::DropState {
  std::shared_ptr<GdkDragContext> context;
  std::optional<DraggingInfo> info;
  std::int64_t sequence = 0;
  // The view asked the source for its data and waits for it.
  bool awaitingData = false;
  bool dropping = false;
  // The last place and time GTK gave, in the widget's coordinates.
  gint x = 0;
  gint y = 0;
  guint time = 0;
  // `draggingEntered` was told, and answered `operation`.
  bool entered = false;
  DragOperation operation = DragOperation::none;
  // WebKit has the drag; it got its drop or its leave; it finished the
  // GTK drop itself.
  bool engineHasDrag = false;
  bool engineDone = false;
  bool engineFinished = false;
  // A signal emitted again for WebKit: the view's handlers step aside.
  int passing = 0;
};

struct GtkWebView::DropSignals {
  static gboolean motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
    auto& view = *static_cast<GtkWebView*>(self);
    if (view.drops_->passing > 0) return FALSE;
    begin(view, widget, context, time);
    auto& state = *view.drops_;
    state.x = x;
    state.y = y;
    state.time = time;
    if (!state.awaitingData) view.dropMoved(true);  // else once the data is here
    return TRUE;
  }

  static void leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
    auto& view = *static_cast<GtkWebView*>(self);
    if (view.drops_->passing > 0) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    std::weak_ptr<GtkWebView> weak = std::static_pointer_cast<GtkWebView>(view.sharedSelf<WebView>());
    std::shared_ptr<GdkDragContext> held(GDK_DRAG_CONTEXT(g_object_ref(context)), g_object_unref);
    DispatchQueue::main().async([weak, held] {
      auto left = weak.lock();
      if (!left) return;
      const auto& state = *left->drops_;
      if (state.context == held && !state.dropping) left->dropLeft();
    });
  }

  static gboolean drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
    auto& view = *static_cast<GtkWebView*>(self);
    if (view.drops_->passing > 0) return FALSE;
    begin(view, widget, context, time);
    auto& state = *view.drops_;
    state.dropping = true;
    state.x = x;
    state.y = y;
    state.time = time;
    if (state.awaitingData) return TRUE;  // dropped once the data is here
    view.dropMoved(false);
    view.dropFinished();
    return TRUE;
  }

  static void dataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint, gpointer self) {
    auto& view = *static_cast<GtkWebView*>(self);
    auto& state = *view.drops_;
    if (state.passing > 0 || state.context.get() != context || !state.awaitingData) return;  // WebKit's own request
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    state.awaitingData = false;
    state.info.emplace(gtk::dropPasteboardFrom(data), gtk::dropPointInWindow(widget, state.x, state.y),
                       gtk::dragOperationsOf(gdk_drag_context_get_actions(context)), state.sequence);
    if (state.dropping) {
      view.dropMoved(false);
      view.dropFinished();
    } else {
      view.dropMoved(true);
    }
  }

  /// WebKit's own handling of the drag signal `name` (its handlers run
  /// after the view's, or in the widget's class): the signal emitted again
  /// with the view's handlers stepping aside.
  static void passToEngine(GtkWebView& view, const char* name) {
    auto keep = view.drops_;
    auto& state = *keep;
    ++state.passing;
    if (std::string_view(name) == "drag-leave") {
      g_signal_emit_by_name(view.widget_, name, state.context.get(), state.time);
    } else {
      gboolean handled = FALSE;
      g_signal_emit_by_name(view.widget_, name, state.context.get(), state.x, state.y, state.time, &handled);
    }
    --state.passing;
  }

  /// Starts following the drag of `context` (ending one still followed),
  /// asking its source for what it carries.
  static void begin(GtkWebView& view, GtkWidget* widget, GdkDragContext* context, guint time) {
    if (view.drops_->context.get() == context) return;
    // A drag whose leave has not been told yet has left.
    if (view.drops_->context) view.dropLeft();
    auto& state = *view.drops_;
    state.context.reset(GDK_DRAG_CONTEXT(g_object_ref(context)), g_object_unref);
    state.sequence = gtk::nextDragSequence();
    state.awaitingData = true;
    gtk_drag_get_data(widget, context, gtk::dropDataTarget(context, gdk_atom_intern_static_string("text/uri-list")),
                      time);
  }
};

void GtkWebView::connectDrops() {
  drops_ = std::make_shared<DropState>();
  g_signal_connect(view_, "drag-motion", G_CALLBACK(DropSignals::motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(DropSignals::leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(DropSignals::drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(DropSignals::dataReceived), this);
}

void GtkWebView::dropMoved(bool toEngine) {
  auto& state = *drops_;
  if (!state.info) return;
  state.info->setDraggingLocation(gtk::dropPointInWindow(widget_, state.x, state.y));
  GdkDragContext* context = state.context.get();
  if (!state.entered) {
    state.entered = true;
    // The view may be let go of in the call: it stays for it.
    auto self = sharedSelf<WebView>();
    state.operation = draggingEntered(*state.info);
    // WebKit answers a drag it was given, unless the view refused it.
    if (state.engineHasDrag && state.operation != DragOperation::none) return;
  } else if (toEngine && state.engineHasDrag && !state.engineDone && state.operation != DragOperation::none) {
    DropSignals::passToEngine(*this, "drag-motion");
    return;
  }
  if (!toEngine) return;  // a drop is answered by finishing it
  gdk_drag_status(context, gtk::dragActionFor(state.operation, gdk_drag_context_get_actions(context)), state.time);
}

void GtkWebView::dropLeft() {
  auto self = sharedSelf<WebView>();
  auto& state = *drops_;
  if (state.entered && state.info) {
    const DraggingInfo info = *state.info;
    draggingExited(&info);
    draggingEnded(info);
  }
  endDrop();
}

void GtkWebView::dropFinished() {
  auto self = sharedSelf<WebView>();
  auto& state = *drops_;
  bool success = false;
  if (state.info) {
    const DraggingInfo info = *state.info;
    if (state.operation != DragOperation::none && prepareForDragOperation(info)) {
      success = performDragOperation(info);
      if (success) concludeDragOperation(&info);
    } else {
      draggingExited(&info);
    }
    draggingEnded(info);
  }
  if (!state.engineFinished && state.context) gtk_drag_finish(state.context.get(), success, FALSE, state.time);
  state.engineFinished = true;
  endDrop();
}

void GtkWebView::endDrop() {
  auto& state = *drops_;
  // A drag WebKit had and got neither the drop nor the leave of has left it.
  if (state.engineHasDrag && !state.engineDone && state.context) {
    DropSignals::passToEngine(*this, "drag-leave");
  }
  state = DropState{};
}

// ---------------------------------------------------------------- the view's own drop methods

DragOperation GtkWebView::draggingEntered(const DraggingInfo& info) {
  auto own = [this, &info] {
    auto& state = *drops_;
    if (!state.context || state.engineDone) return DragOperation::none;  // no drag of the widget's
    if (!state.engineHasDrag) {
      state.engineHasDrag = true;
      DropSignals::passToEngine(*this, "drag-motion");
    }
    return info.draggingSourceOperationMask() & dropEngineOperations;
  };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->draggingEntered(*this, info, own);
  return own();
}

bool GtkWebView::prepareForDragOperation(const DraggingInfo& info) {
  auto own = [] { return true; };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->prepareForDragOperation(*this, info, own);
  return own();
}

bool GtkWebView::performDragOperation(const DraggingInfo& info) {
  auto own = [this] {
    auto& state = *drops_;
    if (!state.dropping || !state.engineHasDrag || state.engineDone) return false;
    // WebKit performs the drop in the page and finishes the GTK drop.
    state.engineDone = true;
    state.engineFinished = true;
    DropSignals::passToEngine(*this, "drag-drop");
    return true;
  };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->performDragOperation(*this, info, own);
  return own();
}

void GtkWebView::draggingExited(const DraggingInfo* info) {
  auto own = [this] {
    auto& state = *drops_;
    if (!state.engineHasDrag || state.engineDone) return;
    state.engineDone = true;
    DropSignals::passToEngine(*this, "drag-leave");
  };
  if (behavior_.eventOverrides) return behavior_.eventOverrides->draggingExited(*this, info, own);
  own();
}

}  // namespace platform::webkitgtk
