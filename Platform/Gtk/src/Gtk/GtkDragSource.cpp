/*
 * Turns a dragging session into a GTK drag from the view's window. `beginDragOut` gathers the
 * items' file URLs and strings into one heap record, which three signal handlers on the window's
 * widget then share: one serves the data, one notes failure, and the last frees the record and
 * tells the session the outcome. The record belongs to the handlers from the moment they are
 * connected until drag-end, or until the drag fails to start.
 */
#include "Gtk/GtkDragSource.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "Gtk/GtkDialogs.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Views/DraggingSession.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform::gtk {

namespace {

// GTK passes these back as `info` in drag-data-get, which is how `onDataGet` knows the form
// wanted.
enum TargetInfo : guint { uriListInfo = 1, textInfo = 2 };

/// One drag under way: what it offers, and its handlers on the widget.
struct DragOut {
  // Weak, so the drag does not keep the session alive; if it is gone by drag-end, nobody is told.
  std::weak_ptr<DraggingSession> session;
  // Holds a reference until `onEnd`, which needs the widget to disconnect the handlers.
  GtkWidget* widget = nullptr;
  std::vector<std::string> uris;
  std::string text;
  // Set by drag-failed, which GTK emits before drag-end, where it is read.
  bool failed = false;
  gulong dataHandler = 0;
  gulong failedHandler = 0;
  gulong endHandler = 0;
};

// GDK has no generic action, so generic is offered as a copy: generic and move together give COPY
// | MOVE.
GdkDragAction gdkActions(DragOperation operations) {
  int actions = 0;
  if ((operations & DragOperation::copy) != DragOperation::none) actions |= GDK_ACTION_COPY;
  if ((operations & DragOperation::move) != DragOperation::none) actions |= GDK_ACTION_MOVE;
  if ((operations & DragOperation::link) != DragOperation::none) actions |= GDK_ACTION_LINK;
  if ((operations & DragOperation::generic) != DragOperation::none) actions |= GDK_ACTION_COPY;
  return static_cast<GdkDragAction>(actions);
}

// Move is tested first, then link; the default and private actions count as a copy, and 0 means
// nothing was done.
DragOperation modelOperation(GdkDragAction action) {
  if ((action & GDK_ACTION_MOVE) != 0) return DragOperation::move;
  if ((action & GDK_ACTION_LINK) != 0) return DragOperation::link;
  if ((action & (GDK_ACTION_COPY | GDK_ACTION_DEFAULT | GDK_ACTION_PRIVATE)) != 0) return DragOperation::copy;
  return DragOperation::none;
}

void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer user) {
  const auto* drag = static_cast<const DragOut*>(user);
  if (info == uriListInfo) {
    // GTK wants a null-terminated array; the pointers borrow from the record, which outlives this
    // call.
    std::vector<gchar*> uris;
    for (const auto& uri : drag->uris) uris.push_back(const_cast<gchar*>(uri.c_str()));
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
  } else if (info == textInfo) {
    gtk_selection_data_set_text(data, drag->text.c_str(), static_cast<gint>(drag->text.size()));
  }
}

gboolean onFailed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer user) {
  static_cast<DragOut*>(user)->failed = true;
  return FALSE;  // GTK's own failure animation
}

void onEnd(GtkWidget*, GdkDragContext* context, gpointer user) {
  // Takes back the ownership that `beginDragOut` released.
  std::unique_ptr<DragOut> drag(static_cast<DragOut*>(user));
  g_signal_handler_disconnect(drag->widget, drag->dataHandler);
  g_signal_handler_disconnect(drag->widget, drag->failedHandler);
  g_signal_handler_disconnect(drag->widget, drag->endHandler);
  const DragOperation operation =
      drag->failed ? DragOperation::none : modelOperation(gdk_drag_context_get_selected_action(context));
  GtkWidget* widget = drag->widget;
  // The session is told last, once the handlers and record are gone, so nothing it does can meet a
  // half-ended drag.
  auto session = drag->session.lock();
  drag.reset();
  g_object_unref(widget);
  if (session) session->end(operation);
}

/// The image as the drag's icon, its middle under the pointer.
void setIcon(GdkDragContext* context, const Image& image) {
  const auto bitmap = image.cgImage();
  // The limit is inclusive: 1024 by 1024 is used, 1025 by 10 leaves the icon as it was.
  if (!bitmap || bitmap->width() > 1024 || bitmap->height() > 1024) return;
  GdkPixbuf* pixbuf = newPixbufFromImage(image);
  if (pixbuf == nullptr) return;
  gtk_drag_set_icon_pixbuf(context, pixbuf, gdk_pixbuf_get_width(pixbuf) / 2, gdk_pixbuf_get_height(pixbuf) / 2);
  g_object_unref(pixbuf);
}

}  // namespace

bool beginDragOut(View& view, const std::shared_ptr<DraggingSession>& session) {
  const auto shown = std::dynamic_pointer_cast<Window>(view.window());
  GtkWindow* gtkWindow = shown ? gtkWindowFor(*shown) : nullptr;
  if (gtkWindow == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(gtkWindow)) || !session) return false;

  auto drag = std::make_unique<DragOut>();
  drag->session = session;
  std::vector<std::string> strings;
  for (const auto& item : session->draggingItems()) {
    if (!item.pasteboardWriter) continue;
    if (auto url = item.pasteboardWriter->dataForType(pasteboardTypeFileURL)) drag->uris.emplace_back(url->asStringView());
    if (auto text = item.pasteboardWriter->dataForType(pasteboardTypeString)) strings.emplace_back(text->asStringView());
  }
  // Strings win over URLs for the text form: strings "a" and "b" give "a\nb", and the URLs serve
  // as lines only when no item has a string.
  const auto& lines = strings.empty() ? drag->uris : strings;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (index > 0) drag->text += '\n';
    drag->text += lines[index];
  }
  // Leaves before any reference or handler is taken, so there is nothing to undo.
  if (drag->uris.empty() && strings.empty()) return false;

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  if (!drag->uris.empty()) gtk_target_list_add_uri_targets(targets, uriListInfo);
  gtk_target_list_add_text_targets(targets, textInfo);
  const GdkDragAction actions = gdkActions(session->offeredOperations(DraggingContext::outsideApplication));

  GtkWidget* widget = GTK_WIDGET(gtkWindow);
  drag->widget = GTK_WIDGET(g_object_ref(widget));
  DragOut* held = drag.release();  // freed at drag-end
  // Connected before the drag begins, so that none of its signals is missed.
  held->dataHandler = g_signal_connect(widget, "drag-data-get", G_CALLBACK(onDataGet), held);
  held->failedHandler = g_signal_connect(widget, "drag-failed", G_CALLBACK(onFailed), held);
  held->endHandler = g_signal_connect(widget, "drag-end", G_CALLBACK(onEnd), held);
  // The pointer as it is now: the user holds the button that started it.
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(widget, targets, actions == 0 ? GDK_ACTION_COPY : actions, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (context == nullptr) {
    // No drag began, so the cleanup of `onEnd` is done here, without ending the session.
    g_signal_handler_disconnect(widget, held->dataHandler);
    g_signal_handler_disconnect(widget, held->failedHandler);
    g_signal_handler_disconnect(widget, held->endHandler);
    g_object_unref(widget);
    delete held;
    return false;
  }
  // The first item that has an image decides; if `setIcon` turns it down, later ones are not
  // tried.
  for (const auto& item : session->draggingItems()) {
    if (item.contents) {
      setIcon(context, *item.contents);
      break;
    }
  }
  return true;
}

}  // namespace platform::gtk
