#pragma once
// Screen capture on GTK's X11 display: pictures are the X screen's own
// pixels, read on the main thread through GDK's connection with MIT-SHM
// (XShmGetImage) where the server offers it, else with XGetImage.
//
// - A display is pictured as the part of the root window its screen covers:
//   whatever shows there, other programs' windows included.
// - A window of this process is pictured by its GtkWindow's X window (its
//   client area, without the window manager's frame) while it is mapped and
//   on screen; otherwise by its web view's snapshot, as headless.
// - The shareable content lists, besides this process's windows, the
//   top-level windows of the other X clients that are viewable (the window
//   manager's client list, else the root's mapped children that are not
//   override-redirect), numbered by their X window ids; each is pictured by
//   its X window while it stays viewable.
//
// A window's picture shows what is on screen in its area: whatever covers
// it is in the picture (the X server keeps no hidden contents without a
// compositor). Consent and streams are as headless (the permission
// provider, Platform/ScreenCapture).
//
// Private to the GTK backend and its tests.

namespace platform::gtk {

/// Installs the X screen capture. Main thread, after GTK started on X11
/// (nothing elsewhere: the headless capture stays).
void installGtkScreenCapture();

}  // namespace platform::gtk
