#pragma once
// The application's activation on GTK: focus entering one of our windows
// makes the program the active application and that window key; focus
// leaving all of them (not moving from one of ours to another) makes it
// inactive. As the installed `ApplicationSystem`, an activation request
// presents the key window (the program becomes active when it gets the
// focus), and attention requests set the urgency hint of the windows.
// Hiding the program takes its windows off the screen (the model's windows
// stay visible: only their occlusion changes; iconified ones stay
// iconified), and they stay off, new ones included, until the program shows
// itself again; then those the model shows come back in the model's order.
//
// A lost display (the X server ended or the connection broke) terminates
// the program as a logout does: SIGTERM's handling when the program has
// one, the application's `terminate` otherwise. From then on the backend
// makes no GTK call.
//
// The application icon image is the default icon of every window.
//
// Main thread only. Private to the GTK backend and its tests.

#include <gtk/gtk.h>

namespace platform::gtk {

/// How long focus may be away from all our windows before the program
/// counts as inactive: moving between two of our windows takes a focus-out
/// and a focus-in, which must not deactivate it.
inline constexpr unsigned focusDebounceMilliseconds = 100;

/// Installs the application system and the lost-display handler. Main
/// thread, after GTK started.
void installGtkApplication();

/// Whether the program asks for the user's attention (its windows carry
/// the urgency hint meanwhile).
bool attentionWanted();

/// Whether the connection to the display was lost.
bool displayLost();

/// Whether the program is hidden: its windows are kept off the screen.
bool applicationHidden();

/// Told by the window backend when `window`, one of ours, gained or lost
/// the keyboard focus.
void ourWindowFocusChanged(GtkWindow* window, bool focused);

}  // namespace platform::gtk
