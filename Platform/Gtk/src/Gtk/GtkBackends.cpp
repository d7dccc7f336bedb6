#include "Gtk/GtkBackends.hpp"

#include "Gtk/GtkApplication.hpp"
#include "Gtk/GtkViews.hpp"
#include "Gtk/GtkWindows.hpp"

namespace platform::gtk {

void installGtkBackends() {
  // One line per facility, as each gets its GTK side.
  installGtkWindows();
  installGtkApplication();
  installGtkViews();
}

}  // namespace platform::gtk
