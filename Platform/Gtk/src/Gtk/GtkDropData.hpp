#pragma once
// What a GTK drop destination makes of an XDND drag: the operations the
// source offers, the GDK action for a destination's answer, the target to
// ask the source for, the pasteboard of what it sent, and where the pointer
// is in the model window's coordinates.
//
// Shared by the windows' drops (GtkDrops.cpp) and by widgets that take drops
// themselves (the web views of the WebKitGTK engine). Main thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>

#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Views/Dragging.hpp"

namespace platform::gtk {

/// The operations GDK's `actions` allow.
DragOperation dragOperationsOf(GdkDragAction actions);

/// The GDK action for a destination's answer `operation`, among what the
/// source `offered`; 0 (refused) when none fits.
GdkDragAction dragActionFor(DragOperation operation, GdkDragAction offered);

/// The target to ask the source of `context` for: its URI list, else its
/// plain text when it offers only text; `fallback` when it offers neither.
GdkAtom dropDataTarget(GdkDragContext* context, GdkAtom fallback);

/// The drag pasteboard (`pasteboardNameDrag`), cleared and given what the
/// source sent: one item per file URL
/// ("public.file-url"), or the text ("public.utf8-plain-text") of a text
/// drag. Empty when the source sent nothing usable.
std::shared_ptr<Pasteboard> dropPasteboardFrom(GtkSelectionData* data);

/// Point (`x`, `y`) of `widget` (top left, y down) in its toplevel's model
/// coordinates (bottom left, y up).
CGPoint dropPointInWindow(GtkWidget* widget, gint x, gint y);

/// The number of the next drag.
std::int64_t nextDragSequence();

}  // namespace platform::gtk
