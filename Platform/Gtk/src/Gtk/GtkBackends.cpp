#include "Gtk/GtkBackends.hpp"

#include "Gtk/GtkAbout.hpp"
#include "Gtk/GtkDialogs.hpp"

namespace platform::gtk {

void installGtkBackends() {
  // One line per facility, as each gets its GTK side.
  installGtkDialogs();
  installGtkAbout();  // over the application system installed before it
}

}  // namespace platform::gtk
