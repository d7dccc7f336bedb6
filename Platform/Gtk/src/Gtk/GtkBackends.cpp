#include "Gtk/GtkBackends.hpp"

#include "Gtk/GtkAppearance.hpp"
#include "Gtk/GtkApplication.hpp"
#include "Gtk/GtkCertificateTrustPanel.hpp"
#include "Gtk/GtkConsent.hpp"
#include "Gtk/GtkDialogs.hpp"
#include "Gtk/GtkEvents.hpp"
#include "Gtk/GtkMainMenu.hpp"
#include "Gtk/GtkMenuTracking.hpp"
#include "Gtk/GtkPasteboard.hpp"
#include "Gtk/GtkPopovers.hpp"
#include "Gtk/GtkPrintPanel.hpp"
#include "Gtk/GtkScreenCapture.hpp"
#include "Gtk/GtkScreens.hpp"
#include "Gtk/GtkSound.hpp"
#include "Gtk/GtkStatusItems.hpp"
#include "Gtk/GtkViews.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/HotKeys/HotKeys.hpp"

namespace platform::gtk {

void installGtkBackends() {
  // One line per facility, as each gets its GTK side.
  installGtkWindows();
  installGtkApplication();
  installGtkViews();
  installGtkPasteboard();
  installGtkScreens();
  installGtkAppearance();
  installGtkConsent();
  installGtkStatusItems();
  installGtkDialogs();
  installGtkEvents();
  installGtkMainMenu();
  installGtkMenuTracking();
  installGtkPopovers();
  installGtkCertificateTrustPanel();
  installGtkSound();
  installGtkPrintPanel();
  installGtkScreenCapture();
  // System-wide hot keys are grabs on the display GTK runs on.
  HotKeys::install(makeX11HotKeys());
}

}  // namespace platform::gtk
