#include "Gtk/GtkBackends.hpp"

#include "Gtk/GtkPasteboard.hpp"

namespace platform::gtk {

void installGtkBackends() {
  // One line per facility, as each gets its GTK side.
  installGtkPasteboard();
}

}  // namespace platform::gtk
