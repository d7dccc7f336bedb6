#include "Gtk/GtkBackends.hpp"

#include "Gtk/GtkDialogs.hpp"

namespace platform::gtk {

void installGtkBackends() {
  // One line per facility, as each gets its GTK side.
  installGtkDialogs();
}

}  // namespace platform::gtk
