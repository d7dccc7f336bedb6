#include "Gtk/GtkBackends.hpp"

namespace platform::gtk {

void installGtkBackends() {
  // One line per facility, as each gets its GTK side.
}

}  // namespace platform::gtk
