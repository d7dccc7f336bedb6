#pragma once
// Drops on GTK: files dragged from another program (XDND, "text/uri-list")
// onto a window reach its views' drop-destination methods
// (`draggingEntered`, `draggingExited`, `prepareForDragOperation`,
// `performDragOperation`, `concludeDragOperation`, `draggingEnded`).
//
// The destination is the view under the pointer, or its nearest ancestor,
// that registered for a type the drag carries (`registerForDraggedTypes`).
// The dragged URLs are on an in-process pasteboard of the drag, one item per
// URL ("public.file-url" for files); the pasteboard is filled before the
// first view is told of the drag.
//
// A native widget that is a GTK drop destination of its own (a web view)
// gets the drags over its view: the views' container covers the native
// widgets, so GTK hands every drag to the window, and the window hands GTK's
// drag signals on to the widget under the pointer, in its coordinates, as
// GTK would (a leave right before the drop included).
//
// Main thread only. Private to the GTK backend and its tests.

#include <gtk/gtk.h>

namespace platform::gtk {

/// Makes the GtkWindow `window` of a model window a drop destination.
void attachGtkDrops(GtkWidget* window);

}  // namespace platform::gtk
