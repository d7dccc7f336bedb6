#pragma once
// The standard About panel on GTK: a GtkAboutDialog showing the options it
// was given, each in place of its default from the main bundle's info
// dictionary:
//
//   "ApplicationName"     CFBundleDisplayName, else CFBundleName, else the
//                         program's name
//   "ApplicationVersion"  CFBundleShortVersionString
//   "Version"             CFBundleVersion (shown in brackets after the
//                         application version; empty: not shown)
//   "Copyright"           NSHumanReadableCopyright
//   "Credits"             none (plain text)
//
// The icon is the application's default window icon. One panel at a time:
// showing it again brings the open one to the front with the new contents.
// The user closes it; nothing waits for that.
//
// The GTK application system shows it for the application's
// orderFrontStandardAboutPanel.
//
// Private to PlatformGtk. Main thread only.

#include <gtk/gtk.h>

#include "Platform/Application/Application.hpp"

namespace platform::gtk {

/// Shows the About panel with `options` and returns its dialog.
GtkWidget* showGtkAboutPanel(const AboutPanelOptions& options);

}  // namespace platform::gtk
