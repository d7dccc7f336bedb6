#include "Gtk/GtkBackends.hpp"

#include "Gtk/GtkAppearance.hpp"
#include "Gtk/GtkConsent.hpp"
#include "Gtk/GtkPasteboard.hpp"
#include "Gtk/GtkScreens.hpp"
#include "Gtk/GtkStatusItems.hpp"

namespace platform::gtk {

void installGtkBackends() {
  // One line per facility, as each gets its GTK side.
  installGtkPasteboard();
  installGtkScreens();
  installGtkAppearance();
  installGtkConsent();
  installGtkStatusItems();
}

}  // namespace platform::gtk
