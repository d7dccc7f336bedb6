#pragma once
// Input on GTK: what the user does in our windows becomes the model's
// `Event`s, sent through `Application::sendEvent`.
//
// One handler sees each GDK event before GTK does. Buttons, motion,
// crossing, scrolling, keys and touchpad pinches over a window's views go
// to the model first; GTK gets the event afterwards only where it has a
// use for it:
// - over (or, for keys, with the focus in) a view's native widget: only when
//   the view's own event method was reached (`NativeWidgetView`), the model
//   not having taken the event;
// - over the rest of the view container, or in GTK's own parts of the
//   window: always; crossing events always (GTK keeps its pointer state from
//   them).
// Locations are in the window's base coordinates (origin bottom left, y up,
// logical pixels), timestamps the X server's (milliseconds since start-up).
//
// The installed event queue (`EventQueue`) waits on GLib's default context:
// while a tracking loop waits in `nextEvent`, input is queued instead of
// dispatched; what it passes over stays queued, in order, and is dispatched
// once no loop waits.
//
// Main thread only. Private to the GTK backend and its tests.

#include <gtk/gtk.h>

#include <cstdint>

namespace platform {
class NativeWidgetView;
struct Event;
}  // namespace platform

namespace platform::gtk {

/// Installs the event handler and the event queue. Main thread, after GTK
/// started.
void installGtkEvents();

/// Asks for the input of the GtkWindow `window` of a model window and of its
/// view container `content`, and makes the window a drop destination.
void attachGtkEvents(GtkWidget* window, GtkWidget* content);

/// The view observer's answer for `event` reaching `view`'s own event
/// method: true when the GDK event being dispatched goes on to its widget.
bool eventReachedNativeWidget(NativeWidgetView& view, const Event& event);

/// How many GDK input events the handler turned into model events (for
/// tests and benchmarks).
std::uint64_t translatedEventCount();

}  // namespace platform::gtk
